import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeAiff, readAudioFacts } from '../../src/organizer/audioHeaders';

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
    // file, format, rate, channels, length in seconds
    ['mix_44k_stereo.flac', 'flac', 44_100, 2, 0.5],
    ['mix_44k_stereo.mp3', 'mp3', 44_100, 2, 0.5],
    ['mix_32k_mono_plain.mp3', 'mp3', 32_000, 1, 0.54],
    ['mix_96k_stereo_24bit.aiff', 'aiff', 96_000, 2, 0.25],
    ['mix_48k_mono_sowt.aifc', 'aiff', 48_000, 1, 0.25],
    ['real_live_bounce_mono_44k.wav', 'wav', 44_100, 1, 441_000 / 2 / 44_100],
  ])('reads %s as %s at its own rate', (name, format, rate, channels, seconds) => {
    const facts = readAudioFacts(fixture(name));
    expect(facts.format).toBe(format);
    expect(facts.sampleRate).toBe(rate);
    expect(facts.channelCount).toBe(channels);
    expect(facts.durationSec).toBeCloseTo(seconds, 2);
    // Only a WAV header's depth is taken as the mix's source depth.
    if (format !== 'wav') expect(facts.bitDepth).toBeNull();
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
