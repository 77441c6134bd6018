// The Organizer in a plain browser with mixes that are not WAV: FLAC, MP3,
// M4A and Ogg decode in the page's engine at the rate their headers name, AIFF's PCM is
// decoded by the page itself, and each shows its own format, a lossless
// file with the depth it states.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { distDir, eventually, launch, openOrganizer, organizer, repoRoot, startStaticServer } from './organizer.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await openOrganizer(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const view = () => organizer(page);
const release = (name) => readFileSync(path.join(repoRoot, 'tests', 'data', 'release', name));

test('FLAC, MP3, AIFF, M4A and Ogg mixes are measured and show the rate and channels of their files', async () => {
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Formats');
  const track = view().locator('.organizer-track').first();
  const cases = [
    // file, type, format line, length
    ['mix_44k_stereo.flac', 'audio/flac', '44.1 kHz · 16-bit · stereo', '0:01'],
    ['mix_32k_mono_plain.mp3', 'audio/mpeg', '32 kHz · mono', '0:01'],
    ['mix_96k_stereo_24bit.aiff', 'audio/aiff', '96 kHz · 24-bit · stereo', '0:00'],
    ['mix_48k_mono_sowt.aifc', 'audio/aiff', '48 kHz · 16-bit · mono', '0:00'],
    ['mix_44k_stereo.m4a', 'audio/mp4', '44.1 kHz · stereo', '0:01'],
    ['mix_22k_mono.ogg', 'audio/ogg', '22.1 kHz · mono', '0:01'],
  ];
  for (const [name, mimeType] of cases) {
    const chooser = page.waitForEvent('filechooser');
    await track.getByRole('button', { name: 'Add mix' }).click();
    await (await chooser).setFiles({ name, mimeType, buffer: release(name) });
    await track.locator('.organizer-mix', { hasText: name }).waitFor({ timeout: 60_000 });
  }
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
    assert.deepEqual(await profile.locator('tbody th').allInnerTexts(), ['A', 'B', 'C', 'D', 'E', 'F']);
    for (const [version, loudness] of [['A', lufs], ['B', lufs], ['C', /^—$/], ['D', /^—$/], ['E', lufs], ['F', lufs]]) {
      assert.match(await profile.getByRole('meter', { name: `Integrated loudness of ${version}` }).getAttribute('aria-valuetext'), loudness);
      assert.match(await profile.getByRole('meter', { name: `Peak of ${version}` }).getAttribute('aria-valuetext'), /^-\d+\.\d dB$/);
    }
  });
  await profile.scrollIntoViewIfNeeded();
  await browser.shot(page, 'organizer_formats-measured');
});
