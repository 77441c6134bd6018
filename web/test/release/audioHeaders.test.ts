import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeAiff, decodesItself, decodeWav, readAudioFacts } from '../../src/release/audioHeaders';

const dataDir = path.resolve(__dirname, '../../../tests/data/release');
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(dataDir, name)));

// An AIFF (or AIFC with `compression`) of the given interleaved samples, with
// `before` chunks written ahead of COMM (as some writers put SSND first).
function aiff({ rate, channels, bits, samples, compression, ssndFirst = false }: { rate: number; channels: number; bits: number; samples: number[]; compression?: string; ssndFirst?: boolean }): Uint8Array {
  const width = compression === 'fl32' ? 4 : Math.ceil(bits / 8);
  const little = compression === 'sowt';
  const data = new Uint8Array(samples.length * width);
  const dv = new DataView(data.buffer);
  samples.forEach((v, i) => {
    const at = i * width;
    if (compression === 'fl32') return dv.setFloat32(at, v);
    const int = Math.round(v * 2 ** (width * 8 - 1));
    if (width === 1) dv.setInt8(at, int);
    else if (width === 2) dv.setInt16(at, int, little);
    else if (width === 3) { data[at] = (int >> 16) & 0xff; data[at + 1] = (int >> 8) & 0xff; data[at + 2] = int & 0xff; }
    else dv.setInt32(at, int, little);
  });
  const commSize = compression ? 24 : 18;
  const comm = new Uint8Array(8 + commSize);
  const cv = new DataView(comm.buffer);
  comm.set([0x43, 0x4f, 0x4d, 0x4d]);
  cv.setUint32(4, commSize);
  cv.setInt16(8, channels);
  cv.setUint32(10, samples.length / channels);
  cv.setInt16(14, bits);
  // The rate as an 80-bit extended number.
  const exponent = Math.floor(Math.log2(rate));
  cv.setUint16(16, 16_383 + exponent);
  cv.setUint32(18, Math.round(rate * 2 ** (31 - exponent)) >>> 0);
  if (compression) comm.set([...compression].map((ch) => ch.charCodeAt(0)), 26);
  const ssnd = new Uint8Array(16 + data.length + (data.length % 2));
  const sv = new DataView(ssnd.buffer);
  ssnd.set([0x53, 0x53, 0x4e, 0x44]);
  sv.setUint32(4, 8 + data.length);
  ssnd.set(data, 16);
  const body = ssndFirst ? [ssnd, comm] : [comm, ssnd];
  const total = 12 + body.reduce((n, b) => n + b.length, 0);
  const out = new Uint8Array(total);
  const ov = new DataView(out.buffer);
  out.set([0x46, 0x4f, 0x52, 0x4d]);
  ov.setUint32(4, total - 8);
  out.set([...(compression ? 'AIFC' : 'AIFF')].map((ch) => ch.charCodeAt(0)), 8);
  let at = 12;
  for (const b of body) { out.set(b, at); at += b.length; }
  return out;
}

describe('reading what an audio file says about itself', () => {
  it.each([
    // file, format, rate, source depth, channels, length in seconds
    ['mix_44k_stereo.flac', 'flac', 44_100, 16, 2, 0.5],
    ['mix_44k_stereo.mp3', 'mp3', 44_100, null, 2, 0.5],
    ['mix_32k_mono_plain.mp3', 'mp3', 32_000, null, 1, 0.54],
    ['mix_96k_stereo_24bit.aiff', 'aiff', 96_000, 24, 2, 0.25],
    ['mix_48k_mono_sowt.aifc', 'aiff', 48_000, 16, 1, 0.25],
    ['real_live_bounce_mono_44k.wav', 'wav', 44_100, 16, 1, 441_000 / 2 / 44_100],
    ['mix_44k_stereo.m4a', 'm4a', 44_100, null, 2, 0.5],
    ['mix_22k_mono.ogg', 'ogg', 22_050, null, 1, 0.75],
    ['mix_48k_stereo_opus.ogg', 'ogg', 48_000, null, 2, 0.5],
  ])('reads %s as %s at its own rate and depth', (name, format, rate, depth, channels, seconds) => {
    const facts = readAudioFacts(fixture(name));
    expect(facts.format).toBe(format);
    expect(facts.sampleRate).toBe(rate);
    // A lossless file states the depth it was written at; a lossy one has none.
    expect(facts.bitDepth).toBe(depth);
    expect(facts.channelCount).toBe(channels);
    expect(facts.durationSec).toBeCloseTo(seconds, 2);
  });

  it('finds an AIFF COMM chunk written after the sound data', () => {
    const facts = readAudioFacts(aiff({ rate: 88_200, channels: 2, bits: 16, samples: new Array(2000).fill(0), ssndFirst: true }));
    expect(facts).toMatchObject({ format: 'aiff', sampleRate: 88_200, channelCount: 2 });
    expect(facts.durationSec).toBeCloseTo(1000 / 88_200, 9);
  });

  it.each([
    ['nothing', new Uint8Array(0)],
    ['text', new TextEncoder().encode('just some notes, not audio at all')],
    ['a FORM that is not AIFF', new TextEncoder().encode('FORM\0\0\0\x04ILBM')],
    ['a FLAC marker without STREAMINFO', new TextEncoder().encode('fLaC')],
    ['a lone frame sync in noise', new Uint8Array([0, 0xff, 0xfb, 0x90, 0x00, 1, 2, 3, 0xff, 0x00, 7])],
    ['an MP4 without its movie box', new TextEncoder().encode('\0\0\0\x10ftypM4A \0\0\0\0\0\0\0\x08free')],
    ['an Ogg stream cut inside its first page', fixture('mix_22k_mono.ogg').slice(0, 40)],
  ])('knows nothing about %s', (_name, bytes) => {
    expect(readAudioFacts(bytes)).toEqual({ format: null, sampleRate: null, bitDepth: null, channelCount: null, durationSec: null });
  });
});

describe('decoding AIFF sound data', () => {
  const ramp = [0, 0.5, -0.5, 0.25, -1, 0.75];
  it.each([
    ['8-bit', 8, undefined, 1 / 128],
    ['16-bit', 16, undefined, 1 / 32768],
    ['24-bit', 24, undefined, 1 / 8388608],
    ['32-bit', 32, undefined, 1 / 2147483648],
    ['little-endian 16-bit AIFC', 16, 'sowt', 1 / 32768],
    ['32-bit float AIFC', 32, 'fl32', 0],
  ])('decodes %s samples to full scale 1, channel by channel', (_name, bits, compression, step) => {
    const decoded = decodeAiff(aiff({ rate: 44_100, channels: 2, bits, samples: ramp, compression }));
    expect(decoded?.sampleRate).toBe(44_100);
    const [left, right] = decoded!.channels;
    const near = (got: Float32Array, want: number[]) => want.forEach((w, i) => expect(Math.abs(got[i] - w)).toBeLessThanOrEqual(step + 1e-7));
    near(left, [0, -0.5, -1]);
    near(right, [0.5, 0.25, 0.75]);
  });

  it('decodes the frames that are there when the file ends early', () => {
    const whole = aiff({ rate: 48_000, channels: 1, bits: 16, samples: [0.1, 0.2, 0.3, 0.4] });
    const cut = whole.slice(0, whole.length - 4);
    expect(decodeAiff(cut)!.channels[0].length).toBe(2);
  });

  it('leaves compressed AIFC to the engine', () => {
    expect(decodeAiff(aiff({ rate: 44_100, channels: 1, bits: 16, samples: [0, 0], compression: 'ima4' }))).toBeNull();
  });

  it('decodes a real 24-bit AIFF bounce to the level another decoder measures', () => {
    const decoded = decodeAiff(fixture('mix_96k_stereo_24bit.aiff'))!;
    expect(decoded.channels).toHaveLength(2);
    expect(decoded.channels[0].length).toBe(24_000);
    const peak = decoded.channels[0].reduce((p, v) => Math.max(p, Math.abs(v)), 0);
    // FFmpeg's own decoder reads its peak as -21.07 dBFS.
    expect(20 * Math.log10(peak)).toBeCloseTo(-21.07, 2);
  });
});

// A WAV of the given interleaved samples: integer PCM of `bits`, 32-bit
// float with `float`, the extensible header with `validBits`.
function wav({ rate = 44_100, channels, bits, samples, float = false, validBits }: { rate?: number; channels: number; bits: number; samples: number[]; float?: boolean; validBits?: number }): Uint8Array {
  const width = bits / 8;
  const extensible = validBits !== undefined;
  const fmtSize = extensible ? 40 : 16;
  const data = samples.length * width;
  const out = new Uint8Array(12 + 8 + fmtSize + 8 + data);
  const v = new DataView(out.buffer);
  const text = (at: number, t: string) => [...t].forEach((c, i) => (out[at + i] = c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, out.length - 8, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, fmtSize, true);
  const tag = float ? 3 : 1;
  v.setUint16(20, extensible ? 65534 : tag, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels * width, true);
  v.setUint16(32, channels * width, true);
  v.setUint16(34, bits, true);
  if (extensible) {
    v.setUint16(36, 22, true);
    v.setUint16(38, validBits, true);
    v.setUint16(44, tag, true);
  }
  const at = 20 + fmtSize;
  text(at, 'data');
  v.setUint32(at + 4, data, true);
  samples.forEach((s, i) => {
    const p = at + 8 + i * width;
    if (float) return v.setFloat32(p, s, true);
    if (bits === 8) return v.setUint8(p, Math.round(s * 128) + 128);
    const int = Math.round(s * 2 ** (bits - 1));
    if (bits === 16) v.setInt16(p, int, true);
    else if (bits === 24) { out[p] = int & 0xff; out[p + 1] = (int >> 8) & 0xff; out[p + 2] = (int >> 16) & 0xff; }
    else v.setInt32(p, int, true);
  });
  return out;
}

describe('decoding WAV sound data', () => {
  const ramp = [0, 0.5, -0.5, 0.25, -1, 0.75];
  it.each([
    ['8-bit unsigned', { bits: 8 }, 1 / 128],
    ['16-bit', { bits: 16 }, 1 / 32768],
    ['24-bit', { bits: 24 }, 1 / 8388608],
    ['32-bit', { bits: 32 }, 1 / 2147483648],
    ['32-bit float', { bits: 32, float: true }, 0],
    ['extensible 24-bit with 20 valid bits', { bits: 24, validBits: 20 }, 1 / 8388608],
  ])('decodes %s samples to full scale 1, channel by channel', (_name, format, step) => {
    const bytes = wav({ channels: 2, samples: ramp, ...format });
    expect(decodesItself(bytes)).toBe(true);
    const decoded = decodeWav(bytes)!;
    expect(decoded.sampleRate).toBe(44_100);
    const [left, right] = decoded.channels;
    const near = (got: Float32Array, want: number[]) => want.forEach((w, i) => expect(Math.abs(got[i] - w)).toBeLessThanOrEqual(step + 1e-7));
    near(left, [0, -0.5, -1]);
    near(right, [0.5, 0.25, 0.75]);
  });

  it('reads the valid bits of an extensible header as its source depth', () => {
    expect(readAudioFacts(wav({ channels: 2, bits: 24, validBits: 20, samples: [0, 0] })).bitDepth).toBe(20);
  });

  it('decodes the whole frames that are there when the file ends early', () => {
    const whole = wav({ channels: 2, bits: 16, samples: [0.1, 0.2, 0.3, 0.4] });
    expect(decodeWav(whole.slice(0, whole.length - 2))!.channels[0].length).toBe(1);
  });

  it('leaves compressed WAV and other formats to the engine', () => {
    const adpcm = wav({ channels: 1, bits: 16, samples: [0, 0] });
    new DataView(adpcm.buffer).setUint16(20, 2, true);
    expect(decodesItself(adpcm)).toBe(false);
    expect(decodeWav(adpcm)).toBeNull();
    expect(decodesItself(fixture('mix_44k_stereo.flac'))).toBe(false);
    expect(decodesItself(fixture('mix_96k_stereo_24bit.aiff'))).toBe(true);
  });

  it('decodes a real Live bounce to the level another decoder measures', () => {
    const decoded = decodeWav(fixture('real_live_bounce_mono_44k.wav'))!;
    expect(decoded.channels).toHaveLength(1);
    expect(decoded.channels[0].length).toBe(441_000 / 2);
    const peak = decoded.channels[0].reduce((p, v) => Math.max(p, Math.abs(v)), 0);
    // FFmpeg's own decoder reads its peak as 0.00 dBFS.
    expect(20 * Math.log10(peak)).toBeCloseTo(0, 2);
  });
});
