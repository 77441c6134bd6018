// Synthetic sounds for the reader's tests, all at the reader's rate.
export const rate = 22_050;

// A small seeded generator, so noise is the same on every run.
export function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const midiHz = (note: number, cents = 0) => 440 * 2 ** ((note - 69 + cents / 100) / 12);

export function silence(seconds: number): Float32Array {
  return new Float32Array(Math.round(seconds * rate));
}

export function sine(hz: number, seconds: number, level = 0.5): Float32Array {
  const out = silence(seconds);
  for (let i = 0; i < out.length; i++) out[i] = level * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
}

// Adds a tone with six harmonics falling as 1/n, faded in and out over 10 ms.
export function addTone(out: Float32Array, hz: number, startSec: number, lengthSec: number, level = 0.15) {
  const from = Math.round(startSec * rate);
  const length = Math.round(lengthSec * rate);
  const fade = Math.round(0.01 * rate);
  for (let j = 0; j < length && from + j < out.length; j++) {
    const envelope = Math.min(1, j / fade, (length - j) / fade);
    let v = 0;
    for (let n = 1; n <= 6 && n * hz < rate / 2; n++) v += Math.sin((2 * Math.PI * n * hz * j) / rate) / n;
    out[from + j] += level * envelope * v;
  }
}

// Chords given as MIDI notes, each held for `chordSec`, the lowest note
// doubled an octave down as a bass.
export function progression(chords: number[][], chordSec: number, cents = 0, repeats = 1): Float32Array {
  const out = silence(chords.length * chordSec * repeats);
  for (let r = 0; r < repeats; r++) {
    chords.forEach((notes, i) => {
      const start = (r * chords.length + i) * chordSec;
      for (const note of notes) addTone(out, midiHz(note, cents), start, chordSec);
      addTone(out, midiHz(notes[0] - 12, cents), start, chordSec, 0.2);
    });
  }
  return out;
}

// Short bursts of noise, like a drum machine without tones.
export function clicks(bpm: number, seconds: number, seed = 1): Float32Array {
  const out = silence(seconds);
  const next = random(seed);
  const period = (60 / bpm) * rate;
  for (let beat = 0; beat * period < out.length; beat++) {
    const from = Math.round(beat * period);
    for (let j = 0; j < 600 && from + j < out.length; j++) out[from + j] += 0.8 * (next() * 2 - 1) * Math.exp(-j / 120);
  }
  return out;
}

export function whiteNoise(seconds: number, seed = 7, level = 0.3): Float32Array {
  const out = silence(seconds);
  const next = random(seed);
  for (let i = 0; i < out.length; i++) out[i] = level * (next() * 2 - 1);
  return out;
}

export function mix(...parts: Float32Array[]): Float32Array {
  const out = new Float32Array(Math.max(...parts.map((p) => p.length)));
  for (const p of parts) for (let i = 0; i < p.length; i++) out[i] += p[i];
  return out;
}

// Reads a 16-bit PCM or 32-bit float WAV, mixed down to mono.
export function readWav(bytes: Uint8Array): { samples: Float32Array; sampleRate: number } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error('not a WAV file');
  let at = 12;
  let format = 0;
  let channels = 1;
  let sampleRate = 0;
  let bits = 16;
  while (at + 8 <= bytes.length) {
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (tag(at) === 'fmt ') {
      format = view.getUint16(body, true);
      channels = view.getUint16(body + 2, true);
      sampleRate = view.getUint32(body + 4, true);
      bits = view.getUint16(body + 14, true);
    } else if (tag(at) === 'data') {
      const width = bits / 8;
      const frames = Math.floor(size / (width * channels));
      const samples = new Float32Array(frames);
      for (let f = 0; f < frames; f++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) {
          const p = body + (f * channels + c) * width;
          sum += format === 3 ? view.getFloat32(p, true) : view.getInt16(p, true) / 32768;
        }
        samples[f] = sum / channels;
      }
      return { samples, sampleRate };
    }
    at = body + size + (size & 1);
  }
  throw new Error('WAV file has no data');
}

// C3, C4, E4 and G4, each with six harmonics falling as 1/n, under a level
// that follows `level` over time (held, fading, swelling or struck).
export function cMajorChord(seconds: number, level: (t: number) => number): Float32Array {
  const out = silence(seconds);
  for (let i = 0; i < out.length; i++) {
    const t = i / rate;
    let v = 0;
    for (const note of [48, 60, 64, 67]) for (let h = 1; h <= 6; h++) v += Math.sin(2 * Math.PI * midiHz(note) * h * t) / h;
    out[i] = 0.1 * level(t) * v;
  }
  return out;
}
