// One sample's reading: tempo and key, from the file name when it names
// them, else from the audio. The key-reading operation is given, so the
// chroma stage alone can be read beside the full reader.
import { readKeyClassic } from './chromaKey';
import { keyFromFileName } from './fileNameHints';
import type { KeyReading, ReadKey, SampleReading } from './reading';
import { detectTempo, tempoReading } from './tempo';

export function keyReading(fileName: string, samples: Float32Array, sampleRate: number, readKey: ReadKey): KeyReading {
  const named = keyFromFileName(fileName);
  if (named?.mode) return { kind: 'key', tonic: named.tonic, mode: named.mode, source: 'filename', runnerUp: null };
  if (named) return { kind: 'root', tonic: named.tonic, source: 'filename' };
  return readKey(samples, sampleRate);
}

export function readSample(
  samples: Float32Array,
  sampleRate: number,
  durationSec: number,
  fileName: string,
  readKey: ReadKey = readKeyClassic,
): SampleReading {
  return {
    durationSec,
    tempo: tempoReading(fileName, durationSec, () => detectTempo(samples, sampleRate)),
    key: keyReading(fileName, samples, sampleRate, readKey),
  };
}
