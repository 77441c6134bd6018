// Every file choice in a browser, inside the real program: with no window to
// show a chooser in, the program leaves the question to the page, which asks
// for the path in a dialog of its own (the chooser's title, the folder it
// would start in, its file types, Cancel, and a plain sentence for a path
// that isn't there or is of the wrong kind). Each action that chooses a file
// or a folder is done through that dialog and its result checked on disk or
// on the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { eventually, launch, organizer, programSkip as skip, repoRoot, startProgram, timeLimit, until, wavFile } from './organizer.mjs';

// The organizer measures its mix in the page's worker, on a shared machine.
timeLimit(10);

let program;
let browser;
let page;
let work;
let music;
let home;

const projects = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const row = (name) => projects().locator('.projects-row', { has: page.locator('.projects-row__name strong', { hasText: name }) });
const status = () => projects().locator('.projects-status');
const pathDialog = (title) => page.locator('.path-dialog').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const field = (dialog) => dialog.locator('.path-dialog__field');
const track = (n) => organizer(page).locator('.organizer-track').nth(n);

// Answers the page's path dialog titled `title` with `typed`, after checking
// what it starts with and the file types it names.
async function choosePath(title, typed, { suggested, types } = {}) {
  const dialog = pathDialog(title);
  await dialog.waitFor({ timeout: 30_000 });
  if (suggested !== undefined) assert.equal(await field(dialog).inputValue(), suggested);
  if (types !== undefined) assert.equal(await dialog.locator('.path-dialog__types').innerText(), types);
  await field(dialog).fill(typed);
  await dialog.locator('button[type="submit"]').click();
  await dialog.waitFor({ state: 'detached' });
}

function liveSet(folder, samples) {
  const refs = samples
    .map(
      (s, i) =>
        `<AudioTrack Id="${i}"><Name><EffectiveName Value="Audio" /></Name><SampleRef><FileRef><RelativePathType Value="1" /><RelativePath Value="Samples/${s}" /><Path Value="${path.join(folder, 'Samples', s)}" /><Type Value="1" /></FileRef></SampleRef></AudioTrack>`,
    )
    .join('');
  return gzipSync(
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" MinorVersion="11.0_11300" Creator="Ableton Live 11.3.4"><LiveSet><Tracks>${refs}</Tracks></LiveSet></Ableton>\n`,
  );
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-path-dialog-'));
  home = path.join(work, 'home');
  music = path.join(home, 'Music');
  mkdirSync(music, { recursive: true });
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects'), path.join(music, 'Projects'), { recursive: true });
  // Loose sets to organize, and a mix to add.
  const loose = path.join(music, 'Sketches');
  mkdirSync(path.join(loose, 'Samples'), { recursive: true });
  for (const song of ['Amber', 'Basalt']) {
    writeFileSync(path.join(loose, 'Samples', `${song}.wav`), `RIFF ${song}`);
    writeFileSync(path.join(loose, `${song}.als`), liveSet(loose, [`${song}.wav`]));
  }
  writeFileSync(path.join(music, 'Night Mix.wav'), wavFile({ seconds: 4 }));
  mkdirSync(path.join(home, 'Exports'));

  program = await startProgram({ env: { HOME: home } });
  // As the program without a window does: no chooser, the page asks.
  await program.control({ action: 'dialogs-ask-page' });
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await projects().waitFor();
});

after(async () => {
  await browser?.close();
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

const folderTitle = 'Choose an Ableton project folder, or the folder that holds all of them';

async function connectFolder() {
  await projects().getByRole('button', { name: 'Connect Folder' }).first().click();
  // A music folder Tarrow suggests on this machine offers the chooser too.
  const other = projects().getByRole('button', { name: 'Choose another folder' });
  await Promise.race([pathDialog(folderTitle).waitFor({ timeout: 30_000 }), other.waitFor({ timeout: 30_000 })]);
  if (await other.isVisible()) await other.click();
}

test('the path dialog starts at home, refuses what is missing or of the wrong kind, and Cancel chooses nothing', { skip }, async () => {
  await connectFolder();
  const dialog = pathDialog(folderTitle);
  await dialog.waitFor();
  assert.equal(await field(dialog).inputValue(), home);
  await browser.shot(page, 'path-dialog-folder');
  const refusals = [
    [path.join(music, 'Gone'), `There's no folder at “${path.join(music, 'Gone')}”.`],
    [path.join(music, 'Night Mix.wav'), `“${path.join(music, 'Night Mix.wav')}” is a file. Type the path of a folder.`],
    ['Music', 'Type the whole path, starting with / or ~.'],
  ];
  for (const [typed, said] of refusals) {
    await field(dialog).fill(typed);
    await dialog.getByRole('button', { name: 'Choose' }).click();
    // The last refusal's alert is still shown until this one's answer comes.
    await eventually(async () => assert.equal(await dialog.getByRole('alert').innerText(), said));
  }
  await browser.shot(page, 'path-dialog-refused');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await program.invoke('list_projects', { includeArchived: false }), []);
});

// Each action, the dialog it asks through, what is typed, and what shows it happened.
const actions = [
  {
    name: 'Connect Folder',
    async start() {
      await connectFolder();
    },
    title: folderTitle,
    typed: () => '~/Music/Projects/',
    async done() {
      await status().filter({ hasText: 'Imported 2 projects from that folder.' }).waitFor({ timeout: 30_000 });
    },
  },
  {
    name: 'Replace folder',
    async start() {
      await program.invoke('create_project', { displayName: 'Beat Sketches' }).then((id) =>
        program.invoke('connect_project_folder', { path: path.join(music, 'Projects', 'DHT_FREEZE Project'), projectId: id }),
      );
      // The library's poll brings the new project in.
      await row('Beat Sketches').waitFor({ timeout: 30_000 });
      await row('Beat Sketches').getByRole('button', { name: 'Actions for Beat Sketches' }).click();
      await page.getByRole('menuitem', { name: 'Replace folder' }).click();
    },
    title: folderTitle,
    typed: () => path.join(music, 'Sketches'),
    async done() {
      await until(async () => {
        const list = await program.invoke('list_projects', { includeArchived: false });
        return list.find((p) => p.display_name === 'Beat Sketches')?.ableton_path === path.join(music, 'Sketches');
      }, { what: 'Beat Sketches on its new folder' });
    },
  },
  {
    name: 'Change folder…',
    async start() {
      await row('Beat Sketches').getByText('2 sets').waitFor({ timeout: 30_000 });
      await row('Beat Sketches').getByRole('button', { name: 'Actions for Beat Sketches' }).click();
      await page.getByRole('menuitem', { name: 'Organize' }).click();
      const d = page.locator('.organize-dialog');
      await d.getByRole('button', { name: 'Choose songs' }).click();
      await d.getByRole('button', { name: 'Select all' }).click();
      await d.getByRole('button', { name: 'Review 2 songs' }).click();
      await d.getByText('Nothing has changed yet.').waitFor({ timeout: 30_000 });
      await d.getByRole('button', { name: 'Change folder…' }).click();
    },
    title: 'Where should the new projects go?',
    suggested: () => path.join(music, 'Sketches'),
    typed: () => path.join(home, 'Exports'),
    async done() {
      const d = page.locator('.organize-dialog');
      await d.locator('.organize-review__place strong', { hasText: path.join(home, 'Exports') }).waitFor({ timeout: 30_000 });
      // Nothing organized: the dialog is closed from inside it.
      await d.locator('h2').click();
      await page.keyboard.press('Escape');
      await d.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'Export zip…',
    async start() {
      // The sets under Projects were saved in Live 10, which the export
      // refuses; a project saved in Live 11 is exported instead.
      const folder = path.join(music, 'Night Drive Project');
      mkdirSync(path.join(folder, 'Ableton Project Info'), { recursive: true });
      mkdirSync(path.join(folder, 'Samples'));
      writeFileSync(path.join(folder, 'Samples', 'Kick.wav'), wavFile({ seconds: 1 }));
      writeFileSync(path.join(folder, 'Night Drive.als'), liveSet(folder, ['Kick.wav']));
      await program.invoke('create_project', { displayName: 'Night Drive' }).then((id) =>
        program.invoke('connect_project_folder', { path: folder, projectId: id }),
      );
      await row('Night Drive').getByText('1 set').waitFor({ timeout: 30_000 });
      await row('Night Drive').getByRole('button', { name: 'Actions for Night Drive' }).click();
      await page.getByRole('menuitem', { name: 'Export', exact: true }).click();
      const d = page.getByRole('dialog', { name: 'Export Night Drive Project' });
      await d.getByText('Sets to export').waitFor({ timeout: 30_000 });
      await d.getByRole('button', { name: 'Export zip…' }).click();
    },
    title: 'Save as',
    suggested: () => path.join(home, 'Night Drive Project.zip'),
    types: 'File types: Zip (.zip)',
    typed: () => path.join(home, 'Exports', 'Night Drive.zip'),
    async done() {
      await status().filter({ hasText: /^Exported Night Drive\.als/ }).waitFor({ timeout: 60_000 });
      execFileSync('unzip', ['-tq', path.join(home, 'Exports', 'Night Drive.zip')]);
    },
  },
  {
    name: 'Add mix',
    async start() {
      await page.keyboard.press('Alt+5');
      await organizer(page).waitFor();
      await organizer(page).getByRole('button', { name: 'New release' }).click();
      await organizer(page).getByLabel('Release name').fill('Night Drive EP');
      await track(0).getByRole('button', { name: 'Add mix' }).click();
      // It starts at home; a file of a type the chooser would not show is refused.
      const d = pathDialog('Choose the exported mix for this track');
      await d.waitFor();
      assert.equal(await field(d).inputValue(), home);
      await field(d).fill(path.join(music, 'Sketches', 'Amber.als'));
      await d.getByRole('button', { name: 'Choose' }).click();
      await d.getByRole('alert').filter({ hasText: /^Type the path of a file ending in \.wav, .*\.aac or \.ogg\.$/ }).waitFor();
    },
    title: 'Choose the exported mix for this track',
    typed: () => path.join(music, 'Night Mix.wav'),
    async done() {
      await track(0).locator('.organizer-mix', { hasText: 'Night Mix.wav' }).waitFor({ timeout: 120_000 });
    },
  },
  {
    name: 'Link .als',
    async start() {
      await track(0).getByRole('button', { name: 'Link .als' }).click();
    },
    title: 'Link the Ableton set for this track',
    types: 'File types: Ableton Live Set (.als)',
    typed: () => path.join(music, 'Sketches', 'Amber.als'),
    async done() {
      await track(0).getByText('Amber.als').waitFor();
    },
  },
  {
    name: 'Export preview',
    async start() {
      await organizer(page).getByRole('button', { name: 'Preview release' }).click();
      await organizer(page).locator('.organizer-preview').getByRole('button', { name: 'Export preview' }).click();
    },
    title: 'Save release package',
    types: 'File types: ZIP archive (.zip)',
    typed: () => path.join(home, 'Exports', 'night-drive.zip'),
    async done() {
      const zip = path.join(home, 'Exports', 'night-drive.zip');
      await organizer(page).getByText(`Exported to ${zip}`).waitFor({ timeout: 60_000 });
      assert.ok(execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' }).includes('index.html'));
    },
  },
  {
    name: 'Import shared release',
    async start() {
      // The import is offered on a release with nothing in it yet.
      await organizer(page).getByRole('button', { name: 'Back to organizer' }).click();
      await organizer(page).getByRole('button', { name: 'New release' }).click();
      await organizer(page).getByRole('button', { name: 'Import shared release' }).click();
    },
    title: 'Import shared release',
    typed: () => path.join(home, 'Exports', 'night-drive.zip'),
    async done() {
      // The empty release it was asked from gives way to the imported one.
      await until(async () => {
        const stored = await program.invoke('list_organizer_projects');
        return stored.length === 2 && stored.some((r) => r.origin === 'imported');
      }, { what: 'the imported release stored in place of the empty one' });
    },
  },
  {
    name: 'Notes export',
    async start() {
      await page.keyboard.press('Alt+7');
      const notes = page.locator('[data-screen="notes"]');
      await notes.getByRole('button', { name: 'New note' }).click();
      await notes.getByRole('button', { name: 'Export…' }).click();
    },
    title: 'Export note',
    types: 'File types: Markdown (.md) · Text (.txt)',
    typed: () => path.join(home, 'Exports', 'idea.md'),
    async done() {
      await until(() => existsSync(path.join(home, 'Exports', 'idea.md')), { what: 'the note written' });
    },
  },
  {
    name: 'Save as file… of the problem report',
    async start() {
      await page.getByRole('button', { name: 'Report a problem' }).click();
      const d = page.getByRole('dialog', { name: 'Report a problem' });
      await d.getByRole('button', { name: 'Save as file…' }).click();
    },
    title: 'Save problem report',
    typed: () => path.join(home, 'Exports', 'report.txt'),
    async done() {
      const d = page.getByRole('dialog', { name: 'Report a problem' });
      await d.getByRole('status').filter({ hasText: 'Report saved.' }).waitFor();
      assert.match(readFileSync(path.join(home, 'Exports', 'report.txt'), 'utf8'), /\S/);
    },
  },
];

for (const action of actions) {
  test(`${action.name} works through the page's path dialog`, { skip, todo: skip ? undefined : action.todo }, async () => {
    await action.start();
    await choosePath(action.title, action.typed(), { suggested: action.suggested?.(), types: action.types });
    await action.done();
  });
}

test('saving onto a file that is there asks first: Cancel keeps the file and the path, Replace writes it', { skip }, async () => {
  // The problem report of the last row is still open; its saved report is
  // given bytes of its own, which only a replace may change.
  const saved = path.join(home, 'Exports', 'report.txt');
  writeFileSync(saved, 'the report kept from before');
  const report = page.getByRole('dialog', { name: 'Report a problem' });
  await report.getByRole('button', { name: 'Save as file…' }).click();
  const dialog = pathDialog('Save problem report');
  await dialog.waitFor({ timeout: 30_000 });
  await field(dialog).fill(saved);
  await dialog.getByRole('button', { name: 'Save' }).click();
  const question = dialog.getByRole('group', { name: 'A file named “report.txt” already exists. Do you want to replace it?' });
  await question.waitFor();
  await browser.shot(page, 'path-dialog-replace');

  await question.getByRole('button', { name: 'Cancel' }).click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await field(dialog).inputValue(), saved);
  assert.equal(readFileSync(saved, 'utf8'), 'the report kept from before');

  await dialog.getByRole('button', { name: 'Save' }).click();
  await question.getByRole('button', { name: 'Replace' }).click();
  await dialog.waitFor({ state: 'detached' });
  await until(() => readFileSync(saved, 'utf8') !== 'the report kept from before', { what: 'the report written over the old one' });
  assert.match(readFileSync(saved, 'utf8'), /\S/);
});
