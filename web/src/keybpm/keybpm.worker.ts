// The key and tempo reader's background worker: one request at a time, in
// arrival order; a failure becomes that request's error answer and the worker
// stays alive for the next.
import { failureText, type ReadAnswer, type ReadRequest } from './reading';
import { readSampleWithModel } from './shippedReader';

const scope = self as unknown as { onmessage: ((e: MessageEvent<ReadRequest>) => void) | null; postMessage(answer: ReadAnswer): void };

scope.onmessage = (event) => {
  const { id, samples, sampleRate, durationSec, fileName } = event.data;
  let answer: ReadAnswer;
  try {
    answer = { id, reading: readSampleWithModel(samples, sampleRate, durationSec, fileName) };
  } catch (failure) {
    answer = { id, error: failureText(failure) };
  }
  scope.postMessage(answer);
};
