// One song is one project whatever path names it, inside the real program.
// The prefix of the Windows-compatibility layer is laid out as the layer
// lays it out: its user's Music folder is a link to the home folder's Music,
// which holds two real project folders. Live plays one of the sets, naming
// it through the prefix (C:\users\ana\Music\…), and saves it; the producer
// connects ~/Music from the suggestion card; Live names the set through the
// root drive (Z:\…) and saves it again. Every screen that lists projects
// lists that song once, and a later save measures the song's folder again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { edit, heartbeat, launch, programSkip as skip, repoRoot, source, startProgram, until } from './harness.mjs';
import { ready, screen, words } from './most_used.mjs';

let program;
let browser;
let page;
let work;
let music;
let dhtSet;

const view = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const rowNames = () => view().locator('.projects-row__name strong').allInnerTexts();
const dhtThrough = (drive) =>
  drive === 'C' ? 'C:\\users\\ana\\Music\\DHT_FREEZE Project\\DHT_FREEZE.als' : `Z:${dhtSet.replaceAll('/', '\\')}`;

before(async () => {
  if (skip) return;
  // Resolved, so the home folder is named as the disk names it whatever the
  // temporary folder's own path holds.
  work = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'tarrow-wine-music-')));
  const home = path.join(work, 'home');
  music = path.join(home, 'Music');
  mkdirSync(music, { recursive: true });
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects'), music, { recursive: true });
  dhtSet = path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als');
  const prefix = path.join(work, 'prefix');
  const user = path.join(prefix, 'drive_c', 'users', 'ana');
  mkdirSync(user, { recursive: true });
  symlinkSync(music, path.join(user, 'Music'));
  mkdirSync(path.join(prefix, 'dosdevices'));
  symlinkSync('../drive_c', path.join(prefix, 'dosdevices', 'c:'));
  symlinkSync('/', path.join(prefix, 'dosdevices', 'z:'));

  program = await startProgram({ env: { WINEPREFIX: prefix, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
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

test('the set Live plays through the prefix and the Music folder connected from the suggestion card are one project', { skip }, async () => {
  const snapshot = (setPath) => ({
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'live_set_snapshot',
    project_path: setPath,
    payload: { tracks: [{ id: 'ptr-bass', name: '1-Bass', has_midi_input: true, devices: [] }] },
  });
  const saved = (setPath) => ({
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'project_saved',
    project_path: setPath,
    payload: { project_path: setPath, file_path: setPath, set_name: 'DHT_FREEZE', save_kind: 'save' },
  });
  // Played first: the song is a project before its folder is connected.
  const viaC = dhtThrough('C');
  await program.telemetry([heartbeat(viaC), snapshot(viaC), edit(viaC), edit(viaC, 0.7), saved(viaC)]).done;
  await until(async () => (await program.invoke('list_projects', { includeArchived: false })).some((p) => p.display_name === 'DHT_FREEZE'), {
    what: 'the project of the set Live played',
  });

  // Connecting ~/Music, offered when the producer asks to connect a folder,
  // brings in only the song not yet known. The page lists the played song
  // first: until then it offers the card unasked, and Connect Folder would
  // open the chooser instead.
  await view().locator('.projects-row', { hasText: 'DHT_FREEZE' }).first().waitFor();
  await view().getByRole('button', { name: 'Connect Folder', exact: true }).click();
  const card = view().locator('.projects-suggestion');
  await card.locator('.projects-suggestion__path', { hasText: music }).waitFor();
  await card.getByRole('button', { name: 'Connect this folder' }).click();
  await view().locator('.projects-status', { hasText: 'Imported 1 project from that folder.' }).waitFor();

  // The same set through the root drive, as another Live window names it.
  const viaZ = dhtThrough('Z');
  await program.telemetry([heartbeat(viaZ), edit(viaZ, 0.8), saved(viaZ)]).done;

  // Both saves stored: everything sent before them is too.
  const { projects, saves } = await until(
    async () => {
      const listed = await program.invoke('list_projects', { includeArchived: false });
      const ids = listed.flatMap((p) => p.captures ?? []).map((c) => c.id);
      const stored = await program.invoke('get_observed_saves', { sessionIds: ids });
      return stored.length >= 2 ? { projects: listed, saves: stored } : null;
    },
    { what: 'the two saves in the library' },
  );
  assert.deepEqual(projects.map((p) => p.display_name).sort(), ['DHT_FREEZE', 'ableton_test_project']);
  const dht = projects.find((p) => p.display_name === 'DHT_FREEZE');
  // Made from the set Live played, named by where the set really lies.
  assert.equal(dht.ableton_path, dhtSet);
  // Scanned and played alike, the set is one path, so one version.
  assert.deepEqual([...new Set(dht.captures.map((c) => c.als_path))], [dhtSet]);
  assert.ok(dht.captures.some((c) => c.take_origin !== 'scanned' && c.creative_event_count > 0));
  assert.deepEqual(saves.map((s) => s.als_path), [dhtSet, dhtSet]);
  assert.ok(saves.every((s) => dht.captures.some((c) => c.id === s.session_id)));
  // Connecting the folder again finds nothing new.
  assert.equal(await program.invoke('connect_project_folder', { path: music }), 0);

  await until(async () => (await rowNames()).length === 2 && (await rowNames()).includes('DHT_FREEZE'), { what: 'the two rows' });
  assert.deepEqual((await rowNames()).sort(), ['DHT_FREEZE', 'ableton_test_project']);
  await browser.shot(page, 'wine-music-link-projects');
});

test('Most Used, Key & BPM and the Changelog switcher each list the song once', { skip, timeout: 300_000 }, async () => {
  await page.locator('.tarrow-sidebar__item--signature').click();
  await ready(page);
  const glance = words(await screen(page).locator('.signature-glance').innerText());
  assert.match(glance, /\/2 projects/);
  assert.doesNotMatch(glance, /\/[3-9] projects/);
  await browser.shot(page, 'wine-music-link-most-used');

  await page.locator('.tarrow-sidebar__item--keybpm').click();
  const picker = page.locator('.keybpm-sets');
  await picker.locator('select').first().waitFor();
  assert.deepEqual((await picker.locator('select').first().locator('option').allInnerTexts()).sort(), ['DHT_FREEZE', 'ableton_test_project']);

  await page.keyboard.press('Alt+2');
  const changelog = page.locator('.tarrow-surface-stage[data-surface="timeline"]');
  await changelog.getByRole('button', { name: 'Switch project' }).click();
  const dialog = page.getByRole('dialog', { name: 'Switch project' });
  await dialog.locator('.changelog-switcher__row').first().waitFor();
  const rows = await dialog.locator('.changelog-switcher__row').allInnerTexts();
  assert.equal(rows.length, 2, rows.join(' | '));
  assert.equal(rows.filter((r) => /DHT_FREEZE/.test(r)).length, 1, rows.join(' | '));
  await browser.shot(page, 'wine-music-link-switcher');
  await page.keyboard.press('Escape');
});

test("a save of the set measures the song's folder again", { skip }, async () => {
  const facts = async () => {
    const listed = await program.invoke('list_projects', { includeArchived: false });
    return listed.find((p) => p.display_name === 'DHT_FREEZE').folder_metadata;
  };
  const before = await facts();
  assert.ok(before, 'the connected folder was measured');
  // A bounce lands in the folder; the set is saved again, in the same take,
  // so no new set path tells the page to look.
  writeFileSync(path.join(path.dirname(dhtSet), 'DHT_FREEZE bounce.wav'), 'RIFF');
  const viaC = dhtThrough('C');
  await program.telemetry([
    heartbeat(viaC),
    { protocol: 'tarrow.protocol.v1', source, event_type: 'project_saved', project_path: viaC, payload: { project_path: viaC, set_name: 'DHT_FREEZE', save_kind: 'save' } },
  ]).done;
  const after = await until(async () => {
    const now = await facts();
    return now && now.file_count > before.file_count ? now : null;
  }, { what: 'the folder measured again after the save' });
  assert.equal(after.audio_file_count, before.audio_file_count + 1);
});
