// The organize dialog and the Projects-screen notices inside the real
// program, on a folder of four loose Live 11 songs that share one large
// sample: scan, choose, review, a run held before each project (the
// program's test gate), so every state of the dialog is seen for sure: the
// wait before the first project, the first project under way, a stop after
// it and the end that counts one song of four; Projects' figures read again
// after the run and after its undo from the notice; a whole run with a kept
// copy undone from the dialog; a run that stopped half-way put back from
// its notice, each time with the folder as it began, byte for byte; and an
// undo from the dialog that keeps only the song changed since, with the
// folder's project back on Projects.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, programSkip as skip, quietStorage, startProgram, until } from './harness.mjs';

let program;
let browser;
let page;
let work;
let folder;
let gate;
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
      const ref = `<FileRef><RelativePathType Value="1" /><RelativePath Value="Shared Samples/${s}" /><Path Value="${path.join(folder, 'Shared Samples', s)}" /><Type Value="1" /></FileRef>`;
      return `<AudioTrack Id="${i}"><Name><EffectiveName Value="Audio" /></Name><SampleRef>${ref}</SampleRef></AudioTrack>`;
    })
    .join('');
  return gzipSync(
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" MinorVersion="11.0_11300" Creator="Ableton Live 11.3.4"><LiveSet><Tracks>${refs}</Tracks></LiveSet></Ableton>\n`,
  );
}

// The run waits before project `i` until the test lets it go on.
const heldAt = (i) => until(() => existsSync(path.join(gate, `at-${i}`)), { what: `the run to reach project ${i + 1}` });
const letGo = (i) => writeFileSync(path.join(gate, `go-${i}`), '');
function resetGate() {
  rmSync(gate, { recursive: true, force: true });
  mkdirSync(gate, { recursive: true });
}

const row = () => view().locator('.projects-row', { has: page.locator('.projects-row__name strong', { hasText: /^Beat Sketches$/ }) });

async function openDialog() {
  await row().getByRole('button', { name: 'Actions for Beat Sketches' }).click();
  // A folder of loose sets is organized (a shared project folder is split).
  await page.getByRole('menuitem', { name: 'Organize' }).click();
  await dialog().waitFor();
}

async function reviewAll() {
  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await dialog().getByText('4 of 4 songs selected · 4 sets of 4').waitFor();
  await dialog().getByRole('button', { name: 'Review 4 songs' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor();
  await dialog().getByRole('button', { name: 'Continue' }).click();
  await title().filter({ hasText: 'Ready to organize' }).waitFor();
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-organize-'));
  folder = path.join(work, 'Beat Sketches');
  mkdirSync(path.join(folder, 'Shared Samples'), { recursive: true });
  // Large enough that each project's copy of it takes a moment.
  writeFileSync(path.join(folder, 'Shared Samples', 'pad.wav'), Buffer.alloc(48 << 20, 7));
  for (const song of songs) {
    writeFileSync(path.join(folder, 'Shared Samples', `${song}.wav`), `RIFF ${song} take`);
    writeFileSync(path.join(folder, `${song}.als`), liveSet(['pad.wav', `${song}.wav`]));
  }
  writeFileSync(path.join(folder, 'notes.txt'), 'mine, not Tarrow’s');
  before_ = snapshot(folder);
  gate = path.join(work, 'gate');
  mkdirSync(gate);

  program = await startProgram({ env: { TARROW_TEST_ORGANIZE_GATE: gate } });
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

test('the dialog tells each state of a run stopped after its first project, and Projects follows it and its undo', { skip }, async () => {
  resetGate();
  await row().getByText('4 sets').waitFor();
  await openDialog();
  await title().filter({ hasText: 'Give each song its own project' }).waitFor();
  await dialog().getByText('Ableton keeps each song in its own project folder.').waitFor();
  const explain = await dialog().innerText();
  assert.match(explain, /Nothing else moves, nothing is deleted, and you can undo from Projects\./);
  // The diagram draws the folder the shared sound is really in, and where its copies land.
  const after = dialog().locator('.organize-tree', { hasText: 'Amber Project/' });
  await after.getByText('Shared Samples/').first().waitFor();
  assert.equal(await after.getByText('Samples/', { exact: true }).count(), 0);
  await browser.shot(page, 'organize-program-explain');

  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await title().filter({ hasText: 'Choose the songs to organize' }).waitFor();
  // Opened from the project's row: the songs of its captured sets start ticked.
  await dialog().getByText('4 of 4 songs selected · 4 sets of 4').waitFor();
  await browser.shot(page, 'organize-program-choose');

  await dialog().getByRole('button', { name: 'Review 4 songs' }).click();
  await title().filter({ hasText: 'Review the plan' }).waitFor();
  await dialog().getByText('Nothing has changed yet.').waitFor();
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
  // Held before the first project: nothing is said to be under way yet.
  await heldAt(0);
  await dialog().getByText('Checking the sets before the first project starts…').waitFor();
  await dialog().getByText('0 of 4 done').waitFor();
  let running = await dialog().innerText();
  assert.doesNotMatch(running, /Organizing 1 of 4|Finishing up/);
  await browser.shot(page, 'organize-program-getting-ready');

  // The first project ran; the run waits before the second.
  letGo(0);
  await heldAt(1);
  await dialog().getByText('Organizing 1 of 4').waitFor();
  await dialog().getByText('Organizing Amber Project').waitFor();
  await browser.shot(page, 'organize-program-running');

  // The button says "Stopping…" at once; the program hears the stop when
  // its call is answered, and only then may the run go on, or a slow call
  // lets it start the second project first.
  const stopHeard = page.waitForResponse(
    (r) => r.url().endsWith('/__shell/invoke') && (r.request().postData() ?? '').includes('"cancel_organize"'),
  );
  await dialog().getByRole('button', { name: 'Stop after this project' }).click();
  await dialog().getByRole('button', { name: 'Stopping…' }).waitFor();
  await dialog().getByText('Stopping after this project. Finished projects stay organized.').waitFor();
  assert.equal((await stopHeard).status(), 200);
  letGo(1);
  await title().filter({ hasText: 'Stopped after 1 song' }).waitFor({ timeout: 60_000 });
  const stopped = await dialog().innerText();
  assert.match(stopped, /1 song now has its own project in .*Beat Sketches, with its Tarrow history\./);
  assert.match(stopped, /3 songs weren’t started, so they stay as they were\./);
  assert.doesNotMatch(stopped, /Each song now has its own project|4 of 4/);
  assert.equal(await dialog().getByRole('button', { name: 'Show in folder' }).count(), 1);
  assert.doesNotMatch(stopped, /Explorer/);
  await browser.shot(page, 'organize-program-stopped');
  assert.ok(!existsSync(path.join(gate, 'at-2')), 'the second project was never started');
  statSync(path.join(folder, 'Amber Project', 'Amber.als'));

  // Closed, Projects reads the folder again: one set has left it.
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  await row().getByText('3 sets').waitFor();
  await browser.shot(page, 'organize-program-after-stop');

  const notice = view().locator('.organize-notice', { hasText: 'Organized 1 song in Beat Sketches.' });
  await notice.waitFor();
  await notice.getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  assert.match(await confirm.innerText(), /Any organized project you’ve changed since, so newer work isn’t lost/);
  assert.doesNotMatch(await confirm.innerText(), /It also removes/i);
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await view().getByText('Put back 1 song as it was.').waitFor({ timeout: 60_000 });
  assert.deepEqual(snapshot(folder), before_);
  await row().getByText('4 sets').waitFor();
  await browser.shot(page, 'organize-program-notice-undone');
  assert.equal(await view().locator('.organize-notice', { hasText: 'Organized 1 song' }).count(), 0);
});

test('a whole run with a kept copy is undone from the dialog, copy and all', { skip }, async () => {
  resetGate();
  for (let i = 0; i < songs.length; i++) letGo(i);
  await openDialog();
  await reviewAll();
  await dialog().getByRole('checkbox', { name: /Also keep a copy of everything Tarrow moves, in Beat Sketches \(before organizing\)/ }).check();
  await dialog().getByRole('button', { name: 'Organize 4 sets' }).click();
  await title().filter({ hasText: 'Organized 4 songs' }).waitFor({ timeout: 120_000 });
  const done = await dialog().innerText();
  assert.match(done, /Each song now has its own project in .*Beat Sketches, with its Tarrow history\./);
  assert.doesNotMatch(done, /weren’t started/);
  assert.match(done, /A copy of everything Tarrow moved is in .*Beat Sketches \(before organizing\)\./);
  assert.equal(await dialog().getByRole('button', { name: 'Show in folder' }).count(), 4);
  await browser.shot(page, 'organize-program-done');
  for (const song of songs) statSync(path.join(folder, `${song} Project`, `${song}.als`));
  statSync(path.join(work, 'Beat Sketches (before organizing)'));

  await dialog().getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  const asked = await confirm.innerText();
  assert.match(asked, /Each set in Beat Sketches, exactly as it was/);
  // Undo removes the kept copy once everything is back: the box says so.
  assert.match(asked, /It also removes\s*The copy in Beat Sketches \(before organizing\), once every song is back where it was/i);
  await browser.shot(page, 'organize-program-undo-confirm');
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await title().filter({ hasText: 'Put back as it was' }).waitFor({ timeout: 60_000 });
  assert.match(await dialog().innerText(), /4 songs are back where they were, with their Tarrow history\./);
  await browser.shot(page, 'organize-program-undone');
  assert.deepEqual(snapshot(folder), before_);
  assert.ok(!existsSync(path.join(work, 'Beat Sketches (before organizing)')), 'the kept copy is gone');
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  await row().getByText('4 sets').waitFor();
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
  await alert.waitFor();
  assert.equal(
    await alert.locator('p').innerText(),
    'Organizing Beat Sketches stopped partway. 0 songs finished; Amber Project was half done.',
  );
  await browser.shot(page, 'organize-program-interrupted');
  await alert.getByRole('button', { name: 'Put “Amber Project” back' }).click();
  await view().getByText('Put “Amber Project” back as it was.').waitFor();
  await alert.waitFor({ state: 'detached' });
  await browser.shot(page, 'organize-program-recovered');
  assert.deepEqual(snapshot(folder), before_);
  assert.deepEqual(await program.invoke('interrupted_organize_runs'), []);
});

test('right after connecting, a folder of several loose songs is not read as versions of one song', { skip }, async () => {
  // Six different songs lying loose in one folder, and beside them a real
  // Live project holding two versions of one song.
  const music = path.join(work, 'music');
  mkdirSync(music);
  for (const song of ['Aster', 'Birch', 'Cedar', 'Dahlia', 'Elm', 'Fern']) writeFileSync(path.join(music, `${song}.als`), liveSet([]));
  const lark = path.join(work, 'Lark Project');
  mkdirSync(path.join(lark, 'Ableton Project Info'), { recursive: true });
  writeFileSync(path.join(lark, 'Lark.als'), liveSet([]));
  writeFileSync(path.join(lark, 'Lark v2.als'), liveSet([]));
  // The loose folder is connected last, so it is the newest project.
  await program.invoke('connect_project_folder', { path: lark });
  await program.invoke('connect_project_folder', { path: music });

  // A producer who has dismissed every tip but the one about versions.
  const tipsBrowser = await launch({
    storage: { ...quietStorage, 'tarrow-studio.nudges.dismissed.v1': '["connect-folder","first-session","sessions"]' },
  });
  try {
    const tipsPage = await tipsBrowser.page();
    await tipsPage.goto(program.url);
    await tipsPage.locator('.tarrow-surface-stage').first().waitFor();
    await tipsPage.keyboard.press('Alt+1');
    const projects = tipsPage.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
    const tip = projects.locator('.projects-tip');
    await tip.waitFor({ timeout: 60_000 });
    // The versions of the one song are told; the loose songs are not.
    assert.match(await tip.innerText(), /Lark.* has 2 versions\./);
    assert.doesNotMatch(await projects.innerText(), /music has \d+ versions|Beat Sketches has \d+ versions/);
    await tipsBrowser.shot(tipsPage, 'organize-program-versions-tip');
  } finally {
    await tipsBrowser.close();
  }
});

test('an undo from the dialog keeps only the song changed since, and the folder is back in Projects with the rest', { skip }, async () => {
  resetGate();
  for (let i = 0; i < songs.length; i++) letGo(i);
  await openDialog();
  await reviewAll();
  await dialog().getByRole('button', { name: 'Organize 4 sets' }).click();
  await title().filter({ hasText: 'Organized 4 songs' }).waitFor({ timeout: 120_000 });

  // Dune, the last project, whose move archived the folder's project when
  // its last set left, is saved again in Live. The large sample every song
  // shares, which stayed in the folder, is edited there, and Live writes a
  // fresh analysis beside Basalt's copy of it: neither is a change to a
  // project.
  writeFileSync(path.join(folder, 'Dune Project', 'Dune.als'), liveSet(['pad.wav']));
  writeFileSync(path.join(folder, 'Shared Samples', 'pad.wav'), Buffer.alloc(48 << 20, 9));
  writeFileSync(path.join(folder, 'Basalt Project', 'Shared Samples', 'pad.wav.asd'), 'analysis');

  await dialog().getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await title().filter({ hasText: 'Mostly put back' }).waitFor({ timeout: 60_000 });
  const undone = await dialog().innerText();
  assert.match(undone, /3 songs are back where they were, with their Tarrow history\./);
  assert.match(undone, /Kept organized\s*Dune Project: .*Dune\.als changed after organizing, so it was kept\./);
  assert.doesNotMatch(undone, /(Amber|Basalt|Cinder) Project:/);
  await browser.shot(page, 'organize-program-partly-undone');
  const now = snapshot(folder);
  for (const song of songs.slice(0, 3)) {
    assert.equal(now[`${song}.als`], before_[`${song}.als`], song);
    assert.ok(!existsSync(path.join(folder, `${song} Project`)), `${song} Project is gone`);
  }
  statSync(path.join(folder, 'Dune Project', 'Dune.als'));

  // It was the kept project's move that archived the folder's project; three
  // of its songs are back all the same, so it is in Projects again, its facts
  // read anew.
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  await row().getByText('3 sets').waitFor();
  await browser.shot(page, 'organize-program-partly-undone-projects');
});
