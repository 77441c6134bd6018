// The page's side of the reader: one background worker, made on first use and
// kept; requests matched to answers by id. A worker that dies takes its
// pending requests with it and is replaced on the next request. Where the
// webview has no workers the reader runs in the page, loaded on demand.
import { failureText, readerSampleRate, type ReadAnswer, type SampleReading } from './reading';

export const workerStoppedText = 'The analysis worker stopped.';

interface Pending {
  resolve: (reading: SampleReading) => void;
  reject: (error: Error) => void;
}

export interface WorkerLike {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<ReadAnswer>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror?: ((event: MessageEvent) => void) | null;
}

export type WorkerFactory = () => WorkerLike;

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL('./keybpm.worker.ts', import.meta.url), { type: 'module', name: 'keybpm.worker' }) as unknown as WorkerLike;

export class SampleAnalyser {
  private worker: WorkerLike | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  constructor(private readonly makeWorker: WorkerFactory | null = typeof Worker === 'undefined' ? null : defaultFactory) {}

  // The samples' buffer moves to the worker: the caller must not use it again.
  read(samples: Float32Array, durationSec: number, fileName: string): Promise<SampleReading> {
    if (!this.makeWorker) return readInPage(samples, durationSec, fileName);
    const worker = this.ensureWorker();
    const id = this.nextId++;
    return new Promise<SampleReading>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        worker.postMessage({ id, samples, sampleRate: readerSampleRate, durationSec, fileName }, [samples.buffer]);
      } catch (failure) {
        this.pending.delete(id);
        reject(new Error(failureText(failure)));
      }
    });
  }

  private ensureWorker(): WorkerLike {
    if (this.worker) return this.worker;
    const worker = this.makeWorker!();
    worker.onmessage = (event) => {
      const answer = event.data;
      const waiting = this.pending.get(answer.id);
      if (!waiting) return;
      this.pending.delete(answer.id);
      if ('error' in answer) waiting.reject(new Error(answer.error));
      else waiting.resolve(answer.reading);
    };
    const fail = (message: string) => {
      if (this.worker === worker) this.worker = null;
      worker.terminate();
      const waiting = [...this.pending.values()];
      this.pending.clear();
      for (const p of waiting) p.reject(new Error(message || workerStoppedText));
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      fail(event.message);
    };
    worker.onmessageerror = () => fail('');
    this.worker = worker;
    return worker;
  }
}

async function readInPage(samples: Float32Array, durationSec: number, fileName: string): Promise<SampleReading> {
  const { readSampleWithModel } = await import('./shippedReader');
  return readSampleWithModel(samples, readerSampleRate, durationSec, fileName);
}

let shared: SampleAnalyser | undefined;

export function sampleAnalyser(): SampleAnalyser {
  shared ??= new SampleAnalyser();
  return shared;
}
