// The Projects view inside the real program: a copy of two real project
// folders connected through the folder chooser's scripted answer, a session
// played on one of their sets and exported from its project's Export tile,
// and the library changed from the view: rename, move a session, archive
// and restore.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { edit, eventually, heartbeat, launch, liveFor, programSkip as skip, repoRoot, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let live;
let music;
let dhtSet;
let dhtName;

const view = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const row = (name) => view().locator('.projects-row', { has: page.locator('.projects-row__name strong', { hasText: name }) });
const status = () => view().locator('.projects-status');
const until = async (what, check) => {
  for (let i = 0; i < 300; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};

before(async () => {
  if (skip) return;
  music = mkdtempSync(path.join(os.tmpdir(), 'tarrow-music-'));
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects'), music, { recursive: true });
  dhtSet = path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als');
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await view().waitFor();
});

after(async () => {
  if (skip) return;
  live?.stop();
  await browser?.close();
  await program?.remove();
  if (music) rmSync(music, { recursive: true, force: true });
});

test('Connect Folder brings in both project folders through the chooser and marks them Just connected', { skip }, async () => {
  await view().getByText('No projects yet.').waitFor();
  await program.control({ action: 'dialog-answer', open: [music] });
  await view().getByRole('button', { name: 'Connect Folder' }).click();
  // A music folder Tarrow suggests on this machine offers the chooser too.
  const choose = view().getByRole('button', { name: 'Choose another folder' });
  if (await choose.isVisible()) await choose.click();
  await status().filter({ hasText: 'Imported 2 projects from that folder.' }).waitFor();
  await view().locator('.projects-just-connected').waitFor();
  assert.match(await view().locator('.projects-just-connected').innerText(), /is in your library\. Its 2 projects are marked Just connected below\./);
  assert.equal(await view().locator('.projects-badge', { hasText: 'Just connected' }).count(), 2);
  await browser.shot(page, 'projects-program-connected');
  // the same folder again adds nothing
  await program.control({ action: 'dialog-answer', open: [music] });
  await view().getByRole('button', { name: 'Connect Folder' }).click();
  if (await choose.isVisible()) await choose.click();
  await status().filter({ hasText: 'No new projects. Those folders are already in your library.' }).waitFor();
});

test('a session played on one of its sets shows under the project beside the versions found on disk, and the set is recognised', { skip }, async () => {
  live = program.telemetry([heartbeat(dhtSet), edit(dhtSet), edit(dhtSet, 0.7), ...liveFor(240, dhtSet)], { pace: 1000 });
  const notice = page.getByRole('status', { name: 'Recognized Ableton project' });
  await notice.waitFor();
  const project = await until('the played session in the library', async () => {
    const projects = await program.invoke('list_projects', { includeArchived: false });
    return projects.find((p) => (p.captures ?? []).some((c) => c.take_origin !== 'scanned' && c.creative_event_count > 0));
  });
  dhtName = project.display_name;
  await eventually(async () => assert.equal(await notice.locator('.project-recognized__name').innerText(), project.display_name));
  await browser.shot(page, 'projects-program-recognized');
  await notice.getByRole('button', { name: 'Dismiss project recognition' }).click();
  await page.keyboard.press('Alt+1');
  const dht = row(project.display_name);
  await dht.waitFor();
  await dht.getByRole('button', { name: 'Expand sessions' }).click();
  await dht.locator('.projects-session.is-active').waitFor();
  assert.ok((await dht.locator('.projects-session').count()) >= 1);
  await browser.shot(page, 'projects-program-sessions');
});

test('the Export tile opens the song export for the latest set: a Live 10 set is refused plainly, and once saved anew its checked zip is told in the notice line', { skip }, async () => {
  const openExport = async () => {
    await row(dhtName).getByRole('button', { name: `Actions for ${dhtName}` }).click();
    const tile = page.getByRole('menuitem', { name: 'Export', exact: true });
    assert.equal(await tile.getAttribute('title'), 'Export DHT_FREEZE.als to share');
    await tile.click();
  };
  // The fixture was saved by Live 10, which the export does not read.
  await openExport();
  const refused = page.getByRole('dialog', { name: 'Export song' });
  const notice = refused.locator('.ui-error-notice');
  await notice.waitFor();
  // The dialog leads with why the set was refused and what will work; the
  // whole text stays under the technical details.
  assert.equal(await notice.locator('.ui-error-notice__title').innerText(), 'DHT_FREEZE.als was saved in Live 10 or older.');
  assert.equal(
    await notice.locator('.ui-error-notice__text').innerText(),
    'Open it in Live 11 or later and save it once, then export.',
  );
  assert.match(
    await notice.locator('.ui-error-notice__details code').textContent(),
    /SONG_EXPORT_READ.*DHT_FREEZE\.als.*DHT_FREEZE\.als was saved in Live 10 or older\. Open it in Live 11 or later and save it once, then export\.$/,
  );
  assert.equal(await refused.getByRole('button', { name: 'Export zip…' }).isDisabled(), true);
  await browser.shot(page, 'projects-program-export-live10');
  await refused.getByRole('button', { name: 'Cancel' }).click();
  await refused.waitFor({ state: 'detached' });

  // The same set as Live 11 saves it, playing the project's own sample.
  const sample = path.join(path.dirname(dhtSet), 'Samples', 'Imported', 'Dihydrotestosterone.wav');
  const ref = `<FileRef><RelativePathType Value="3" /><RelativePath Value="Samples/Imported/Dihydrotestosterone.wav" /><Path Value="${sample}" /><Type Value="1" /></FileRef>`;
  const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" Creator="Ableton Live 11.3"><LiveSet><Tracks><AudioTrack Id="0"><Name><EffectiveName Value="Vox" /></Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id="0"><SampleRef>${ref}</SampleRef></AudioClip></Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks></LiveSet></Ableton>\n`;
  writeFileSync(dhtSet, gzipSync(xml));
  await openExport();
  const dialog = page.getByRole('dialog', { name: 'Export DHT_FREEZE Project' });
  await dialog.getByText('Sets to export').waitFor();
  const ticked = dialog.locator('.song-export__choices li', { has: page.locator('input:checked') });
  assert.deepEqual(await ticked.locator('.song-export__set-name').allInnerTexts(), ['DHT_FREEZE.als']);
  // The set is the one open in Live: the dialog says to save it first.
  await dialog.getByText('DHT_FREEZE.als is open in Live').waitFor();
  await browser.shot(page, 'projects-program-export');
  const zip = path.join(music, 'DHT_FREEZE shared.zip');
  await program.control({ action: 'dialog-answer', save: zip });
  await dialog.getByRole('button', { name: 'Export zip…' }).click();
  await status().filter({ hasText: 'Exported DHT_FREEZE.als with 1 file. Every file was checked against the original.' }).waitFor({ timeout: 60_000 });
  await dialog.waitFor({ state: 'detached' });
  execFileSync('unzip', ['-tq', zip]);
  const names = execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' });
  assert.match(names, /^DHT_FREEZE Project\/Samples\/Imported\/Dihydrotestosterone\.wav$/m);
  await browser.shot(page, 'projects-program-exported');
});

test('renaming a project from its actions changes it in the library', { skip }, async () => {
  const projects = await program.invoke('list_projects', { includeArchived: false });
  const other = projects.find((p) => !(p.captures ?? []).some((c) => c.take_origin !== 'scanned'));
  await view().getByRole('button', { name: `Actions for ${other.display_name}` }).click();
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const field = view().getByRole('textbox', { name: 'Project name' });
  await field.fill('Test Pattern');
  await field.press('Enter');
  await row('Test Pattern').waitFor();
  await until('the new name', async () =>
    (await program.invoke('list_projects', { includeArchived: false })).some((p) => p.id === other.id && p.display_name === 'Test Pattern'),
  );
});

test('a session moved to another project belongs to it', { skip }, async () => {
  const sessions = await program.invoke('list_saved_sessions');
  const played = sessions.find((s) => s.take_origin !== 'scanned' && s.creative_event_count > 0);
  const item = view().locator(`.projects-session[data-session-id="${played.id}"]`);
  await item.getByRole('button', { name: 'Session actions' }).click();
  await item.getByRole('menuitem', { name: 'Test Pattern' }).click();
  await until('the moved session', async () =>
    (await program.invoke('list_saved_sessions')).some((s) => s.id === played.id && s.project_id !== played.project_id),
  );
  await row('Test Pattern').getByRole('button', { name: 'Expand sessions' }).click();
  await row('Test Pattern').locator(`.projects-session[data-session-id="${played.id}"]`).waitFor();
  await browser.shot(page, 'projects-program-moved');
});

test('archiving hides the project; Restore under Archived projects brings it back', { skip }, async () => {
  // The project the session left: archiving one with an open capture is refused.
  await row(dhtName).getByRole('button', { name: `Actions for ${dhtName}` }).click();
  await page.getByRole('menuitem', { name: 'Archive' }).click();
  await page.getByRole('dialog', { name: `Archive “${dhtName}”?` }).getByRole('button', { name: 'Archive project' }).click();
  await row(dhtName).waitFor({ state: 'detached' });
  const archived = view().locator('.projects-archived');
  await archived.locator('summary').click();
  const restore = archived.getByRole('button', { name: `Restore ${dhtName}` });
  await restore.waitFor();
  assert.match(await archived.innerText(), /0 sessions · archived /);
  await browser.shot(page, 'projects-program-archived');
  await restore.click();
  await row(dhtName).waitFor();
  const projects = await program.invoke('list_projects', { includeArchived: false });
  assert.ok(projects.some((p) => p.display_name === dhtName));
});
