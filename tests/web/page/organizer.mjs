// What the Organizer's browser files share: mixes generated as 16-bit PCM
// WAV files, and the screen's landmarks.
export * from './harness.mjs';

// A 16-bit PCM WAV of `frames` frames whose sample of channel c at frame i
// is `sampleAt(i, c)` (full scale ±1, clamped to what 16 bits hold).
export function pcmWav({ frames, rate = 44_100, channels = 2, sampleAt }) {
  const data = frames * channels * 2;
  const buf = Buffer.alloc(44 + data);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + data, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * channels * 2, 28);
  buf.writeUInt16LE(channels * 2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(data, 40);
  let at = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      buf.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(sampleAt(i, c) * 32768))), at);
      at += 2;
    }
  }
  return buf;
}

// A 32-bit float WAV, as a bounce from a float mix bus: its samples are
// written as `sampleAt` gives them, infinities and NaNs included.
export function floatWav({ frames, rate = 44_100, channels = 2, sampleAt }) {
  const data = frames * channels * 4;
  const buf = Buffer.alloc(44 + data);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + data, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(3, 20);
  buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * channels * 4, 28);
  buf.writeUInt16LE(channels * 4, 32);
  buf.writeUInt16LE(32, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(data, 40);
  let at = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      buf.writeFloatLE(sampleAt(i, c), at);
      at += 4;
    }
  }
  return buf;
}

// A stereo (or mono) WAV of `seconds` of a sine at `hz`, `peak` of full
// scale, its right channel at `rightGain` of the left. A long mix is built
// in one buffer: 6 minutes of 44.1 kHz stereo is about 64 MB.
export function wavFile({ seconds, rate = 44_100, channels = 2, hz = 440, peak = 0.5, rightGain = 1 }) {
  const step = (2 * Math.PI * hz) / rate;
  return pcmWav({
    frames: Math.round(seconds * rate),
    rate,
    channels,
    // A slow swell keeps the loudness moving, as music does.
    sampleAt: (i, c) => {
      const v = peak * Math.sin(step * i) * (0.55 + 0.45 * Math.sin(i / rate));
      return (c === 1 ? v * rightGain : v) * (32767 / 32768);
    },
  });
}

export const organizer = (page) => page.locator('.organizer-screen');

// The page's audio engine runs at its output's rate, which the Organizer
// measures mixes at: an output of `rate` Hz for the pages `page` opens next.
export async function engineAt(page, rate) {
  await page.addInitScript((r) => {
    const Engine = window.AudioContext;
    window.AudioContext = class extends Engine {
      get sampleRate() {
        return r;
      }
    };
  }, rate);
}

// The Organizer opened from the frame: Projects first, then the Organizer's key.
export async function openOrganizer(page) {
  await page.getByRole('button', { name: 'Open projects' }).click();
  await page.locator('[data-surface="projects"]').waitFor();
  await page.keyboard.press('Alt+5');
  await organizer(page).waitFor();
}
