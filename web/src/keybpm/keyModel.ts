// The key model: a small convolutional network over a log-frequency
// spectrogram that gives a probability to each of the 24 keys. Two networks,
// trained apart, are averaged; the chroma stage decides first whether the
// sound has a key at all. Networks arrive as format-2 JSON (Base64 float32
// tensors) and are decoded once.
import { readKeyClassic } from './chromaKey';
import type { Key, KeyReading, Mode } from './reading';
import { readerSampleRate } from './reading';
import { forEachSpectralFrame } from './spectralFrames';

export const keyModelFormat = 2;
export const bandCount = 120;
const bandsPerSemitone = 2;
const lowestCentreHz = 440 * 2 ** (-33 / 12);
export const modelWindow = 8_192;
export const modelHop = 4_410;
const kernel = 5;
const pad = 2;

export interface Layer {
  weight: Float32Array;
  bias: Float32Array;
}

export interface KeyNetwork {
  mean: number;
  std: number;
  channels: number;
  // Convolution weights [out, in, 5, 5]; the first layer reads one channel.
  convs: (Layer & { inChannels: number })[];
  dense: Layer & { units: number };
  out: Layer;
}

export interface LogSpectrogram {
  frames: number;
  bands: number;
  // Frame-major: band b of frame t is at t * bands + b.
  data: Float32Array;
}

// ---- loading ---------------------------------------------------------------


function field(object: unknown, name: string): unknown {
  if (typeof object !== 'object' || object === null || !(name in object)) throw new Error(`key model has no ${name}`);
  return (object as Record<string, unknown>)[name];
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function decodeTensor(value: unknown, name: string, wantShape: number[]): Float32Array {
  const shape = field(value, 'shape');
  const base64 = field(value, 'base64');
  if (!Array.isArray(shape) || !shape.every((n) => Number.isInteger(n) && n >= 0) || typeof base64 !== 'string') {
    throw new Error(`key model tensor ${name} is not a shape and Base64 values`);
  }
  const bytes = base64Bytes(base64);
  const count = Math.floor(bytes.length / 4);
  const product = (shape as number[]).reduce((a, b) => a * b, 1);
  if (count !== product || bytes.length % 4 !== 0) {
    throw new Error(`key model tensor holds ${bytes.length / 4} values, its shape says ${product}`);
  }
  if (shape.length !== wantShape.length || shape.some((n, i) => n !== wantShape[i])) {
    throw new Error(`key model tensor ${name} has shape [${shape.join(', ')}], the network needs [${wantShape.join(', ')}]`);
  }
  const view = new DataView(bytes.buffer);
  const values = new Float32Array(count);
  for (let i = 0; i < count; i++) values[i] = view.getFloat32(i * 4, true);
  return values;
}

function shapeOf(value: unknown, name: string): number[] {
  const shape = field(value, 'shape');
  if (!Array.isArray(shape) || shape.length === 0 || !shape.every((n) => Number.isInteger(n) && n > 0)) {
    throw new Error(`key model tensor ${name} has no usable shape`);
  }
  return shape as number[];
}

// Sizes come from the tensors' shapes; they must fit each other and the
// 5x5 kernels and 120 bands the reader computes with.
export function decodeKeyModel(model: unknown): KeyNetwork {
  const format = field(model, 'format');
  if (format !== keyModelFormat) throw new Error(`key model format ${String(format)}, this app reads ${keyModelFormat}`);
  const normalise = field(model, 'normalise');
  const mean = field(normalise, 'mean');
  const std = field(normalise, 'std');
  if (typeof mean !== 'number' || typeof std !== 'number' || !Number.isFinite(mean) || !(std > 0)) {
    throw new Error('key model normalise needs a mean and a positive std');
  }
  const convsJson = field(model, 'convs');
  if (!Array.isArray(convsJson) || convsJson.length === 0) throw new Error('key model has no convolution layers');
  const channels = shapeOf(field(convsJson[0], 'weight'), 'convs[0].weight')[0];
  const convs = convsJson.map((layer, index) => {
    const inChannels = index === 0 ? 1 : channels;
    return {
      inChannels,
      weight: decodeTensor(field(layer, 'weight'), `convs[${index}].weight`, [channels, inChannels, kernel, kernel]),
      bias: decodeTensor(field(layer, 'bias'), `convs[${index}].bias`, [channels]),
    };
  });
  const denseJson = field(model, 'dense');
  const units = shapeOf(field(denseJson, 'weight'), 'dense.weight')[0];
  const dense = {
    units,
    weight: decodeTensor(field(denseJson, 'weight'), 'dense.weight', [units, channels * bandCount]),
    bias: decodeTensor(field(denseJson, 'bias'), 'dense.bias', [units]),
  };
  const outJson = field(model, 'out');
  const out = {
    weight: decodeTensor(field(outJson, 'weight'), 'out.weight', [24, units]),
    bias: decodeTensor(field(outJson, 'bias'), 'out.bias', [24]),
  };
  return { mean, std, channels, convs, dense, out };
}

// ---- log spectrogram -------------------------------------------------------

interface FilterBank {
  // Per band, the first bin and the weights of the bins from there on.
  first: Int32Array;
  weights: Float64Array[];
  bins: number;
}

let filterBank: FilterBank | undefined;

function buildFilterBank(): FilterBank {
  const spacing = readerSampleRate / modelWindow;
  const centre = (b: number) => lowestCentreHz * 2 ** (b / (12 * bandsPerSemitone));
  const first = new Int32Array(bandCount);
  const weights: Float64Array[] = [];
  let highest = 0;
  for (let b = 0; b < bandCount; b++) {
    const lower = centre(b - 1);
    const middle = centre(b);
    const upper = centre(b + 1);
    const from = Math.ceil(lower / spacing);
    const to = Math.floor(upper / spacing);
    const w: number[] = [];
    let sum = 0;
    for (let k = from; k <= to; k++) {
      const f = k * spacing;
      const value = Math.max(0, f <= middle ? (f - lower) / (middle - lower) : (upper - f) / (upper - middle));
      w.push(value);
      sum += value;
    }
    if (sum > 0) {
      first[b] = from;
      weights.push(Float64Array.from(w, (v) => v / sum));
      highest = Math.max(highest, to);
    } else {
      const x = middle / spacing;
      const below = Math.floor(x);
      first[b] = below;
      weights.push(Float64Array.from([1 - (x - below), x - below]));
      highest = Math.max(highest, below + 1);
    }
  }
  return { first, weights, bins: highest + 1 };
}

export function logSpectrogram(samples: Float32Array, sampleRate: number): LogSpectrogram {
  if (sampleRate !== readerSampleRate) throw new Error(`logSpectrogram expects ${readerSampleRate} Hz audio, got ${sampleRate}`);
  filterBank ??= buildFilterBank();
  const bank = filterBank;
  const frames: Float32Array[] = [];
  forEachSpectralFrame(samples, modelWindow, modelHop, bank.bins, (_t, magnitudes) => {
    const row = new Float32Array(bandCount);
    for (let b = 0; b < bandCount; b++) {
      const w = bank.weights[b];
      const from = bank.first[b];
      let sum = 0;
      for (let j = 0; j < w.length; j++) sum += w[j] * magnitudes[from + j];
      row[b] = Math.log1p(sum);
    }
    frames.push(row);
  });
  const data = new Float32Array(frames.length * bandCount);
  frames.forEach((row, t) => data.set(row, t * bandCount));
  return { frames: frames.length, bands: bandCount, data };
}

// ---- one network -----------------------------------------------------------

// One 5x5 convolution with ReLU over padded planes: every channel is a
// (frames + 4) x (bands + 4) plane whose border stays zero. Two output
// channels are made per pass over the input, and the five inputs of a kernel
// row slide along in locals, so each input value is loaded once per pass.
function convolve(input: Float32Array, output: Float32Array, layer: KeyNetwork['convs'][number], outChannels: number, frames: number) {
  const width = bandCount + 2 * pad;
  const plane = (frames + 2 * pad) * width;
  const cells = frames * bandCount;
  const first = new Float64Array(cells);
  const second = new Float64Array(cells);
  const { weight, bias, inChannels } = layer;
  const perOutput = inChannels * kernel * kernel;
  for (let o = 0; o < outChannels; o += 2) {
    const pair = o + 1 < outChannels;
    first.fill(bias[o]);
    second.fill(pair ? bias[o + 1] : 0);
    for (let i = 0; i < inChannels; i++) {
      const source = i * plane;
      for (let dt = 0; dt < kernel; dt++) {
        const w = o * perOutput + (i * kernel + dt) * kernel;
        const a0 = weight[w];
        const a1 = weight[w + 1];
        const a2 = weight[w + 2];
        const a3 = weight[w + 3];
        const a4 = weight[w + 4];
        const v = pair ? w + perOutput : w;
        const b0 = pair ? weight[v] : 0;
        const b1 = pair ? weight[v + 1] : 0;
        const b2 = pair ? weight[v + 2] : 0;
        const b3 = pair ? weight[v + 3] : 0;
        const b4 = pair ? weight[v + 4] : 0;
        for (let t = 0; t < frames; t++) {
          let s = source + (t + dt) * width;
          let d = t * bandCount;
          const end = d + bandCount;
          let x0 = input[s];
          let x1 = input[s + 1];
          let x2 = input[s + 2];
          let x3 = input[s + 3];
          for (; d < end; d++, s++) {
            const x4 = input[s + 4];
            first[d] += a0 * x0 + a1 * x1 + a2 * x2 + a3 * x3 + a4 * x4;
            second[d] += b0 * x0 + b1 * x1 + b2 * x2 + b3 * x3 + b4 * x4;
            x0 = x1;
            x1 = x2;
            x2 = x3;
            x3 = x4;
          }
        }
      }
    }
    for (const [channel, acc] of pair ? [[o, first], [o + 1, second]] as const : [[o, first]] as const) {
      const target = channel * plane;
      for (let t = 0; t < frames; t++) {
        const row = target + (t + pad) * width + pad;
        const from = t * bandCount;
        for (let b = 0; b < bandCount; b++) {
          const value = acc[from + b];
          output[row + b] = value > 0 ? value : 0;
        }
      }
    }
  }
}

export function networkProbabilities(network: KeyNetwork, spectrogram: LogSpectrogram): Float64Array {
  const frames = spectrogram.frames;
  if (frames === 0) return new Float64Array(24).fill(1 / 24);
  const width = bandCount + 2 * pad;
  const plane = (frames + 2 * pad) * width;
  const channels = network.channels;
  let current = new Float32Array(plane);
  for (let t = 0; t < frames; t++) {
    for (let b = 0; b < bandCount; b++) {
      current[(t + pad) * width + pad + b] = (spectrogram.data[t * bandCount + b] - network.mean) / network.std;
    }
  }
  let next = new Float32Array(channels * plane);
  let spare = new Float32Array(channels * plane);
  for (const layer of network.convs) {
    convolve(current, next, layer, channels, frames);
    current = next;
    next = spare;
    spare = current;
  }

  const features = new Float32Array(channels * bandCount);
  const { units, weight: dw, bias: db } = network.dense;
  const sums = new Float64Array(units);
  for (let t = 0; t < frames; t++) {
    for (let c = 0; c < channels; c++) {
      const row = c * plane + (t + pad) * width + pad;
      features.set(current.subarray(row, row + bandCount), c * bandCount);
    }
    for (let u = 0; u < units; u++) {
      let s = db[u];
      const base = u * features.length;
      for (let j = 0; j < features.length; j++) s += dw[base + j] * features[j];
      if (s > 0) sums[u] += s;
    }
  }
  const logits = new Float64Array(24);
  let largest = -Infinity;
  for (let k = 0; k < 24; k++) {
    let s = network.out.bias[k];
    for (let u = 0; u < units; u++) s += network.out.weight[k * units + u] * (sums[u] / frames);
    logits[k] = s;
    largest = Math.max(largest, s);
  }
  let total = 0;
  for (let k = 0; k < 24; k++) {
    logits[k] = Math.exp(logits[k] - largest);
    total += logits[k];
  }
  for (let k = 0; k < 24; k++) logits[k] /= total;
  return logits;
}

// ---- ensemble and verdict --------------------------------------------------

export function keyOfIndex(index: number): Key {
  return index < 12 ? { tonic: index, mode: 'major' } : { tonic: index - 12, mode: 'minor' };
}

// No answer under one second of audio or for pure digital silence.
export function ensembleProbabilities(networks: readonly KeyNetwork[], samples: Float32Array, sampleRate: number): Float64Array | null {
  if (samples.length < sampleRate) return null;
  if (samples.every((v) => v === 0)) return null;
  const spectrogram = logSpectrogram(samples, sampleRate);
  const mean = new Float64Array(24);
  for (const network of networks) {
    const p = networkProbabilities(network, spectrogram);
    for (let k = 0; k < 24; k++) mean[k] += p[k] / networks.length;
  }
  return mean;
}

export type Verdict = { kind: 'unclear' } | { kind: 'key'; key: Key; runnerUp: Key | null; confidence: number };

export const minimumConfidence = 0.4;

function related(key: Key, candidate: Key): boolean {
  const d = (((candidate.tonic - key.tonic) % 12) + 12) % 12;
  if (key.mode === candidate.mode) return d === 5 || d === 7;
  if (key.mode === 'minor') return d === 3;
  return d === 9;
}

export function verdictOf(probabilities: ArrayLike<number>): Verdict {
  const order = Array.from({ length: 24 }, (_, i) => i).sort((a, b) => probabilities[b] - probabilities[a] || a - b);
  const key = keyOfIndex(order[0]);
  const candidate = keyOfIndex(order[1]);
  const top = probabilities[order[0]];
  const second = probabilities[order[1]];
  const runnerUp = related(key, candidate) && second >= top / 3 ? candidate : null;
  const confidence = top + (runnerUp ? second : 0);
  if (confidence < minimumConfidence) return { kind: 'unclear' };
  return { kind: 'key', key, runnerUp, confidence };
}

export function readKeyWithNetworks(networks: readonly KeyNetwork[], samples: Float32Array, sampleRate: number): KeyReading {
  const chroma = readKeyClassic(samples, sampleRate);
  if (chroma.kind !== 'key') return chroma;
  const probabilities = ensembleProbabilities(networks, samples, sampleRate);
  if (!probabilities) return { ...chroma, runnerUp: null };
  const verdict = verdictOf(probabilities);
  if (verdict.kind === 'unclear') return { kind: 'none', reason: 'atonal' };
  const mode: Mode = verdict.key.mode;
  return { kind: 'key', tonic: verdict.key.tonic, mode, source: 'audio', runnerUp: verdict.runnerUp };
}
