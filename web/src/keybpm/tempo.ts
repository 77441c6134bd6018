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
  // The level of each frame in dB (its spectral energy), for telling a
  // pulsing sound from a held one.
  levels: Float64Array;
  // Envelope frames per second.
  rate: number;
}

const smoothing = [0.25, 0.75, 1, 0.75, 0.25];

export function onsetEnvelope(samples: Float32Array, sampleRate: number): OnsetEnvelope {
  // Two compressed spectra, the previous frame's and this one's, swapped each frame.
  let previous = new Float64Array(bins);
  let current = new Float64Array(bins);
  const fluxes: number[] = [];
  const levels: number[] = [];
  forEachSpectralFrame(samples, window, onsetHop, bins, (t, magnitudes) => {
    let energy = 0;
    for (let k = 0; k < bins; k++) {
      current[k] = Math.log(1 + 100 * magnitudes[k]);
      energy += magnitudes[k] * magnitudes[k];
    }
    levels.push(10 * Math.log10(energy + 1e-10));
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
  return { values, levels: Float64Array.from(levels), rate: sampleRate / onsetHop };
}

const fastestPulseSec = 0.1;
const slowestPulseSec = 1.25;
const levelTrendSec = 0.5;
// Root mean square, in dB, of the level around its trend.
const leastPulseDepthDb = 0.5;
// Levels further below the loudest frame count as that far below, so that
// the near-silence of a fade or swell does not dominate.
const levelRangeDb = 40;

// How clearly the sound's level rises and falls again at a steady rate, from
// the autocorrelation of its level with the slow trend (a fade, a swell)
// taken away: the largest rise of a peak, at a lag from 0.1 s (a fast
// subdivision) to 1.25 s (one beat at 48 BPM), above the lowest value at the
// shorter lags before it. A steady pulse gives 0.5 to 1.8 (its level goes
// from anticorrelated half a period on to correlated a period on); a
// held or slowly changing sound has no such peak and gives near 0, and so
// does one whose level barely moves (the slow beating of a held chord's
// partials is periodic, but a fraction of a decibel deep). The onset
// envelope alone cannot tell them apart: a held chord's partials beat against
// each other, and once normalised that flicker looks like dense onsets.
export function levelPulse(levels: Float64Array, rate: number): number {
  const n = levels.length;
  let loudest = -Infinity;
  for (let i = 0; i < n; i++) loudest = Math.max(loudest, levels[i]);
  const floor = loudest - levelRangeDb;
  const half = Math.round(levelTrendSec * rate);
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i] + Math.max(floor, levels[i]);
  const detail = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const from = Math.max(0, i - half);
    const to = Math.min(n - 1, i + half);
    detail[i] = Math.max(floor, levels[i]) - (prefix[to + 1] - prefix[from]) / (to - from + 1);
  }
  const largest = Math.min(Math.ceil(slowestPulseSec * rate) + 1, n - 1);
  if (largest < 2) return 0;
  const ac = new Float64Array(largest + 1);
  for (let lag = 0; lag <= largest; lag++) {
    let s = 0;
    for (let r = 0; r + lag < n; r++) s += detail[r] * detail[r + lag];
    ac[lag] = s / (n - lag);
  }
  // A level that moves by less than about a decibel is not heard to pulse.
  if (!(Math.sqrt(ac[0]) >= leastPulseDepthDb)) return 0;
  const fastest = Math.max(1, Math.floor(fastestPulseSec * rate));
  let lowest = Infinity;
  let best = 0;
  for (let lag = 1; lag < largest; lag++) {
    const c = ac[lag] / ac[0];
    lowest = Math.min(lowest, c);
    if (lag >= fastest && ac[lag] >= ac[lag - 1] && ac[lag] > ac[lag + 1]) best = Math.max(best, c - lowest);
  }
  return best;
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
  // `levelPulse` of the sound.
  pulse: number;
}

// Below this the sound holds rather than pulses, and has no beat to read.
export const leastPulse = 0.25;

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
  const { values, levels, rate } = onsetEnvelope(samples, sampleRate);
  const winner = bestTempo(autocorrelation(values, rate), rate);
  if (!winner) return null;
  return { ...winner, onsets: countOnsets(values), pulse: levelPulse(levels, rate) };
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
  if (detected.confidence < 0.15 || detected.pulse < leastPulse) return { kind: 'none', reason: 'irregular' };
  const loop = lossless.test(fileName) ? loopTempo(durationSec, detected.bpm) : null;
  if (loop !== null) return { kind: 'tempo', bpm: roundTempo(loop), source: 'loop' };
  return { kind: 'tempo', bpm: roundTempo(detected.bpm), source: 'audio' };
}
