import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { readKeyClassic } from '../../src/keybpm/chromaKey';
import {
  decodeKeyModel,
  logSpectrogram,
  networkProbabilities,
  readKeyWithNetworks,
  verdictOf,
  type KeyNetwork,
  type LogSpectrogram,
} from '../../src/keybpm/keyModel';
import { readSampleWithModel, shippedNetworks } from '../../src/keybpm/shippedReader';
import { addTone, clicks, midiHz, mix, progression, random, rate, readWav, silence, sine, whiteNoise } from './signals';

// A format-2 model of the reader's shapes whose tensors are filled by `fill`.
function modelJson(fill: (name: string, index: number) => number, format: unknown = 2) {
  const tensor = (name: string, shape: number[]) => {
    const values = new Float32Array(shape.reduce((a, b) => a * b, 1)).map((_, i) => fill(name, i));
    return { shape, base64: Buffer.from(values.buffer).toString('base64') };
  };
  return {
    format,
    config: { channels: 16, layers: 5, hidden: 48 },
    normalise: { mean: 1, std: 2 },
    convs: [0, 1, 2, 3, 4].map((l) => ({
      weight: tensor(`conv${l}.weight`, [16, l === 0 ? 1 : 16, 5, 5]),
      bias: tensor(`conv${l}.bias`, [16]),
    })),
    dense: { weight: tensor('dense.weight', [48, 1920]), bias: tensor('dense.bias', [48]) },
    out: { weight: tensor('out.weight', [24, 48]), bias: tensor('out.bias', [24]) },
  };
}

const biasesOnly = (name: string, i: number) => (name === 'out.bias' ? (i === 21 ? 3 : i === 12 ? 2 : 0) : name.endsWith('bias') ? 0.5 : 0);

const parameterCount = (n: KeyNetwork) =>
  [...n.convs, n.dense, n.out].reduce((sum, layer) => sum + layer.weight.length + layer.bias.length, 0);

// A minor and C major share their notes; what tells them apart here is the
// tonic the harmony keeps returning to, with its bass.
const aMinor = [
  [57, 60, 64],
  [53, 57, 60],
  [55, 59, 62],
  [57, 60, 64],
  [52, 56, 59],
  [57, 60, 64],
];
const cMajor = [
  [60, 64, 67],
  [65, 69, 72],
  [67, 71, 74],
  [60, 64, 67],
];

// Audio work is slow on a busy machine; these get room beyond the default.
const audioTimeout = { timeout: 60_000 };

describe('chroma key stage', audioTimeout, () => {
  test.each([
    ['all zeros', silence(2), { kind: 'none', reason: 'silent' }],
    ['a peak of 0.00009', sine(440, 2, 0.00009), { kind: 'none', reason: 'silent' }],
    ['a sine at 440 Hz', sine(440, 3), { kind: 'note', tonic: 9, source: 'audio' }],
    ['white noise', whiteNoise(4), { kind: 'none', reason: 'atonal' }],
    ['bursts of noise on the beat', clicks(120, 6), { kind: 'none', reason: 'drums' }],
  ])('%s', (_name, samples, want) => {
    expect(readKeyClassic(samples, rate)).toEqual(want);
  });

  test('two equal tones a fifth apart are a note, the lower-numbered class', () => {
    expect(readKeyClassic(mix(sine(midiHz(67), 3, 0.3), sine(midiHz(60), 3, 0.3)), rate)).toEqual({ kind: 'note', tonic: 0, source: 'audio' });
  });

  test.each([
    ['A minor', aMinor, { tonic: 9, mode: 'minor' }],
    ['C major', cMajor, { tonic: 0, mode: 'major' }],
  ])('a %s progression reads as its key, in tune and 30 cents sharp', (_name, chords, key) => {
    for (const cents of [0, 30]) {
      const reading = readKeyClassic(progression(chords, 1, cents), rate);
      expect(reading).toMatchObject({ kind: 'key', ...key, source: 'audio' });
    }
  });

  test('a monophonic bass line is read from its fundamentals', () => {
    // E minor walked out in single notes, its overtones pointing elsewhere.
    const line = [40, 43, 47, 45, 43, 40, 38, 40, 35, 40];
    const out = silence(line.length * 0.5);
    line.forEach((note, i) => addTone(out, midiHz(note), i * 0.5, 0.5, 0.4));
    expect(readKeyClassic(out, rate)).toMatchObject({ kind: 'key', tonic: 4, mode: 'minor' });
  });
});

describe('key model', audioTimeout, () => {
  test('loading refuses another format and a tensor whose values miss its shape', () => {
    expect(() => decodeKeyModel(modelJson(() => 0, 3))).toThrow('key model format 3, this app reads 2');
    const broken = modelJson(() => 0);
    broken.out.bias.base64 = Buffer.from(new Float32Array(23).buffer).toString('base64');
    expect(() => decodeKeyModel(broken)).toThrow('key model tensor holds 23 values, its shape says 24');
    expect(() => decodeKeyModel({ format: 2 })).toThrow('key model has no normalise');
  });

  test('a spectrogram wants audio at 22,050 Hz', () => {
    expect(() => logSpectrogram(sine(440, 1), 44_100)).toThrow('logSpectrogram expects 22050 Hz audio, got 44100');
    const gram = logSpectrogram(sine(440, 2), rate);
    expect([gram.frames, gram.bands, gram.data.length]).toEqual([9, 120, 9 * 120]);
  });

  test('with only biases the network answers the softmax of the output biases', () => {
    const network = decodeKeyModel(modelJson(biasesOnly));
    expect(parameterCount(network)).toBe(119_464);
    const p = networkProbabilities(network, logSpectrogram(sine(440, 3), rate));
    const e = Array.from({ length: 24 }, (_, i) => Math.exp(i === 21 ? 3 : i === 12 ? 2 : 0));
    const sum = e.reduce((a, b) => a + b);
    e.forEach((v, i) => expect(p[i]).toBeCloseTo(v / sum, 6));
  });

  const probabilities = (values: Record<number, number>) => {
    const rest = (1 - Object.values(values).reduce((a, b) => a + b, 0)) / (24 - Object.keys(values).length);
    return Array.from({ length: 24 }, (_, i) => values[i] ?? rest);
  };

  test.each([
    ['a related second at a third of the key names a runner-up', { 21: 0.3, 0: 0.12 }, { kind: 'key', key: { tonic: 9, mode: 'minor' }, runnerUp: { tonic: 0, mode: 'major' } }, 0.42],
    ['a weaker related second leaves the key unclear', { 21: 0.3, 0: 0.09 }, { kind: 'unclear' }, null],
    ['a second a semitone away is never a runner-up', { 21: 0.45, 22: 0.3 }, { kind: 'key', key: { tonic: 9, mode: 'minor' }, runnerUp: null }, 0.45],
    ['a fifth of the same mode is related', { 7: 0.3, 2: 0.2 }, { kind: 'key', key: { tonic: 7, mode: 'major' }, runnerUp: { tonic: 2, mode: 'major' } }, 0.5],
    ['the relative minor of a major key is related', { 0: 0.3, 21: 0.2 }, { kind: 'key', key: { tonic: 0, mode: 'major' }, runnerUp: { tonic: 9, mode: 'minor' } }, 0.5],
  ])('%s', (_name, values, want, confidence) => {
    const verdict = verdictOf(probabilities(values));
    expect(verdict).toMatchObject(want);
    if (confidence !== null && verdict.kind === 'key') expect(verdict.confidence).toBeCloseTo(confidence, 9);
  });

  test('under one second the chroma key stands, without a runner-up', () => {
    const short = progression([[60, 64, 67]], 0.9);
    const chroma = readKeyClassic(short, rate);
    expect(chroma.kind).toBe('key');
    const network = decodeKeyModel(modelJson(biasesOnly));
    expect(readKeyWithNetworks([network, network], short, rate)).toEqual({ ...chroma, runnerUp: null });
  });

  test('the chroma gate answers first: silence and drums never reach the networks', () => {
    const network = decodeKeyModel(modelJson(biasesOnly));
    expect(readKeyWithNetworks([network], silence(3), rate)).toEqual({ kind: 'none', reason: 'silent' });
    expect(readKeyWithNetworks([network], clicks(120, 6), rate)).toEqual({ kind: 'none', reason: 'drums' });
  });
});

// A network of `channels` channels and `units` hidden units, seeded weights
// of a size that keeps its layers away from both zero and saturation.
function seededModel(channels: number, units: number, seed: number) {
  const next = random(seed);
  const tensor = (shape: number[], fanIn: number) => {
    const values = new Float32Array(shape.reduce((a, b) => a * b, 1)).map(() => ((next() * 2 - 1) * 1.7) / Math.sqrt(fanIn));
    return { shape, base64: Buffer.from(values.buffer).toString('base64') };
  };
  return {
    format: 2,
    normalise: { mean: 1.4, std: 1.1 },
    convs: [0, 1, 2].map((l) => ({
      weight: tensor([channels, l === 0 ? 1 : channels, 5, 5], (l === 0 ? 1 : channels) * 25),
      bias: tensor([channels], 4),
    })),
    dense: { weight: tensor([units, channels * 120], channels * 30), bias: tensor([units], 4) },
    out: { weight: tensor([24, units], units), bias: tensor([24], 4) },
  };
}

// The network's layers read the plain way, cell by cell, each layer's
// outputs kept as float32 as the reader keeps them.
function directProbabilities(network: KeyNetwork, gram: LogSpectrogram): number[] {
  const { frames, bands } = gram;
  const at = (plane: Float32Array, t: number, b: number) => (t < 0 || t >= frames || b < 0 || b >= bands ? 0 : plane[t * bands + b]);
  let planes = [gram.data.map((v) => (v - network.mean) / network.std)];
  for (const { weight, bias, inChannels } of network.convs) {
    planes = Array.from({ length: network.channels }, (_, o) => {
      const out = new Float32Array(frames * bands);
      for (let t = 0; t < frames; t++) {
        for (let b = 0; b < bands; b++) {
          let sum = bias[o];
          for (let i = 0; i < inChannels; i++) {
            for (let dt = 0; dt < 5; dt++) {
              for (let db = 0; db < 5; db++) sum += weight[((o * inChannels + i) * 5 + dt) * 5 + db] * at(planes[i], t + dt - 2, b + db - 2);
            }
          }
          out[t * bands + b] = Math.max(0, sum);
        }
      }
      return out;
    });
  }
  const { units, weight, bias } = network.dense;
  const pooled = new Array<number>(units).fill(0);
  for (let t = 0; t < frames; t++) {
    for (let u = 0; u < units; u++) {
      let sum = bias[u];
      for (let c = 0; c < network.channels; c++) {
        for (let b = 0; b < bands; b++) sum += weight[u * network.channels * bands + c * bands + b] * planes[c][t * bands + b];
      }
      pooled[u] += Math.max(0, sum) / frames;
    }
  }
  const logits = Array.from({ length: 24 }, (_, k) => pooled.reduce((s, p, u) => s + network.out.weight[k * units + u] * p, network.out.bias[k]));
  const largest = Math.max(...logits);
  const e = logits.map((l) => Math.exp(l - largest));
  const total = e.reduce((a, b) => a + b);
  return e.map((v) => v / total);
}

describe('the key network against its layers read directly', audioTimeout, () => {
  // The reader makes frames four at a time and channels four at a time: the
  // frame counts and widths here leave every kind of short last group.
  test.each([
    [1, 16, 48],
    [2, 16, 48],
    [3, 6, 10],
    [4, 16, 48],
    [5, 6, 10],
    [7, 5, 9],
    [9, 16, 48],
  ])('%i frames with %i channels and %i units', (frames, channels, units) => {
    const network = decodeKeyModel(seededModel(channels, units, frames * 100 + channels));
    const sound = mix(progression([[57, 60, 64]], 2), whiteNoise(2, frames, 0.05)).subarray(0, 8_192 + 4_410 * (frames - 1));
    const gram = logSpectrogram(sound, rate);
    expect(gram.frames).toBe(frames);
    const want = directProbabilities(network, gram);
    // Most of the mass must not sit on one key, or the comparison says little.
    expect(Math.max(...want)).toBeLessThan(0.9);
    const got = networkProbabilities(network, gram);
    want.forEach((p, k) => expect(got[k]).toBeCloseTo(p, 6));
  });
});

describe('the shipped networks', audioTimeout, () => {
  test('both load, hold the layer shapes, and read a rendered piece of known key and tempo', () => {
    const networks = shippedNetworks();
    expect(networks).toHaveLength(2);
    networks.forEach((n) => expect(parameterCount(n)).toBe(119_464));
    // Four bars in E minor at 100 BPM, rendered with a soundfont the networks never heard.
    const { samples, sampleRate } = readWav(readFileSync(new URL('../../../tests/data/keybpm/piece-Eminor100.wav', import.meta.url)));
    expect(sampleRate).toBe(rate);
    const reading = readSampleWithModel(samples, rate, samples.length / rate, 'piece-Eminor100.wav');
    expect(reading.key).toMatchObject({ kind: 'key', tonic: 4, mode: 'minor', source: 'audio' });
    expect(reading.tempo).toEqual({ kind: 'tempo', bpm: 100, source: 'loop' });
    expect(readSampleWithModel(samples, rate, samples.length / rate, 'piece.mp3').tempo).toEqual({ kind: 'tempo', bpm: 100, source: 'audio' });
  });
});
