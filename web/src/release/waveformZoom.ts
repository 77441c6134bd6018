// The rules of the zoomable waveform view: which span of the mix it shows
// (start and length as fractions of the whole), how zooming and panning move
// that span, the time ruler's step, and the detail pyramid decoded samples
// are drawn from when the view is zoomed in far.

export interface ZoomSpan {
  start: number;
  span: number;
}

export const wholeMix: ZoomSpan = { start: 0, span: 1 };
export const zoomSliderSteps = 1000;
export const wheelZoomRate = 0.0025;
export const dragPanThresholdPx = 4;
export const rulerMinStepPx = 84;
export const detailBlockSizes = [16, 256, 4096] as const;

// The closest view: 10 ms of audio, or 1/1024 of a mix of unknown length.
export function minimumSpan(durationSec: number | null | undefined): number {
  if (!durationSec || !Number.isFinite(durationSec) || durationSec <= 0) return 1 / 1024;
  return Math.min(1, 0.01 / durationSec);
}

export function clampSpan(view: ZoomSpan, minSpan: number): ZoomSpan {
  const span = Math.max(minSpan, Math.min(1, view.span));
  const start = Math.max(0, Math.min(1 - span, view.start));
  return { start, span };
}

// Zooms by `factor` (above 1 closer, below 1 further) keeping the point at
// `anchor` (a fraction of the view's width) where it is on screen.
export function zoomAround(view: ZoomSpan, factor: number, anchor: number, minSpan: number): ZoomSpan {
  const at = view.start + anchor * view.span;
  const span = Math.max(minSpan, Math.min(1, view.span / factor));
  return clampSpan({ start: at - anchor * span, span }, minSpan);
}

export function panBy(view: ZoomSpan, fractionOfSpan: number, minSpan: number): ZoomSpan {
  return clampSpan({ start: view.start + fractionOfSpan * view.span, span: view.span }, minSpan);
}

// The slider runs in logarithmic steps from the whole mix (0) to the closest view.
export function spanFromSlider(step: number, minSpan: number): number {
  const t = Math.max(0, Math.min(zoomSliderSteps, step)) / zoomSliderSteps;
  return Math.exp(Math.log(minSpan) * t);
}

export function sliderFromSpan(span: number, minSpan: number): number {
  if (minSpan >= 1) return 0;
  // Adding 0 turns the whole mix's -0 into 0.
  return Math.round((Math.log(Math.max(minSpan, Math.min(1, span))) / Math.log(minSpan)) * zoomSliderSteps) + 0;
}

// Keeps the playhead on screen while playing: once it leaves the view, the
// view jumps so the playhead sits at its left quarter.
export function followPlayhead(view: ZoomSpan, playhead: number, minSpan: number): ZoomSpan {
  if (playhead >= view.start && playhead <= view.start + view.span) return view;
  return clampSpan({ start: playhead - view.span / 4, span: view.span }, minSpan);
}

const rulerSteps = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

export function rulerStep(spanSec: number, widthPx: number): number {
  const pxPerSec = widthPx / spanSec;
  return rulerSteps.find((s) => s * pxPerSec >= rulerMinStepPx) ?? rulerSteps[rulerSteps.length - 1];
}

export function rulerLabel(sec: number, step: number): string {
  const decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
  const scale = 10 ** decimals;
  const total = Math.round(sec * scale) / scale;
  const m = Math.floor(total / 60);
  const s = total - m * 60;
  const whole = Math.floor(s + 1e-9);
  const fraction = decimals > 0 ? (s - whole).toFixed(decimals).slice(1) : '';
  return `${m}:${String(whole).padStart(2, '0')}${fraction}`;
}

export type DrawMode = 'dots' | 'line' | 'envelope';

export function drawMode(pixelsPerSample: number): DrawMode {
  if (pixelsPerSample >= 6) return 'dots';
  if (pixelsPerSample >= 1) return 'line';
  return 'envelope';
}

// The rate a mix's samples are decoded at for the detail view.
export function detailRate(headerRate: number | null | undefined, mixRate: number | null | undefined, engineRate: number): number {
  const usable = (r: number | null | undefined): r is number => typeof r === 'number' && r >= 3_000 && r <= 768_000;
  if (usable(headerRate)) return headerRate;
  if (usable(mixRate)) return mixRate;
  return engineRate;
}

export interface PyramidLevel {
  block: number;
  min: Float32Array;
  max: Float32Array;
  meanSquare: Float32Array;
}

// Three levels of (minimum, maximum, mean square) per block of 16, 256 and
// 4,096 samples, each built from the one below.
export function buildPyramid(samples: Float32Array): PyramidLevel[] {
  const levels: PyramidLevel[] = [];
  let below: PyramidLevel | null = null;
  for (const block of detailBlockSizes) {
    const count = Math.ceil(samples.length / block);
    const level: PyramidLevel = { block, min: new Float32Array(count), max: new Float32Array(count), meanSquare: new Float32Array(count) };
    if (!below) {
      for (let b = 0; b < count; b++) {
        const from = b * block;
        const to = Math.min(samples.length, from + block);
        let lo = Infinity, hi = -Infinity, sq = 0;
        for (let i = from; i < to; i++) {
          const v = samples[i];
          if (v < lo) lo = v;
          if (v > hi) hi = v;
          sq += v * v;
        }
        level.min[b] = lo;
        level.max[b] = hi;
        level.meanSquare[b] = sq / (to - from);
      }
    } else {
      const ratio = block / below.block;
      for (let b = 0; b < count; b++) {
        const from = b * ratio;
        const to = Math.min(below.min.length, from + ratio);
        let lo = Infinity, hi = -Infinity, sq = 0, weight = 0;
        for (let i = from; i < to; i++) {
          if (below.min[i] < lo) lo = below.min[i];
          if (below.max[i] > hi) hi = below.max[i];
          // The last block below may be short: weigh each by its samples.
          const n = Math.min(below.block, samples.length - i * below.block);
          sq += below.meanSquare[i] * n;
          weight += n;
        }
        level.min[b] = lo;
        level.max[b] = hi;
        level.meanSquare[b] = sq / weight;
      }
    }
    levels.push(level);
    below = level;
  }
  return levels;
}

// The coarsest level whose block is not larger than the samples one pixel
// covers; none when a pixel covers fewer samples than the finest block.
export function levelFor(levels: readonly PyramidLevel[], samplesPerPixel: number): PyramidLevel | null {
  let best: PyramidLevel | null = null;
  for (const level of levels) if (level.block <= samplesPerPixel) best = level;
  return best;
}
