// The Organizer's analysis worker: measures one mix at a time, from the
// decoded channels the page hands over or, for WAV and AIFF, from the file's
// bytes, whose samples it reads itself (both moved, not copied).
import { decodePcm } from './audioHeaders';
import { measureChannels, type MixMeasurement, type WavFacts } from './mixAnalysis';

interface Request {
  id: number;
  bytes?: ArrayBuffer;
  channels?: Float32Array[];
  sampleRate?: number;
  wav: WavFacts;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<Request>) => void) | null;
  postMessage(answer: { id: number; measurement?: MixMeasurement; elapsedMs?: number; error?: string }): void;
};

const unreadableSamples = "The file's samples could not be read.";

scope.onmessage = (event) => {
  const { id, bytes, wav } = event.data;
  const started = performance.now();
  try {
    const decoded = bytes ? decodePcm(new Uint8Array(bytes)) : { channels: event.data.channels ?? [], sampleRate: event.data.sampleRate ?? 0 };
    if (!decoded) throw new Error(unreadableSamples);
    const measurement = measureChannels(decoded.channels, decoded.sampleRate, wav);
    scope.postMessage({ id, measurement, elapsedMs: performance.now() - started });
  } catch (failure) {
    scope.postMessage({ id, error: failure instanceof Error ? failure.message : String(failure) });
  }
};
