// The Changelog inside the test shell: a project saved as a second version
// while Tarrow watched, its record read by track, in order and by type, the
// search and the keyboard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, hour, launch, minute, settingsCommands, startShellServer } from './harness.mjs';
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
// the same pull of the fader made twice more a few minutes later
const pulls = [6, 9].map((m) => move(v2Start + m * minute, '1-Bass', 't1', 'Mixer', 'Track Volume', 50, 30));
const renamed = memory('track_name_changed', v2Start + 3 * minute, '2-Lead', { previous_track_name: '2-Keys', track_id: 't2' });
// a hook rewritten with its notes captured, drawn as a piano roll
const hookNote = (pitch, start, duration) => ({ pitch, start_time: start, duration, velocity: 100 });
const hook = noteEdit(v2Start + 4 * minute, '2-Lead', 't2', {
  change_kind: 'notes_edited',
  note_snapshot_version: 1,
  previous_note_count: 2,
  note_count: 3,
  length_beats: 4,
  previous_midi_notes: [hookNote(60, 0, 1), hookNote(64, 1, 1)],
  midi_notes: [hookNote(60, 0, 1), hookNote(64, 1, 1), hookNote(67, 2, 2)],
});
const v2Capture = {
  session: { ...session('song-2', 'p-song', v2Path, v2Start, v2Start + 30 * minute, 5), events: [mute.event, renamed, hook.event, ...pulls.map((m) => m.event)] },
  schema: songCapture.schema,
  changes: [mute.change, ...pulls.map((m) => m.change)],
  note_edits: [hook.edit],
  clip_events: [],
  moments: [],
};

// Demo: one version worked in, a newer one only found on disk. Its record
// holds a track whose name is too long for a heading, two vocal tracks only
// their numbers tell apart, a pad deleted after its edit, and a drum group.
const demoStart = now - 50 * hour;
const crush = move(demoStart + 10 * minute, '3-Drum Bus Parallel Crush Into Tape Saturation', 't3', 'Saturator', 'Drive', 10, 40);
const vox = [move(demoStart + 12 * minute, '6-Vox', 't6', 'EQ Eight', 'Gain', 50, 60), move(demoStart + 14 * minute, '7-Vox', 't7', 'EQ Eight', 'Gain', 50, 40)];
const pad = move(demoStart + 16 * minute, '5-Pad', 't5', 'Reverb', 'Decay', 20, 60);
const padGone = memory('track_deleted', demoStart + 18 * minute, '5-Pad', { track_id: 't5' });
const drums = move(demoStart + 20 * minute, '4-Drums', 't4', 'Glue Compressor', 'Threshold', 70, 50);
const demoMoves = [crush, ...vox, pad, drums];
const demoCapture = {
  session: { ...session('demo-1', 'p-demo', '/music/Demo/Demo.als', demoStart, demoStart + hour, 6), events: [...demoMoves.map((m) => m.event), padGone] },
  schema: {
    tracks: [
      { id: 't3', name: '3-Drum Bus Parallel Crush Into Tape Saturation', number: 3 },
      { id: 't4', name: '4-Drums', number: 4, type: 'group' },
      { id: 't6', name: '6-Vox', number: 6 },
      { id: 't7', name: '7-Vox', number: 7 },
    ],
  },
  changes: demoMoves.map((m) => m.change),
  note_edits: [],
  clip_events: [],
  moments: [],
};
const demoScanned = { ...session('demo-2', 'p-demo', '/music/Demo/Demo v2.als', now - 2 * hour, now - 2 * hour, 0), take_origin: 'scanned', events: [] };

const captures = [songCapture, v2Capture];
const project = (id, name, sessions) => ({ id, display_name: name, ableton_path: null, archived_at_ms: null, last_updated_at_ms: Math.max(...sessions.map((s) => s.last_updated_at_ms)), captures: sessions });
// While set, a capture still filing into Song although Live has another set open.
let strayCapture = null;
const projects = () =>
  [{ ...project('p-song', 'Song', [...captures.map((c) => c.session), ...(strayCapture ? [strayCapture] : [])]), ableton_path: '/music/Song Project' }, project('p-demo', 'Demo', [demoCapture.session, demoScanned])].map((p) => ({ ...p, captures: p.captures.map(({ events, ...s }) => s) }));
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
  get_observed_saves: async ({ sessionIds }) => {
    if (demoSaves && sessionIds.includes('demo-1')) await demoSaves;
    if (savesFail) return { error: 'database is locked' };
    return { ok: saves.filter((s) => sessionIds.includes(s.session_id)) };
  },
  get_capture_script_versions: ({ sessionIds }) => ({ ok: sessionIds.map((id) => ({ session_id: id, script_version: '1.5.0' })) }),
  get_als_file_times: () => ({ ok: [] }),
  // Song v2.als kept the bass patch, tweaked the lead's and brought a pad; Song.als had the lead under another name.
  get_als_presets: ({ paths }) => ({ ok: paths.map((path) => ({ path, readable: true, presets: presetsIn[path] ?? [] })) }),
  get_session_change_counts: () => ({ ok: [] }),
  save_session_change_counts: ({ counts }) => {
    stored.push(...counts);
    return { ok: null };
  },
  load_version_bundle: ({ sessionIds }) => {
    return { ok: { captures: [...captures, demoCapture].filter((c) => sessionIds.includes(c.session.id)).map(bundledCapture), saves: saves.filter((s) => sessionIds.includes(s.session_id)) } };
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
  start_new_session: () => {
    library.push(['start']);
    if (library.filter(([what]) => what === 'start').length === 1) return { error: 'Live did not answer' };
    strayCapture = null;
    return { ok: { session_id: 'song-3' } };
  },
  delete_saved_session: ({ sessionId }) => {
    library.push(['delete', sessionId]);
    return { error: 'The library is busy' };
  },
  'plugin:opener|reveal_item_in_dir': ({ paths }) => (paths[0].includes('Demo.als') ? { ok: null } : { error: 'not found' }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
  // The Organizer's releases: one wears Song's cover; Demo's name is on two covers, so neither is Demo's.
  list_organizer_projects: () => ({
    ok: [
      { id: 'r1', name: 'SONG!', coverImageDataUrl: cover('#ff5f6d', '#3a7bd5'), tracks: [] },
      { id: 'r2', name: 'Demo', coverImageDataUrl: cover('#11998e', '#38ef7d'), tracks: [] },
      { id: 'r3', name: 'démo', coverImageDataUrl: cover('#fc4a1a', '#f7b733'), tracks: [] },
    ],
  }),
};
const cover = (from, to) =>
  `data:image/svg+xml;base64,${Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs><rect width="64" height="64" fill="url(#g)"/><circle cx="40" cy="24" r="14" fill="#fff" opacity=".5"/></svg>`,
  ).toString('base64')}`;
const preset = (track, plugin, name, hash = null, over = {}) => ({ track_name: track, plugin_name: plugin, preset_name: name, preset_author: null, preset_bank: null, state_hash: hash, plugin_version: null, ...over });
const presetsIn = {
  [songPath]: [preset('1-Bass', 'Serum 2', 'Deep Sub', 'h1'), preset('2-Keys', 'Serum 2', 'Glass Keys', 'h2')],
  [v2Path]: [
    preset('1-Bass', 'Serum 2', 'Deep Sub', 'h1', { preset_author: 'Xfer', preset_bank: 'Factory' }),
    preset('2-Lead', 'Serum 2', 'Glass Lead', 'h3'),
    preset(null, 'Vital', 'Night Pad'),
  ],
};
const opened = [];
const library = [];
// While set, the observed saves cannot be read.
let savesFail = false;
// While a test holds them, the Demo project's observed saves arrive only
// when it lets them.
let demoSaves = null;
let releaseDemoSaves = () => {};
const holdDemoSaves = () => {
  demoSaves = new Promise((resolve) => {
    releaseDemoSaves = () => {
      demoSaves = null;
      resolve();
    };
  });
};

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
  await view().locator('.changelog-version__name', { hasText: 'Song v2.als' }).waitFor();
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Song.als', 'Song v2.als']);
  assert.match(await view().locator('.surface-header__context').innerText(), /2 versions · 1 linked/);
  const inspector = view().locator('.changelog-inspector');
  assert.match(await inspector.innerText(), /Song v2\.als/);
  assert.match(await inspector.innerText(), /Tarrow saw this save/);
  assert.match(await inspector.innerText(), /Saved from Song while Tarrow was capturing\./);
  // Song v2's only session saw no save: its row says so, Song's does not
  const unsaved = view().locator('.changelog-version', { hasText: 'Song v2.als' }).locator('.changelog-badge', { hasText: 'not saved' });
  await unsaved.waitFor();
  assert.equal(await unsaved.getAttribute('title'), "Tarrow saw no save after the last session's work. It is not in the file.");
  assert.equal(await view().locator('.changelog-version').nth(0).locator('.changelog-badge', { hasText: 'not saved' }).count(), 0);
  assert.match(await view().locator('.changelog-version__main').nth(1).getAttribute('aria-label'), /\. Last session's work not saved\./);
  const legend = view().getByRole('group', { name: 'What the marks mean' });
  assert.deepEqual(await legend.locator('.changelog-legend__entry').allInnerTexts(), [
    'Solid: Tarrow watched this',
    'Dashed: connection not confirmed',
    'Branch: a direction taken off the main line',
    'Bracket: the latest version',
  ]);
  // each row's ticks: its sittings' starts and the saves of its file, in time order
  const ticks = await view()
    .locator('.changelog-graph__drawing .changelog-graph__node')
    .evaluateAll((nodes) => nodes.map((g) => [...g.querySelectorAll('[data-tick]')].map((t) => t.dataset.tick)));
  assert.deepEqual(ticks, [['sitting', 'save'], ['save', 'sitting']]);
  await browser.shot(page, 'changelog-versions');
  // the graph moves by keyboard
  await view().locator('.changelog-version__main').nth(1).focus();
  await page.keyboard.press('ArrowUp');
  await inspector.getByText('First known version').waitFor();
  assert.match(await inspector.innerText(), /The first version Tarrow knows about\./);
  // the history folds away, leaving the chosen version to explore
  await view().locator('.changelog-history__summary').click();
  const closed = view().locator('.changelog-history__closed');
  await closed.waitFor();
  assert.match(await closed.innerText(), /Song\.als/);
  assert.equal(await closed.getByRole('button', { name: 'Explore changelog' }).count(), 1);
  assert.equal(await view().locator('.changelog-history__toggle').innerText(), 'Show history');
  await browser.shot(page, 'changelog-history-hidden');
  await view().locator('.changelog-history__summary').click();
  await closed.waitFor({ state: 'detached' });
  assert.equal(await view().locator('.changelog-history__toggle').innerText(), 'Hide history');
});

test('saves that could not be read mark no version as not saved', async () => {
  const notSaved = () => view().locator('.changelog-badge', { hasText: 'not saved' });
  const openSong = async () => {
    await chooseProject('Demo');
    await view().locator('.changelog-version__name', { hasText: 'Demo.als' }).waitFor();
    await chooseProject('Song');
    await view().locator('.changelog-version__name', { hasText: 'Song v2.als' }).waitFor();
  };
  savesFail = true;
  await openSong();
  // the links are still drawn, from the work in each file, but nothing is said about saving
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Song.als', 'Song v2.als']);
  assert.equal(await view().locator('.changelog-graph').getAttribute('aria-busy'), 'false');
  assert.equal(await notSaved().count(), 0);
  for (const label of await view().locator('.changelog-version__main').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))))
    assert.doesNotMatch(label, /not saved/);
  await browser.shot(page, 'changelog-saves-unknown');
  // read again, the saves mark Song v2 once more
  savesFail = false;
  await openSong();
  await notSaved().first().waitFor();
  assert.equal(await notSaved().count(), 1);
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
  assert.deepEqual((await view().locator('.changelog-group strong').allInnerTexts()).sort(), ['Bass', 'Keys', 'Set']);
  await browser.shot(page, 'changelog-record-by-track');
  // the sweep's card turns a knob and lists its ten records
  const sweepRow = rows().filter({ hasText: 'Filter Freq' });
  await sweepRow.click();
  const card = view().locator('.changelog-card');
  await card.getByRole('img', { name: 'Turned from 40% to 70%' }).waitFor();
  await card.getByText('All 10 captured records').click();
  await card.locator('.changelog-records li').nth(9).waitFor();
  assert.match(await card.locator('.changelog-records li').first().innerText(), /^\d+:\d\d:\d\d [AP]M 40% → 43%$/);
  await browser.shot(page, 'changelog-card-knob');
  await sweepRow.click();
  await card.waitFor({ state: 'detached' });
  // the counts read here are stored for the start screen and the Projects view
  await eventually(() => assert.deepEqual(stored.filter((c) => c.session_id === 'song-1').map((c) => [c.stamp, c.change_count]), [['r1:song-1:12', 3]]));
});

test('in order and by type read the same edits, with the save between the work', async () => {
  await view().getByLabel('How to read the record').selectOption('time');
  await view().locator('.changelog-marker', { hasText: 'Saved' }).first().waitFor();
  // newest first: the capture's end heads the line and its start closes it
  const markers = (await view().locator('.changelog-marker').allInnerTexts()).map((m) => m.replace(/\s+/g, ' ').trim());
  assert.match(markers[0], /^\d+:\d\d [AP]M Capture ended$/);
  assert.match(markers[markers.length - 1], /^\d+:\d\d [AP]M Capture started$/);
  await browser.shot(page, 'changelog-record-in-order');
  await view().getByLabel('How to read the record').selectOption('type');
  await eventually(async () => assert.deepEqual((await view().locator('.changelog-group strong').allInnerTexts()).sort(), ['Notes', 'Saved', 'Turned']));
  // each type heads its lines with its mark
  assert.deepEqual(await view().locator('.changelog-group .changelog-row__icon').evaluateAll((els) => els.map((el) => el.className).sort()), [
    'changelog-row__icon is-notes',
    'changelog-row__icon is-saved',
    'changelog-row__icon is-turned',
  ]);
  await view().getByLabel('How to read the record').selectOption('track');
});

test('the keyboard walks the rows and opens a card, and Ctrl+F searches', async () => {
  await rows().first().focus();
  const first = await rows().first().getAttribute('id');
  await page.keyboard.press('ArrowDown');
  await eventually(async () => {
    const id = await page.evaluate(() => document.activeElement?.id);
    assert.notEqual(id, first);
    assert.match(id, /^vt-log-song-1--/);
  });
  await page.keyboard.press('Enter');
  const card = view().locator('.changelog-card');
  await card.waitFor();
  assert.match(await card.getAttribute('aria-label'), /: /);
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), first));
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
  // the focus returns to the version's row
  await page.waitForFunction(() => document.activeElement?.classList.contains('changelog-version__main') && document.activeElement.getAttribute('aria-current') === 'true');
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
  assert.deepEqual(tracks.map((t) => t.replace(/\s+/g, ' ').trim()), ['Bass 1 change', 'Lead was Keys 1 change']);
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
  // a mixer level is drawn as two meters
  const card = view().locator('.changelog-card');
  await card.getByRole('img', { name: 'Before level 50%; 0 at the top and negative infinity at the bottom' }).waitFor();
  await card.getByRole('img', { name: 'After level 30%; 0 at the top and negative infinity at the bottom' }).waitFor();
  await browser.shot(page, 'changelog-card-level');
});

test('a note edit with its notes opens into a piano roll of before and after', async () => {
  await view().locator('[id^="vt-log-song-2--decision%3Amidi%3A"]').click();
  const roll = view().locator('.changelog-card .changelog-roll');
  await roll.waitFor();
  assert.equal(await roll.getAttribute('aria-label'), 'Exact captured MIDI pattern');
  assert.deepEqual((await roll.locator('.changelog-roll__label').allInnerTexts()).map((t) => t.trim()), ['Before · 2 notes', 'After · 3 notes']);
  assert.match(await roll.innerText(), /C3 · E3 · G3/);
  assert.match(await roll.innerText(), /Clip start · 1 bar shown/);
  // The key and beat labels read at the page's small text size, not shrunk
  // with the drawing.
  const labelSizes = await roll.locator('svg .changelog-level__scale').evaluateAll((texts) =>
    texts.filter((t) => t.textContent.trim() !== '').map((t) => t.getBoundingClientRect().height),
  );
  assert.ok(labelSizes.length > 0);
  assert.ok(Math.min(...labelSizes) >= 11, `label heights ${labelSizes.join(', ')}`);
  const facts = await view().locator('.changelog-card__facts').first().innerText();
  assert.match(facts, /Edit\s+Rewritten notes/);
  // the track as its heading names it, without Live's number
  assert.match(facts, /^Track\s+Lead\s/);
  assert.match(facts, /Notes\s+2 → 3 notes/);
  await browser.shot(page, 'changelog-card-piano-roll');
  await roll.getByText('Show all captured notes · 2 before · 3 after').click();
  await roll.getByText('After: G3 · 1.3 · 1/2 note · Velocity 100').waitFor();
});

test('a move repeated on one track reads as one row that opens into its rows', async () => {
  const fold = view().locator('.changelog-row.is-fold .changelog-row__line');
  await fold.waitFor();
  assert.match((await fold.innerText()).replace(/\s+/g, ' '), /Turned Track Volume 50% → 30% ×3$/);
  assert.equal(await fold.getAttribute('title'), 'Turned Track Volume 50% → 30% · 3 edits');
  assert.equal(await fold.getAttribute('aria-expanded'), 'false');
  await fold.focus();
  await page.keyboard.press('Enter');
  const inside = view().locator('.changelog-row.is-in-fold');
  await inside.nth(2).waitFor();
  assert.equal(await inside.count(), 3);
  // newest first: the fold reads at its latest pull, so the first row under it repeats that time faintly
  assert.equal(await view().locator('.changelog-row.is-in-fold .changelog-row__time.is-repeat').count(), 1);
  // the open piano roll, its list of notes open too, sits whole below its row and above the next one
  const fit = () =>
    view().locator('.changelog-card').evaluate((card) => {
      const slot = card.closest('.changelog-list__slot').getBoundingClientRect();
      const box = card.getBoundingClientRect();
      return { scrolled: card.scrollTop, below: box.top >= card.previousElementSibling.getBoundingClientRect().bottom, inside: box.bottom <= slot.bottom + 0.5, clipped: card.scrollHeight > card.clientHeight + 1 };
    });
  await eventually(async () => assert.deepEqual(await fit(), { scrolled: 0, below: true, inside: true, clipped: false }));
  await browser.shot(page, 'changelog-fold-open');
  // down the record and back to its top
  const list = view().locator('.changelog-list');
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  assert.ok((await list.evaluate((el) => el.scrollTop)) > 0);
  const toTop = view().getByRole('button', { name: 'Back to top', exact: true });
  assert.equal(await toTop.textContent(), '↑ Back to top');
  await toTop.click();
  await page.waitForFunction(() => document.querySelector('.tarrow-surface-stage[data-surface="timeline"] .changelog-list')?.scrollTop === 0);
  await inside.first().locator('.changelog-row__line').click();
  await view().locator('.changelog-card').waitFor();
  await fold.click();
  await inside.first().waitFor({ state: 'detached' });
  assert.equal(await view().locator('.changelog-card').count(), 0);
});

test('below the record, the sound at last save sets each preset against the parent version', async () => {
  const section = view().locator('.changelog-presets');
  await section.waitFor();
  // the presets of both saved files, once they are read
  await eventually(async () => assert.equal((await section.locator('summary').innerText()).trim(), '3 instrument presets at last save'));
  await section.getByRole('heading', { name: 'Sound at last save' }).waitFor();
  await section.getByText('Read from this saved file. Loads between saves are not available.').waitFor();
  await eventually(async () =>
    assert.deepEqual((await section.locator('.changelog-presets__row').allInnerTexts()).map((r) => r.replace(/\s+/g, ' ').trim()), [
      '1-Bass Deep Sub Serum 2 · Xfer · Factory Unchanged from Song.als',
      // a track renamed between the saves is another place: the lead stands as new
      '2-Lead Glass Lead Serum 2 Not present in Song.als',
      'Track unavailable Night Pad Vital Not present in Song.als',
    ]),
  );
  await section.scrollIntoViewIfNeeded();
  await browser.shot(page, 'changelog-presets');
  // behind the record, the cover of the release named like the project
  assert.equal(await view().locator('.changelog-cover').getAttribute('src'), cover('#ff5f6d', '#3a7bd5'));
  await view().locator('.changelog-cover').evaluate((img) => img.decode());
  await page.evaluate(() => window.scrollTo(0, 0));
  await view().evaluate((el) => el.scrollIntoView());
  await browser.shot(page, 'changelog-reader-cover');
});

test('Which versions hides the versions only found on disk and moves the selection to a captured one', async () => {
  holdDemoSaves();
  await chooseProject('Demo');
  // until its observed saves are in, the graph is busy and shows no links
  await view().locator('.changelog-graph[aria-busy="true"]').waitFor({ state: 'attached' });
  assert.equal(await view().locator('.changelog-version').count(), 0);
  releaseDemoSaves();
  await view().locator('.changelog-version').nth(1).waitFor();
  assert.equal(await view().locator('.changelog-graph').getAttribute('aria-busy'), 'false');
  const which = view().getByLabel('Which versions');
  assert.deepEqual(await which.locator('option').allInnerTexts(), ['All versions', 'Captured by Tarrow · 1']);
  assert.match(await view().locator('.changelog-inspector').innerText(), /Demo v2\.als/);
  await which.selectOption('captured');
  await view().locator('.changelog-version').nth(1).waitFor({ state: 'detached' });
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Demo.als']);
  await eventually(async () => assert.match(await view().locator('.changelog-inspector').innerText(), /Demo\.als/));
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

test('by track, a deleted track is marked, group tracks come last, and a long name reads in full on request', async () => {
  await view().getByRole('combobox', { name: 'Selected version' }).selectOption({ label: 'Demo.als' });
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  const sitting = view().locator('.changelog-sitting').first();
  await sitting.waitFor();
  if ((await sitting.getAttribute('aria-expanded')) === 'false') await sitting.click();
  assert.equal(await view().locator('.changelog-cover').count(), 0);
  // newest activity first, the drum group after every other track under its
  // heading; the vocals keep the numbers that tell them apart
  const drumsBar = view().locator('.changelog-group__bar').filter({ hasText: 'Drums' }).filter({ hasNotText: 'Drum Bus' });
  await drumsBar.waitFor();
  const order = await view()
    .locator('.changelog-group__bar, .changelog-group-heading')
    .evaluateAll((els) => els.map((el) => (el.matches('.changelog-group-heading') ? `# ${el.textContent}` : [...el.querySelectorAll('strong, .changelog-badge')].map((x) => x.textContent).join(' '))));
  assert.deepEqual(order, ['Pad Removed', '7-Vox', '6-Vox', 'Drum Bus Parallel Crush Into Ta…', '# Group tracks', 'Drums']);
  assert.equal(await view().getByRole('heading', { name: 'Group tracks', level: 4 }).count(), 1);
  assert.equal(await view().getByRole('button', { name: 'Hide Pad', exact: true }).count(), 1);
  await browser.shot(page, 'changelog-track-marks');
  const heading = view().locator('.changelog-group__bar').filter({ hasText: 'Drum Bus' });
  assert.equal(await heading.locator('.changelog-group strong').innerText(), 'Drum Bus Parallel Crush Into Ta…');
  await heading.getByRole('button', { name: 'Show full name' }).click();
  await heading.getByRole('button', { name: 'Show less' }).waitFor();
  assert.equal(await heading.locator('.changelog-group strong').innerText(), 'Drum Bus Parallel Crush Into Tape Saturation');
  await browser.shot(page, 'changelog-long-name');
  await heading.getByRole('button', { name: 'Show less' }).click();
  await heading.getByRole('button', { name: 'Show full name' }).waitFor();
  await view().getByRole('button', { name: 'Back to version history' }).click();
});

test('the project switcher opens another project, and a version lists its captures to relink or delete', async () => {
  await view().getByRole('button', { name: 'Switch project' }).click();
  const dialog = page.getByRole('dialog', { name: 'Switch project' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Choose a project to open its timeline\./);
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
  await eventually(async () => assert.match(await list.innerText(), /One row per capture Tarrow filed against Song v2\.als\./));
  assert.match(await list.innerText(), /Captures in this version\s*1/);
  const row = list.locator('.changelog-captures__row');
  assert.match(await row.innerText(), /^\w{3} \d+, \d{4} · \d+:\d\d [AP]M · (5 edits|counting edits)/);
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

test('a capture filing into another project than the set open in Live offers a session for that set', async () => {
  const start = now - 10 * minute;
  strayCapture = {
    ...session('song-stray', 'p-song', v2Path, start, null, 2),
    ended_at_ms: null,
    project_name: 'Night Drive',
    project_path: '/music/Night Drive Project',
  };
  await view().getByRole('button', { name: 'Refresh changelog' }).click();
  const notice = view().locator('.changelog-open-set');
  await notice.waitFor();
  assert.match(await notice.innerText(), /This session is capturing into Song\.\s*Ableton has Night Drive open — moves you make now are being saved under Song\./);
  await notice.getByRole('button', { name: 'Start a session for Night Drive' }).click();
  await view().getByRole('alert').filter({ hasText: "Couldn't start a session for Night Drive" }).waitFor();
  await browser.shot(page, 'changelog-open-set-failed');
  await notice.getByRole('button', { name: 'Start a session for Night Drive' }).click();
  await notice.waitFor({ state: 'detached' });
  assert.equal(await view().getByText("Couldn't start a session for Night Drive").count(), 0);
  assert.deepEqual(library.slice(-2), [['start'], ['start']]);
});

test('read again with new work above, the record stays at the movement it was showing', async () => {
  // enough work in Song v2 to scroll through
  const macros = Array.from({ length: 24 }, (_, i) => move(v2Start + 10 * minute + i * 20_000, i % 2 ? '1-Bass' : '2-Lead', i % 2 ? 't1' : 't2', 'Operator', `Macro ${i + 1}`, 10, 20 + i));
  v2Capture.session.events.push(...macros.map((m) => m.event));
  v2Capture.changes.push(...macros.map((m) => m.change));
  await view().getByRole('combobox', { name: 'Selected version' }).selectOption({ label: 'Song v2.als' });
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  await view().getByLabel('How to read the record').selectOption('time');
  const list = view().locator('.changelog-list');
  await list.locator('.changelog-row__line', { hasText: 'Macro 24' }).waitFor();
  await list.evaluate((el) => (el.scrollTop = 300));
  // the top-most row on screen, and where it stands against the list's top
  const topRow = () =>
    list.evaluate((el) => {
      const top = el.getBoundingClientRect().top;
      const row = [...el.querySelectorAll('.changelog-row__line[data-key]')].find((r) => r.getBoundingClientRect().bottom > top);
      return row ? { key: row.dataset.key, at: Math.round(row.getBoundingClientRect().top - top) } : null;
    });
  await page.waitForFunction(() => document.querySelector('.tarrow-surface-stage[data-surface="timeline"] .changelog-list')?.scrollTop === 300);
  const before = await topRow();
  assert.ok(before, 'a row is on screen');

  // three newer moves come in: newest first, they stand above everything read so far
  const newer = Array.from({ length: 3 }, (_, i) => move(v2Start + 27 * minute + i * 20_000, '2-Lead', 't2', 'Operator', `Late ${i + 1}`, 10, 30));
  v2Capture.session.events.push(...newer.map((m) => m.event));
  v2Capture.changes.push(...newer.map((m) => m.change));
  await view().getByRole('button', { name: 'Refresh changelog' }).click();
  await list.locator('.changelog-row__line', { hasText: 'Late 3' }).waitFor({ state: 'attached' });
  await page.waitForFunction((key) => !!document.querySelector(`.tarrow-surface-stage[data-surface="timeline"] .changelog-list [data-key="${CSS.escape(key)}"]`), before.key);
  await eventually(async () => assert.deepEqual(await topRow(), before));
  assert.ok((await list.evaluate((el) => el.scrollTop)) > 300, 'the list scrolled on by the rows added above');
  await browser.shot(page, 'changelog-reread-anchor');

  // shown again after the history, it comes back to the same movement
  await view().getByRole('button', { name: 'Back to version history' }).click();
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  await list.locator(`[data-key="${before.key}"]`).waitFor();
  await eventually(async () => assert.deepEqual(await topRow(), before));
});
