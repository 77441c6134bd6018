// The Key & BPM screen inside the real program: the samples of a connected
// project's set are listed by the program and read from disk through it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, programSkip as skip, startProgram } from './harness.mjs';
import { dhtWav, fixtures, rows, words } from './keybpm.mjs';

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

// A set as Live saves it, reduced to its audio clips' file references: each
// with its path inside the project folder and the absolute path Live wrote.
function liveSet(samples) {
  const refs = samples
    .map(
      ({ relative, absolute }) => `
      <AudioClip Id="0"><SampleRef><FileRef>
        <RelativePathType Value="3" />
        <RelativePath Value="${relative}" />
        <Path Value="${absolute}" />
        <Type Value="1" />
      </FileRef></SampleRef></AudioClip>`,
    )
    .join('');
  return gzipSync(
    `<?xml version="1.0" encoding="UTF-8"?>
<Ableton MajorVersion="5" MinorVersion="11.0_433" SchemaChangeCount="3" Creator="Ableton Live 11.3.4">
  <LiveSet><Tracks><AudioTrack Id="1"><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>${refs}
  </Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks></LiveSet>
</Ableton>
`,
  );
}

test('the samples of a connected project are read from disk through the real program', { skip, timeout: 300_000 }, async () => {
  const music = path.join(scratch, 'Music');
  const project = path.join(music, 'Night Drive Project');
  await mkdir(path.join(project, 'Samples', 'Imported'), { recursive: true });
  await copyFile(dhtWav, path.join(project, 'Samples', 'Imported', 'Dihydrotestosterone.wav'));
  await copyFile(path.join(fixtures, 'piece-Eminor100.wav'), path.join(project, 'Samples', 'Imported', 'piece-Eminor100.wav'));
  await writeFile(
    path.join(project, 'Night Drive.als'),
    liveSet([
      { relative: 'Samples/Imported/Dihydrotestosterone.wav', absolute: 'D:/Old Drive/Night Drive Project/Samples/Imported/Dihydrotestosterone.wav' },
      { relative: 'Samples/Imported/piece-Eminor100.wav', absolute: 'D:/Old Drive/Night Drive Project/Samples/Imported/piece-Eminor100.wav' },
      { relative: 'Samples/Recorded/Lost Vocal.wav', absolute: 'D:/Old Drive/Vocals/Lost Vocal.wav' },
    ]),
  );
  await program.invoke('connect_project_folder', { path: music });

  await page.goto(program.url);
  // The sidebar's item, once the frame shows it: a key pressed before the
  // frame is ready goes nowhere.
  await page.locator('.tarrow-sidebar__item--keybpm').click();
  await page.getByRole('button', { name: 'Read samples' }).click();
  await row('Dihydrotestosterone.wav').waitFor();
  await untilRead();
  assert.equal(words(await page.locator('.keybpm-group__heading').innerText()), 'Samples in Night Drive 3');
  assert.match(words(await cellText('Dihydrotestosterone.wav', 'tempo')), /^TEMPO 120 BPM detected/);
  assert.equal(words(await cellText('Dihydrotestosterone.wav', 'key')), 'KEY No clear key');
  assert.equal(words(await cellText('piece-Eminor100.wav', 'key')), 'KEY E minor detected');
  assert.match(words(await cellText('piece-Eminor100.wav', 'tempo')), /^TEMPO 100 BPM from loop length/);
  assert.match(words(await row('Lost Vocal.wav').innerText()), /Not found at /);
  await browser.shot(page, 'keybpm-program');
});
