// Measuring a mix file. The page's own thread only looks at the file's
// header: a WAV or AIFF file goes whole to the analysis worker, which reads
// the file, decodes its samples itself and measures them. Anything else is
// decoded once by the page's audio engine and its channels move to the
// worker. Nothing large is copied or read on the page's thread: reading a
// long in-memory file there keeps the page from drawing for a second.
import { decodePcm, decodesItself, readAudioFacts, type AudioFacts } from './audioHeaders';
import { measureChannels, type MixMeasurement, type WavFacts } from './mixAnalysis';

export const engineFallbackRate = 48_000;

// Each analysis is announced on the window with the time the worker took,
// so how long a mix takes can be read from outside the screen.
export const analysisEvent = 'tarrow-mix-analysis';

// Enough of a file for its header: WAV and AIFF name their layout first.
const headBytes = 1 << 16;

interface Answer {
  id: number;
  measurement?: MixMeasurement;
  file?: Blob;
  elapsedMs?: number;
  error?: string;
}
type Pending = { resolve: (a: Answer) => void; reject: (e: Error) => void };
let worker: Worker | null = null;
let nextId = 1;
const pending = new Map<number, Pending>();

function analysisWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  if (worker) return worker;
  const w = new Worker(new URL('./mixAnalysis.worker.ts', import.meta.url), { type: 'module', name: 'mix-analysis.worker' });
  w.onmessage = (event) => {
    const answer = event.data as Answer;
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.elapsedMs !== undefined && answer.measurement) {
      const detail = { elapsedMs: answer.elapsedMs, durationSec: answer.measurement.durationSec, channelCount: answer.measurement.channelCount };
      globalThis.dispatchEvent?.(new CustomEvent(analysisEvent, { detail }));
    }
    if (answer.measurement) waiting.resolve(answer);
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

type Work = { file: Blob } | { bytes: ArrayBuffer; keep: boolean } | { channels: Float32Array[]; sampleRate: number; wav: WavFacts };

function ask(w: Worker, work: Work): Promise<Answer> {
  const id = nextId++;
  const moved = 'bytes' in work ? [work.bytes] : 'channels' in work ? work.channels.map((c) => c.buffer as ArrayBuffer) : [];
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      w.postMessage({ id, ...work }, moved);
    } catch {
      // A buffer the engine will not let go of is sent as a copy.
      try {
        w.postMessage({ id, ...work });
      } catch (failure) {
        pending.delete(id);
        reject(failure instanceof Error ? failure : new Error(String(failure)));
      }
    }
  });
}

// What the engine's path measures: the file's own rate, and the depth a
// lossless file states.
async function measureDecoded(w: Worker | null, bytes: ArrayBuffer): Promise<MixMeasurement> {
  const facts = readAudioFacts(new Uint8Array(bytes));
  const source: WavFacts = { sampleRate: facts.sampleRate, bitDepth: facts.bitDepth };
  const { channels, sampleRate } = await decodeChannels(bytes, facts);
  if (!w) return measureChannels(channels, sampleRate, source);
  return (await ask(w, { channels, sampleRate, wav: source })).measurement!;
}

// A file the producer chose in the browser.
export async function measureMixFile(file: Blob): Promise<MixMeasurement> {
  const w = analysisWorker();
  if (w && decodesItself(new Uint8Array(await file.slice(0, headBytes).arrayBuffer()))) return (await ask(w, { file })).measurement!;
  return measureDecoded(w, await file.arrayBuffer());
}

// A file's bytes as the native side read them. The bytes are handed on (and
// no longer usable here); the answer carries the file to keep for playing.
export async function measureMixBytes(bytes: ArrayBuffer, name: string): Promise<{ measurement: MixMeasurement; file: File }> {
  const w = analysisWorker();
  if (w && decodesItself(new Uint8Array(bytes, 0, Math.min(headBytes, bytes.byteLength)))) {
    const answer = await ask(w, { bytes, keep: true });
    return { measurement: answer.measurement!, file: new File([answer.file!], name) };
  }
  const file = new File([bytes], name);
  return { measurement: await measureDecoded(w, bytes), file };
}
