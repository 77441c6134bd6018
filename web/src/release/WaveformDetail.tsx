// The zoomable waveform of one mix: a span of it with a time ruler, zoomed
// by buttons, keys, a slider or Ctrl and the wheel, panned by dragging or
// the wheel. Zoomed in, it decodes the mix's samples again and draws them as
// dots, a line or an envelope from the detail pyramid; only one mix's detail
// is kept at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readAudioFacts } from './audioHeaders';
import { decodeChannels, engineFallbackRate } from './measureMix';
import { decodeEnvelopeChannel } from './mixAnalysis';
import type { Mix } from './records';
import { organizerTexts as t } from './texts';
import {
  buildPyramid, clampSpan, detailRate, dragPanThresholdPx, drawMode, followPlayhead, levelFor, minimumSpan, panBy, rulerLabel, rulerStep,
  sliderFromSpan, spanFromSlider, wheelZoomRate, wholeMix, zoomAround, zoomSliderSteps, type PyramidLevel, type ZoomSpan,
} from './waveformZoom';

interface Detail {
  // A replaced mix keeps its id, so the file it was added from counts too.
  key: string;
  rate: number;
  samples: Float32Array[];
  pyramids: PyramidLevel[][];
}

// The one mix whose samples are held, shared by every open view.
let heldDetail: Detail | null = null;

const detailKey = (mix: Mix) => `${mix.id}:${mix.added_at_ms}:${mix.fileSizeBytes}`;

async function detailOf(mix: Mix, read: () => Promise<ArrayBuffer | null>): Promise<Detail | 'missing'> {
  if (heldDetail?.key === detailKey(mix)) return heldDetail;
  const bytes = await read();
  if (!bytes) return 'missing';
  const facts = readAudioFacts(new Uint8Array(bytes));
  const rate = detailRate(facts.sampleRate, mix.sampleRate, engineFallbackRate);
  heldDetail = null;
  const { channels, sampleRate } = await decodeChannels(bytes, { ...facts, sampleRate: rate });
  const samples = channels.slice(0, 2);
  heldDetail = { key: detailKey(mix), rate: sampleRate, samples, pyramids: samples.map(buildPyramid) };
  return heldDetail;
}

type DetailState = { kind: 'none' } | { kind: 'reading' } | { kind: 'ready'; detail: Detail } | { kind: 'failed' } | { kind: 'missing' };

export interface WaveformDetailProps {
  mix: Mix;
  channels?: string[];
  progress: number;
  playing: boolean;
  readMixBytes: (mix: Mix) => Promise<ArrayBuffer | null>;
  onSeek: (fraction: number) => void;
}

const laneColour = '#8578ff';
const rulerHeight = 18;

export function WaveformDetail({ mix, channels, progress, playing, readMixBytes, onSeek }: WaveformDetailProps) {
  const minSpan = minimumSpan(mix.durationSec);
  const [view, setView] = useState<ZoomSpan>(wholeMix);
  const [detail, setDetail] = useState<DetailState>({ kind: 'none' });
  const panned = useRef(false);
  const canvas = useRef<HTMLCanvasElement>(null);
  const drag = useRef<{ x: number; view: ZoomSpan; moved: boolean } | null>(null);
  const zoomed = view.span < 1;

  const set = useCallback((next: ZoomSpan) => setView(clampSpan(next, minSpan)), [minSpan]);

  // Zoomed in, the samples are decoded once for this mix; a result that
  // arrives after the view has closed is dropped.
  const asked = useRef(false);
  const open = useRef(true);
  useEffect(() => () => {
    open.current = false;
  }, []);
  useEffect(() => {
    if (!zoomed || asked.current) return;
    asked.current = true;
    setDetail({ kind: 'reading' });
    detailOf(mix, () => readMixBytes(mix)).then(
      (d) => open.current && setDetail(d === 'missing' ? { kind: 'missing' } : { kind: 'ready', detail: d }),
      () => open.current && setDetail({ kind: 'failed' }),
    );
  }, [zoomed, mix, readMixBytes]);

  useEffect(() => {
    if (playing && !panned.current) setView((v) => followPlayhead(v, progress, minSpan));
  }, [playing, progress, minSpan]);

  // Ctrl or ⌘ with the wheel zooms around the pointer; the wheel with Shift, or sideways, pans.
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const r = el.getBoundingClientRect();
      const anchor = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        setView((v) => zoomAround(v, Math.exp(-wheelZoomRate * e.deltaY), anchor, minSpan));
        return;
      }
      const sideways = e.shiftKey ? e.deltaY || e.deltaX : e.deltaX;
      if (!sideways) return;
      e.preventDefault();
      panned.current = true;
      setView((v) => panBy(v, sideways / r.width, minSpan));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [minSpan]);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const w = el.clientWidth || 600;
    const h = el.clientHeight || 140;
    const ratio = Math.min(3, window.devicePixelRatio || 1);
    el.width = w * ratio;
    el.height = h * ratio;
    const g = el.getContext('2d');
    if (!g) return;
    g.scale(ratio, ratio);
    g.clearRect(0, 0, w, h);
    const duration = mix.durationSec > 0 ? mix.durationSec : 0;
    const t0 = view.start * duration;
    const spanSec = view.span * duration;
    const lanes = Math.max(1, Math.min(2, detail.kind === 'ready' ? detail.detail.samples.length : channels?.length ?? 1));
    const laneHeight = (h - rulerHeight) / lanes;
    g.strokeStyle = laneColour;
    g.fillStyle = laneColour;
    g.lineWidth = 1;
    const yOf = (lane: number, v: number) => rulerHeight + lane * laneHeight + laneHeight / 2 - Math.max(-1, Math.min(1, v)) * (laneHeight / 2 - 2);
    const envelope = (lane: number, range: (x: number) => [number, number] | null) => {
      g.beginPath();
      for (let x = 0; x < w; x++) {
        const mm = range(x);
        if (!mm) continue;
        g.moveTo(x + 0.5, yOf(lane, mm[1]));
        g.lineTo(x + 0.5, Math.max(yOf(lane, mm[0]), yOf(lane, mm[1]) + 1));
      }
      g.stroke();
    };
    if (detail.kind === 'ready' && zoomed && duration > 0) {
      const { rate, samples, pyramids } = detail.detail;
      const first = t0 * rate;
      const perPixel = (spanSec * rate) / w;
      const mode = drawMode(1 / perPixel);
      samples.forEach((x, lane) => {
        if (mode === 'envelope') {
          const level = levelFor(pyramids[lane], perPixel);
          envelope(lane, (px) => {
            const from = Math.floor(first + px * perPixel);
            const to = Math.max(from + 1, Math.floor(first + (px + 1) * perPixel));
            let lo = Infinity, hi = -Infinity;
            if (level) {
              for (let b = Math.floor(from / level.block); b < Math.min(level.min.length, Math.ceil(to / level.block)); b++) {
                lo = Math.min(lo, level.min[b]);
                hi = Math.max(hi, level.max[b]);
              }
            } else {
              for (let i = from; i < Math.min(x.length, to); i++) {
                lo = Math.min(lo, x[i]);
                hi = Math.max(hi, x[i]);
              }
            }
            return lo <= hi ? [lo, hi] : null;
          });
          return;
        }
        const from = Math.max(0, Math.floor(first));
        const to = Math.min(x.length, Math.ceil(first + w * perPixel) + 1);
        g.beginPath();
        for (let i = from; i < to; i++) {
          const px = (i - first) / perPixel;
          if (i === from) g.moveTo(px, yOf(lane, x[i]));
          else g.lineTo(px, yOf(lane, x[i]));
        }
        g.stroke();
        if (mode === 'dots') for (let i = from; i < to; i++) g.fillRect((i - first) / perPixel - 1.5, yOf(lane, x[i]) - 1.5, 3, 3);
      });
    } else {
      // The stored envelope, bucketed or, zoomed past its points, interpolated.
      const decoded = (channels ?? []).map((c) => decodeEnvelopeChannel(c, mix.waveformPoints ?? 0)).filter((c) => c !== null);
      const points = decoded.length > 0 ? mix.waveformPoints ?? 0 : mix.peaks.length;
      const lanesOf = decoded.length > 0 ? decoded.slice(0, 2).map((c) => ({ min: c.min, max: c.max })) : [{ min: Float32Array.from(mix.peaks, (p) => -p), max: Float32Array.from(mix.peaks) }];
      lanesOf.forEach((c, lane) => {
        envelope(lane, (px) => {
          if (points === 0) return null;
          const a = (view.start + (px / w) * view.span) * points;
          const b = (view.start + ((px + 1) / w) * view.span) * points;
          if (b - a < 1) {
            const i = Math.min(points - 1, Math.floor(a));
            const j = Math.min(points - 1, i + 1);
            const f = a - i;
            return [c.min[i] + (c.min[j] - c.min[i]) * f, c.max[i] + (c.max[j] - c.max[i]) * f];
          }
          let lo = Infinity, hi = -Infinity;
          for (let i = Math.floor(a); i < Math.min(points, Math.ceil(b)); i++) {
            lo = Math.min(lo, c.min[i]);
            hi = Math.max(hi, c.max[i]);
          }
          return lo <= hi ? [lo, hi] : null;
        });
      });
    }
    if (spanSec > 0) {
      const step = rulerStep(spanSec, w);
      g.fillStyle = '#a6b3c7';
      g.font = '11px "IBM Plex Mono", ui-monospace, monospace';
      for (let k = Math.ceil(t0 / step); k * step <= t0 + spanSec; k++) {
        const x = ((k * step - t0) / spanSec) * w;
        g.fillRect(x, 0, 1, 6);
        g.fillText(rulerLabel(k * step, step), x + 3, 11);
      }
    }
    const head = (progress - view.start) / view.span;
    if (head >= 0 && head <= 1) {
      g.fillStyle = '#f7fbff';
      g.fillRect(head * w, rulerHeight, 1.5, h - rulerHeight);
    }
  }, [view, detail, zoomed, channels, mix, progress]);

  const zoomBy = (factor: number) => set(zoomAround(view, factor, progress >= view.start && progress <= view.start + view.span ? (progress - view.start) / view.span : 0.5, minSpan));
  const whole = () => {
    panned.current = false;
    set(wholeMix);
  };
  const notice = !zoomed ? null : detail.kind === 'reading' ? t.readingSamples : detail.kind === 'failed' ? t.detailUnavailable : detail.kind === 'missing' ? t.mixAudioMissing : null;

  return (
    <div className="organizer-detail">
      <div className="organizer-detail__bar">
        <button type="button" className="ui-button ui-button--secondary" aria-label={t.zoomIn} disabled={view.span <= minSpan} onClick={() => zoomBy(2)}>+</button>
        <button type="button" className="ui-button ui-button--secondary" aria-label={t.zoomOut} disabled={!zoomed} onClick={() => zoomBy(0.5)}>−</button>
        <button type="button" className="ui-button ui-button--secondary" disabled={!zoomed} onClick={whole}>{t.wholeMix}</button>
        <input type="range" aria-label={t.zoom} min={0} max={zoomSliderSteps} value={sliderFromSpan(view.span, minSpan)} onChange={(e) => set(zoomAround(view, view.span / spanFromSlider(Number(e.target.value), minSpan), 0.5, minSpan))} />
        {notice && <span className="organizer-muted" role="status">{notice}</span>}
      </div>
      <canvas
        ref={canvas}
        className="organizer-detail__wave"
        role="slider"
        tabIndex={0}
        aria-label={t.detailOf(mix.fileName)}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(progress * 100)}
        data-view-start={view.start}
        data-view-span={view.span}
        data-detail={detail.kind}
        onPointerDown={(e) => {
          drag.current = { x: e.clientX, view, moved: false };
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          const dx = e.clientX - d.x;
          if (!d.moved && Math.abs(dx) < dragPanThresholdPx) return;
          d.moved = true;
          panned.current = true;
          set(panBy(d.view, -dx / e.currentTarget.getBoundingClientRect().width, minSpan));
        }}
        onPointerUp={(e) => {
          const d = drag.current;
          drag.current = null;
          if (!d || d.moved) return;
          const r = e.currentTarget.getBoundingClientRect();
          onSeek(Math.max(0, Math.min(1, view.start + ((e.clientX - r.left) / r.width) * view.span)));
        }}
        onKeyDown={(e) => {
          if (e.key === '+' || e.key === '=') zoomBy(2);
          else if (e.key === '-' || e.key === '_') zoomBy(0.5);
          else if (e.key === '0') whole();
          else if (e.shiftKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
            panned.current = true;
            set(panBy(view, e.key === 'ArrowLeft' ? -0.25 : 0.25, minSpan));
          } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') onSeek(Math.max(0, Math.min(1, progress + (e.key === 'ArrowLeft' ? -0.05 : 0.05) * view.span)));
          else if (e.key === 'Home') onSeek(0);
          else if (e.key === 'End') onSeek(1);
          else return;
          e.preventDefault();
        }}
      />
    </div>
  );
}
