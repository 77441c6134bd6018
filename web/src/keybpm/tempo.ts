// Tempo from the audio: a spectral-flux onset envelope, its autocorrelation,
// and a search over 50-220 BPM that favours tempos near 120 and rewards
// agreement at multiples of the beat. Short loops snap to a whole number of
// beats in their length.
import { forEachSpectralFrame } from './spectralFrames';
import type { TempoReading } from './reading';
import { tempoFromFileName } from './fileNameHints';

const window = 1_024;
export const onsetHop = 256;
const bins = 512;

export interface OnsetEnvelope {
  values: Float64Array;
  // Envelope frames per second.
  rate: number;
}

const smoothing = [0.25, 0.75, 1, 0.75, 0.25];

export function onsetEnvelope(samples: Float32Array, sampleRate: number): OnsetEnvelope {
  // Two compressed spectra, the previous frame's and this one's, swapped each frame.
  let previous = new Float64Array(bins);
  let current = new Float64Array(bins);
  const fluxes: number[] = [];
  forEachSpectralFrame(samples, window, onsetHop, bins, (t, magnitudes) => {
    for (let k = 0; k < bins; k++) current[k] = Math.log(1 + 100 * magnitudes[k]);
    let flux = 0;
    if (t > 0) {
      for (let k = 1; k < bins; k++) {
        const rise = current[k] - previous[k];
        if (rise > 0) flux += rise;
      }
    }
    fluxes.push(flux);
    [previous, current] = [current, previous];
  });
  const n = fluxes.length;
  // Subtract the local mean of +-8 frames; the window is cut at the ends.
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i] + fluxes[i];
  const lifted = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const from = Math.max(0, i - 8);
    const to = Math.min(n - 1, i + 8);
    const mean = (prefix[to + 1] - prefix[from]) / (to - from + 1);
    lifted[i] = Math.max(0, fluxes[i] - mean);
  }
  const values = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    let s = 0;
    for (let r = -2; r <= 2; r++) {
      const j = i + r;
      if (j >= 0 && j < n) s += smoothing[r + 2] * lifted[j];
    }
    values[i] = s / 3;
  }
  let squares = 0;
  for (let i = 0; i < n; i++) squares += values[i] * values[i];
  const rms = Math.sqrt(squares / n);
  if (rms > 0) for (let i = 0; i < n; i++) values[i] /= rms;
  return { values, rate: sampleRate / onsetHop };
}

export function countOnsets(envelope: Float64Array): number {
  let count = 0;
  let last = -Infinity;
  for (let t = 1; t <= envelope.length - 2; t++) {
    const v = envelope[t];
    if (v > 1 && v >= envelope[t - 1] && v > envelope[t + 1] && t - last >= 5) {
      count++;
      last = t;
    }
  }
  return count;
}

export interface DetectedTempo {
  bpm: number;
  confidence: number;
  onsets: number;
}

export function autocorrelation(envelope: Float64Array, rate: number): Float64Array {
  const n = envelope.length;
  const largest = Math.min(Math.ceil(((rate * 60) / 50) * 4), n - 1);
  const ac = new Float64Array(Math.max(0, largest + 2));
  for (let lag = 0; lag < ac.length; lag++) {
    let s = 0;
    for (let r = 0; r + lag < n; r++) s += envelope[r] * envelope[r + lag];
    ac[lag] = s / Math.max(1, n - lag);
  }
  return ac;
}

function interpolate(ac: Float64Array, x: number): number {
  const i = Math.floor(x);
  if (i < 0 || i + 1 >= ac.length) return 0;
  return ac[i] + (x - i) * (ac[i + 1] - ac[i]);
}

// The winning tempo of an autocorrelation; a later candidate must score
// strictly higher, so a tie keeps the slower tempo.
export function bestTempo(ac: Float64Array, rate: number): { bpm: number; confidence: number } | null {
  if (!(ac.length > 0 && ac[0] > 0)) return null;
  let best = 0;
  let bestScore = -Infinity;
  for (let step = 500; step <= 2_200; step++) {
    const bpm = step / 10;
    const period = (rate * 60) / bpm;
    let score = 0.5 * interpolate(ac, period / 2);
    for (let k = 1; k <= 4; k++) score += interpolate(ac, k * period) / k;
    const c = Math.log2(bpm / 120);
    score *= Math.exp(-0.5 * c * c);
    if (score > bestScore) {
      bestScore = score;
      best = bpm;
    }
  }
  return { bpm: best, confidence: interpolate(ac, (rate * 60) / best) / ac[0] };
}

export function detectTempo(samples: Float32Array, sampleRate: number): DetectedTempo | null {
  if (samples.length < 2_048) return null;
  const { values, rate } = onsetEnvelope(samples, sampleRate);
  const winner = bestTempo(autocorrelation(values, rate), rate);
  if (!winner) return null;
  return { ...winner, onsets: countOnsets(values) };
}

const loopBeats = [4, 8, 16, 32, 64];

export function loopTempo(durationSec: number, detectedBpm: number): number | null {
  if (!(durationSec >= 1 && durationSec <= 60)) return null;
  let best: number | null = null;
  let bestError = Infinity;
  for (const beats of loopBeats) {
    const candidate = (beats * 60) / durationSec;
    if (candidate < 60 || candidate > 200) continue;
    const error = Math.abs(Math.log2(candidate / detectedBpm));
    if (error < bestError) {
      bestError = error;
      best = candidate;
    }
  }
  return best !== null && bestError < Math.log2(1.025) ? best : null;
}

export function roundTempo(bpm: number): number {
  const whole = Math.round(bpm);
  if (Math.abs(bpm - whole) <= 0.35) return whole;
  return Math.round(bpm * 10) / 10;
}

const lossless = /\.(wav|wave|aif|aiff|flac)$/i;

// The reading from what is known: the file-name tempo, the file's duration
// and, when the name is silent, what detection found (a function, so that a
// named tempo never costs a pass over the audio).
export function tempoReading(fileName: string, durationSec: number, detect: () => DetectedTempo | null): TempoReading {
  const named = tempoFromFileName(fileName);
  if (named !== null) return { kind: 'tempo', bpm: named, source: 'filename' };
  const detected = durationSec >= 1 ? detect() : null;
  if (!detected || detected.onsets < 4) return { kind: 'none', reason: 'one-shot' };
  if (detected.confidence < 0.15) return { kind: 'none', reason: 'irregular' };
  const loop = lossless.test(fileName) ? loopTempo(durationSec, detected.bpm) : null;
  if (loop !== null) return { kind: 'tempo', bpm: roundTempo(loop), source: 'loop' };
  return { kind: 'tempo', bpm: roundTempo(detected.bpm), source: 'audio' };
}
