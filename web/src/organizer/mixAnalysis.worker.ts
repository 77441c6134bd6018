// The Organizer's analysis worker: measures one decoded mix at a time, on
// the channels the page hands over (moved, not copied).
import { measureChannels, type MixMeasurement, type WavFacts } from './mixAnalysis';

interface Request {
  id: number;
  channels: Float32Array[];
  sampleRate: number;
  wav: WavFacts;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<Request>) => void) | null;
  postMessage(answer: { id: number; measurement?: MixMeasurement; elapsedMs?: number; error?: string }): void;
};

scope.onmessage = (event) => {
  const { id, channels, sampleRate, wav } = event.data;
  const started = performance.now();
  try {
    const measurement = measureChannels(channels, sampleRate, wav);
    scope.postMessage({ id, measurement, elapsedMs: performance.now() - started });
  } catch (failure) {
    scope.postMessage({ id, error: failure instanceof Error ? failure.message : String(failure) });
  }
};
