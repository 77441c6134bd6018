// What bench_mix_measure.mjs runs in Chromium: the Organizer's measuring of a
// mix file as the screen calls it on the bytes the program read, the page's
// audio engine decoding the same file alone, and how long the page's own
// thread is kept from drawing while a mix is measured.
import { readAudioFacts } from '../web/src/release/audioHeaders';
import { measureMixBytes } from '../web/src/release/measureMix';

const bytesOf = async (url: string) => (await fetch(url)).arrayBuffer();

async function measure(url: string) {
  const bytes = await bytesOf(url);
  // Frames the page draws while the mix is measured; the longest gap between
  // two is how long the page stood still.
  let longest = 0;
  let last = performance.now();
  let drawing = true;
  const frame = (now: number) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (drawing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const started = performance.now();
  const { measurement: m } = await measureMixBytes(bytes, url);
  const ms = performance.now() - started;
  drawing = false;
  return { ms, longestFrameMs: longest, durationSec: m.durationSec, bitDepth: m.bitDepth, integratedLufs: m.integratedLufs };
}

// The longest gap between frames over `ms` with nothing to do: what the
// machine itself costs the page.
function idle(ms: number) {
  return new Promise<{ longestFrameMs: number }>((resolve) => {
    let longest = 0;
    let last = performance.now();
    const end = last + ms;
    const frame = (now: number) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (now < end) requestAnimationFrame(frame);
      else resolve({ longestFrameMs: longest });
    };
    requestAnimationFrame(frame);
  });
}

async function decode(url: string) {
  const bytes = await bytesOf(url);
  const facts = readAudioFacts(new Uint8Array(bytes));
  const started = performance.now();
  const decoded = await new OfflineAudioContext(1, 1, facts.sampleRate ?? 48_000).decodeAudioData(bytes);
  return { ms: performance.now() - started, durationSec: decoded.duration };
}

(window as unknown as Record<string, unknown>).bench = { measure, decode, idle };
document.body.dataset.ready = '1';
