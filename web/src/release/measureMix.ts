// Measuring a mix file. A mix is measured at the rate the page's audio
// engine runs at (its output's rate), as it is heard in the page. The page's
// own thread only looks at the file's header: a WAV or AIFF file at that
// rate goes whole to the analysis worker, which reads the file, decodes its
// samples itself and measures them. Anything else is decoded once by the
// engine at its rate and the channels move to the worker. Nothing large is
// copied or read on the page's thread: reading a long in-memory file there
// keeps the page from drawing for a second.
import { decodePcm, decodesItself, readAudioFacts, type AudioFacts } from './audioHeaders';
import { measureChannels, readWavFacts, type MixMeasurement } from './mixAnalysis';

export const engineFallbackRate = 48_000;

let engineRateSeen: number | null = null;

// The rate the page's audio engine runs at: that of a new audio context,
// which follows the output device. Read once; a page without an engine
// takes the fallback rate.
export function engineRate(): number {
  if (engineRateSeen !== null) return engineRateSeen;
  let rate = engineFallbackRate;
  try {
    const context = new AudioContext();
    if (context.sampleRate > 0) rate = context.sampleRate;
    void context.close();
  } catch {
    // No engine to ask.
  }
  engineRateSeen = rate;
  return rate;
}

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

// The file's channels at the engine's rate: decoded by the engine, which
// resamples as it decodes. PCM at that rate is read here; AIFF, which not
// every engine takes, is read here and resampled by the engine's rendering.
export async function decodeAtRate(bytes: ArrayBuffer, rate: number): Promise<Float32Array[]> {
  const facts = readAudioFacts(new Uint8Array(bytes));
  const pcm = facts.sampleRate === rate || facts.format === 'aiff' ? decodePcm(new Uint8Array(bytes)) : null;
  if (pcm && pcm.sampleRate === rate) return pcm.channels;
  let decoded: AudioBuffer;
  if (pcm && facts.format === 'aiff' && pcm.channels.length > 0) {
    const frames = Math.max(1, pcm.channels[0].length);
    const context = new OfflineAudioContext(pcm.channels.length, Math.max(1, Math.ceil((frames * rate) / pcm.sampleRate)), rate);
    const buffer = context.createBuffer(pcm.channels.length, frames, pcm.sampleRate);
    pcm.channels.forEach((c, i) => buffer.copyToChannel(c as Float32Array<ArrayBuffer>, i));
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.start();
    decoded = await context.startRendering();
  } else {
    decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes);
  }
  const channels: Float32Array[] = [];
  for (let c = 0; c < decoded.numberOfChannels; c++) channels.push(decoded.getChannelData(c));
  return channels;
}

type Work = { file: Blob } | { bytes: ArrayBuffer; keep: boolean } | { channels: Float32Array[]; sampleRate: number; wav: ReturnType<typeof readWavFacts> };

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

// What the engine's path measures: the samples at the engine's rate, with
// the rate and depth a WAV header states.
async function measureDecoded(w: Worker | null, bytes: ArrayBuffer, rate: number): Promise<MixMeasurement> {
  const wav = readWavFacts(new Uint8Array(bytes));
  const channels = await decodeAtRate(bytes, rate);
  if (!w) return measureChannels(channels, rate, wav);
  return (await ask(w, { channels, sampleRate: rate, wav })).measurement!;
}

// Whether the worker decodes this file itself: PCM bounced at the engine's rate.
function workerDecodes(head: Uint8Array, rate: number): boolean {
  return decodesItself(head) && readAudioFacts(head).sampleRate === rate;
}

// A file the producer chose in the browser.
export async function measureMixFile(file: Blob, rate: number = engineRate()): Promise<MixMeasurement> {
  const w = analysisWorker();
  if (w && workerDecodes(new Uint8Array(await file.slice(0, headBytes).arrayBuffer()), rate)) return (await ask(w, { file })).measurement!;
  return measureDecoded(w, await file.arrayBuffer(), rate);
}

// A file's bytes as the native side read them. The bytes are handed on (and
// no longer usable here); the answer carries the file to keep for playing.
export async function measureMixBytes(bytes: ArrayBuffer, name: string, rate: number = engineRate()): Promise<{ measurement: MixMeasurement; file: File }> {
  const w = analysisWorker();
  if (w && workerDecodes(new Uint8Array(bytes, 0, Math.min(headBytes, bytes.byteLength)), rate)) {
    const answer = await ask(w, { bytes, keep: true });
    return { measurement: answer.measurement!, file: new File([answer.file!], name) };
  }
  const file = new File([bytes], name);
  return { measurement: await measureDecoded(w, bytes, rate), file };
}
