// The Key & BPM screen in Chromium: files read by the real background worker
// through the browser's own decoders, the fit with a set open in Live, the
// samples of a connected project read through the real program, and the time
// the worker takes for a 90-second sample.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { distDir, harnessDir, launch, repoRoot, seriousViolations } from './browser.mjs';
import { startStaticServer } from './server.mjs';
import { programSkip, startProgram } from './program.mjs';

const fixtures = path.join(repoRoot, 'tests', 'data', 'keybpm');
const dhtProject = path.join(repoRoot, 'tests', 'data', 'projects', 'DHT_FREEZE Project');
const dhtWav = path.join(dhtProject, 'Samples', 'Imported', 'Dihydrotestosterone.wav');
const readTimeout = 120_000;

let browser;
let page;
let servers = [];
let scratch;

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-keybpm-'));
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  await browser?.close();
  for (const s of servers) await s.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const row = (name) => page.locator('.keybpm-row', { has: page.locator('.keybpm-row__name', { hasText: name }) });
const cellText = (name, cell) => row(name).locator(`.keybpm-cell--${cell}`).innerText();
const untilRead = () =>
  page.waitForFunction(() => document.querySelectorAll('.keybpm-row--waiting, .keybpm-row--reading').length === 0, null, { timeout: readTimeout });
const words = (text) => text.replace(/\s+/g, ' ').trim();

test('dropped files are read in the worker: rendered pieces of known key and tempo, the real sample, and a PDF', { timeout: 300_000 }, async () => {
  const server = await startStaticServer(distDir());
  servers.push(server);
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
  assert.equal(words(await row('Liner notes.pdf').innerText()).includes('Not an audio file.'), true);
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
  assert.equal(await row('Liner notes.pdf').count(), 0);
  await page.getByRole('button', { name: 'Clear list' }).click();
  await page.getByRole('heading', { name: 'Drop a sample to read its key and tempo' }).waitFor();
});

test('with a set open in Live every sample of a set is compared to it', { timeout: 300_000 }, async () => {
  const root = await mkdtemp(path.join(scratch, 'harness-'));
  await cp(harnessDir(), root, { recursive: true });
  await cp(fixtures, path.join(root, 'samples'), { recursive: true });
  const server = await startStaticServer(root);
  servers.push(server);
  await page.goto(`${server.url}keybpm.html`);
  await page.getByText('Night Drive · 100 BPM · A minor').waitFor();
  await page.getByRole('button', { name: 'Read samples' }).click();
  await untilRead();

  const group = page.getByRole('region', { name: 'Samples in Night Drive' });
  assert.equal(words(await group.locator('.keybpm-group__heading').innerText()), 'Samples in Night Drive 3');
  assert.equal(words(await row('Lost Vocal.wav').innerText()).includes('Not found at D:/Old Drive/Vocals/Lost Vocal.wav.'), true);
  const fit = (name) => row(name).locator('.keybpm-row__fit').innerText().then(words);
  assert.equal(await fit('piece-Eminor100.wav'), 'FIT WITH NIGHT DRIVE Same tempo as Night Drive A fifth away: 6 of 7 notes shared · shift +5 to match');
  assert.equal(await fit('piece-Dminor90.mp3'), 'FIT WITH NIGHT DRIVE ~90 → 100 · ~11% warp A fifth away: 6 of 7 notes shared · shift -5 to match');
  await browser.shot(page, 'keybpm-fit');

  await row('piece-Dminor90.mp3').getByTitle('Double time').click();
  assert.match(words(await cellText('piece-Dminor90.mp3', 'tempo')), /^TEMPO 180 BPM detected · doubled/);
  assert.equal(await fit('piece-Dminor90.mp3'), 'FIT WITH NIGHT DRIVE ~180 → 100 · ~44% warp · ÷2 is closer A fifth away: 6 of 7 notes shared · shift -5 to match');

  // Reading the set again replaces its rows.
  await page.getByRole('button', { name: 'Read samples' }).click();
  await untilRead();
  assert.equal(await page.locator('.keybpm-row').count(), 3);

  const { ms, reading } = await page.evaluate(() => globalThis.timeNinetySecondRead('/samples/piece-Eminor100.wav'));
  assert.equal(reading.durationSec, 90);
  console.log(`Key & BPM: the worker read a 90-second sample in ${Math.round(ms)} ms`);
});

test('the samples of a connected project are read from disk through the real program', { skip: programSkip, timeout: 300_000 }, async () => {
  const music = path.join(scratch, 'Music');
  await cp(dhtProject, path.join(music, 'DHT_FREEZE Project'), { recursive: true });
  const program = await startProgram();
  try {
    await program.invoke('connect_project_folder', { path: music });
    await page.goto(program.url);
    await page.keyboard.press('Alt+8');
    await page.getByRole('button', { name: 'Read samples' }).waitFor();
    await page.getByRole('button', { name: 'Read samples' }).click();
    await row('Dihydrotestosterone.wav').waitFor();
    await untilRead();
    assert.match(words(await cellText('Dihydrotestosterone.wav', 'tempo')), /^TEMPO 120 BPM detected/);
    assert.equal(words(await cellText('Dihydrotestosterone.wav', 'key')), 'KEY No clear key');
    assert.equal(words(await page.locator('.keybpm-group__heading').innerText()), 'Samples in DHT_FREEZE 1');
    await browser.shot(page, 'keybpm-program');
  } finally {
    await program.remove();
  }
});
