// The Organizer's analysis worker: measures one mix at a time, from the
// decoded channels the page hands over or, for WAV and AIFF, from the file
// itself (its bytes moved here, or a file to read here), whose samples it
// decodes itself. Bytes handed over come back as a file the page can keep.
import { decodePcm } from './audioHeaders';
import { measureChannels, readWavFacts, type MixMeasurement, type WavFacts } from './mixAnalysis';

interface Request {
  id: number;
  file?: Blob;
  bytes?: ArrayBuffer;
  keep?: boolean;
  channels?: Float32Array[];
  sampleRate?: number;
  wav?: WavFacts;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<Request>) => void) | null;
  postMessage(answer: { id: number; measurement?: MixMeasurement; file?: Blob; elapsedMs?: number; error?: string }): void;
};

const unreadableSamples = "The file's samples could not be read.";

async function answer(request: Request): Promise<{ measurement: MixMeasurement; file?: Blob }> {
  if (request.channels) return { measurement: measureChannels(request.channels, request.sampleRate ?? 0, request.wav) };
  const bytes = request.bytes ?? (request.file ? await request.file.arrayBuffer() : null);
  if (!bytes) throw new Error(unreadableSamples);
  const file = request.keep ? new Blob([bytes]) : undefined;
  const view = new Uint8Array(bytes);
  const decoded = decodePcm(view);
  if (!decoded) throw new Error(unreadableSamples);
  return { measurement: measureChannels(decoded.channels, decoded.sampleRate, readWavFacts(view)), file };
}

scope.onmessage = (event) => {
  const { id } = event.data;
  const started = performance.now();
  answer(event.data).then(
    ({ measurement, file }) => scope.postMessage({ id, measurement, file, elapsedMs: performance.now() - started }),
    (failure) => scope.postMessage({ id, error: failure instanceof Error ? failure.message : String(failure) }),
  );
};
