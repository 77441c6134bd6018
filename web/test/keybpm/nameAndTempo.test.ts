import { describe, expect, test } from 'vitest';
import { fileNameTokens, keyFromFileName, tempoFromFileName } from '../../src/keybpm/fileNameHints';
import {
  bestTempo,
  levelPulse,
  loopTempo,
  onsetEnvelope,
  roundTempo,
  tempoReading,
  type DetectedTempo,
} from '../../src/keybpm/tempo';
import { readSample } from '../../src/keybpm/sampleReader';
import { FrameSpectra, frameCount, Fft, hannWindow, RealSpectrum, spectralFrames } from '../../src/keybpm/spectralFrames';
import { cMajorChord, clicks, midiHz, random, rate, sine } from './signals';
import { readSampleWithModel } from '../../src/keybpm/shippedReader';

describe('spectral frames', () => {
  test.each([
    [0, 1],
    [1023, 1],
    [1024, 1],
    [1279, 1],
    [1280, 2],
    [1024 + 256 * 10, 11],
  ])('%i samples give %i frames of 1024 every 256', (length, count) => {
    expect(frameCount(length, 1024, 256)).toBe(count);
  });

  test('a sine on bin k peaks at bin k with the periodic Hann window gain N/4', () => {
    const n = 1024;
    const k = 40;
    const frames = spectralFrames(sine((k * rate) / n, 0.2, 1), n, 256, 512);
    const first = Array.from(frames.data.subarray(0, 512));
    expect(first.indexOf(Math.max(...first))).toBe(k);
    expect(first[k]).toBeCloseTo(n / 4, 4);
    // The periodic window: its last value is not 0 and its first is.
    expect(hannWindow(8)[0]).toBe(0);
    expect(hannWindow(8)[4]).toBe(1);
  });

  test('the real-input spectrum equals the full complex FFT bin for bin', () => {
    const n = 8192;
    const next = random(3);
    const frame = Float64Array.from({ length: n }, () => next() * 2 - 1);
    const re = Float64Array.from(frame);
    const im = new Float64Array(n);
    new Fft(n).transform(re, im);
    const out = new Float64Array(n / 2 + 1);
    new RealSpectrum(n).magnitudes(frame, n / 2 + 1, out);
    let worst = 0;
    for (let k = 0; k <= n / 2; k++) worst = Math.max(worst, Math.abs(out[k] - Math.hypot(re[k], im[k])));
    expect(worst).toBeLessThan(1e-9);
  });

  // Every length runs a different mix of the FFT's stages: the first two
  // fused, then pairs of stages, then a last single one where the count is odd.
  test.each([1, 2, 4, 8, 16, 32, 64, 512])('the FFT of %i values equals the direct sum', (n) => {
    const next = random(n);
    const re = Float64Array.from({ length: n }, () => next() * 2 - 1);
    const im = Float64Array.from({ length: n }, () => next() * 2 - 1);
    const wantRe = new Float64Array(n);
    const wantIm = new Float64Array(n);
    for (let k = 0; k < n; k++) {
      for (let j = 0; j < n; j++) {
        const angle = (-2 * Math.PI * ((j * k) % n)) / n;
        wantRe[k] += re[j] * Math.cos(angle) - im[j] * Math.sin(angle);
        wantIm[k] += re[j] * Math.sin(angle) + im[j] * Math.cos(angle);
      }
    }
    new Fft(n).transform(re, im);
    for (let k = 0; k < n; k++) {
      expect(re[k]).toBeCloseTo(wantRe[k], 9);
      expect(im[k]).toBeCloseTo(wantIm[k], 9);
    }
  });

  // A frame is windowed on its way into the transform; a sound shorter than
  // the window (by an even or an odd count of samples) is padded with zeros.
  test.each([200, 64, 63, 40, 33, 1])('each frame read from %i samples equals the spectrum of that frame windowed', (length) => {
    const n = 64;
    const hop = 16;
    const next = random(length);
    const samples = Float32Array.from({ length }, () => next() * 2 - 1);
    const frames = new FrameSpectra(samples, n, hop);
    const window = hannWindow(n);
    for (let t = 0; t < frames.count; t++) {
      const frame = new Float64Array(n);
      for (let j = 0; j < n && t * hop + j < samples.length; j++) frame[j] = samples[t * hop + j] * window[j];
      const want = new Float64Array(n / 2 + 1);
      new RealSpectrum(n).magnitudes(frame, n / 2 + 1, want);
      const got = new Float64Array(n / 2 + 1);
      frames.read(t, n / 2 + 1, got);
      expect(Array.from(got)).toEqual(Array.from(want));
    }
  });

  test('input shorter than a window still gives one frame, padded with zeros', () => {
    const frames = spectralFrames(new Float32Array([1, 1, 1]), 1024, 256, 4);
    expect(frames.count).toBe(1);
    expect(frames.data[0]).toBeCloseTo(hannWindow(1024).slice(0, 3).reduce((a, b) => a + b), 12);
  });
});

describe('file-name hints', () => {
  test.each([
    ['Loop 124bpm.wav', 124],
    ['Loop bpm 124.5.wav', 124.5],
    ['Loop 300bpm 128.wav', 128],
    ['Drums 90 BPM.aif', 90],
    ['Kick 45.wav', null],
    ['Pad 240.wav', null],
    ['808 Bass.wav', null],
    ['Chords 140 Cm.wav', 140],
    ['Ride 96.5.wav', 96],
    ['take 2 of 3.wav', null],
  ])('%s has the tempo %s', (name, bpm) => {
    expect(tempoFromFileName(name)).toBe(bpm);
  });

  test.each([
    ['Bass Am.wav', { tonic: 9, mode: 'minor' }],
    ['bass am.wav', null],
    ['bass amin.wav', { tonic: 9, mode: 'minor' }],
    ['Pad F# minor.wav', { tonic: 6, mode: 'minor' }],
    ['Pad Eb.wav', { tonic: 3, mode: null }],
    ['Key A lead.wav', { tonic: 9, mode: null }],
    ['Lead A.wav', null],
    ['Lead EB.wav', null],
    ['synth c maj.wav', { tonic: 0, mode: 'major' }],
    ['Pluck F♯m.wav', { tonic: 6, mode: 'minor' }],
    ['Keys D♭.flac', { tonic: 1, mode: null }],
    ['Bass E m.wav', null],
    ['Bass Cb.wav', { tonic: 11, mode: null }],
    ['Gsharpmin_Arp.wav', { tonic: 8, mode: 'minor' }],
    ['Vox (Bbmaj) [Dry].wav', { tonic: 10, mode: 'major' }],
    ['dm chords Fmaj.wav', { tonic: 5, mode: 'major' }],
  ])('%s has the key %j', (name, key) => {
    expect(keyFromFileName(name)).toEqual(key);
  });

  test('tokens split at separators but keep sharp and flat signs', () => {
    expect(fileNameTokens('A♯_min-Pad (wet)+[v2]{x},y&z.wav')).toEqual(['A♯', 'min', 'Pad', 'wet', 'v2', 'x', 'y', 'z']);
  });
});

describe('tempo reading', { timeout: 60_000 }, () => {
  const detected = (bpm: number, confidence = 0.5, onsets = 12, pulse = 1) => () =>
    ({ bpm, confidence, onsets, pulse }) as DetectedTempo;

  test.each([
    ['loop.wav', 4, detected(119.2), { kind: 'tempo', bpm: 120, source: 'loop' }],
    ['loop.WAVE', 4, detected(119.2), { kind: 'tempo', bpm: 120, source: 'loop' }],
    ['loop.mp3', 4, detected(119.2), { kind: 'tempo', bpm: 119, source: 'audio' }],
    ['song.wav', 75, detected(119.2), { kind: 'tempo', bpm: 119, source: 'audio' }],
    ['song.mp3', 30, detected(127.8), { kind: 'tempo', bpm: 128, source: 'audio' }],
    ['song.mp3', 30, detected(127.6), { kind: 'tempo', bpm: 127.6, source: 'audio' }],
    ['hit.wav', 0.8, detected(120), { kind: 'none', reason: 'one-shot' }],
    ['hit.wav', 3, detected(120, 0.5, 3), { kind: 'none', reason: 'one-shot' }],
    ['hit.wav', 3, () => null, { kind: 'none', reason: 'one-shot' }],
    ['texture.wav', 20, detected(97, 0.1), { kind: 'none', reason: 'irregular' }],
    ['pad.wav', 8, detected(140, 0.8, 60, 0.1), { kind: 'none', reason: 'irregular' }],
  ])('%s of %f s', (name, duration, detect, want) => {
    expect(tempoReading(name as string, duration as number, detect as () => DetectedTempo)).toEqual(want);
  });

  test('a tempo in the file name is used without reading the audio', () => {
    const reading = tempoReading('Loop 124bpm.wav', 8, () => {
      throw new Error('the audio was read');
    });
    expect(reading).toEqual({ kind: 'tempo', bpm: 124, source: 'filename' });
  });

  test.each([
    [127.8, 128],
    [127.6, 127.6],
    [127.35, 127],
    [99.96, 100],
    [60.5, 60.5],
  ])('%f rounds to %f', (bpm, want) => {
    expect(roundTempo(bpm)).toBe(want);
  });

  test('a loop length picks the beat count nearest the detected tempo, within 2.5 %', () => {
    expect(loopTempo(4, 119.2)).toBe(120);
    expect(loopTempo(8, 61)).toBe(60);
    expect(loopTempo(4, 112)).toBeNull();
    expect(loopTempo(0.5, 120)).toBeNull();
    expect(loopTempo(61, 120)).toBeNull();
  });

  test('equal scores keep the slower tempo', () => {
    // Nothing but lag 0: every candidate scores 0, so the first, 50 BPM, stays.
    const ac = new Float64Array(420);
    ac[0] = 1;
    expect(bestTempo(ac, rate / 256)?.bpm).toBe(50);
    expect(bestTempo(new Float64Array(420), rate / 256)).toBeNull();
  });

  test.each([
    [120, 'beats.mp3', 12],
    [95, 'beats.mp3', 12],
    [140, 'beats.ogg', 12],
  ])('clicks at %i BPM read as that tempo', (bpm, name, seconds) => {
    const reading = readSample(clicks(bpm, seconds), rate, seconds, name, () => ({ kind: 'none', reason: 'drums' }));
    expect(reading.tempo).toEqual({ kind: 'tempo', bpm, source: 'audio' });
  });

  // A sound without a beat gets no tempo (so no warp to suggest), however
  // regular its onset envelope looks once normalised; one that pulses does.
  test.each([
    ['held', cMajorChord(8, (t) => Math.min(1, t / 0.02)), null],
    ['held for 16 s', cMajorChord(16, (t) => Math.min(1, t / 0.02)), null],
    ['fading out', cMajorChord(8, (t) => Math.exp(-0.4 * t)), null],
    ['swelling every four seconds', cMajorChord(8, (t) => 0.5 + 0.5 * Math.sin((2 * Math.PI * t) / 4)), null],
    ['struck on every beat at 120', cMajorChord(8, (t) => Math.exp(-6 * (t % 0.5))), 120],
    ['struck on every beat at 90', cMajorChord(8, (t) => Math.exp(-6 * (t % (60 / 90)))), 90],
  ])('a C major chord %s', (_, samples, bpm) => {
    const reading = readSample(samples, rate, samples.length / rate, 'chord.mp3', () => ({ kind: 'none', reason: 'atonal' }));
    expect(reading.tempo).toEqual(bpm === null ? { kind: 'none', reason: 'irregular' } : { kind: 'tempo', bpm, source: 'audio' });
  });

  test.each([
    ['a held chord', cMajorChord(8, () => 1), 0, 0],
    ['clicks at 120', clicks(120, 8), 0.5, 2],
    ['a chord struck at 120', cMajorChord(8, (t) => Math.exp(-6 * (t % 0.5))), 0.5, 2],
  ])('the level pulse of %s', (_, samples, low, high) => {
    const { levels, rate: frames } = onsetEnvelope(samples, rate);
    const pulse = levelPulse(levels, frames);
    expect(pulse).toBeGreaterThanOrEqual(low);
    expect(pulse).toBeLessThanOrEqual(high);
  });

  test('a loud rhythmic sound of 0.8 s is a one-shot', () => {
    const reading = readSample(clicks(300, 0.8), rate, 0.8, 'hit.wav', () => ({ kind: 'none', reason: 'drums' }));
    expect(reading.tempo).toEqual({ kind: 'none', reason: 'one-shot' });
  });
});

// Generated chords read by the chroma stage and the shipped key model, as
// the screen reads them: C3, C4, E4 and G4 held, fading or swelling still
// read C major, as does the same chord struck on every beat.
describe('the key of generated chords', { timeout: 120_000 }, () => {
  const chord = [48, 60, 64, 67];
  const sound = (seconds: number, level: (t: number) => number) => {
    const out = new Float32Array(Math.round(seconds * rate));
    for (let i = 0; i < out.length; i++) {
      const t = i / rate;
      let v = 0;
      for (const note of chord) for (let h = 1; h <= 6; h++) v += Math.sin(2 * Math.PI * midiHz(note) * h * t) / h;
      out[i] = 0.1 * level(t) * v;
    }
    return out;
  };
  test.each([
    ['held', sound(8, (t) => Math.min(1, t / 0.02))],
    ['fading out', sound(8, (t) => Math.exp(-0.4 * t))],
    ['swelling every four seconds', sound(8, (t) => 0.5 + 0.5 * Math.sin((2 * Math.PI * t) / 4))],
    ['struck on every beat at 120', sound(8, (t) => Math.exp(-6 * (t % 0.5)))],
  ])('a C major chord %s', (_, samples) => {
    const reading = readSampleWithModel(samples, rate, samples.length / rate, 'chord.wav');
    expect(reading.key).toMatchObject({ kind: 'key', tonic: 0, mode: 'major' });
  });
});
