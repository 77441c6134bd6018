// The Key & BPM screen in Chromium with a set open in Live: every sample of
// the set read by the real worker and compared to the set's tempo and key,
// and the time the worker takes to read a 90-second sample.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { eventually, harnessDir, launch, startStaticServer } from './harness.mjs';
import { fixtures, rows, words } from './keybpm.mjs';

let browser;
let page;
let server;
let scratch;
let row;
let cellText;
let untilRead;

before(async () => {
  // The component harness, with the pieces served beside it as the set's samples.
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-keybpm-set-'));
  await cp(harnessDir(), scratch, { recursive: true });
  await cp(fixtures, path.join(scratch, 'samples'), { recursive: true });
  server = await startStaticServer(scratch);
  browser = await launch();
  page = await browser.page();
  ({ row, cellText, untilRead } = rows(page));
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('with a set open in Live every sample of a set is compared to it', { timeout: 300_000 }, async () => {
  await page.goto(`${server.url}keybpm.html`);
  await page.getByText('Night Drive · 100 BPM · A minor').waitFor();
  await page.getByRole('button', { name: 'Read samples' }).click();
  // the set's samples are listed before their reads are waited for
  await row('Lost Vocal.wav').waitFor();
  await untilRead();
  const group = page.getByRole('region', { name: 'Samples in Night Drive' });
  assert.equal(words(await group.locator('.keybpm-group__heading').innerText()), 'Samples in Night Drive 3');
  assert.equal(words(await row('Lost Vocal.wav').innerText()).includes('Not found at D:/Old Drive/Vocals/Lost Vocal.wav.'), true);
  const fit = (name) => row(name).locator('.keybpm-row__fit').innerText().then(words);
  assert.equal(await fit('piece-Eminor100.wav'), 'FIT WITH NIGHT DRIVE Same tempo as Night Drive A fifth away: 6 of 7 notes shared · shift +5 to match');
  assert.equal(await fit('piece-Dminor90.mp3'), 'FIT WITH NIGHT DRIVE ~90 → 100 · ~11% warp A fifth away: 6 of 7 notes shared · shift -5 to match');
  await browser.shot(page, 'keybpm-fit');

  await row('piece-Dminor90.mp3').getByTitle('Double time').click();
  await eventually(async () => {
    assert.match(words(await cellText('piece-Dminor90.mp3', 'tempo')), /^TEMPO 180 BPM detected · doubled/);
    assert.equal(await fit('piece-Dminor90.mp3'), 'FIT WITH NIGHT DRIVE ~180 → 100 · ~44% warp · ÷2 is closer A fifth away: 6 of 7 notes shared · shift -5 to match');
  });

  // Reading the set again replaces its rows.
  await page.getByRole('button', { name: 'Read samples' }).click();
  await untilRead();
  await eventually(async () => assert.equal(await page.locator('.keybpm-row').count(), 3));

  const { ms, reading } = await page.evaluate(() => globalThis.timeNinetySecondRead('/samples/piece-Eminor100.wav'));
  assert.equal(reading.durationSec, 90);
  console.log(`Key & BPM: the worker read a 90-second sample in ${Math.round(ms)} ms`);
});
