// The Key & BPM screen in Chromium: dropped files read by the real background
// worker through the browser's own decoders (rendered pieces of known key and
// tempo, the producer's real sample, a file that is not audio), and the list
// kept while the page lives.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { distDir, eventually, launch, seriousViolations, startStaticServer } from './harness.mjs';
import { dhtWav, fixtures, rows, words } from './keybpm.mjs';

let browser;
let page;
let server;
let scratch;
let row;
let cellText;
let untilRead;

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-keybpm-'));
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
  ({ row, cellText, untilRead } = rows(page));
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('dropped files are read in the worker: rendered pieces of known key and tempo, the real sample, and a PDF', { timeout: 300_000 }, async () => {
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Open projects' }).click();
  await page.keyboard.press('Alt+8');
  await page.getByRole('heading', { name: 'Drop a sample to read its key and tempo' }).waitFor();
  await browser.shot(page, 'keybpm-empty');

  const pdf = path.join(scratch, 'Liner notes.pdf');
  await writeFile(pdf, '%PDF-1.4\n%tarrow\n');
  await page.locator('input.keybpm-picker').setInputFiles([
    path.join(fixtures, 'piece-Eminor100.wav'),
    path.join(fixtures, 'piece-AbMajor124.flac'),
    path.join(fixtures, 'piece-Dminor90.mp3'),
    dhtWav,
    pdf,
  ]);
  // every file is listed before the reads are waited for
  await eventually(async () => assert.equal(words(await row('Liner notes.pdf').innerText()).includes('Not an audio file.'), true));
  await untilRead();

  assert.equal(words(await cellText('piece-Eminor100.wav', 'key')), 'KEY E minor detected');
  assert.match(words(await cellText('piece-Eminor100.wav', 'tempo')), /^TEMPO 100 BPM from loop length/);
  assert.equal(words(await cellText('piece-AbMajor124.flac', 'key')), 'KEY Ab major detected could also be F minor');
  assert.match(words(await cellText('piece-AbMajor124.flac', 'tempo')), /^TEMPO 124 BPM from loop length/);
  assert.equal(words(await cellText('piece-Dminor90.mp3', 'key')), 'KEY D minor detected');
  assert.match(words(await cellText('piece-Dminor90.mp3', 'tempo')), /^TEMPO 90 BPM detected/);
  assert.equal(await row('piece-Eminor100.wav').locator('.keybpm-row__duration').innerText(), '9.6 s');
  assert.equal(await row('piece-AbMajor124.flac').locator('.keybpm-row__duration').innerText(), '0:15');
  // The producer's sample is one 200 ms grain repeated, its partials all
  // multiples of 5 Hz: a steady pulse, and no key.
  assert.match(words(await cellText('Dihydrotestosterone.wav', 'tempo')), /^TEMPO 120 BPM detected/);
  assert.equal(words(await cellText('Dihydrotestosterone.wav', 'key')), 'KEY No clear key');
  assert.equal(await row('Dihydrotestosterone.wav').locator('.keybpm-row__duration').innerText(), '5.0 s');
  assert.equal(await page.locator('.keybpm-list__bar').innerText().then(words), '5 files Clear list');
  await browser.shot(page, 'keybpm-read');
  assert.deepEqual(await seriousViolations(page, '.keybpm-screen'), []);

  // The list outlives the screen: away and back, the rows are still there.
  await page.keyboard.press('Alt+9');
  await page.keyboard.press('Alt+8');
  await row('piece-Eminor100.wav').waitFor();
  await page.getByRole('button', { name: 'Remove Liner notes.pdf' }).click();
  await row('Liner notes.pdf').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Clear list' }).click();
  await page.getByRole('heading', { name: 'Drop a sample to read its key and tempo' }).waitFor();
});
