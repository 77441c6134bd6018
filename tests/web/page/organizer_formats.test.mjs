// The Organizer in a plain browser with mixes of every format, measured at
// the rate the page's audio engine runs at (here 44.1 kHz, as an output
// device of that rate gives it): FLAC, MP3, M4A and Ogg decode in the engine
// at that rate, AIFF's PCM is decoded by the page and resampled by the
// engine. A WAV file shows its own rate and depth from its header; the
// others the rate they were measured at, and no depth.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { distDir, engineAt, eventually, launch, openOrganizer, organizer, pcmWav, repoRoot, startStaticServer } from './organizer.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
  await engineAt(page, 44_100);
  await page.goto(server.url);
  await openOrganizer(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const view = () => organizer(page);
const release = (name) => readFileSync(path.join(repoRoot, 'tests', 'data', 'release', name));

test('mixes of every format are measured at the engine\'s rate, a WAV showing its own rate and depth', async () => {
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Formats');
  const track = view().locator('.organizer-track').first();
  // A second of a -20 dBFS sine bounced at 48 kHz.
  const wav48 = pcmWav({ frames: 48_000, rate: 48_000, channels: 2, sampleAt: (i) => 0.1 * Math.sin((2 * Math.PI * 997 * i) / 48_000) });
  const cases = [
    // file, type, format line, length
    ['mix_44k_stereo.flac', 'audio/flac', '44.1 kHz · stereo', '0:01'],
    ['mix_32k_mono_plain.mp3', 'audio/mpeg', '44.1 kHz · mono', '0:01'],
    ['mix_96k_stereo_24bit.aiff', 'audio/aiff', '44.1 kHz · stereo', '0:00'],
    ['mix_48k_mono_sowt.aifc', 'audio/aiff', '44.1 kHz · mono', '0:00'],
    ['mix_44k_stereo.m4a', 'audio/mp4', '44.1 kHz · stereo', '0:01'],
    ['mix_22k_mono.ogg', 'audio/ogg', '44.1 kHz · mono', '0:01'],
    ['mix_48k_stereo.wav', 'audio/wav', '48 kHz · 16-bit · stereo', '0:01', wav48],
  ];
  for (const [name, mimeType, , , buffer] of cases) {
    const chooser = page.waitForEvent('filechooser');
    await track.getByRole('button', { name: 'Add mix' }).click();
    await (await chooser).setFiles({ name, mimeType, buffer: buffer ?? release(name) });
    await track.locator('.organizer-mix', { hasText: name }).waitFor({ timeout: 60_000 });
  }
  // Measured at 44.1 kHz: the second of the 48 kHz bounce is 44,100 frames,
  // one point of its envelope each, as the engine resampled it.
  const stored = await page.evaluate(async () => {
    for (;;) {
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open('tarrow-studio-organizer', 1);
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const all = await new Promise((resolve) => {
        const req = db.transaction('projects', 'readonly').objectStore('projects').getAll();
        req.onsuccess = () => resolve(req.result);
      });
      db.close();
      const mixes = all.flatMap((r) => r.tracks.flatMap((t) => t.bounces));
      const wav = mixes.find((m) => m.fileName === 'mix_48k_stereo.wav');
      const flac = mixes.find((m) => m.fileName === 'mix_44k_stereo.flac');
      if (wav && flac) return { wav: [wav.sampleRate, wav.bitDepth, wav.durationSec, wav.waveformPoints], flacDepth: flac.bitDepth ?? null };
      await new Promise((r) => setTimeout(r, 100));
    }
  });
  const [rate, depth, seconds, points] = stored.wav;
  assert.deepEqual([rate, depth], [48_000, 16]);
  // The engine's resampler may leave a frame at the end.
  assert.ok(Math.abs(points - 44_100) <= 2 && Math.abs(seconds - 1) < 1e-4, `${points} points, ${seconds} s`);
  assert.equal(stored.flacDepth, null);
  // A mix is listed before its measurement comes.
  await eventually(async () => {
    for (const [name, , format, length] of cases) {
      const mix = track.locator('.organizer-mix', { hasText: name });
      assert.equal(await mix.locator('.organizer-fact', { hasText: 'Format' }).locator('dd').innerText(), format, name);
      assert.equal(await mix.locator('.organizer-fact', { hasText: 'Length' }).locator('dd').innerText(), length, name);
      // Each is a -18 to -21 dBFS sine: measured, with its peak well below full scale.
      assert.match(await mix.locator('.organizer-fact', { hasText: 'True peak' }).locator('dd').innerText(), /^-(1[5-9]|2[0-4])\.\d dBTP$/, name);
    }
  });
  assert.equal(await view().getByText("Couldn't read").count(), 0);
  // With more than one mix, the track compares them on the profile's scales.
  const profile = track.getByRole('table', { name: 'Mix profile' });
  // The quarter-second AIFF mixes are too short for an integrated loudness.
  const lufs = /^-\d+\.\d LUFS$/;
  await eventually(async () => {
    assert.deepEqual(await profile.locator('tbody th').allInnerTexts(), ['A', 'B', 'C', 'D', 'E', 'F', 'G']);
    for (const [version, loudness] of [['A', lufs], ['B', lufs], ['C', /^—$/], ['D', /^—$/], ['E', lufs], ['F', lufs], ['G', lufs]]) {
      assert.match(await profile.getByRole('meter', { name: `Integrated loudness of ${version}` }).getAttribute('aria-valuetext'), loudness);
      assert.match(await profile.getByRole('meter', { name: `Peak of ${version}` }).getAttribute('aria-valuetext'), /^-\d+\.\d dB$/);
    }
  });
  await profile.scrollIntoViewIfNeeded();
  await browser.shot(page, 'organizer_formats-measured');
});
