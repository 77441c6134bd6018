// The organize dialog inside the real program on a folder that holds a set
// Live 10 saved beside a Live 11 one, both playing one sample: the choose
// step marks the old set and leaves it unticked, and the review leaves it out
// without making the whole plan copy-only, since its references tell which
// sample it plays (that sample is copied for it, the other one moves).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, programSkip as skip, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let work;
let folder;

const view = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const dialog = () => page.locator('.organize-dialog');
const title = () => dialog().locator('h2');

const set = (creator, tracks) =>
  gzipSync(`<?xml version="1.0" encoding="UTF-8"?>\n<Ableton Creator="${creator}"><LiveSet><Tracks>${tracks}</Tracks></LiveSet></Ableton>\n`);

// Live 11: each reference holds Path and RelativePath values.
function newSet(samples) {
  const tracks = samples
    .map((s, i) => {
      const ref = `<FileRef><RelativePathType Value="1" /><RelativePath Value="Loops/${s}" /><Path Value="${path.join(folder, 'Loops', s)}" /><Type Value="1" /></FileRef>`;
      return `<AudioTrack Id="${i}"><Name><EffectiveName Value="Audio" /></Name><SampleRef>${ref}</SampleRef></AudioTrack>`;
    })
    .join('');
  return set('Ableton Live 11.3.4', tracks);
}

// Live 10: the folders one by one, then the file's name.
function oldSet(sample) {
  const ref = `<FileRef><HasRelativePath Value="true" /><RelativePathType Value="1" /><RelativePath><RelativePathElement Dir="Loops" /></RelativePath><Name Value="${sample}" /><Type Value="1" /></FileRef>`;
  return set('Ableton Live 10.1.7', `<AudioTrack Id="0"><Name><EffectiveName Value="Audio" /><UserName Value="" /></Name><SampleRef>${ref}</SampleRef></AudioTrack>`);
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-organize-old-'));
  folder = path.join(work, 'Old Sketches');
  mkdirSync(path.join(folder, 'Loops'), { recursive: true });
  writeFileSync(path.join(folder, 'Loops', 'kick.wav'), 'RIFF kick');
  writeFileSync(path.join(folder, 'Loops', 'snare.wav'), 'RIFF snare');
  writeFileSync(path.join(folder, 'Amber.als'), newSet(['kick.wav', 'snare.wav']));
  writeFileSync(path.join(folder, 'Dusk.als'), oldSet('kick.wav'));

  program = await startProgram();
  const id = await program.invoke('create_project', { displayName: 'Old Sketches' });
  await program.invoke('connect_project_folder', { path: folder, projectId: id });
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await view().waitFor();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a Live 10 set is marked and unticked before review, and its sample is copied rather than moved', { skip }, async () => {
  const row = view().locator('.projects-row', { has: page.locator('.projects-row__name strong', { hasText: /^Old Sketches$/ }) });
  await row.getByText('2 sets').waitFor({ timeout: 30_000 });
  await row.getByRole('button', { name: 'Actions for Old Sketches' }).click();
  await page.getByRole('menuitem', { name: 'Organize' }).click();
  await dialog().waitFor();
  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await title().filter({ hasText: 'Choose the songs to organize' }).waitFor();
  // Opened from the project's row, its captured sets start ticked, but
  // not one saved by Live 10 or older.
  await dialog().getByText('1 of 2 songs selected · 1 set of 2').waitFor();
  const dusk = dialog().locator('.organize-song', { hasText: 'Dusk' });
  await dusk.getByText('Saved in Live 10 or older').waitFor();
  assert.equal(await dusk.getByRole('checkbox').isChecked(), false);
  const amber = dialog().locator('.organize-song', { hasText: 'Amber' });
  assert.equal(await amber.getByRole('checkbox').isChecked(), true);
  await browser.shot(page, 'organize-old-program-choose');

  await dialog().getByRole('button', { name: 'Review 1 song' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor({ timeout: 30_000 });
  // Dusk was left unticked, which is no warning.
  const unpicked = await dialog().innerText();
  assert.match(unpicked, /Sets moving\s*1/);
  assert.doesNotMatch(unpicked, /won.t be organized|Saved in Live 10 or older, which/);
  await dialog().getByRole('button', { name: 'Back' }).click();
  await dusk.getByRole('checkbox').check();
  await dialog().getByText('2 of 2 songs selected · 2 sets of 2').waitFor();
  await dialog().getByRole('button', { name: 'Review 2 songs' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor({ timeout: 30_000 });
  const review = await dialog().innerText();
  assert.match(review, /Sets moving\s*1/);
  assert.match(review, /Saved in Live 10 or older, which Tarrow can't rewrite safely\. Open it in Live 11 or later and save it once, then organize it\./);
  // The old set's sample stays for it; the plan is not copy-only.
  assert.doesNotMatch(review, /couldn't be fully read/);
  assert.doesNotMatch(review, /nothing is moved/);
  await browser.shot(page, 'organize-old-program-review');
});
