// The key model: a small convolutional network over a log-frequency
// spectrogram that gives a probability to each of the 24 keys. Two networks,
// trained apart, are averaged; the chroma stage decides first whether the
// sound has a key at all. Networks arrive as format-2 JSON (Base64 float32
// tensors) and are decoded once.
import { readKeyClassic } from './chromaKey';
import type { Key, KeyReading, Mode } from './reading';
import { readerSampleRate } from './reading';
import { FrameSpectra } from './spectralFrames';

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
  const spectra = new FrameSpectra(samples, modelWindow, modelHop);
  const magnitudes = new Float64Array(bank.bins);
  const data = new Float32Array(spectra.count * bandCount);
  for (let t = 0; t < spectra.count; t++) {
    spectra.read(t, bank.bins, magnitudes);
    const row = t * bandCount;
    for (let b = 0; b < bandCount; b++) {
      const w = bank.weights[b];
      const from = bank.first[b];
      let sum = 0;
      for (let j = 0; j < w.length; j++) sum += w[j] * magnitudes[from + j];
      data[row + b] = Math.log1p(sum);
    }
  }
  return { frames: spectra.count, bands: bandCount, data };
}

// ---- one network -----------------------------------------------------------

// The dense layer's weights as [feature][unit], made once per network, so
// that one feature's weights for a run of units lie side by side.
const packedDense = new WeakMap<KeyNetwork, Float64Array>();

function packedDenseOf(network: KeyNetwork): Float64Array {
  const known = packedDense.get(network);
  if (known) return known;
  const { units, weight } = network.dense;
  const features = weight.length / units;
  const packed = new Float64Array(weight.length);
  for (let u = 0; u < units; u++) {
    for (let j = 0; j < features; j++) packed[j * units + u] = weight[u * features + j];
  }
  packedDense.set(network, packed);
  return packed;
}

// The convolutions make four output frames at a time by the minimal
// filtering of four outputs of a five-tap filter along time (evaluation at
// 0, 1, -1, 2, -2, 1/2, -1/2 and infinity): eight transformed rows of the
// input, each filtered along the bands by one transformed row of the kernel,
// give the four frames, where filtering five input rows directly for each
// frame takes twenty. Sums run in doubles, so the frames agree with the direct
// sums to well within the float32 the planes keep.
const tileFrames = 4;
const tileRows = tileFrames + kernel - 1;
// The input rows' transform (eight rows from eight) and the output frames'
// (four from eight filtered rows) are written out where they are used.
// Transformed kernel row k = sum over dt of kernelTransform[k][dt] * kernel row dt.
const kernelTransform = [
  [1, 0, 0, 0, 0],
  [1, 1, 1, 1, 1],
  [1, -1, 1, -1, 1],
  [1, 2, 4, 8, 16],
  [1, -2, 4, -8, 16],
  [1, 1 / 2, 1 / 4, 1 / 8, 1 / 16],
  [1, -1 / 2, 1 / 4, -1 / 8, 1 / 16],
  [0, 0, 0, 0, 1],
];
// Per layer, its kernels' transformed rows as [out][in][k][5 taps], made once.
const transformedKernels = new WeakMap<KeyNetwork['convs'][number], Float64Array>();

function transformedKernelsOf(layer: KeyNetwork['convs'][number], outChannels: number): Float64Array {
  const known = transformedKernels.get(layer);
  if (known) return known;
  const { weight, inChannels } = layer;
  const rows = new Float64Array(outChannels * inChannels * tileRows * kernel);
  for (let o = 0; o < outChannels; o++) {
    for (let i = 0; i < inChannels; i++) {
      for (let k = 0; k < tileRows; k++) {
        for (let db = 0; db < kernel; db++) {
          let sum = 0;
          for (let dt = 0; dt < kernel; dt++) sum += kernelTransform[k][dt] * weight[((o * inChannels + i) * kernel + dt) * kernel + db];
          rows[((o * inChannels + i) * tileRows + k) * kernel + db] = sum;
        }
      }
    }
  }
  transformedKernels.set(layer, rows);
  return rows;
}

// Rows of a channel's plane: two of border above the frames, and below them
// zero rows enough for the last tile to read eight rows.
function planeRowsOf(frames: number): number {
  return Math.ceil(frames / tileFrames) * tileFrames + kernel - 1;
}

// One 5x5 convolution with ReLU over padded planes: every channel is a
// planeRowsOf(frames) x (bands + 4) plane whose border stays zero. Per four output
// frames the eight input rows of each channel are transformed once; four
// output channels are then made per pass over them (a short last group
// computes with zero weights and is not stored), the five inputs of a kernel
// row sliding along in locals.
function convolve(
  input: Float32Array,
  output: Float32Array,
  layer: KeyNetwork['convs'][number],
  outChannels: number,
  frames: number,
  scratch: { rows: Float64Array; sums: Float64Array },
) {
  const width = bandCount + 2 * pad;
  const plane = planeRowsOf(frames) * width;
  const { bias, inChannels } = layer;
  const kernels = transformedKernelsOf(layer, outChannels);
  const perOutput = inChannels * tileRows * kernel;
  const rows = scratch.rows;
  const sums = scratch.sums;
  const step = 4 * bandCount;
  for (let top = 0; top < frames; top += tileFrames) {
    // Input rows top .. top + 7 of each channel.
    for (let i = 0; i < inChannels; i++) {
      const source = i * plane + top * width;
      const d = i * tileRows * width;
      for (let p = 0; p < width; p++) {
        const x0 = input[source + p];
        const x1 = input[source + width + p];
        const x2 = input[source + 2 * width + p];
        const x3 = input[source + 3 * width + p];
        const x4 = input[source + 4 * width + p];
        const x5 = input[source + 5 * width + p];
        const x6 = input[source + 6 * width + p];
        const x7 = input[source + 7 * width + p];
        rows[d + p] = x0 + (-21 / 4) * x2 + (21 / 4) * x4 - x6;
        rows[d + width + p] = (-2 / 9) * x1 + (-2 / 9) * x2 + (17 / 18) * x3 + (17 / 18) * x4 + (-2 / 9) * x5 + (-2 / 9) * x6;
        rows[d + 2 * width + p] = (2 / 9) * x1 + (-2 / 9) * x2 + (-17 / 18) * x3 + (17 / 18) * x4 + (2 / 9) * x5 + (-2 / 9) * x6;
        rows[d + 3 * width + p] = (1 / 180) * x1 + (1 / 360) * x2 + (-1 / 36) * x3 + (-1 / 72) * x4 + (1 / 45) * x5 + (1 / 90) * x6;
        rows[d + 4 * width + p] = (-1 / 180) * x1 + (1 / 360) * x2 + (1 / 36) * x3 + (-1 / 72) * x4 + (-1 / 45) * x5 + (1 / 90) * x6;
        rows[d + 5 * width + p] = (64 / 45) * x1 + (128 / 45) * x2 + (-16 / 9) * x3 + (-32 / 9) * x4 + (16 / 45) * x5 + (32 / 45) * x6;
        rows[d + 6 * width + p] = (-64 / 45) * x1 + (128 / 45) * x2 + (16 / 9) * x3 + (-32 / 9) * x4 + (-16 / 45) * x5 + (32 / 45) * x6;
        rows[d + 7 * width + p] = -x1 + (21 / 4) * x3 + (-21 / 4) * x5 + x7;
      }
    }
    const count = Math.min(tileFrames, frames - top);
    for (let o = 0; o < outChannels; o += 4) {
      const group = Math.min(4, outChannels - o);
      sums.fill(0);
      for (let i = 0; i < inChannels; i++) {
        for (let k = 0; k < tileRows; k++) {
          const w = ((o * inChannels + i) * tileRows + k) * kernel;
          const a0 = kernels[w];
          const a1 = kernels[w + 1];
          const a2 = kernels[w + 2];
          const a3 = kernels[w + 3];
          const a4 = kernels[w + 4];
          const v = w + perOutput;
          const b0 = group > 1 ? kernels[v] : 0;
          const b1 = group > 1 ? kernels[v + 1] : 0;
          const b2 = group > 1 ? kernels[v + 2] : 0;
          const b3 = group > 1 ? kernels[v + 3] : 0;
          const b4 = group > 1 ? kernels[v + 4] : 0;
          const x = v + perOutput;
          const c0 = group > 2 ? kernels[x] : 0;
          const c1 = group > 2 ? kernels[x + 1] : 0;
          const c2 = group > 2 ? kernels[x + 2] : 0;
          const c3 = group > 2 ? kernels[x + 3] : 0;
          const c4 = group > 2 ? kernels[x + 4] : 0;
          const y = x + perOutput;
          const e0 = group > 3 ? kernels[y] : 0;
          const e1 = group > 3 ? kernels[y + 1] : 0;
          const e2 = group > 3 ? kernels[y + 2] : 0;
          const e3 = group > 3 ? kernels[y + 3] : 0;
          const e4 = group > 3 ? kernels[y + 4] : 0;
          let s = (i * tileRows + k) * width;
          let m = k * step;
          const end = m + bandCount;
          let x0 = rows[s];
          let x1 = rows[s + 1];
          let x2 = rows[s + 2];
          let x3 = rows[s + 3];
          for (; m < end; m++, s++) {
            const x4 = rows[s + 4];
            sums[m] += a0 * x0 + a1 * x1 + a2 * x2 + a3 * x3 + a4 * x4;
            sums[m + bandCount] += b0 * x0 + b1 * x1 + b2 * x2 + b3 * x3 + b4 * x4;
            sums[m + 2 * bandCount] += c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3 + c4 * x4;
            sums[m + 3 * bandCount] += e0 * x0 + e1 * x1 + e2 * x2 + e3 * x3 + e4 * x4;
            x0 = x1;
            x1 = x2;
            x2 = x3;
            x3 = x4;
          }
        }
      }
      // The tile's frames from the eight filtered rows.
      for (let q = 0; q < group; q++) {
        const bq = bias[o + q];
        const target = (o + q) * plane + (top + pad) * width + pad;
        for (let b = 0; b < bandCount; b++) {
          const m = q * bandCount + b;
          const v0 = sums[m];
          const v1 = sums[m + step];
          const v2 = sums[m + 2 * step];
          const v3 = sums[m + 3 * step];
          const v4 = sums[m + 4 * step];
          const v5 = sums[m + 5 * step];
          const v6 = sums[m + 6 * step];
          const v7 = sums[m + 7 * step];
          const value = bq + (v0 + v1 + v2 + v3 + v4 + v5 + v6);
          output[target + b] = value > 0 ? value : 0;
          if (count > 1) {
            const value = bq + (v1 - v2 + 2 * v3 - 2 * v4 + 0.5 * v5 - 0.5 * v6);
            output[target + width + b] = value > 0 ? value : 0;
          }
          if (count > 2) {
            const value = bq + (v1 + v2 + 4 * v3 + 4 * v4 + 0.25 * v5 + 0.25 * v6);
            output[target + 2 * width + b] = value > 0 ? value : 0;
          }
          if (count > 3) {
            const value = bq + (v1 - v2 + 8 * v3 - 8 * v4 + 0.125 * v5 - 0.125 * v6 + v7);
            output[target + 3 * width + b] = value > 0 ? value : 0;
          }
        }
      }
    }
  }
}

export function networkProbabilities(network: KeyNetwork, spectrogram: LogSpectrogram): Float64Array {
  const frames = spectrogram.frames;
  if (frames === 0) return new Float64Array(24).fill(1 / 24);
  const width = bandCount + 2 * pad;
  const plane = planeRowsOf(frames) * width;
  const channels = network.channels;
  let current = new Float32Array(plane);
  for (let t = 0; t < frames; t++) {
    for (let b = 0; b < bandCount; b++) {
      current[(t + pad) * width + pad + b] = (spectrogram.data[t * bandCount + b] - network.mean) / network.std;
    }
  }
  let next = new Float32Array(channels * plane);
  let spare = new Float32Array(channels * plane);
  const scratch = { rows: new Float64Array(channels * tileRows * width), sums: new Float64Array(tileRows * 4 * bandCount) };
  for (const layer of network.convs) {
    convolve(current, next, layer, channels, frames, scratch);
    current = next;
    next = spare;
    spare = current;
  }

  // The dense layer per frame over the frame's features that are not zero
  // (the ReLU before leaves about half at zero, and they add nothing), eight
  // units at a time with their sums in locals; its ReLU outputs are summed
  // over the frames.
  const { units, bias: db } = network.dense;
  const dw = packedDenseOf(network);
  const featureCount = channels * bandCount;
  const values = new Float64Array(featureCount);
  const places = new Int32Array(featureCount);
  const pooled = new Float64Array(units);
  const sums = new Float64Array(units);
  for (let t = 0; t < frames; t++) {
    let count = 0;
    for (let c = 0; c < channels; c++) {
      const row = c * plane + (t + pad) * width + pad;
      for (let b = 0; b < bandCount; b++) {
        const x = current[row + b];
        if (x === 0) continue;
        values[count] = x;
        places[count] = (c * bandCount + b) * units;
        count++;
      }
    }
    let u = 0;
    for (; u + 8 <= units; u += 8) {
        let s0 = db[u];
        let s1 = db[u + 1];
        let s2 = db[u + 2];
        let s3 = db[u + 3];
        let s4 = db[u + 4];
        let s5 = db[u + 5];
        let s6 = db[u + 6];
        let s7 = db[u + 7];
        for (let n = 0; n < count; n++) {
          const x = values[n];
          const w = places[n] + u;
          s0 += x * dw[w];
          s1 += x * dw[w + 1];
          s2 += x * dw[w + 2];
          s3 += x * dw[w + 3];
          s4 += x * dw[w + 4];
          s5 += x * dw[w + 5];
          s6 += x * dw[w + 6];
          s7 += x * dw[w + 7];
        }
        if (s0 > 0) pooled[u] += s0;
        if (s1 > 0) pooled[u + 1] += s1;
        if (s2 > 0) pooled[u + 2] += s2;
        if (s3 > 0) pooled[u + 3] += s3;
        if (s4 > 0) pooled[u + 4] += s4;
        if (s5 > 0) pooled[u + 5] += s5;
        if (s6 > 0) pooled[u + 6] += s6;
        if (s7 > 0) pooled[u + 7] += s7;
    }
    for (; u < units; u++) sums[u] = db[u];
    for (let n = 0; n < count; n++) {
      const x = values[n];
      for (let v = units - (units % 8); v < units; v++) sums[v] += x * dw[places[n] + v];
    }
    for (let v = units - (units % 8); v < units; v++) if (sums[v] > 0) pooled[v] += sums[v];
  }
  const logits = new Float64Array(24);
  let largest = -Infinity;
  for (let k = 0; k < 24; k++) {
    let s = network.out.bias[k];
    for (let u = 0; u < units; u++) s += network.out.weight[k * units + u] * (pooled[u] / frames);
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
