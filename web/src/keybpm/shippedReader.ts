// The reader as the page ships it: the key read by the two trained networks
// that come with the page. The networks are decoded on first use and kept
// for the life of the worker (or the page, where there are no workers).
import firstModel from './models/key-network-1.json';
import secondModel from './models/key-network-2.json';
import { decodeKeyModel, readKeyWithNetworks, type KeyNetwork } from './keyModel';
import type { KeyReading, SampleReading } from './reading';
import { readSample } from './sampleReader';

let networks: KeyNetwork[] | undefined;

export function shippedNetworks(): KeyNetwork[] {
  networks ??= [decodeKeyModel(firstModel), decodeKeyModel(secondModel)];
  return networks;
}

export function readKeyWithModel(samples: Float32Array, sampleRate: number): KeyReading {
  return readKeyWithNetworks(shippedNetworks(), samples, sampleRate);
}

export function readSampleWithModel(samples: Float32Array, sampleRate: number, durationSec: number, fileName: string): SampleReading {
  return readSample(samples, sampleRate, durationSec, fileName, readKeyWithModel);
}
