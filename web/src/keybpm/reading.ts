// The answer of the key and tempo reader for one sample, and the messages of
// its background worker.

export type Mode = 'major' | 'minor';

export interface Key {
  tonic: number;
  mode: Mode;
}

export type TempoReading =
  | { kind: 'tempo'; bpm: number; source: 'filename' | 'loop' | 'audio' }
  | { kind: 'none'; reason: 'one-shot' | 'irregular' };

export type KeyReading =
  | { kind: 'key'; tonic: number; mode: Mode; source: 'filename' | 'audio'; runnerUp: Key | null }
  | { kind: 'root'; tonic: number; source: 'filename' }
  | { kind: 'note'; tonic: number; source: 'audio' }
  | { kind: 'none'; reason: 'silent' | 'drums' | 'atonal' };

export interface SampleReading {
  durationSec: number;
  tempo: TempoReading;
  key: KeyReading;
}

export type ReadKey = (samples: Float32Array, sampleRate: number) => KeyReading;

export interface ReadRequest {
  id: number;
  samples: Float32Array;
  sampleRate: number;
  durationSec: number;
  fileName: string;
}

export type ReadAnswer = { id: number; reading: SampleReading } | { id: number; error: string };

// The reader's audio rate: the page resamples every file to it.
export const readerSampleRate = 22_050;

// What a failure says: its message, or the thing itself as text when it has none.
export function failureText(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return String(failure);
}
