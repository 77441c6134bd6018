// The Report's Project history inside the test shell, over a project of two
// captures on thirteen tracks: the map folds the quiet tracks, gathers nearby
// moves into one mark that opens the explore view, and the inspector steps
// through the moves and opens the Changelog at the chosen one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, day, distDir, eventually, hour, launch, minute, seriousViolations, settingsCommands, startShellServer } from './harness.mjs';

const now = clock.now();
const set = '/home/nova/Music/Thirteen/Thirteen.als';
const starts = { c1: now - day - 3 * hour, c2: now - 4 * hour };
const capture = (id, length) => ({
  id,
  project_id: 'p1',
  project_name: 'Thirteen',
  als_path: set,
  take_origin: 'recorded',
  capture_status: 'complete',
  started_at_ms: starts[id],
  ended_at_ms: starts[id] + length,
  last_updated_at_ms: starts[id] + length,
  event_count: 60,
  creative_event_count: 50,
  heartbeat_count: 3,
});
const captures = [capture('c1', 2 * hour), capture('c2', 2 * hour)];

// Track k has 14 − k moves, one track after another, half of them in each
// capture: 91 moves, every track's moves side by side in time.
const changes = { c1: [], c2: [] };
let serial = 0;
for (let k = 1; k <= 13; k++) {
  for (let j = 0; j < 14 - k; j++) {
    serial++;
    const id = serial <= 45 ? 'c1' : 'c2';
    changes[id].push({
      id: `pc::${1000 + serial}`,
      event_type: 'parameter_changed',
      track_name: `Track ${k}`,
      track_id: `t${k}`,
      device_name: 'Auto Filter',
      parameter_name: 'Frequency',
      before_display_value: `${100 + j} Hz`,
      after_display_value: `${200 + j} Hz`,
      changed_at_ms: starts[id] + 5 * minute + (id === 'c1' ? serial : serial - 45) * 20_000,
    });
  }
}
const notes = {
  c2: [{ id: 'note-edit-5001', track_name: 'Track 1', track_id: 't1', clip_name: 'Hook', note_count: 8, previous_note_count: 6, changed_at_ms: starts.c2 + 40 * minute }],
};
const clips = {
  c2: [{ id: 'clip-event-6001', event_type: 'clip_created', track_name: null, clip_name: 'Riser', changed_at_ms: starts.c2 + 50 * minute }],
};
const saves = [{ session_id: 'c1', als_path: set, saved_at_ms: starts.c1 + 12 * minute }];

const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: captures }),
  list_projects: () => ({ ok: [{ id: 'p1', display_name: 'Thirteen', ableton_path: null, archived_at_ms: null, created_at_ms: starts.c1, last_updated_at_ms: now, captures }] }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: ({ sessionIds }) => ({ ok: saves.filter((s) => sessionIds.includes(s.session_id)) }),
  get_capture_script_versions: ({ sessionIds }) => ({ ok: sessionIds.map((id) => ({ session_id: id, script_version: '1.5.0' })) }),
  get_als_file_times: () => ({ ok: [] }),
  get_session_change_counts: () => ({ ok: [] }),
  save_session_change_counts: () => ({ ok: null }),
  load_version_bundle: ({ sessionIds }) => ({
    ok: {
      captures: captures
        .filter((c) => sessionIds.includes(c.id))
        .map((c) => ({ session: { ...c, events: [] }, schema: null, changes: changes[c.id], note_edits: notes[c.id] ?? [], clip_events: clips[c.id] ?? [], moments: [] })),
      saves: saves.filter((s) => sessionIds.includes(s.session_id)),
    },
  }),
  materialize_session_schema: () => ({ ok: null }),
  load_session_events: () => ({ ok: { events: [] } }),
  get_project_schema: () => ({ ok: null }),
  get_parameter_changes: ({ sessionId }) => ({ ok: changes[sessionId] ?? [] }),
  get_note_edits: ({ sessionId }) => ({ ok: notes[sessionId] ?? [] }),
  get_timeline_clip_events: ({ sessionId }) => ({ ok: clips[sessionId] ?? [] }),
  list_creative_moments: () => ({ ok: [] }),
  list_report_reflections: () => ({ ok: [] }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;
const report = () => page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen');
const history = () => report().locator('.report-history');
const lanes = () => history().locator('.report-history__lanes li').allInnerTexts();
const inspector = () => history().locator('.report-history__inspector');

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+3');
  await report().getByRole('tablist', { name: 'Report views' }).waitFor({ timeout: 60_000 });
  await report().getByRole('tab', { name: 'Project history' }).click();
  await history().waitFor();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the map keeps the ten busiest tracks, folds the rest and offers every track', async () => {
  assert.equal(
    await history().locator('> .report-card__lead').innerText(),
    '2 captures · oldest to newest. Each step is a captured edit, not elapsed time. Larger marks group nearby moves.',
  );
  assert.deepEqual(await lanes(), [...Array.from({ length: 10 }, (_, i) => `Track ${i + 1}`), 'Other tracks', 'Set-wide']);
  await browser.shot(page, 'report-history-map');
  await history().getByRole('button', { name: 'Show all 13 tracks' }).click();
  await history().getByRole('button', { name: 'Show key tracks' }).waitFor();
  assert.equal((await lanes()).length, 14);
  assert.equal((await lanes())[12], 'Track 13');
  await history().getByRole('button', { name: 'Show key tracks' }).click();
  await history().getByRole('button', { name: 'Show all 13 tracks' }).waitFor();
  // the save and both capture starts are marked, and the kinds are told apart
  assert.equal(await history().locator('.report-history__map .report-history__save').count(), 1);
  assert.equal(await history().locator('.report-history__map .report-history__capture').count(), 2);
  assert.deepEqual(await history().getByRole('list', { name: 'Project history legend' }).locator('li').allInnerTexts(), [
    'Track activity', 'Capture begins', 'Save near move', 'Control', 'MIDI', 'Clip',
  ]);
  assert.deepEqual(await seriousViolations(page, '.report-history'), []);
});

test('a gathered mark opens its moves in the explore view, and the keys step through them', async () => {
  // the newest move is chosen at first: the set-wide clip, last of 93
  assert.match(await inspector().innerText(), /^MOVE 93 OF 93 · /);
  const gathered = history().getByRole('button', { name: /^\d+ moves on Track 1\. Explore these moves\.$/ }).first();
  const [, count] = (await gathered.getAttribute('aria-label')).match(/^(\d+) moves/);
  assert.ok(Number(count) >= 2);
  await gathered.click();
  await history().getByRole('button', { name: 'Explore moves', pressed: true }).waitFor();
  const picked = Number((await inspector().innerText()).match(/^MOVE (\d+) OF 93/)[1]);
  assert.ok(picked >= 1 && picked <= 13, `a move of Track 1, not ${picked}`);
  assert.match(await inspector().innerText(), /Auto Filter · Frequency\s+Track 1 · \d+ Hz → \d+ Hz/);
  assert.ok((await history().getByRole('list', { name: 'Project history legend' }).innerText()).includes('Move order'));
  await history().getByRole('group', { name: /^Explore moves/ }).focus();
  await page.keyboard.press('ArrowRight');
  await inspector().getByText(`MOVE ${picked + 1} OF 93`, { exact: false }).waitFor();
  await history().getByRole('button', { name: 'Previous move' }).click();
  await inspector().getByText(`MOVE ${picked} OF 93`, { exact: false }).waitFor();
  await history().getByRole('group', { name: 'Project history view' }).scrollIntoViewIfNeeded();
  await page.evaluate(() => document.querySelector('.report-history .report-segmented').scrollIntoView({ block: 'start' }));
  await browser.shot(page, 'report-history-explore');
});

test('the explore view draws only the moves in sight, and the slider reaches any move', async () => {
  await eventually(async () => {
    const drawn = await history().locator('.report-history__explore .report-history__mark').count();
    assert.ok(drawn > 0 && drawn < 93, `drew ${drawn} of 93 moves`);
  });
  await history().getByRole('slider', { name: 'Navigate all project moves' }).fill('80');
  await inspector().getByText('MOVE 80 OF 93', { exact: false }).waitFor();
  await history().locator('.report-history__explore .report-history__mark.is-picked').waitFor();
  assert.match(await inspector().innerText(), /Track 9 · /);
});

test('a stretch of the log shows its records with their source, and each opens the Changelog', async () => {
  await report().getByRole('tab', { name: 'Log' }).click();
  // the first capture's 45 moves, 20 s apart, are four grouped edits: one per track
  await report().getByRole('button', { name: 'Review 4 edits' }).click();
  const dialog = page.getByRole('dialog', { name: /^Work recorded / });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /4 edits in this stretch/);
  assert.match(await dialog.innerText(), /45 supporting records · Oldest first · Values as recorded · Positions are observed/);
  const first = dialog.locator('.report-evidence__list li').first();
  assert.match(await first.innerText(), /Track 1 · Auto Filter · Frequency/);
  await first.getByText('Exact values & source').click();
  assert.match(await first.locator('pre').innerText(), /"id": "pc::1001"/);
  assert.match(await first.locator('.report-evidence__source dl').innerText(), /Capture\s+c1\s+Source record\s+move:pc::1001\s+Recorded at\s+\d{4}-/);
  await browser.shot(page, 'report-history-evidence');
  await first.getByRole('button', { name: 'Open this item in Changelog' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').waitFor();
  await page.keyboard.press('Alt+3');
  await report().getByRole('tablist', { name: 'Report views' }).waitFor();
  await report().getByRole('tab', { name: 'Project history' }).click();
  await history().waitFor();
});

test('View in Changelog opens the Changelog at the chosen move', async () => {
  await history().getByRole('button', { name: 'View in Changelog ↗' }).click();
  const changelog = page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');
  // the record of the version opens with the move's card expanded and its row focused
  const card = changelog.locator('.changelog-card');
  await card.waitFor();
  const row = changelog.locator('.changelog-row.is-open .changelog-row__line');
  // the latest move is the Riser clip of the second capture
  const id = 'vt-log-c2--decision%3Aclip%3Aclip-event-6001';
  assert.equal(await row.getAttribute('id'), id);
  assert.equal(await card.getAttribute('aria-label'), 'Arrangement clip: Riser');
  await page.waitForFunction((want) => document.activeElement?.id === want, id);
  // brought to the top of the record
  await eventually(async () => {
    const [rowTop, listTop] = await Promise.all([row.boundingBox(), changelog.locator('.changelog-list').boundingBox()]);
    assert.ok(Math.abs(rowTop.y - listTop.y) < 4, `row at ${rowTop.y}, list at ${listTop.y}`);
  });
  await browser.shot(page, 'report-history-changelog-target');
});
