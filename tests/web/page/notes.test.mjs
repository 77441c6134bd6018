// The notes panel inside the test shell: a note linked to a project names
// the version that appeared last with the edits of all its captures, lists
// the recent sittings with theirs (a sitting still being recorded with the
// count it last had), and relinking it saves the note.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, day, distDir, eventually, hour, launch, settingsCommands, startShellServer } from './harness.mjs';

const now = clock.now();
const capture = (id, set, startedAgo, events) => ({
  id,
  project_id: 'song',
  als_path: `/Music/Song Project/${set}`,
  take_origin: 'recorded',
  capture_status: 'complete',
  started_at_ms: now - startedAgo,
  ended_at_ms: now - startedAgo + hour,
  last_updated_at_ms: now - startedAgo + hour,
  event_count: events,
  creative_event_count: 4,
  heartbeat_count: 2,
});
// Song 2.als appeared last; Song.als was opened again after it, and its
// two captures that day are one sitting.
const captures = [
  capture('a', 'Song.als', 9 * day, 10),
  capture('b', 'Song 2.als', 5 * day, 20),
  capture('c', 'Song 2.als', 3 * day, 30),
  capture('d', 'Song.als', 1 * day, 40),
  // Still being recorded: Live has sent events since the sitting was counted.
  { ...capture('e', 'Song.als', 1 * day - 2 * hour, 50), ended_at_ms: null },
];
const counts = [
  ['a', ['a'], 10, 3],
  ['b', ['b'], 20, 5],
  ['c', ['c'], 30, 7],
  ['d', ['d', 'e'], 84, 11],
].map(([id, ids, events, n]) => ({ session_id: id, stamp: `r1:${ids.join(',')}:${events}`, change_count: n }));
const projects = [
  { id: 'song', display_name: 'Song Project', ableton_path: '/Music/Song Project', archived_at_ms: null, created_at_ms: now - 30 * day, last_updated_at_ms: now - day, captures },
  { id: 'empty', display_name: 'Blank Page', ableton_path: null, archived_at_ms: null, created_at_ms: now - 30 * day, last_updated_at_ms: now - 30 * day, captures: [] },
];
const state = {
  notes: [
    { id: 'note-1', title: 'Vocal chain', body: 'Try the tape delay on the hook.', project_id: 'song', created_at_ms: now - 2 * day, updated_at_ms: now - day },
  ],
};
const commands = {
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: captures }),
  list_projects: () => ({ ok: projects }),
  get_session_change_counts: () => ({ ok: counts }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  import_producer_notes: () => ({ ok: false }),
  list_producer_notes: () => ({ ok: state.notes }),
  save_producer_note: ({ note }) => {
    state.notes = [...state.notes.filter((n) => n.id !== note.id), note];
    return { ok: true };
  },
  delete_producer_note: ({ id }) => {
    state.notes = state.notes.filter((n) => n.id !== id);
    return { ok: null };
  },
};

let server;
let browser;
let page;
const panel = () => page.locator('[data-screen="notes"] .notes-panel');

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+7');
  await panel().waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test("a linked note's panel names the version that appeared last, with the edits of all its captures", async () => {
  await panel().getByRole('heading', { name: 'Song Project' }).waitFor();
  await panel().locator('.notes-panel__version', { hasText: 'Song 2.als · 12 edits' }).waitFor();
  // The three sittings that ended last, newest first, each with its count;
  // the one still being recorded keeps the count it had.
  await eventually(async () => {
    const recent = await panel().locator('ul li').allInnerTexts();
    assert.equal(recent.length, 3);
    assert.deepEqual(recent.map((r) => r.split(' · ')[1]), ['11 edits', '7 edits', '5 edits']);
  });
  await browser.shot(page, 'notes-panel-version');
});

test('linking the note to a project with no captures says so, and the link is saved', async () => {
  await panel().getByRole('combobox', { name: 'Linked project' }).selectOption({ label: 'Blank Page' });
  await panel().getByText('No captured versions yet.').waitFor();
  await panel().getByText('Nothing captured in this project yet.').waitFor();
  await page.locator('[data-screen="notes"]').getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();
  assert.equal(state.notes.find((n) => n.id === 'note-1').project_id, 'empty');
  await panel().getByRole('combobox', { name: 'Linked project' }).selectOption({ label: 'Not linked' });
  await panel().getByText('Link this note to a song project to see its recent work here.').waitFor();
});
