// Turns a file's bytes into what the reader takes: mono 32-bit floats at
// 22,050 Hz, the whole file when it lasts at most 90 seconds, else the 90
// seconds around its middle; plus the file's full duration.
import { readerSampleRate } from './reading';

export const longestCutSec = 90;

export interface DecodedSample {
  samples: Float32Array;
  durationSec: number;
}

// Where the cut starts and how long it is, for a file of this duration.
export function cutOf(durationSec: number): { offsetSec: number; lengthSec: number } {
  if (durationSec <= longestCutSec) return { offsetSec: 0, lengthSec: durationSec };
  return { offsetSec: (durationSec - longestCutSec) / 2, lengthSec: longestCutSec };
}

export async function decodeSample(bytes: ArrayBuffer): Promise<DecodedSample> {
  // A context at the reader's rate decodes and resamples in one step.
  const decoder = new OfflineAudioContext(1, 1, readerSampleRate);
  const decoded = await decoder.decodeAudioData(bytes);
  const { offsetSec, lengthSec } = cutOf(decoded.duration);
  const frames = Math.max(1, Math.round(lengthSec * readerSampleRate));
  const render = new OfflineAudioContext(1, frames, readerSampleRate);
  const source = render.createBufferSource();
  source.buffer = decoded;
  source.connect(render.destination);
  source.start(0, offsetSec, lengthSec);
  const rendered = await render.startRendering();
  return { samples: rendered.getChannelData(0).slice(), durationSec: decoded.duration };
}
