// Measuring a mix file. A WAV or AIFF file's bytes move to the analysis
// worker, which reads the samples itself and measures them: the page's own
// thread only looks at the header. Anything else is decoded once by the
// page's audio engine and its channels move to the worker. Nothing large is
// copied on the way.
import { decodePcm, decodesItself, readAudioFacts, type AudioFacts } from './audioHeaders';
import { measureChannels, type MixMeasurement, type WavFacts } from './mixAnalysis';

export const engineFallbackRate = 48_000;

// Each analysis is announced on the window with the time the worker took,
// so how long a mix takes can be read from outside the screen.
export const analysisEvent = 'tarrow-mix-analysis';

type Pending = { resolve: (m: MixMeasurement) => void; reject: (e: Error) => void };
let worker: Worker | null = null;
let nextId = 1;
const pending = new Map<number, Pending>();

function analysisWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  if (worker) return worker;
  const w = new Worker(new URL('./mixAnalysis.worker.ts', import.meta.url), { type: 'module', name: 'mix-analysis.worker' });
  w.onmessage = (event) => {
    const answer = event.data as { id: number; measurement?: MixMeasurement; elapsedMs?: number; error?: string };
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.elapsedMs !== undefined && answer.measurement) {
      const detail = { elapsedMs: answer.elapsedMs, durationSec: answer.measurement.durationSec, channelCount: answer.measurement.channelCount };
      globalThis.dispatchEvent?.(new CustomEvent(analysisEvent, { detail }));
    }
    if (answer.measurement) waiting.resolve(answer.measurement);
    else waiting.reject(new Error(answer.error ?? 'The analysis worker stopped.'));
  };
  w.onerror = (event) => {
    event.preventDefault();
    worker = null;
    w.terminate();
    for (const p of pending.values()) p.reject(new Error(event.message || 'The analysis worker stopped.'));
    pending.clear();
  };
  worker = w;
  return w;
}

// Decodes at the file's own rate when its header names one, so the
// measurement runs on the samples as they were bounced. WAV and AIFF PCM is
// read here, since the engine may not take AIFF at all and takes its time
// over a long WAV.
export async function decodeChannels(bytes: ArrayBuffer, facts: AudioFacts): Promise<{ channels: Float32Array[]; sampleRate: number }> {
  if (facts.format === 'aiff' || facts.format === 'wav') {
    const pcm = decodePcm(new Uint8Array(bytes));
    if (pcm) return pcm;
  }
  const rate = facts.sampleRate && facts.sampleRate >= 3_000 && facts.sampleRate <= 768_000 ? facts.sampleRate : engineFallbackRate;
  const context = new OfflineAudioContext(1, 1, rate);
  const decoded = await context.decodeAudioData(bytes);
  const channels: Float32Array[] = [];
  for (let c = 0; c < decoded.numberOfChannels; c++) channels.push(decoded.getChannelData(c));
  return { channels, sampleRate: decoded.sampleRate };
}

type Work = { bytes: ArrayBuffer } | { channels: Float32Array[]; sampleRate: number };

function ask(w: Worker, work: Work, source: WavFacts): Promise<MixMeasurement> {
  const id = nextId++;
  const moved = 'bytes' in work ? [work.bytes] : work.channels.map((c) => c.buffer as ArrayBuffer);
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      w.postMessage({ id, ...work, wav: source }, moved);
    } catch {
      // A buffer the engine will not let go of is sent as a copy.
      try {
        w.postMessage({ id, ...work, wav: source });
      } catch (failure) {
        pending.delete(id);
        reject(failure instanceof Error ? failure : new Error(String(failure)));
      }
    }
  });
}

export async function measureMixFile(file: Blob): Promise<MixMeasurement> {
  const bytes = await file.arrayBuffer();
  const head = new Uint8Array(bytes);
  const facts = readAudioFacts(head);
  // The mix shows the rate its file names and the depth a lossless file states.
  const source: WavFacts = { sampleRate: facts.sampleRate, bitDepth: facts.bitDepth };
  const w = analysisWorker();
  if (w && decodesItself(head)) return ask(w, { bytes }, source);
  const { channels, sampleRate } = await decodeChannels(bytes, facts);
  if (!w) return measureChannels(channels, sampleRate, source);
  return ask(w, { channels, sampleRate }, source);
}
