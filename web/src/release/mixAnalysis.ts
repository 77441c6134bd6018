// Measures a mix from its decoded channels: loudness as BS.1770-4 and EBU R128
// define it, true peak, sample statistics, a coarse peak list and the fine
// envelope the screen draws. Every stage walks the decoded samples in place
// and keeps only small per-block sums, so a long mix is held in memory once.
import { minOf, maxOf } from '../shared/extent';

export interface WavFacts {
  sampleRate: number | null;
  bitDepth: number | null;
}

export interface MixMeasurement {
  durationSec: number;
  sampleRate: number;
  channelCount: number;
  peaks: number[];
  waveformChannels: string[];
  waveformPoints: number;
  integratedLufs: number | null;
  dynamicRangeLu: number | null;
  maxMomentaryLufs: number | null;
  maxMomentaryTimeSec: number | null;
  maxShortTermLufs: number | null;
  maxShortTermTimeSec: number | null;
  truePeakDb: number;
  samplePeakDb: number;
  clippedSampleCount: number;
  dcOffsetDb: number | null;
  stereoCorrelation: number | null;
  stereoBalanceDb: number | null;
  bitDepth: number | null;
  leadingSilenceSec: number;
  trailingSilenceSec: number;
}

export const analysisVersion = 5;
export const peakBucketCount = 480;
export const envelopePointLimit = 65_536;
const audibleLevel = 0.001;

// A sample that is not a finite number (a float bounce whose plug-in blew
// up holds infinities and NaNs) counts as a full-scale one wherever peaks are
// read, and is left out wherever sums are taken: one such sample must not
// turn a whole measurement into numbers JSON cannot carry. `v - v` is 0 for
// every finite sample and NaN for the rest.
const fullScale = (v: number) => (v - v === 0 ? v : v < 0 ? -1 : 1);

// The WAV header's rate and depth, read from the bytes apart from the decoder.
export function readWavFacts(bytes: Uint8Array): WavFacts {
  const none: WavFacts = { sampleRate: null, bitDepth: null };
  if (bytes.length < 36) return none;
  const tag = (at: number) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  const riff = tag(0);
  if ((riff !== 'RIFF' && riff !== 'RF64') || tag(8) !== 'WAVE') return none;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const payload = at + 8;
    if (id === 'fmt ' && size >= 16 && payload + size <= bytes.length) {
      const rate = view.getUint32(payload + 4, true);
      const format = view.getUint16(payload, true);
      let depth: number | null = null;
      if (format === 65534 && size >= 40) {
        const valid = view.getUint16(payload + 18, true);
        depth = valid > 0 ? valid : view.getUint16(payload + 14, true);
      } else if (format === 1 || format === 3 || format === 65534) {
        depth = view.getUint16(payload + 14, true);
      }
      return { sampleRate: rate > 0 ? rate : null, bitDepth: depth && depth > 0 ? depth : null };
    }
    at = payload + size + (size % 2);
  }
  return none;
}

// ITU-R BS.1770-4 Annex 2: the 48 kHz, four-phase interpolator.
const bs1770Phases: readonly (readonly number[])[] = [
  [0.001708984375, 0.010986328125, -0.0196533203125, 0.033203125, -0.0594482421875, 0.1373291015625, 0.97216796875, -0.102294921875, 0.047607421875, -0.026611328125, 0.014892578125, -0.00830078125],
  [-0.0291748046875, 0.029296875, -0.0517578125, 0.089111328125, -0.16650390625, 0.465087890625, 0.77978515625, -0.2003173828125, 0.1015625, -0.0582275390625, 0.0330810546875, -0.0189208984375],
  [-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625, -0.2003173828125, 0.77978515625, 0.465087890625, -0.16650390625, 0.089111328125, -0.0517578125, 0.029296875, -0.0291748046875],
  [-0.00830078125, 0.014892578125, -0.026611328125, 0.047607421875, -0.102294921875, 0.1373291015625, 0.97216796875, -0.0594482421875, 0.033203125, -0.0196533203125, 0.010986328125, 0.001708984375],
];

export function oversamplingFactor(fs: number): number {
  return Math.min(4, Math.max(1, Math.round(192_000 / fs)));
}

interface Interpolator {
  phases: Float64Array[];
  delay: number;
}

export function interpolatorFor(fs: number): Interpolator | null {
  const factor = oversamplingFactor(fs);
  if (factor === 1) return null;
  if (fs === 48_000 && factor === 4) return { phases: bs1770Phases.map((p) => Float64Array.from(p)), delay: 6 };
  const phases: Float64Array[] = [];
  for (let p = 1; p < factor; p++) {
    const taps = new Float64Array(16);
    let sum = 0;
    for (let u = 0; u < 16; u++) {
      const x = u - 7 - p / factor;
      const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
      taps[u] = sinc * (0.5 - 0.5 * Math.cos((2 * Math.PI * u) / 15));
      sum += taps[u];
    }
    for (let u = 0; u < 16; u++) taps[u] /= sum;
    phases.push(taps);
  }
  return { phases, delay: 7 };
}

// One phase over the samples h0..h1 whose 16 taps all lie inside the
// channel: the window of samples and the taps live in locals, which is what
// makes this fast enough for an hour of audio.
function phasePeak(x: Float32Array, tap: Float64Array, h0: number, h1: number, d: number, peak: number): number {
  const t0 = tap[0], t1 = tap[1], t2 = tap[2], t3 = tap[3], t4 = tap[4], t5 = tap[5], t6 = tap[6], t7 = tap[7];
  const t8 = tap[8], t9 = tap[9], t10 = tap[10], t11 = tap[11], t12 = tap[12], t13 = tap[13], t14 = tap[14], t15 = tap[15];
  let s = h0 - d;
  let x0 = x[s], x1 = x[s + 1], x2 = x[s + 2], x3 = x[s + 3], x4 = x[s + 4], x5 = x[s + 5], x6 = x[s + 6], x7 = x[s + 7];
  let x8 = x[s + 8], x9 = x[s + 9], x10 = x[s + 10], x11 = x[s + 11], x12 = x[s + 12], x13 = x[s + 13], x14 = x[s + 14], x15 = x[s + 15];
  for (let h = h0; h < h1; h++) {
    const acc =
      x0 * t0 + x1 * t1 + x2 * t2 + x3 * t3 + x4 * t4 + x5 * t5 + x6 * t6 + x7 * t7 +
      x8 * t8 + x9 * t9 + x10 * t10 + x11 * t11 + x12 * t12 + x13 * t13 + x14 * t14 + x15 * t15;
    if (acc > peak) peak = acc;
    else if (-acc > peak) peak = -acc;
    s++;
    x0 = x1; x1 = x2; x2 = x3; x3 = x4; x4 = x5; x5 = x6; x6 = x7; x7 = x8;
    x8 = x9; x9 = x10; x10 = x11; x11 = x12; x12 = x13; x13 = x14; x14 = x15; x15 = x[s + 15];
  }
  return peak;
}

// The same near the ends, where samples outside the channel count as 0.
function edgePeak(x: Float32Array, n: number, tap: Float64Array, h0: number, h1: number, d: number, peak: number): number {
  for (let h = h0; h < h1; h++) {
    let acc = 0;
    for (let w = 0; w < tap.length; w++) {
      const i = h - d + w;
      if (i >= 0 && i < n) acc += fullScale(x[i]) * tap[w];
    }
    peak = Math.max(peak, Math.abs(acc));
  }
  return peak;
}

// The largest interpolated magnitude of one channel, starting from `floor`.
// A block whose samples cannot reach past the current peak through any
// phase is passed over: the answer is the same, found with less work.
function channelTruePeak(x: Float32Array, n: number, ip: Interpolator, floor: number): number {
  // Every filter runs as 16 taps; the 12-tap one has zeros after its own.
  const phases = ip.phases.map((p) => {
    const t = new Float64Array(16);
    t.set(p);
    return t;
  });
  const d = ip.delay;
  const gain = maxOf(phases.map((p) => p.reduce((s, v) => s + Math.abs(v), 0)));
  let peak = floor;
  // Interior samples: every tap lands inside the channel (x[s + 15] read
  // after the last step may be one past the block, never past the channel).
  const first = Math.min(n, d);
  const last = Math.max(first, n - 16 + d);
  for (const tap of phases) peak = edgePeak(x, n, tap, 0, first, d, peak);
  for (const tap of phases) peak = edgePeak(x, n, tap, last, n, d, peak);
  const block = 512;
  let scratch: Float32Array | null = null;
  for (let h0 = first; h0 < last; h0 += block) {
    const h1 = Math.min(last, h0 + block);
    const lo = h0 - d;
    const hi = h1 - 1 - d + 16;
    let local = 0;
    let sound = true;
    for (let i = lo; i < hi; i++) {
      const v = x[i];
      if (v > local) local = v;
      else if (-v > local) local = -v;
      else if (v !== v) sound = false;
    }
    if (sound && local !== Infinity) {
      if (local * gain <= peak) continue;
      for (const tap of phases) peak = phasePeak(x, tap, h0, h1, d, peak);
      continue;
    }
    // A block holding a sample that is not a number runs on a copy with
    // that sample at full scale (the fast loop also reads the one past it).
    scratch ??= new Float32Array(block + 16);
    for (let i = lo; i <= hi; i++) scratch[i - lo] = fullScale(x[i]);
    for (const tap of phases) peak = phasePeak(scratch, tap, d, d + h1 - h0, d, peak);
  }
  return peak;
}

interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

export function kWeighting(fs: number): [Biquad, Biquad] {
  const shelfF0 = 1681.974450955533;
  const gain = 3.999843853973347;
  const shelfQ = 0.7071752369554196;
  let k = Math.tan((Math.PI * shelfF0) / fs);
  const vh = Math.pow(10, gain / 20);
  const vb = Math.pow(vh, 0.4996667741545416);
  let d = 1 + k / shelfQ + k * k;
  const shelf = {
    b0: (vh + (vb * k) / shelfQ + k * k) / d,
    b1: (2 * (k * k - vh)) / d,
    b2: (vh - (vb * k) / shelfQ + k * k) / d,
    a1: (2 * (k * k - 1)) / d,
    a2: (1 - k / shelfQ + k * k) / d,
  };
  const passF0 = 38.13547087602444;
  const passQ = 0.5003270373238773;
  k = Math.tan((Math.PI * passF0) / fs);
  d = 1 + k / passQ + k * k;
  const pass = { b0: 1, b1: -2, b2: 1, a1: (2 * (k * k - 1)) / d, a2: (1 - k / passQ + k * k) / d };
  return [shelf, pass];
}

function channelWeights(count: number): number[] {
  if (count === 4) return [1, 1, 1.41, 1.41];
  if (count === 6) return [1, 1, 1, 0, 1.41, 1.41];
  return new Array(count).fill(1);
}

// Weighted sums of squares per 100 ms sub-block, all channels added.
function subBlockPowers(channels: Float32Array[], n: number, fs: number): { sums: Float64Array; size: number } {
  const size = Math.round(0.1 * fs);
  const count = size > 0 ? Math.floor(n / size) : 0;
  const sums = new Float64Array(count);
  const weights = channelWeights(channels.length);
  const [s, p] = kWeighting(fs);
  const end = count * size;
  channels.forEach((x, c) => {
    const weight = weights[c];
    if (weight === 0) return;
    let x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    let acc = 0;
    let block = 0;
    let left = size;
    for (let i = 0; i < end; i++) {
      let v = x[i];
      if (v - v !== 0) v = 0;
      const y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      x2 = x1;
      x1 = v;
      const z = p.b0 * y + p.b1 * y1 + p.b2 * y2 - p.a1 * z1 - p.a2 * z2;
      y2 = y1;
      y1 = y;
      z2 = z1;
      z1 = z;
      acc += z * z;
      if (--left === 0) {
        sums[block++] += acc * weight;
        acc = 0;
        left = size;
      }
    }
  });
  return { sums, size };
}

function loudnessOf(power: number): number {
  return power > 0 ? -0.691 + 10 * Math.log10(power) : -Infinity;
}

interface Windows {
  powers: Float64Array;
  loudness: Float64Array;
}

function windowsOf(sums: Float64Array, size: number, m: number): Windows {
  const count = Math.max(0, sums.length - m + 1);
  const powers = new Float64Array(count);
  const loudness = new Float64Array(count);
  for (let k = 0; k < count; k++) {
    let total = 0;
    for (let j = k; j < k + m; j++) total += sums[j];
    powers[k] = total / (m * size);
    loudness[k] = loudnessOf(powers[k]);
  }
  return { powers, loudness };
}

function meanLoudness(w: Windows, keep: number[]): number {
  let total = 0;
  for (const k of keep) total += w.powers[k];
  return loudnessOf(total / keep.length);
}

function integratedOf(w: Windows): number | null {
  const absolute: number[] = [];
  for (let k = 0; k < w.loudness.length; k++) if (w.loudness[k] > -70) absolute.push(k);
  if (absolute.length === 0) return null;
  const threshold = meanLoudness(w, absolute) - 10;
  const relative = absolute.filter((k) => w.loudness[k] > threshold);
  const value = meanLoudness(w, relative.length > 0 ? relative : absolute);
  return Number.isFinite(value) ? value : null;
}

function rangeOf(w: Windows): number | null {
  const absolute: number[] = [];
  for (let k = 0; k < w.loudness.length; k++) if (w.loudness[k] > -70) absolute.push(k);
  if (absolute.length < 2) return null;
  const threshold = meanLoudness(w, absolute) - 20;
  const kept = absolute.filter((k) => w.loudness[k] > threshold).map((k) => w.loudness[k]);
  if (kept.length < 2) return null;
  kept.sort((a, b) => a - b);
  const at = (q: number) => {
    const pos = q * (kept.length - 1);
    const lo = Math.floor(pos);
    const hi = Math.min(kept.length - 1, lo + 1);
    return kept[lo] + (kept[hi] - kept[lo]) * (pos - lo);
  };
  return at(0.95) - at(0.1);
}

function loudestOf(w: Windows): { lufs: number; timeSec: number } | null {
  let best = -1;
  for (let k = 0; k < w.loudness.length; k++) {
    const l = w.loudness[k];
    if (Number.isFinite(l) && (best < 0 || l > w.loudness[best])) best = k;
  }
  return best < 0 ? null : { lufs: w.loudness[best], timeSec: best * 0.1 };
}

function round3(v: number): number {
  return Math.round(v * 1000) / 1000;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}

export function base64ToBytes(text: string): Uint8Array | null {
  try {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

export function encodeEnvelopeChannel(x: Float32Array, length: number): { text: string; points: number } {
  const points = Math.min(envelopePointLimit, length);
  const bytes = new Uint8Array(points * 3);
  for (let i = 0; i < points; i++) {
    const from = Math.floor((i * length) / points);
    const to = Math.max(from + 1, Math.floor(((i + 1) * length) / points));
    let lo = Infinity, hi = -Infinity, sq = 0;
    for (let j = from; j < to; j++) {
      const v = fullScale(x[j]);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sq += v * v;
    }
    const min = round3(Math.max(-1, lo));
    const max = round3(Math.min(1, hi));
    const rms = round3(Math.min(1, Math.sqrt(sq / (to - from))));
    bytes[i * 3] = Math.round((min + 1) * 127.5);
    bytes[i * 3 + 1] = Math.round((max + 1) * 127.5);
    bytes[i * 3 + 2] = Math.round(rms * 255);
  }
  return { text: bytesToBase64(bytes), points };
}

export interface EnvelopeChannel {
  min: Float32Array;
  max: Float32Array;
  rms: Float32Array | null;
}

// A text whose length fits neither form decodes to nothing.
export function decodeEnvelopeChannel(text: string, points: number): EnvelopeChannel | null {
  const bytes = base64ToBytes(text);
  if (!bytes || points <= 0) return null;
  const stride = bytes.length === points * 3 ? 3 : bytes.length === points * 2 ? 2 : 0;
  if (stride === 0) return null;
  const min = new Float32Array(points);
  const max = new Float32Array(points);
  const rms = stride === 3 ? new Float32Array(points) : null;
  for (let i = 0; i < points; i++) {
    min[i] = bytes[i * stride] / 127.5 - 1;
    max[i] = bytes[i * stride + 1] / 127.5 - 1;
    if (rms) rms[i] = bytes[i * stride + 2] / 255;
  }
  return { min, max, rms };
}

function coarsePeaks(channels: Float32Array[], n: number): number[] {
  const out = new Array<number>(peakBucketCount).fill(0);
  const count = channels.length;
  if (count === 0) return out;
  for (let b = 0; b < peakBucketCount; b++) {
    const from = Math.floor((b * n) / peakBucketCount);
    const to = Math.floor(((b + 1) * n) / peakBucketCount);
    let best = 0;
    for (let i = from; i < to; i++) {
      let sum = 0;
      for (let c = 0; c < count; c++) sum += fullScale(channels[c][i]);
      const a = Math.abs(sum / count);
      if (a > best) best = a;
    }
    out[b] = best;
  }
  const top = maxOf(out);
  return top > 0 ? out.map((v) => v / top) : out;
}

const toDb = (v: number) => 20 * Math.log10(v);

export function measureChannels(channels: Float32Array[], fs: number, wav: WavFacts = { sampleRate: null, bitDepth: null }): MixMeasurement {
  const count = channels.length;
  const n = count > 0 ? minOf(channels.map((c) => c.length)) : 0;
  const usable = count > 0 && fs > 0;

  let samplePeak = 0;
  let clipped = 0;
  let dc = 0;
  let first = n;
  let last = -1;
  for (const x of usable ? channels : []) {
    let sum = 0;
    for (let i = 0; i < n; i++) {
      const v = x[i];
      if (v - v !== 0) {
        if (samplePeak < 1) samplePeak = 1;
        clipped++;
        continue;
      }
      const a = v < 0 ? -v : v;
      if (a > samplePeak) samplePeak = a;
      if (a >= 1) clipped++;
      sum += v;
    }
    dc = Math.max(dc, Math.abs(sum / n));
    // Written so a NaN counts as audible, as a full-scale sample would.
    for (let i = 0; i < first; i++) if (!(Math.abs(x[i]) <= audibleLevel)) { first = i; break; }
    for (let i = n - 1; i > last; i--) if (!(Math.abs(x[i]) <= audibleLevel)) { last = i; break; }
  }
  const rate = usable ? fs : 0;
  const leading = rate === 0 ? 0 : last < 0 ? n / rate : first / rate;
  const trailing = rate === 0 ? 0 : last < 0 ? n / rate : (n - 1 - last) / rate;

  let correlation: number | null = null;
  let balance: number | null = null;
  if (usable && count === 2) {
    const [l, r] = channels;
    let lr = 0, ll = 0, rr = 0;
    for (let i = 0; i < n; i++) {
      const a = l[i];
      const b = r[i];
      if (a - a !== 0 || b - b !== 0) continue;
      lr += a * b;
      ll += a * a;
      rr += b * b;
    }
    const den = Math.sqrt(ll * rr);
    if (den > 0) correlation = Math.max(-1, Math.min(1, lr / den));
    if (ll > 0 && rr > 0) balance = 10 * Math.log10(ll / rr);
  }

  let truePeak = samplePeak;
  const ip = usable ? interpolatorFor(fs) : null;
  if (ip) for (const x of channels) truePeak = channelTruePeak(x, n, ip, truePeak);

  let integrated: number | null = null;
  let range: number | null = null;
  let momentary: { lufs: number; timeSec: number } | null = null;
  let shortTerm: { lufs: number; timeSec: number } | null = null;
  if (usable) {
    const { sums, size } = subBlockPowers(channels, n, fs);
    if (sums.length >= 4) {
      const w = windowsOf(sums, size, 4);
      integrated = integratedOf(w);
      momentary = loudestOf(w);
    }
    if (sums.length >= 30) {
      const w = windowsOf(sums, size, 30);
      range = rangeOf(w);
      shortTerm = loudestOf(w);
    }
  }

  const waveformChannels: string[] = [];
  let waveformPoints = 0;
  channels.slice(0, 2).forEach((x, c) => {
    const encoded = encodeEnvelopeChannel(x, x.length);
    waveformChannels.push(encoded.text);
    if (c === 0) waveformPoints = encoded.points;
  });

  return {
    durationSec: rate > 0 ? (count > 0 ? channels[0].length : 0) / rate : 0,
    sampleRate: wav.sampleRate ?? fs,
    channelCount: count,
    peaks: usable ? coarsePeaks(channels, n) : new Array<number>(peakBucketCount).fill(0),
    waveformChannels,
    waveformPoints,
    integratedLufs: integrated,
    dynamicRangeLu: range,
    maxMomentaryLufs: momentary?.lufs ?? null,
    maxMomentaryTimeSec: momentary?.timeSec ?? null,
    maxShortTermLufs: shortTerm?.lufs ?? null,
    maxShortTermTimeSec: shortTerm?.timeSec ?? null,
    truePeakDb: toDb(truePeak),
    samplePeakDb: toDb(samplePeak),
    clippedSampleCount: clipped,
    dcOffsetDb: dc > 0 ? toDb(dc) : null,
    stereoCorrelation: correlation,
    stereoBalanceDb: balance,
    bitDepth: wav.bitDepth,
    leadingSilenceSec: leading,
    trailingSilenceSec: trailing,
  };
}

export function barHeight(peak: number, rms: number | null): number {
  if (rms === null) return peak;
  if (rms <= 0) return 0;
  return Math.max(0, Math.min(1, 1 - (20 * Math.log10(rms)) / -42));
}
