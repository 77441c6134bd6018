// The Changelog inside the test shell: a project saved as a second version
// while Tarrow watched, its record read by track, in order and by type, the
// search and the keyboard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, hour, launch, minute, settingsCommands, startShellServer } from './harness.mjs';
import { bundledCapture } from './bundleForm.mjs';

const now = clock.now();
const songPath = '/music/Song Project/Song.als';
const v2Path = '/music/Song Project/Song v2.als';

const session = (id, projectId, path, start, end, events) => ({
  id,
  project_id: projectId,
  als_path: path,
  take_origin: 'recorded',
  capture_status: 'complete',
  display_name: path.split('/').pop().replace('.als', ''),
  started_at_ms: start,
  ended_at_ms: end,
  last_updated_at_ms: end,
  event_count: events,
  creative_event_count: events,
  heartbeat_count: 0,
});

let nextId = 1;
const move = (at, track, trackId, device, param, before, after) => {
  const id = nextId++;
  return {
    event: { id: String(id), type: 'parameter_changed', timestamp_ms: at, track, payload: '{}' },
    change: {
      id: `pc::${id}`,
      parameter_id: `${trackId}:${device}:${param}`,
      track_id: trackId,
      track_name: track,
      device_name: device,
      parameter_name: param,
      before_value_percent: before,
      after_value_percent: after,
      changed_at_ms: at,
    },
  };
};
const memory = (type, at, track, payload) => ({ id: String(nextId++), type, timestamp_ms: at, track, payload: JSON.stringify(payload) });
const noteEdit = (at, track, trackId, over) => {
  const id = nextId++;
  return {
    event: { id: String(id), type: 'clip_notes_changed', timestamp_ms: at, track, payload: '{}' },
    edit: { id: `note-edit-${id}`, track_name: track, track_id: trackId, clip_name: 'Hook', clip_id: 'clip-1', changed_at_ms: at, ...over },
  };
};

// Song.als: the filter opened in one sweep, a part written, saved; then Song v2.als.
const songStart = now - 30 * hour;
const sweep = Array.from({ length: 10 }, (_, i) => move(songStart + minute + i * 5_000, '1-Bass', 't1', 'Operator', 'Filter Freq', 40 + i * 3, 43 + i * 3));
const part = noteEdit(songStart + 5 * minute, '2-Keys', 't2', { note_count: 8, previous_note_count: 0, pitch_range: 'C3-G3' });
const saved = memory('project_saved', songStart + 8 * minute, null, { set_name: 'Song' });
const songCapture = {
  session: { ...session('song-1', 'p-song', songPath, songStart, songStart + 20 * minute, 12), events: [...sweep.map((m) => m.event), part.event, saved] },
  schema: { tracks: [{ id: 't1', name: '1-Bass', number: 1 }, { id: 't2', name: '2-Keys', number: 2 }], signature_numerator: 4, signature_denominator: 4, meter_changed: false },
  changes: sweep.map((m) => m.change),
  note_edits: [part.edit],
  clip_events: [],
  moments: [],
};
const v2Start = now - 6 * hour;
const mute = move(v2Start + 2 * minute, '1-Bass', 't1', 'Mixer', 'Track Volume', 50, 30);
const renamed = memory('track_name_changed', v2Start + 3 * minute, '2-Lead', { previous_track_name: '2-Keys', track_id: 't2' });
const v2Capture = {
  session: { ...session('song-2', 'p-song', v2Path, v2Start, v2Start + 30 * minute, 2), events: [mute.event, renamed] },
  schema: songCapture.schema,
  changes: [mute.change],
  note_edits: [],
  clip_events: [],
  moments: [],
};

// Demo: one version worked in, a newer one only found on disk.
const demoCapture = {
  session: { ...session('demo-1', 'p-demo', '/music/Demo/Demo.als', now - 50 * hour, now - 49 * hour, 1), events: [] },
  schema: null,
  changes: [],
  note_edits: [],
  clip_events: [],
  moments: [],
};
const demoScanned = { ...session('demo-2', 'p-demo', '/music/Demo/Demo v2.als', now - 2 * hour, now - 2 * hour, 0), take_origin: 'scanned', events: [] };

const captures = [songCapture, v2Capture];
const project = (id, name, sessions) => ({ id, display_name: name, ableton_path: null, archived_at_ms: null, last_updated_at_ms: Math.max(...sessions.map((s) => s.last_updated_at_ms)), captures: sessions });
const projects = () =>
  [{ ...project('p-song', 'Song', captures.map((c) => c.session)), ableton_path: '/music/Song Project' }, project('p-demo', 'Demo', [demoCapture.session, demoScanned])].map((p) => ({ ...p, captures: p.captures.map(({ events, ...s }) => s) }));
const saves = [
  { id: '1', session_id: 'song-1', als_path: songPath, saved_at_ms: songStart + 8 * minute },
  { id: '2', session_id: 'song-1', als_path: v2Path, saved_at_ms: songStart + 15 * minute },
];
const stored = [];
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: projects().flatMap((p) => p.captures) }),
  list_projects: () => ({ ok: projects() }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: ({ sessionIds }) => ({ ok: saves.filter((s) => sessionIds.includes(s.session_id)) }),
  get_capture_script_versions: ({ sessionIds }) => ({ ok: sessionIds.map((id) => ({ session_id: id, script_version: '1.5.0' })) }),
  get_als_file_times: () => ({ ok: [] }),
  get_session_change_counts: () => ({ ok: [] }),
  save_session_change_counts: ({ counts }) => {
    stored.push(...counts);
    return { ok: null };
  },
  load_version_bundle: ({ sessionIds }) => {
    return { ok: { captures: captures.filter((c) => sessionIds.includes(c.session.id)).map(bundledCapture), saves: saves.filter((s) => sessionIds.includes(s.session_id)) } };
  },
  open_set_in_live: ({ alsPath }) => {
    opened.push(alsPath);
    return { ok: { outcome: 'opened', live_running: true, replaces_open_set: false } };
  },
  rescan_project_folder: ({ projectId }) => {
    library.push(['rescan', projectId]);
    return { ok: '2' };
  },
  list_project_als_files: () => ({ ok: [{ path: songPath, name: 'Song.als' }, { path: v2Path, name: 'Song v2.als' }] }),
  relink_take: ({ sessionId, alsPath }) => {
    library.push(['relink', sessionId, alsPath]);
    return { ok: null };
  },
  delete_saved_session: ({ sessionId }) => {
    library.push(['delete', sessionId]);
    return { error: 'The library is busy' };
  },
  'plugin:opener|reveal_item_in_dir': ({ paths }) => (paths[0].includes('Demo.als') ? { ok: null } : { error: 'not found' }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};
const opened = [];
const library = [];

let server;
let browser;
let page;
const view = () => page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');
const rows = () => view().locator('.changelog-row__line');

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+2');
  await view().waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const chooseProject = async (name) => {
  await page.keyboard.press('Alt+1');
  await page.locator('.projects-row__name strong', { hasText: name }).first().waitFor();
  await page.getByRole('button', { name: `Actions for ${name}`, exact: true }).click();
  await page.getByRole('menuitem', { name: 'Changelog', exact: true }).click();
};

test('the versions show how Tarrow knows each one, and the latest is chosen', async () => {
  await chooseProject('Song');
  await view().locator('.changelog-version').nth(1).waitFor();
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Song.als', 'Song v2.als']);
  assert.match(await view().locator('.surface-header__context').innerText(), /2 versions · 1 linked/);
  const inspector = view().locator('.changelog-inspector');
  assert.match(await inspector.innerText(), /Song v2\.als/);
  assert.match(await inspector.innerText(), /Tarrow saw this save/);
  assert.match(await inspector.innerText(), /Saved from Song while Tarrow was capturing\./);
  await browser.shot(page, 'changelog-versions');
  // the graph moves by keyboard
  await view().locator('.changelog-version__main').nth(1).focus();
  await page.keyboard.press('ArrowUp');
  await inspector.getByText('First known version').waitFor();
  assert.match(await inspector.innerText(), /The first version Tarrow knows about\./);
});

test('the record of a version groups the sweep into one edit and reads each as a log line', async () => {
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  await rows().first().waitFor();
  const lines = await rows().allInnerTexts();
  const flat = lines.map((l) => l.replace(/\s+/g, ' ').trim());
  assert.ok(flat.some((l) => /Turned Operator Filter Freq 40% → 70% ×10/.test(l)), flat.join('\n'));
  assert.ok(flat.some((l) => /Wrote a new part/.test(l)), flat.join('\n'));
  assert.ok(flat.some((l) => /Saved as Song/.test(l)), flat.join('\n'));
  assert.match(await view().locator('.changelog-sitting').first().innerText(), /3 edits/);
  // by track, the tracks head their lines
  assert.deepEqual((await view().locator('.changelog-group strong').allInnerTexts()).sort(), ['1-Bass', '2-Keys', 'Set']);
  await browser.shot(page, 'changelog-record-by-track');
  // the counts read here are stored for the start screen and the Projects view
  assert.deepEqual(stored.filter((c) => c.session_id === 'song-1').map((c) => [c.stamp, c.change_count]), [['r1:song-1:12', 3]]);
});

test('in order and by type read the same edits, with the save between the work', async () => {
  await view().getByLabel('How to read the record').selectOption('time');
  await view().locator('.changelog-marker', { hasText: 'Saved' }).first().waitFor();
  await view().getByLabel('How to read the record').selectOption('type');
  assert.deepEqual((await view().locator('.changelog-group strong').allInnerTexts()).sort(), ['Notes', 'Saved', 'Turned']);
  await view().getByLabel('How to read the record').selectOption('track');
});

test('the keyboard walks the rows and opens a card, and Ctrl+F searches', async () => {
  await rows().first().focus();
  const first = await rows().first().getAttribute('id');
  await page.keyboard.press('ArrowDown');
  const second = await page.evaluate(() => document.activeElement?.id);
  assert.notEqual(second, first);
  assert.match(second, /^vt-log-song-1--/);
  await page.keyboard.press('Enter');
  const card = view().locator('.changelog-card');
  await card.waitFor();
  assert.match(await card.getAttribute('aria-label'), /: /);
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => document.activeElement?.id), first);
  await page.keyboard.press('Control+f');
  const field = view().getByLabel('Search captured edits', { exact: true });
  await field.waitFor();
  await field.fill('filter');
  await view().locator('.changelog-search-status').filter({ hasText: '3 of 3 edits shown · 1 match' }).waitFor();
  await page.keyboard.press('Enter');
  await view().locator('.changelog-search-status').filter({ hasText: 'Match 1 of 1' }).waitFor();
  await browser.shot(page, 'changelog-search');
  await page.keyboard.press('Escape');
  await view().locator('.changelog-search-status').waitFor({ state: 'detached' });
  // Ctrl+F while another field has the focus leaves it alone
  await view().getByLabel('How to read the record').focus();
  await view().getByRole('button', { name: 'Back to version history' }).click();
  await view().getByRole('combobox', { name: 'Selected version' }).focus();
  await page.keyboard.press('Control+f');
  assert.equal(await view().getByLabel('Search captured edits', { exact: true }).count(), 0);
});

test('Final reads where each track ended up, and a line opens its movement by track', async () => {
  await view().getByRole('combobox', { name: 'Selected version' }).selectOption({ label: 'Song v2.als' });
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  // its only session was never saved, so it starts closed
  await view().locator('.changelog-sitting', { hasText: 'Work not saved' }).waitFor();
  await view().getByLabel('How to read the record').selectOption('final');
  const bar = view().locator('.changelog-final-bar');
  await bar.waitFor();
  assert.match(await bar.innerText(), /2 tracks changed/);
  const tracks = await view().locator('.changelog-final-track').allInnerTexts();
  assert.deepEqual(tracks.map((t) => t.replace(/\s+/g, ' ').trim()), ['1-Bass 1 change', '2-Lead was Keys 1 change']);
  const lines = (await view().locator('.changelog-final-line').allInnerTexts()).map((l) => l.replace(/\s+/g, ' ').trim());
  assert.deepEqual(lines, ['Turned Track Volume 50% → 30%', 'Renamed Keys → Lead']);
  assert.match(await view().locator('.changelog-final-line').first().getAttribute('title'), / · open in By track$/);
  await view().locator('.changelog-sitting').waitFor({ state: 'detached' });
  await browser.shot(page, 'changelog-final');
  await view().getByRole('button', { name: 'Show full set' }).click();
  await view().getByRole('button', { name: 'Show changes only' }).waitFor();
  await view().getByRole('button', { name: 'Show changes only' }).click();
  // the line opens its movement in By track, card open
  await view().locator('.changelog-final-line').first().click();
  await view().locator('.changelog-card').waitFor();
  assert.equal(await view().getByLabel('How to read the record').inputValue(), 'track');
  assert.match(await view().locator('.changelog-card').innerText(), /Track Volume/);
});

test('Which versions hides the versions only found on disk and moves the selection to a captured one', async () => {
  await chooseProject('Demo');
  await view().locator('.changelog-version').nth(1).waitFor();
  const which = view().getByLabel('Which versions');
  assert.deepEqual(await which.locator('option').allInnerTexts(), ['All versions', 'Captured by Tarrow · 1']);
  assert.match(await view().locator('.changelog-inspector').innerText(), /Demo v2\.als/);
  await which.selectOption('captured');
  await view().locator('.changelog-version').nth(1).waitFor({ state: 'detached' });
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Demo.als']);
  assert.match(await view().locator('.changelog-inspector').innerText(), /Demo\.als/);
  // an older version opens in Live with a word that it is not the latest, and shows in its folder
  const inspector = view().locator('.changelog-inspector');
  await inspector.getByRole('button', { name: 'Open in Live' }).click();
  await inspector.getByRole('status').filter({ hasText: 'Opening in Live. Live can take a moment to start. This is an older version; saving in Live writes over it.' }).waitFor();
  assert.deepEqual(opened, ['/music/Demo/Demo.als']);
  await inspector.getByRole('button', { name: 'Show in folder' }).click();
  await inspector.getByRole('status').filter({ hasText: 'Opened the folder.' }).waitFor();
  await browser.shot(page, 'changelog-captured-only');
  await which.selectOption('all');
  await view().locator('.changelog-version').nth(1).waitFor();
});

test('the project switcher opens another project, and a version lists its captures to relink or delete', async () => {
  await view().getByRole('button', { name: 'Switch project' }).click();
  const dialog = page.getByRole('dialog', { name: 'Switch project' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Choose a project to open its changelog\./);
  const names = () => dialog.locator('.changelog-switcher__row strong').allInnerTexts();
  assert.deepEqual(await names(), ['Demo', 'Song']);
  assert.match(await dialog.locator('.changelog-switcher__row').first().innerText(), /1 session · Updated .*\nCurrent/);
  await browser.shot(page, 'changelog-switcher');
  await dialog.getByLabel('Search projects').fill('zz');
  await dialog.getByText('No projects match “zz”.').waitFor();
  await dialog.getByLabel('Search projects').fill('SON');
  await dialog.locator('.changelog-switcher__row').nth(1).waitFor({ state: 'detached' });
  assert.deepEqual(await names(), ['Song']);
  await dialog.locator('.changelog-switcher__row').click();
  await dialog.waitFor({ state: 'detached' });
  await view().locator('.surface-header__title').filter({ hasText: /^Song$/ }).waitFor();

  // the project folder is checked for versions Tarrow has not seen
  const check = view().getByRole('button', { name: 'Check for new versions' });
  assert.equal(await check.getAttribute('title'), "Look in /music/Song Project for versions Tarrow hasn't seen");
  await check.click();
  await view().getByRole('status').filter({ hasText: 'Found 2 new versions in the project folder.' }).waitFor();
  assert.equal(await view().getByRole('button', { name: 'Open live session' }).count(), 0);

  // Song v2's one capture: relinked to Song.als, then a delete that fails
  const inspector = view().locator('.changelog-inspector');
  await view().getByRole('combobox', { name: 'Selected version' }).selectOption({ label: 'Song v2.als' });
  const list = inspector.locator('.changelog-captures');
  assert.match(await list.innerText(), /Captures in this version\s*1/);
  assert.match(await list.innerText(), /One row per capture Tarrow filed against Song v2\.als\./);
  const row = list.locator('.changelog-captures__row');
  assert.match(await row.innerText(), /^\w{3} \d+, \d{4} · \d+:\d\d [AP]M · (2 edits|counting edits)/);
  await browser.shot(page, 'changelog-captures');
  await row.getByRole('button', { name: /^Relink the capture from / }).click();
  const relink = page.getByRole('dialog', { name: 'Relink this session to a version file' });
  await relink.getByRole('button', { name: 'Song.als', exact: true }).click();
  await relink.waitFor({ state: 'detached' });
  await row.getByRole('button', { name: /^Delete the capture from / }).click();
  const confirm = page.getByRole('dialog', { name: /^Delete the capture from .*\?$/ });
  assert.match(await confirm.innerText(), /The file Song v2\.als on disk, and every other capture/);
  await confirm.getByRole('button', { name: 'Delete capture' }).click();
  await confirm.getByText('Deleting capture failed').waitFor();
  await browser.shot(page, 'changelog-capture-delete-failed');
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await confirm.waitFor({ state: 'detached' });
  assert.deepEqual(library, [['rescan', 'p-song'], ['relink', 'song-2', songPath], ['delete', 'song-2']]);
});
