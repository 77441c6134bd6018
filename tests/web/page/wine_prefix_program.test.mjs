// Live under the Windows-compatibility layer, inside the real program: a
// prefix of the layer's own shape (drive_c, dosdevices/c: and z:) holds a
// folder of two loose sets, and Live reports the one it plays by its drive
// path, C:\users\ana\Music\Beats\Song.als. The program links the saved set's
// ids, previews and exports it, opens it (the opener stand-in records what it
// was handed) and says so plainly when opening fails, and organizes it: the
// sample the other set reaches only through Z:\… is copied, not moved.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';
import { edit, heartbeat, launch, programSkip as skip, source, startProgram, until } from './harness.mjs';

let program;
let browser;
let page;
let work;
let beats;
let songSet;

const songAsLive = 'C:\\users\\ana\\Music\\Beats\\Song.als';
const view = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const row = (name) => view().locator('.projects-row', { has: page.locator('.projects-row__name strong', { hasText: name }) });

function liveSet(paths) {
  const refs = paths
    .map(
      (p) =>
        `<SampleRef><FileRef><RelativePathType Value="0" /><RelativePath Value="" /><Path Value="${p}" /><Type Value="1" /></FileRef></SampleRef>`,
    )
    .join('');
  return gzipSync(
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" MinorVersion="11.0_11300" Creator="Ableton Live 11.3.4"><LiveSet><Tracks><AudioTrack Id="7"><Name><EffectiveName Value="Drums" /></Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id="0">${refs}</AudioClip></Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks></LiveSet></Ableton>\n`,
  );
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-wine-'));
  const prefix = path.join(work, 'prefix');
  beats = path.join(prefix, 'drive_c', 'users', 'ana', 'Music', 'Beats');
  mkdirSync(path.join(beats, 'Samples'), { recursive: true });
  mkdirSync(path.join(prefix, 'dosdevices'));
  symlinkSync('../drive_c', path.join(prefix, 'dosdevices', 'c:'));
  symlinkSync('/', path.join(prefix, 'dosdevices', 'z:'));
  writeFileSync(path.join(beats, 'Samples', 'kick.wav'), 'RIFF kick');
  writeFileSync(path.join(beats, 'Samples', 'snare.wav'), 'RIFF snare');
  songSet = path.join(beats, 'Song.als');
  // As Live 11 writes them there: its own spelling of the folders, forward slashes.
  writeFileSync(songSet, liveSet(['C:/Users/ana/Music/Beats/Samples/kick.wav', 'C:/Users/ana/Music/Beats/Samples/snare.wav']));
  writeFileSync(path.join(beats, 'Other.als'), liveSet([`Z:${path.join(beats, 'Samples', 'snare.wav')}`]));

  program = await startProgram({ env: { WINEPREFIX: prefix } });
  const snapshot = {
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'live_set_snapshot',
    project_path: songAsLive,
    payload: { tracks: [{ id: 'ptr-drums', name: 'Drums', has_midi_input: false, devices: [] }] },
  };
  await program.telemetry([heartbeat(songAsLive), snapshot, edit(songAsLive), edit(songAsLive, 0.7)]).done;
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await view().waitFor();
});

after(async () => {
  await browser?.close();
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the set Live reports by its drive path is filed, and its saved ids are linked, under its path on this machine', { skip }, async () => {
  const take = await until(
    async () => (await program.invoke('list_saved_sessions')).find((s) => s.als_path === songSet && s.creative_event_count > 0),
    { what: 'the take of Song.als' },
  );
  const log = path.join(path.dirname(program.dataDir), 'logs', 'Tarrow.log');
  await until(() => existsSync(log) && readFileSync(log, 'utf8').includes(`ALS-LINK: 1 pointers linked for ${take.id}`), {
    what: 'the saved set linked',
  });
  const projects = await program.invoke('list_projects', { includeArchived: false });
  assert.deepEqual(
    projects.filter((p) => p.display_name === 'Song').map((p) => p.ableton_path),
    [songSet],
  );
});

test('the export previews every sample the set names by drive path and packs them', { skip }, async () => {
  await row('Song').getByRole('button', { name: 'Actions for Song' }).click();
  await page.getByRole('menuitem', { name: 'Export', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Export Song Project' });
  await dialog.getByText('Sets to export').waitFor();
  // Both samples are found where the drive paths lead; none is missing.
  await dialog.getByText('0 from this project, 2 from elsewhere on your drive').waitFor();
  assert.equal(await dialog.getByText(/missing on this computer/).count(), 0);
  await browser.shot(page, 'wine-prefix-export');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });

  // Asked for by the path Live wrote, as a library filled before may hold it.
  const zip = path.join(work, 'Song.zip');
  const result = await program.invoke('export_song', { alsPaths: [songAsLive], outputPath: zip, allowMissing: false });
  assert.equal(result.fileCount, 2);
  const names = execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' }).trim().split('\n');
  assert.ok(names.includes('Song Project/Samples/Imported/kick.wav'), names.join('\n'));
  assert.ok(names.includes('Song Project/Samples/Imported/snare.wav'), names.join('\n'));
});

test('Open in Live hands the set on, and a refused open is shown as a failure', { skip }, async () => {
  // Live has the other set open now, so the set is sent to it.
  await program.telemetry([heartbeat('C:\\users\\ana\\Music\\Beats\\Other.als')]).done;
  const song = row('Song');
  const toggle = song.locator('.projects-row__toggle button');
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  const open = song.getByRole('button', { name: 'Open in Live' }).first();
  await open.click();
  await view().locator('.projects-status', { hasText: /^Sent to Live\./ }).waitFor();
  assert.deepEqual((await program.control({ action: 'state' })).files_opened, [songSet]);

  await program.control({ action: 'opener-fail', text: `xdg-open: no method available for opening '${songSet}'` });
  await open.click();
  const notice = view().locator('.ui-error-notice');
  await notice.waitFor();
  const said = await notice.innerText();
  assert.match(said, /Couldn't open “Song\.als”\. Check that Ableton Live is installed and opens \.als files\./);
  assert.doesNotMatch(said, /Live can take a moment to start|Sent to Live/);
  // What the helper said is in the details.
  assert.match(await notice.locator('.ui-error-notice__details').textContent(), /OPEN_IN_LIVE_LAUNCH.*xdg-open: no method available/);
  await browser.shot(page, 'wine-prefix-open-refused');
  await program.control({ action: 'opener-fail', text: '' });
});

test('organizing copies the sample the other set reaches through Z: and moves the one only this song plays', { skip }, async () => {
  const candidates = await program.invoke('list_organize_candidates', { path: beats });
  const songChoice = candidates.find((c) => c.name === 'Song');
  assert.ok(songChoice, JSON.stringify(candidates));
  const { planId, plan } = await program.invoke('plan_organize_projects', {
    path: beats,
    songs: [{ name: songChoice.name, sets: songChoice.sets.map((s) => s.main) }],
    destination: null,
  });
  const actions = Object.fromEntries(plan.projects[0].files.map((f) => [path.basename(f.from), f.action]));
  assert.deepEqual(actions, { 'kick.wav': 'move', 'snare.wav': 'copy' });

  const result = await program.invoke('run_organize', { planId, keepCopy: false });
  assert.deepEqual(result.failed, []);
  assert.equal(readFileSync(path.join(beats, 'Samples', 'snare.wav'), 'utf8'), 'RIFF snare', 'the other set still plays its sample');
  assert.equal(existsSync(path.join(beats, 'Samples', 'kick.wav')), false);
  // The organized set names its samples as Live there will look for them.
  const moved = plan.projects[0].sets[0].to;
  const text = gunzipSync(readFileSync(moved)).toString('utf8');
  const written = [...text.matchAll(/<Path Value="([^"]*)"/g)].map((m) => m[1]);
  assert.equal(written.length, 2);
  for (const p of written) assert.match(p, /^C:\/users\/ana\/Music\/Beats\/Song Project\//);
});
