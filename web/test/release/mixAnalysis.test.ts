import { describe, expect, it } from 'vitest';
import {
  barHeight,
  decodeEnvelopeChannel,
  encodeEnvelopeChannel,
  interpolatorFor,
  measureChannels,
  oversamplingFactor,
  readWavFacts,
} from '../../src/release/mixAnalysis';

function sine(seconds: number, rate: number, amplitude: number, hz = 1000): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < out.length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
}
const db = (v: number) => Math.pow(10, v / 20);

describe('measuring a mix', () => {
  it('reads a -20 dBFS stereo sine at 48 kHz as its peak, fully correlated and centred', () => {
    const x = sine(4, 48_000, db(-20));
    const m = measureChannels([x, x.slice()], 48_000);
    expect(m.truePeakDb).toBeCloseTo(-20, 1);
    expect(m.samplePeakDb).toBeCloseTo(-20, 1);
    expect(m.clippedSampleCount).toBe(0);
    expect(m.stereoCorrelation).toBeCloseTo(1, 6);
    expect(m.stereoBalanceDb).toBeCloseTo(0, 6);
    expect(m.channelCount).toBe(2);
    expect(m.durationSec).toBe(4);
  });

  it('reads a right channel in opposite phase as correlation -1', () => {
    const x = sine(1, 44_100, 0.5);
    const m = measureChannels([x, x.map((v) => -v)], 44_100);
    expect(m.stereoCorrelation).toBeCloseTo(-1, 6);
  });

  it.each([
    [48_000, 20],
    [44_100, 20],
  ])('measures the -23 dBFS stereo sine at %d Hz as -23 LUFS', (rate, seconds) => {
    const x = sine(seconds, rate, db(-23));
    const m = measureChannels([x, x.slice()], rate);
    expect(m.integratedLufs!).toBeGreaterThan(-23.1);
    expect(m.integratedLufs!).toBeLessThan(-22.9);
    expect(m.dynamicRangeLu!).toBeCloseTo(0, 1);
    expect(m.maxShortTermLufs!).toBeCloseTo(-23, 1);
  });

  it.each([
    { seconds: 2, integrated: true, range: false },
    { seconds: 0.3, integrated: false, range: false },
    { seconds: 3.5, integrated: true, range: true },
  ])('a mix of $seconds s has integrated=$integrated and range=$range', ({ seconds, integrated, range }) => {
    const x = sine(seconds, 48_000, 0.25);
    const m = measureChannels([x], 48_000);
    expect(m.integratedLufs !== null).toBe(integrated);
    expect(m.maxMomentaryLufs !== null).toBe(integrated);
    expect(m.dynamicRangeLu !== null).toBe(range);
    expect(m.maxShortTermLufs !== null).toBe(range);
    expect(m.stereoCorrelation).toBeNull();
  });

  it('reads digital silence as no peak, no loudness and quiet throughout', () => {
    const m = measureChannels([new Float32Array(96_000), new Float32Array(96_000)], 48_000);
    expect(m.truePeakDb).toBe(-Infinity);
    expect(m.samplePeakDb).toBe(-Infinity);
    expect(m.integratedLufs).toBeNull();
    expect(m.dcOffsetDb).toBeNull();
    expect(m.leadingSilenceSec).toBe(2);
    expect(m.trailingSilenceSec).toBe(2);
  });

  it('finds an inter-sample peak above the sample peak', () => {
    // A sine at a quarter of the rate, sampled 45 degrees off its crests.
    const rate = 44_100;
    const x = new Float32Array(rate);
    for (let i = 0; i < x.length; i++) x[i] = 0.9 * Math.sin((Math.PI / 2) * i + Math.PI / 4);
    const m = measureChannels([x], rate);
    expect(m.samplePeakDb).toBeCloseTo(20 * Math.log10(0.9 * Math.SQRT1_2), 3);
    expect(m.truePeakDb).toBeGreaterThan(m.samplePeakDb + 2.5);
    expect(m.truePeakDb).toBeLessThan(20 * Math.log10(0.9) + 0.3);
  });

  it('counts full-scale samples and measures quiet at both ends', () => {
    const rate = 8_000;
    const x = new Float32Array(rate * 6);
    x.fill(0.5, rate * 3, rate * 4);
    x[rate * 3] = 1;
    x[rate * 3 + 1] = -1.2;
    const m = measureChannels([x], rate);
    expect(m.clippedSampleCount).toBe(2);
    expect(m.leadingSilenceSec).toBe(3);
    expect(m.trailingSilenceSec).toBeCloseTo(2 - 1 / rate + 1 / rate, 3);
  });

  it('measures a mix with infinite and NaN samples in finite numbers, each bad sample as a full-scale one', () => {
    const rate = 48_000;
    const clean = sine(4, rate, db(-20));
    const bad = clean.slice();
    // What a float bounce with a blown-up plug-in holds, one bad sample in places.
    const at = [rate, rate + 7, 2 * rate, 3 * rate + 11];
    bad[at[0]] = Infinity;
    bad[at[1]] = -Infinity;
    bad[at[2]] = NaN;
    bad[at[3]] = Infinity;
    const m = measureChannels([bad, clean.slice()], rate);
    const numbers = Object.entries(m).flatMap(([key, v]) =>
      typeof v === 'number' ? [[key, v] as const] : Array.isArray(v) && typeof v[0] === 'number' ? v.map((x: number, i: number) => [`${key}[${i}]`, x] as const) : [],
    );
    for (const [key, v] of numbers) expect(Number.isFinite(v), key).toBe(true);
    expect(m.peaks).toHaveLength(480);
    expect(Math.max(...m.peaks)).toBe(1);
    expect(Math.min(...m.peaks)).toBeGreaterThanOrEqual(0);
    expect(m.samplePeakDb).toBe(0);
    expect(m.truePeakDb).toBeGreaterThanOrEqual(0);
    expect(m.clippedSampleCount).toBe(at.length);
    // Left out of the loudness: four samples of 192,000 barely move it.
    const plain = measureChannels([clean, clean.slice()], rate);
    expect(m.integratedLufs!).toBeCloseTo(plain.integratedLufs!, 2);
    expect(m.maxShortTermLufs!).toBeCloseTo(plain.maxShortTermLufs!, 1);
    expect(m.stereoCorrelation!).toBeCloseTo(1, 3);
    expect(m.dcOffsetDb === null || Number.isFinite(m.dcOffsetDb)).toBe(true);
    for (const text of m.waveformChannels) {
      const back = decodeEnvelopeChannel(text, m.waveformPoints)!;
      expect(back).not.toBeNull();
    }
    // The bad samples stand at full scale in the envelope.
    const envelope = decodeEnvelopeChannel(m.waveformChannels[0], m.waveformPoints)!;
    const point = Math.floor((at[0] * m.waveformPoints) / bad.length);
    expect(envelope.max[point]).toBe(1);
  });

  it('gives 480 coarse peaks scaled to the loudest and an envelope per channel', () => {
    const x = sine(2, 8_000, 0.5);
    x.fill(0, 0, 8_000);
    const m = measureChannels([x, x.slice(), x.slice()], 8_000);
    expect(m.peaks).toHaveLength(480);
    expect(Math.max(...m.peaks)).toBe(1);
    expect(m.peaks[0]).toBe(0);
    expect(m.waveformChannels).toHaveLength(2);
    expect(m.waveformPoints).toBe(16_000);
  });
});

describe('oversampling', () => {
  it.each([
    [44_100, 4, 3, 16],
    [48_000, 4, 4, 12],
    [96_000, 2, 1, 16],
    [192_000, 1, 0, 0],
  ])('at %d Hz the factor is %d with %d phases of %d taps', (rate, factor, phases, taps) => {
    expect(oversamplingFactor(rate)).toBe(factor);
    const ip = interpolatorFor(rate);
    expect(ip?.phases.length ?? 0).toBe(phases);
    expect(ip?.phases[0].length ?? 0).toBe(taps);
  });
});

function wavHeader(format: number, bits: number, valid: number | null, rate = 44_100): Uint8Array {
  const fmtSize = valid === null ? 16 : 40;
  const bytes = new Uint8Array(12 + 8 + fmtSize + 8);
  const v = new DataView(bytes.buffer);
  const tag = (at: number, s: string) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  tag(0, 'RIFF');
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, fmtSize, true);
  v.setUint16(20, format, true);
  v.setUint16(22, 2, true);
  v.setUint32(24, rate, true);
  v.setUint16(34, bits, true);
  if (valid !== null) v.setUint16(38, valid, true);
  tag(20 + fmtSize, 'data');
  return bytes;
}

describe('the WAV header', () => {
  it.each([
    ['PCM 16-bit', wavHeader(1, 16, null), 44_100, 16],
    ['float 32-bit', wavHeader(3, 32, null, 96_000), 96_000, 32],
    ['extensible 24 in 20 valid bits', wavHeader(65534, 24, 20), 44_100, 20],
    ['extensible with no valid bits given', wavHeader(65534, 24, 0), 44_100, 24],
    ['a compressed format', wavHeader(85, 0, null), 44_100, null],
  ])('%s', (_name, bytes, rate, depth) => {
    expect(readWavFacts(bytes)).toEqual({ sampleRate: rate, bitDepth: depth });
  });

  it('reads nothing from a file that is not WAVE', () => {
    const bytes = wavHeader(1, 16, null);
    bytes[8] = 'X'.charCodeAt(0);
    expect(readWavFacts(bytes)).toEqual({ sampleRate: null, bitDepth: null });
    expect(readWavFacts(new Uint8Array(20))).toEqual({ sampleRate: null, bitDepth: null });
  });
});

describe('the envelope', () => {
  it('decodes what it encodes to within a byte step', () => {
    const x = Float32Array.from([-1, 1, 0.5, -0.25, 0, 0.75]);
    const { text, points } = encodeEnvelopeChannel(x, x.length);
    const back = decodeEnvelopeChannel(text, points)!;
    x.forEach((v, i) => {
      expect(back.min[i]).toBeCloseTo(v, 1);
      expect(back.max[i]).toBeCloseTo(v, 1);
      expect(back.rms![i]).toBeCloseTo(Math.abs(v), 1);
    });
    expect(decodeEnvelopeChannel(text, points + 1)).toBeNull();
  });

  it.each([
    [0.5, null, 0.5],
    [1, 0, 0],
    [1, 0.5, 1 - 6.0206 / 42],
    [1, 0.00794, 0],
  ])('a bar with peak %d and RMS %s stands %d high', (peak, rms, want) => {
    expect(barHeight(peak, rms)).toBeCloseTo(want, 3);
  });
});
