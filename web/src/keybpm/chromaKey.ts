// The hand-built stage of key reading. It decides whether a sound has a key at
// all (silent, mostly drums, atonal, a single pitch) and, when it has one,
// ranks the 24 keys by correlating a pitch-class profile with two key
// profiles. In the shipped reader it is the gate in front of the key model.
import type { Key, KeyReading, Mode } from './reading';
import { FrameSpectra } from './spectralFrames';

export interface Peak {
  hz: number;
  weight: number;
}

export type PeaksResult = { kind: 'none'; reason: 'silent' | 'drums' | 'atonal' } | { kind: 'peaks'; frames: Peak[][] };

export const majorProfile = [0.748, 0.06, 0.488, 0.082, 0.67, 0.46, 0.096, 0.715, 0.104, 0.366, 0.057, 0.4];
export const minorProfile = [0.712, 0.084, 0.474, 0.618, 0.049, 0.46, 0.105, 0.747, 0.404, 0.067, 0.133, 0.33];

const bassWeight = 0.4;
const window = 8_192;
const hop = 2_048;
const silenceLevel = 0.0001;
const minimumHarmonicShare = 0.12;
const timeRadius = 4;
const binRadius = 8;
const peakFloor = 0.05;
const tiny = 1e-12;

// ---- medians ---------------------------------------------------------------

// In the sorted run sorted[base] .. sorted[base + size - 1], one value
// `leaving` becomes `entering` and moves to its place: one step where a
// removal and an insertion would be two. False, with nothing changed, when
// `leaving` is not there or either value is NaN, for the caller to remove
// and insert as before.
function replaceSorted(sorted: Float64Array, base: number, size: number, leaving: number, entering: number): boolean {
  if (entering !== entering) return false;
  let i = base;
  const end = base + size;
  while (i < end && sorted[i] !== leaving) i++;
  if (i === end) return false;
  if (entering > leaving) {
    while (i + 1 < end && sorted[i + 1] < entering) {
      sorted[i] = sorted[i + 1];
      i++;
    }
  } else {
    while (i > base && sorted[i - 1] > entering) {
      sorted[i] = sorted[i - 1];
      i--;
    }
  }
  sorted[i] = entering;
  return true;
}

// Medians over windows of +-radius around each index from `from` to the end,
// the windows cut at both ends of `values`; an even count gives the mean of
// its two middle values. A sorted buffer slides along, so each step is one
// removal and one insertion.
function slidingMedians(values: Float64Array, radius: number, from: number, out: Float64Array) {
  const n = values.length;
  const sorted = new Float64Array(2 * radius + 1);
  let size = 0;
  const insert = (v: number) => {
    let i = size++;
    while (i > 0 && sorted[i - 1] > v) {
      sorted[i] = sorted[i - 1];
      i--;
    }
    sorted[i] = v;
  };
  const remove = (v: number) => {
    let i = 0;
    while (i < size && sorted[i] !== v) i++;
    for (; i < size - 1; i++) sorted[i] = sorted[i + 1];
    size--;
  };
  if (from >= n) return;
  for (let j = Math.max(0, from - radius); j <= Math.min(n - 1, from + radius); j++) insert(values[j]);
  for (let i = from; i < n; i++) {
    if (i > from) {
      const leaving = i - radius - 1;
      const entering = i + radius;
      const moved = leaving >= 0 && entering < n && replaceSorted(sorted, 0, size, values[leaving], values[entering]);
      if (!moved) {
        if (leaving >= 0) remove(values[leaving]);
        if (entering < n) insert(values[entering]);
      }
    }
    const mid = size >> 1;
    out[i] = size % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }
}

// ---- peaks stage -----------------------------------------------------------

// Sliding medians across time for every bin at once, frame by frame: each
// bin keeps its window of +-radius frames sorted in a slot of its own, and
// the window is cut at both ends of the sound as slidingMedians cuts it.
class TimeMedians {
  private readonly sorted: Float64Array;
  private readonly span: number;
  private size = 0;

  constructor(
    private readonly bins: number,
    private readonly from: number,
    radius: number,
  ) {
    this.span = 2 * radius + 1;
    this.sorted = new Float64Array(bins * this.span);
  }

  // Enters one frame's magnitudes into every bin's window.
  insert(row: Float64Array) {
    const { sorted, span, size } = this;
    for (let k = this.from; k < this.bins; k++) {
      const base = k * span;
      const v = row[k];
      let i = size;
      while (i > 0 && sorted[base + i - 1] > v) {
        sorted[base + i] = sorted[base + i - 1];
        i--;
      }
      sorted[base + i] = v;
    }
    this.size++;
  }

  // Takes one frame's magnitudes out of every bin's window.
  remove(row: Float64Array) {
    const { sorted, span, size } = this;
    for (let k = this.from; k < this.bins; k++) {
      const base = k * span;
      const v = row[k];
      let i = 0;
      while (i < size && sorted[base + i] !== v) i++;
      for (; i < size - 1; i++) sorted[base + i] = sorted[base + i + 1];
    }
    this.size--;
  }

  // One frame leaves every bin's window and another enters.
  replace(leavingRow: Float64Array, enteringRow: Float64Array) {
    const { sorted, span, size } = this;
    for (let k = this.from; k < this.bins; k++) {
      const base = k * span;
      if (replaceSorted(sorted, base, size, leavingRow[k], enteringRow[k])) continue;
      const v = leavingRow[k];
      let i = 0;
      while (i < size && sorted[base + i] !== v) i++;
      for (; i < size - 1; i++) sorted[base + i] = sorted[base + i + 1];
      const w = enteringRow[k];
      i = size - 1;
      while (i > 0 && sorted[base + i - 1] > w) {
        sorted[base + i] = sorted[base + i - 1];
        i--;
      }
      sorted[base + i] = w;
    }
  }

  median(k: number): number {
    const base = k * this.span;
    const mid = this.size >> 1;
    return this.size % 2 === 1 ? this.sorted[base + mid] : (this.sorted[base + mid - 1] + this.sorted[base + mid]) / 2;
  }
}

export function peaksStage(samples: Float32Array, sampleRate: number): PeaksResult {
  let loudest = 0;
  for (let i = 0; i < samples.length; i++) loudest = Math.max(loudest, Math.abs(samples[i]));
  if (loudest < silenceLevel) return { kind: 'none', reason: 'silent' };

  const bins = Math.min(4_096, Math.ceil((5_000 * window) / sampleRate));
  const lowest = Math.ceil((50 * window) / sampleRate);
  const spectra = new FrameSpectra(samples, window, hop);
  const frames = spectra.count;

  // Frames are transformed as the medians across time first need them and
  // kept in a ring just long enough for the frame that leaves the window.
  const ringLength = 2 * timeRadius + 2;
  const ring = Array.from({ length: Math.min(ringLength, frames) }, () => new Float64Array(bins));
  const magnitudesOf = (t: number) => ring[t % ringLength];
  const timeMedians = new TimeMedians(bins, lowest, timeRadius);
  for (let t = 0; t <= Math.min(frames - 1, timeRadius); t++) {
    spectra.read(t, bins, magnitudesOf(t));
    timeMedians.insert(magnitudesOf(t));
  }

  // The harmonic part of each frame from medians across time (per bin) and
  // across frequency (per frame), both of the unfiltered magnitudes, and its
  // peaks, which only count if the sound proves harmonic enough.
  const harmonic = new Float64Array(bins);
  const rowOut = new Float64Array(bins);
  const peaks: Peak[][] = [];
  let any = false;
  let harmonicEnergy = 0;
  let energy = 0;
  for (let t = 0; t < frames; t++) {
    if (t > 0) {
      const leaving = t - timeRadius - 1;
      const entering = t + timeRadius;
      if (entering < frames) spectra.read(entering, bins, magnitudesOf(entering));
      if (leaving >= 0 && entering < frames) timeMedians.replace(magnitudesOf(leaving), magnitudesOf(entering));
      else if (leaving >= 0) timeMedians.remove(magnitudesOf(leaving));
      else if (entering < frames) timeMedians.insert(magnitudesOf(entering));
    }
    const row = magnitudesOf(t);
    slidingMedians(row, binRadius, lowest, rowOut);
    for (let k = lowest; k < bins; k++) {
      const m = row[k];
      const h = timeMedians.median(k);
      const p = rowOut[k];
      const value = (m * h * h) / (h * h + p * p + tiny);
      harmonic[k] = value;
      harmonicEnergy += value * value;
      energy += m * m;
    }

    const found: Peak[] = [];
    let largest = 0;
    for (let k = lowest; k < bins; k++) largest = Math.max(largest, harmonic[k]);
    if (largest > 0) {
      for (let k = Math.max(lowest, 1); k <= bins - 2; k++) {
        const v = harmonic[k];
        if (v < peakFloor * largest || !(v > harmonic[k - 1]) || v < harmonic[k + 1]) continue;
        const a = Math.log(harmonic[k - 1] + tiny);
        const b = Math.log(v + tiny);
        const c = Math.log(harmonic[k + 1] + tiny);
        const d = a - 2 * b + c;
        const offset = d === 0 ? 0 : (0.5 * (a - c)) / d;
        found.push({ hz: ((k + offset) * sampleRate) / window, weight: v });
      }
    }
    if (found.length > 0) any = true;
    peaks.push(found);
  }
  const share = energy > 0 ? harmonicEnergy / energy : 0;
  if (share < minimumHarmonicShare) return { kind: 'none', reason: 'drums' };
  if (!any) return { kind: 'none', reason: 'atonal' };
  return { kind: 'peaks', frames: peaks };
}

// ---- tuning and profiles ---------------------------------------------------

export function tuningOffsetCents(peaks: readonly Peak[]): number {
  let cos = 0;
  let sin = 0;
  for (const { hz, weight } of peaks) {
    const s = 12 * Math.log2(hz / 440);
    const phase = 2 * Math.PI * (s - Math.round(s));
    cos += weight * Math.cos(phase);
    sin += weight * Math.sin(phase);
  }
  if (cos === 0 && sin === 0) return 0;
  return (Math.atan2(sin, cos) / (2 * Math.PI)) * 100;
}

export function pitchClassProfile(peaks: readonly Peak[], offsetCents: number): Float64Array {
  const reference = 440 * 2 ** (offsetCents / 1200);
  const profile = new Float64Array(12);
  for (const { hz, weight } of peaks) {
    const note = 69 + 12 * Math.log2(hz / reference);
    const nearest = Math.round(note);
    if (Math.abs(note - nearest) > 0.35) continue;
    profile[((nearest % 12) + 12) % 12] += Math.sqrt(weight);
  }
  return profile;
}

// ---- single line -----------------------------------------------------------

function harmonicNumber(f: number, f0: number): number | null {
  const n = Math.round(f / f0);
  if (n < 1 || n > 16) return null;
  return Math.abs(1200 * Math.log2(f / (n * f0))) <= 40 ? n : null;
}

// The fundamental of one frame of a monophonic line, or null.
export function framePitch(peaks: readonly Peak[]): Peak | null {
  if (peaks.length === 0) return null;
  let strongest = 0;
  let total = 0;
  for (const p of peaks) {
    strongest = Math.max(strongest, p.weight);
    total += p.weight;
  }
  const leaders = peaks
    .map((p, i) => ({ p, i }))
    .filter(({ p }) => p.weight >= 0.1 * strongest)
    .sort((a, b) => b.p.weight - a.p.weight || a.i - b.i)
    .slice(0, 4);
  const fitting: { hz: number; explained: number }[] = [];
  for (const { p } of leaders) {
    for (const f0 of [p.hz, p.hz / 2, p.hz / 3]) {
      if (f0 < 50) continue;
      let explained = 0;
      let spoiled = false;
      const numbers = new Set<number>();
      for (const q of peaks) {
        const n = harmonicNumber(q.hz, f0);
        if (n !== null) {
          explained += q.weight;
          numbers.add(n);
        } else if (q.weight >= 0.25 * strongest) {
          spoiled = true;
          break;
        }
      }
      if (!spoiled && (numbers.has(1) || (numbers.has(2) && numbers.has(3)))) fitting.push({ hz: f0, explained });
    }
  }
  const best = fitting.reduce((m, c) => Math.max(m, c.explained), 0);
  if (best < 0.8 * total) return null;
  let pitch = -Infinity;
  for (const c of fitting) if (c.explained >= 0.97 * best) pitch = Math.max(pitch, c.hz);
  return { hz: pitch, weight: total };
}

export function singleLine(frames: readonly Peak[][]): Peak[] | null {
  let withPeaks = 0;
  const pitches: Peak[] = [];
  for (const frame of frames) {
    if (frame.length === 0) continue;
    withPeaks++;
    const pitch = framePitch(frame);
    if (pitch) pitches.push(pitch);
  }
  if (withPeaks === 0 || pitches.length < 0.6 * withPeaks) return null;
  return pitches;
}

// ---- key decision ----------------------------------------------------------

function pearson(a: ArrayLike<number>, b: ArrayLike<number>): number {
  const n = a.length;
  let ma = 0;
  let mb = 0;
  for (let i = 0; i < n; i++) {
    ma += a[i] / n;
    mb += b[i] / n;
  }
  let cov = 0;
  let va = 0;
  let vb = 0;
  for (let i = 0; i < n; i++) {
    cov += (a[i] - ma) * (b[i] - mb);
    va += (a[i] - ma) ** 2;
    vb += (b[i] - mb) ** 2;
  }
  if (va === 0 || vb === 0) return 0;
  return cov / Math.sqrt(va * vb);
}

export interface RankedKey extends Key {
  score: number;
}

// The 24 keys, best first; equal scores keep C major, C minor, C# major, ...
export function rankKeys(ranking: ArrayLike<number>, bass: ArrayLike<number>): RankedKey[] {
  let bassSum = 0;
  for (let i = 0; i < 12; i++) bassSum += bass[i];
  const keys: RankedKey[] = [];
  for (let tonic = 0; tonic < 12; tonic++) {
    const rotated = Array.from({ length: 12 }, (_, i) => ranking[(tonic + i) % 12]);
    const bonus = bassSum > 0 ? (bassWeight * bass[tonic]) / bassSum : 0;
    for (const mode of ['major', 'minor'] as Mode[]) {
      const score = pearson(rotated, mode === 'major' ? majorProfile : minorProfile) + bonus;
      keys.push({ tonic, mode, score });
    }
  }
  return keys
    .map((k, i) => ({ k, i }))
    .sort((a, b) => b.k.score - a.k.score || a.i - b.i)
    .map(({ k }) => k);
}

export function decideKey(frames: readonly Peak[][]): KeyReading {
  // A loop, not flat(): flat() is many times slower over tens of thousands of peaks.
  const all: Peak[] = [];
  for (const frame of frames) for (const peak of frame) all.push(peak);
  const offset = tuningOffsetCents(all);
  const profile = pitchClassProfile(all, offset);
  let max = 0;
  let sum = 0;
  for (let i = 0; i < 12; i++) {
    max = Math.max(max, profile[i]);
    sum += profile[i];
  }
  if (!(max > 0) || max / (sum / 12) < 1.25) return { kind: 'none', reason: 'atonal' };
  let strong = 0;
  for (let i = 0; i < 12; i++) if (profile[i] >= 0.3 * max) strong++;
  if (strong <= 2) return { kind: 'note', tonic: profile.indexOf(max), source: 'audio' };

  const line = singleLine(frames);
  const ranking = line ? pitchClassProfile(line, offset) : profile;
  const bass = pitchClassProfile((line ?? all).filter((p) => p.hz <= 220), offset);
  const [best, second] = rankKeys(ranking, bass);
  if (best.score < 0.5) return { kind: 'none', reason: 'atonal' };
  return {
    kind: 'key',
    tonic: best.tonic,
    mode: best.mode,
    source: 'audio',
    runnerUp: { tonic: second.tonic, mode: second.mode },
  };
}

export function readKeyClassic(samples: Float32Array, sampleRate: number): KeyReading {
  const peaks = peaksStage(samples, sampleRate);
  if (peaks.kind === 'none') return peaks;
  return decideKey(peaks.frames);
}
