// A mix's mastering details in a plain browser, on a mix whose every figure
// is known in advance: 10 s of 48 kHz stereo, silent for its first 2.5 s and
// its last 3 s, between them a 1 kHz sine at half of full scale on the left
// and a quarter on the right over a DC offset, with a run of the left
// channel's samples clipped at full scale. Each detail and each check it
// raises is on the mix card. The page's engine runs at 48 kHz here, so the
// mix is measured on its samples as written.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { distDir, engineAt, launch, openOrganizer, organizer, pcmWav, startStaticServer } from './organizer.mjs';

let server;
let browser;
let page;

const rate = 48_000;
const lead = 2.5 * rate;
const body = 4.5 * rate;
const frames = 10 * rate;
const dc = 0.02;
const clippedFrom = lead + rate;
const clippedFrames = 100;
const sampleAt = (i, c) => {
  if (i < lead || i >= lead + body) return 0;
  const clipped = i >= clippedFrom && i < clippedFrom + clippedFrames;
  const v = clipped ? -1 : dc + 0.5 * Math.sin((2 * Math.PI * 1000 * (i - lead)) / rate);
  return c === 0 ? v : v / 2;
};
const mixBytes = pcmWav({ frames, rate, channels: 2, sampleAt });

// The largest channel mean of the 16-bit samples as written: the left one.
function leftMeanDb() {
  let sum = 0;
  for (let i = 0; i < frames; i++) sum += mixBytes.readInt16LE(44 + i * 4) / 32768;
  return 20 * Math.log10(Math.abs(sum / frames));
}

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
  await engineAt(page, rate);
  await page.goto(server.url);
  await openOrganizer(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const view = () => organizer(page);
// The mastering details of a mix card, opened, as label → value.
async function detailsOf(card) {
  await card.getByText('Mastering details').click();
  const rows = card.locator('.organizer-details .organizer-fact');
  // once the mix is measured
  await rows.filter({ hasText: 'Max momentary' }).filter({ hasText: 'LUFS' }).waitFor();
  return Object.fromEntries(await rows.evaluateAll((list) => list.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])));
}

test('every measured detail of a known mix is on its card, with the checks it raises', async () => {
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Known Values');
  const track = view().locator('.organizer-track').first();
  const chooser = page.waitForEvent('filechooser');
  await track.getByRole('button', { name: 'Add mix' }).click();
  await (await chooser).setFiles({ name: 'Known.wav', mimeType: 'audio/wav', buffer: mixBytes });
  const card = track.locator('.organizer-mix', { hasText: 'Known.wav' });
  await card.waitFor({ timeout: 60_000 });

  const read = await detailsOf(card);
  assert.match(read['Max momentary'], /^-[78]\.\d LUFS at 0:0[3-7]$/);
  assert.match(read['Max short-term'], /^-[78]\.\d LUFS at 0:0[3-4]$/);
  assert.equal(read['Sample peak'], '+0.0 dBFS');
  assert.equal(read['Full-scale samples'], String(clippedFrames));
  assert.equal(read['DC offset'], `${leftMeanDb().toFixed(1)} dBFS`);
  assert.equal(read['Stereo correlation'], '1.000');
  assert.equal(read['L/R balance'], '+6.0 dB L');
  assert.equal(read['Source depth'], '16-bit');
  assert.equal(read['Leading below -60 dBFS'], '2.50 s');
  assert.equal(read['Trailing below -60 dBFS'], '3.00 s');
  assert.match(await card.locator('.organizer-fact', { hasText: 'Format' }).locator('dd').innerText(), /^48 kHz · 16-bit · stereo$/);

  const checks = await card.locator('.organizer-flag').allInnerTexts();
  assert.deepEqual(checks, [
    'True peak exceeds 0 dBTP',
    'Limited headroom for lossy streaming encodes',
    `${clippedFrames} decoded samples at or above full scale`,
    'Average left/right level differs by more than 1 dB',
    'DC offset is above -60 dBFS',
    'More than 2 seconds of leading audio below -60 dBFS',
    'More than 2 seconds of trailing audio below -60 dBFS',
  ]);
  // Loud and without headroom: the streaming estimate turns it down, unlimited.
  assert.match(await card.locator('.organizer-estimate').first().innerText(), /^Spotify Normal estimate: requested -5\.\d dB, applied -5\.\d dB → -14\.0 LUFS, [+-]\d\.\d dBTP$/);
  assert.ok(await card.getByText('Playback-policy estimate, not a measured property of the source or a delivery guarantee.').isVisible());
  await card.scrollIntoViewIfNeeded();
  await browser.shot(page, 'organizer_details-known-mix');
});

test('a mix under 3 s says why it has no loudness range', async () => {
  const track = view().locator('.organizer-track').first();
  const chooser = page.waitForEvent('filechooser');
  await track.getByRole('button', { name: 'Add mix' }).click();
  const short = pcmWav({ frames: 2 * rate, rate, channels: 1, sampleAt: (i) => 0.25 * Math.sin((2 * Math.PI * 440 * i) / rate) });
  await (await chooser).setFiles({ name: 'Short.wav', mimeType: 'audio/wav', buffer: short });
  const card = track.locator('.organizer-mix', { hasText: 'Short.wav' });
  await card.waitFor({ timeout: 60_000 });
  await card.getByText('Bounce is under approximately 3 seconds, so loudness range cannot be measured.').waitFor();
  const read = await detailsOf(card);
  assert.equal(read['Max short-term'], 'Unavailable');
  assert.equal(read['Stereo correlation'], 'Unavailable');
  assert.equal(read['L/R balance'], 'Unavailable');
  assert.match(read['Max momentary'], /^-1[45]\.\d LUFS at 0:0\d$/);
});
