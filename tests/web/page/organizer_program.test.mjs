// The Organizer inside the real tarrow-studio: mixes chosen through the file
// dialog's scripted answer (a real Live bounce and generated ones) are read
// by the program, measured in the page's worker and stored in the library;
// the package export writes a ZIP with the listening page and the audio.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, launch, organizer, programSkip as skip, repoRoot, startProgram, timeLimit, wavFile } from './organizer.mjs';

// Reading, decoding and measuring a six-minute mix on a machine shared with
// other test files takes longer than the default allows.
timeLimit(12);

let program;
let browser;
let page;
let work;

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-organizer-'));
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+5');
  await organizer(page).waitFor();
});

after(async () => {
  await browser?.close();
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

const view = () => organizer(page);
const track = (n) => view().locator('.organizer-track').nth(n);

async function addMixFrom(trackIndex, file) {
  await program.control({ action: 'dialog-answer', open: [file] });
  await track(trackIndex).getByRole('button', { name: 'Add mix' }).click();
  await track(trackIndex).locator('.organizer-mix', { hasText: path.basename(file) }).waitFor({ timeout: 120_000 });
}

async function stored() {
  // Autosave writes 300 ms after the last edit; ask until it has.
  for (let i = 0; i < 100; i++) {
    const list = await program.invoke('list_organizer_projects');
    if (list.length > 0) return list;
    await new Promise((r) => setTimeout(r, 100));
  }
  return [];
}

test('a generated and a real bounce are read, measured and stored, their waveforms kept apart from the list', { skip }, async () => {
  const generated = path.join(work, 'Night Drive.wav');
  writeFileSync(generated, wavFile({ seconds: 10, peak: 0.5 }));
  const real = path.join(work, 'Live Bounce.wav');
  copyFileSync(path.join(repoRoot, 'tests', 'data', 'release', 'real_live_bounce_mono_44k.wav'), real);

  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Night Drive EP');
  await view().getByLabel('Artist').fill('Lumen');
  await addMixFrom(0, generated);
  await view().getByRole('button', { name: 'Add track' }).click();
  await addMixFrom(1, real);
  const live = track(1).locator('.organizer-mix').first();
  await eventually(async () => {
    assert.match(await live.locator('.organizer-fact', { hasText: 'Format' }).innerText(), /44\.1 kHz · \d+-bit · mono/);
    assert.match(await live.locator('.organizer-fact', { hasText: 'Integrated loudness' }).innerText(), /-\d+\.\d LUFS/);
  });
  await live.getByLabel('Comment at the playhead').fill('vocal comes in late');
  await live.getByRole('button', { name: 'Add comment' }).click();
  await browser.shot(page, 'organizer-program-mixes');

  let list = [];
  for (let i = 0; i < 100; i++) {
    list = await stored();
    const mixes = list[0]?.tracks.flatMap((t) => t.bounces) ?? [];
    if (mixes.length === 2 && mixes[1].timedComments.length === 1) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const mixes = list[0].tracks.flatMap((t) => t.bounces);
  assert.deepEqual(mixes.map((m) => [m.fileName, m.sourcePath, m.peakKind, m.analysisVersion]), [
    ['Night Drive.wav', generated, 'true', 5],
    ['Live Bounce.wav', real, 'true', 5],
  ]);
  assert.ok(mixes.every((m) => !('waveformChannels' in m) && m.waveformPoints > 0), 'the list leaves waveforms out');
  const channels = await program.invoke('read_organizer_waveform', { bounceId: mixes[0].id });
  assert.equal(channels.length, 2);
  assert.equal(Buffer.from(channels[0], 'base64').length, mixes[0].waveformPoints * 3);
  assert.equal(mixes[1].timedComments[0].text, 'vocal comes in late');
});

test('tracks reorder and a mix moves to another release, in the library too', { skip }, async () => {
  await view().getByRole('button', { name: 'Move Live Bounce up' }).click();
  await eventually(async () => assert.equal(await track(0).getByLabel('Track title').inputValue(), 'Live Bounce'));
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('B-sides');
  await view().locator('.organizer-list__item', { hasText: 'Night Drive EP' }).click();
  await track(1).getByRole('button', { name: 'More for Night Drive.wav' }).click();
  await page.getByRole('menuitem', { name: 'Move to another release…' }).click();
  const dialog = page.locator('.organizer-move');
  await dialog.getByLabel('Release').selectOption({ label: 'B-sides' });
  await dialog.getByRole('button', { name: 'Move mix' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await view().getByLabel('Release name').inputValue(), 'B-sides');
  let list = [];
  for (let i = 0; i < 100; i++) {
    list = await program.invoke('list_organizer_projects');
    const b = list.find((r) => r.name === 'B-sides');
    if (b?.tracks.some((t) => t.bounces.some((m) => m.fileName === 'Night Drive.wav'))) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const ep = list.find((r) => r.name === 'Night Drive EP');
  const b = list.find((r) => r.name === 'B-sides');
  assert.deepEqual(ep.tracks.map((t) => [t.title, t.bounces.map((m) => m.fileName)]), [['Live Bounce', ['Live Bounce.wav']], ['Night Drive', []]]);
  assert.deepEqual(b.tracks.at(-1).bounces.map((m) => m.fileName), ['Night Drive.wav']);
  // The moved mix keeps its stored waveform.
  assert.equal((await program.invoke('read_organizer_waveform', { bounceId: b.tracks.at(-1).bounces[0].id })).length, 2);
});

test('the preview exports a package with the listening page, the comments and the audio', { skip }, async () => {
  await view().locator('.organizer-list__item', { hasText: 'Night Drive EP' }).click();
  await view().getByRole('button', { name: 'Preview release' }).click();
  const preview = view().locator('.organizer-preview');
  await preview.getByLabel('Shared by (optional)').fill('Lumen');
  await browser.shot(page, 'organizer-program-preview');
  const zip = path.join(work, 'night-drive-ep-preview.zip');
  await program.control({ action: 'dialog-answer', save: zip });
  await preview.getByRole('button', { name: 'Export preview' }).click();
  await preview.getByText(`Exported to ${zip}`).waitFor({ timeout: 60_000 });
  const names = execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.ok(names.includes('index.html'), names.join(', '));
  assert.ok(names.includes('audio/01 - Live Bounce.wav'), names.join(', '));
  const html = execFileSync('unzip', ['-p', zip, 'index.html'], { encoding: 'utf8' });
  assert.match(html, /<h1>Night Drive EP<\/h1>/);
  assert.match(html, /src="audio\/01%20-%20Live%20Bounce\.wav"/);
  // The listener sees the producer's timed comment on the track it belongs to.
  assert.match(html, /<div class="marks" role="list" aria-label="Notes on Live Bounce">\n<button type="button" role="listitem" data-audio="audio-0" data-time="0"><b>0:00<\/b> vocal comes in late<\/button>/);
  const commentsFile = names.find((n) => /comments/i.test(n));
  const comments = execFileSync('unzip', ['-p', zip, commentsFile], { encoding: 'utf8' });
  assert.match(comments, /Timestamped comments:\r\n  \[0:00\] vocal comes in late\r\n/);
  const manifestFile = names.find((n) => /manifest/i.test(n));
  const manifest = JSON.parse(execFileSync('unzip', ['-p', zip, manifestFile], { encoding: 'utf8' }));
  assert.equal(manifest.sourceProducer, 'Lumen');
  assert.equal(manifest.tracks[0].audioAsset, 'audio/01 - Live Bounce.wav');
});

test('a six-minute 44.1 kHz stereo mix is analysed in the worker', { skip }, async () => {
  const long = path.join(work, 'Long Mix.wav');
  writeFileSync(long, wavFile({ seconds: 360, peak: 0.7, hz: 220 }));
  await view().getByRole('button', { name: 'Back to organizer' }).click();
  await view().getByRole('button', { name: 'Add track' }).click();
  await page.evaluate(() => {
    window.analyses = [];
    window.addEventListener('tarrow-mix-analysis', (e) => window.analyses.push(e.detail));
  });
  await addMixFrom(2, long);
  const last = await eventually(async () => {
    const analysis = await page.evaluate(() => window.analyses.at(-1));
    assert.ok(analysis, 'the analysis is told');
    return analysis;
  });
  assert.equal(last.durationSec, 360);
  assert.equal(last.channelCount, 2);
  console.log(`mix analysis: 6-minute 44.1 kHz stereo WAV measured (loudness and waveform) in the worker in ${(last.elapsedMs / 1000).toFixed(2)} s (goal: under 3 s)`);
  await eventually(async () => assert.match(await track(2).locator('.organizer-fact', { hasText: 'Length' }).innerText(), /6:00/));
  await browser.shot(page, 'organizer-program-long-mix');
});
