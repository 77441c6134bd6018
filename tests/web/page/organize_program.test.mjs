// The organize dialog and the Projects-screen notices inside the real
// program, on a folder of four loose Live 11 songs that share one large
// sample: scan, choose, review, run with progress, stop after the first
// project, undo from the dialog; a whole run undone from the notice; and a
// run that stopped half-way put back from its notice. Each time the folder
// ends as it began, byte for byte.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, programSkip as skip, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let work;
let folder;
let before_;

const songs = ['Amber', 'Basalt', 'Cinder', 'Dune'];
const view = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const dialog = () => page.locator('.organize-dialog');
const title = () => dialog().locator('h2');

// Every file under a folder with the hash of its bytes.
function snapshot(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = path.join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[path.relative(root, p)] = createHash('sha1').update(readFileSync(p)).digest('hex');
    }
  };
  walk(root);
  return out;
}

function liveSet(samples) {
  const refs = samples
    .map((s, i) => {
      const ref = `<FileRef><RelativePathType Value="1" /><RelativePath Value="Samples/${s}" /><Path Value="${path.join(folder, 'Samples', s)}" /><Type Value="1" /></FileRef>`;
      return `<AudioTrack Id="${i}"><Name><EffectiveName Value="Audio" /></Name><SampleRef>${ref}</SampleRef></AudioTrack>`;
    })
    .join('');
  return gzipSync(
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" MinorVersion="11.0_11300" Creator="Ableton Live 11.3.4"><LiveSet><Tracks>${refs}</Tracks></LiveSet></Ableton>\n`,
  );
}

async function until(what, check, tries = 600) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function openDialog() {
  const row = view().locator('.projects-row', { has: page.locator('.projects-row__name strong', { hasText: 'Beat Sketches' }) });
  await row.getByRole('button', { name: 'Actions for Beat Sketches' }).click();
  await page.getByRole('menuitem', { name: 'Split' }).click();
  await dialog().waitFor();
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-organize-'));
  folder = path.join(work, 'Beat Sketches');
  mkdirSync(path.join(folder, 'Samples'), { recursive: true });
  // Large enough that each project's copy of it takes a moment.
  writeFileSync(path.join(folder, 'Samples', 'pad.wav'), Buffer.alloc(48 << 20, 7));
  for (const song of songs) {
    writeFileSync(path.join(folder, 'Samples', `${song}.wav`), `RIFF ${song} take`);
    writeFileSync(path.join(folder, `${song}.als`), liveSet(['pad.wav', `${song}.wav`]));
  }
  writeFileSync(path.join(folder, 'notes.txt'), 'mine, not Tarrow’s');
  before_ = snapshot(folder);

  program = await startProgram();
  const id = await program.invoke('create_project', { displayName: 'Beat Sketches' });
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

test('the dialog reads the folder, plans, runs with progress, stops after a project and undoes it', { skip }, async () => {
  await openDialog();
  await title().filter({ hasText: 'Give each song its own project' }).waitFor();
  await dialog().getByText('Ableton keeps each song in its own project folder.').waitFor();
  assert.match(await dialog().innerText(), /Nothing else moves, nothing is deleted, and you can undo from Projects\./);
  await browser.shot(page, 'organize-program-explain');

  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await title().filter({ hasText: 'Choose the songs to organize' }).waitFor();
  // Every set of the project was captured, so every song is offered and chosen.
  await dialog().getByText('4 of 4 songs selected · 4 sets of 4').waitFor();
  await browser.shot(page, 'organize-program-choose');

  await dialog().getByRole('button', { name: 'Review 4 songs' }).click();
  await title().filter({ hasText: 'Review the plan' }).waitFor();
  await dialog().getByText('Nothing has changed yet.').waitFor({ timeout: 30_000 });
  const review = await dialog().innerText();
  assert.match(review, /New project folders\s*4/);
  assert.match(review, /Sets moving\s*4/);
  assert.match(review, /Where it lands/);
  await browser.shot(page, 'organize-program-review');

  await dialog().getByRole('button', { name: 'Continue' }).click();
  await title().filter({ hasText: 'Ready to organize' }).waitFor();
  assert.match(await dialog().innerText(), /Tarrow will make 4 project folders inside /);
  await browser.shot(page, 'organize-program-confirm');

  await dialog().getByRole('button', { name: 'Organize 4 sets' }).click();
  await title().filter({ hasText: 'Organizing…' }).waitFor();
  // Once the first project's progress arrives the run is under way: stop it.
  await dialog().getByText(/^Organizing \w+ Project$/).waitFor({ timeout: 30_000 });
  await browser.shot(page, 'organize-program-running');
  // Four small songs can all be done before the stop reaches the run: then
  // it ends as a whole run (the stop itself is walked in organize.test.mjs,
  // where the run waits for the test).
  // The stop is pressed inside the page in one step: the run may end in the
  // meantime, and then the same footer place holds "Undo organize".
  await page.evaluate(() => {
    const stop = [...document.querySelectorAll('.organize-dialog__foot button')].find((b) => b.textContent === 'Stop after this project');
    stop?.click();
  });
  await title().filter({ hasText: /^(Stopped after \d+ songs?|Organized 4 songs)$/ }).waitFor({ timeout: 60_000 });
  const stopped = await title().innerText();
  assert.notEqual(stopped, 'Stopped after 0 songs');
  await browser.shot(page, 'organize-program-stopped');
  assert.notDeepEqual(snapshot(folder), before_);

  await dialog().getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  assert.match(await confirm.innerText(), /Each set in Beat Sketches, exactly as it was/);
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await title().filter({ hasText: 'Put back as it was' }).waitFor({ timeout: 30_000 });
  assert.match(await dialog().innerText(), /(is|are) back where (it was|they were), with (its|their) Tarrow history\./);
  await browser.shot(page, 'organize-program-undone');
  assert.deepEqual(snapshot(folder), before_);
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
});

test('a whole run is undone from the notice on Projects', { skip }, async () => {
  await openDialog();
  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await dialog().getByRole('button', { name: 'Review 4 songs' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor({ timeout: 30_000 });
  await dialog().getByRole('button', { name: 'Continue' }).click();
  await dialog().getByRole('button', { name: 'Organize 4 sets' }).click();
  await title().filter({ hasText: 'Organized 4 songs' }).waitFor({ timeout: 120_000 });
  assert.match(await dialog().innerText(), /Each song now has its own project in .*Beat Sketches, with its Tarrow history\./);
  assert.equal(await dialog().getByRole('button', { name: 'Show in Explorer' }).count(), 4);
  await browser.shot(page, 'organize-program-done');
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  for (const song of songs) statSync(path.join(folder, `${song} Project`, `${song}.als`));

  const notice = view().locator('.organize-notice', { hasText: 'Organized 4 songs in Beat Sketches.' });
  await notice.waitFor({ timeout: 30_000 });
  await browser.shot(page, 'organize-program-notice');
  await notice.getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  assert.match(await confirm.innerText(), /Any organized project you’ve changed since, so newer work isn’t lost/);
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await view().getByText('Put back 4 songs as they were.').waitFor({ timeout: 60_000 });
  await browser.shot(page, 'organize-program-notice-undone');
  assert.deepEqual(snapshot(folder), before_);
  assert.equal(await view().locator('.organize-notice', { hasText: 'Organized 4 songs' }).count(), 0);
});

test('a run that stopped half-way when Tarrow closed is put back from its notice', { skip }, async () => {
  // What a run killed inside its first project leaves: a journal without its
  // end, and the project folder it had made.
  const half = path.join(folder, 'Amber Project');
  mkdirSync(path.join(half, 'Samples'), { recursive: true });
  const run = path.join(program.dataDir, 'organize', '1700000000000-4242');
  mkdirSync(path.join(run, 'originals'), { recursive: true });
  writeFileSync(path.join(run, 'plan.json'), JSON.stringify({ source: folder, destination: folder, projects: [] }));
  const lines = [
    { op: 'runStarted', destination: folder },
    { op: 'projectStarted', index: 0, name: 'Amber Project' },
    { op: 'createdDir', path: half },
    { op: 'createdDir', path: path.join(half, 'Samples') },
  ];
  writeFileSync(path.join(run, 'log.jsonl'), lines.map((l) => JSON.stringify(l) + '\n').join(''));
  assert.deepEqual(
    (await program.invoke('interrupted_organize_runs')).map((r) => [r.finishedProjects, r.halfDone]),
    [[0, 'Amber Project']],
  );

  // The notices read the journals each time Projects opens.
  await page.keyboard.press('Alt+2');
  await page.keyboard.press('Alt+1');
  const alert = view().locator('.organize-notice--alert');
  await alert.waitFor({ timeout: 30_000 });
  assert.equal(
    await alert.locator('p').innerText(),
    'Organizing Beat Sketches stopped partway when Tarrow closed. 0 songs finished; Amber Project was half done.',
  );
  await browser.shot(page, 'organize-program-interrupted');
  await alert.getByRole('button', { name: 'Put “Amber Project” back' }).click();
  await view().getByText('Put “Amber Project” back as it was.').waitFor({ timeout: 30_000 });
  await alert.waitFor({ state: 'detached' });
  await browser.shot(page, 'organize-program-recovered');
  assert.deepEqual(snapshot(folder), before_);
  assert.deepEqual(await program.invoke('interrupted_organize_runs'), []);
});
