// The Key & BPM screen inside the real program: the samples of a connected
// project's set are listed by the program and read from disk through it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, programSkip as skip, startProgram } from './harness.mjs';
import { dhtProject, rows, words } from './keybpm.mjs';

let browser;
let page;
let program;
let scratch;
let row;
let cellText;
let untilRead;

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-keybpm-program-'));
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
  ({ row, cellText, untilRead } = rows(page));
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('the samples of a connected project are read from disk through the real program', { skip, timeout: 300_000 }, async () => {
  const music = path.join(scratch, 'Music');
  await cp(dhtProject, path.join(music, 'DHT_FREEZE Project'), { recursive: true });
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
});
