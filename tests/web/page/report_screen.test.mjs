// The Report screen inside the test shell over a project of three sessions on two
// days: the figures of each scope, the tabs and their keys, the device
// chains, an export file's text, and a failed write told in the dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, day, distDir, eventually, hour, launch, minute, seriousViolations, settingsCommands, startShellServer } from './harness.mjs';

const now = clock.now();
const set = 'C:\\Music\\Night Drive Project\\Night Drive.als';
// Yesterday's evening session and today's two, the second still open.
const starts = { s1: now - day - 3 * hour, s2: now - 5 * hour, s3: now - 40 * minute };
const capture = (id, endAfter) => ({
  id,
  project_id: 'p1',
  project_name: 'Night Drive',
  als_path: set,
  take_origin: 'recorded',
  capture_status: endAfter === null ? 'recording' : 'complete',
  started_at_ms: starts[id],
  ended_at_ms: endAfter === null ? null : starts[id] + endAfter,
  last_updated_at_ms: endAfter === null ? now : starts[id] + endAfter,
  event_count: 12,
  creative_event_count: 6,
  heartbeat_count: 3,
});
const captures = [capture('s1', 2 * hour), capture('s2', hour), capture('s3', null)];
// Another project, worked on a week ago, that the switcher opens.
const sketch = {
  ...capture('s1', hour),
  id: 'k1',
  project_id: 'p2',
  project_name: 'Sketches',
  als_path: 'C:\\Music\\Sketches Project\\Sketches.als',
  started_at_ms: now - 7 * day,
  ended_at_ms: now - 7 * day + hour,
  last_updated_at_ms: now - 7 * day + hour,
};
const move = (id, session, after, device, parameter, track = '1-Bass') => ({
  id,
  event_type: 'parameter_changed',
  track_name: track,
  track_id: track === '1-Bass' ? 't1' : 't2',
  device_name: device,
  parameter_name: parameter,
  before_display_value: '-6.0 dB',
  after_display_value: '-3.5 dB',
  before_value: 0.4,
  after_value: 0.5,
  unit: 'dB',
  changed_at_ms: starts[session] + after,
});
const changes = {
  // 10 minutes of mixing, then a lone move 40 minutes later
  s1: [move('m1', 's1', 10 * minute, 'Mixer', 'Volume'), move('m2', 's1', 20 * minute, 'EQ Eight', 'Gain'), move('m3', 's1', 60 * minute, 'Mixer', 'Volume')],
  s2: [move('m4', 's2', 5 * minute, 'Operator', 'Filter Freq', '2-Lead'), move('m5', 's2', 9 * minute, 'Mixer', 'Pan', '2-Lead')],
  s3: [move('m6', 's3', 10 * minute, 'Mixer', 'Volume')],
};
const schema = {
  session_id: 's1',
  name: 'Night Drive',
  has_snapshot: true,
  tracks: [
    { id: 't1', name: '1-Bass', number: 1, type: 'midi', chain_index: 0, devices: [
      { id: 'd1', name: 'Operator', class_name: 'Operator', role: 'instrument', chain_index: 0, enabled: true },
      { id: 'd2', name: 'EQ Eight', class_name: 'Eq8', role: 'audio_effect', chain_index: 1, enabled: false },
      { id: 'd3', name: 'Bass Rack', class_name: 'AudioEffectGroupDevice', role: 'audio_effect', chain_index: 2, enabled: true,
        rack: { chains: [{ name: 'Dry', index: 0, devices: [] }, { name: null, index: 1, devices: [{ name: 'Saturator' }, { class_name: 'Reverb' }] }], drum_pads: [] } },
    ] },
    { id: 't2', name: '2-Lead', number: 2, type: 'audio', chain_index: 1, devices: [] },
  ],
};
// While a test holds it, the sessions' moves are read only when it lets them.
const state = { writes: [], writeError: null, savePath: 'C:\\Exports\\Night Drive-report.csv', reflections: [], reflectionsError: null, moves: null };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: true, last_heartbeat_ms: now, last_message: null, bridge_version: '1.5.0', open_als_path: set } }),
  list_saved_sessions: () => ({ ok: [...captures, sketch] }),
  list_projects: () => ({
    ok: [
      { id: 'p1', display_name: 'Night Drive', ableton_path: null, archived_at_ms: null, created_at_ms: starts.s1, last_updated_at_ms: now, captures },
      { id: 'p2', display_name: 'Sketches', ableton_path: null, archived_at_ms: null, created_at_ms: sketch.started_at_ms, last_updated_at_ms: sketch.ended_at_ms, captures: [sketch] },
    ],
  }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  materialize_session_schema: () => ({ ok: null }),
  // the producer selected the bass and the lead while the first session ran,
  // and a track that is no track of this set
  load_session_events: ({ sessionId }) => ({
    ok: {
      events:
        sessionId === 's1'
          ? ['1-Bass', '2-Lead', '1-bass', '3-Ghost'].map((track, i) => ({ id: `f${i}`, type: 'focus_changed', timestamp_ms: starts.s1 + i, track }))
          : [],
    },
  }),
  get_project_schema: () => ({ ok: schema }),
  get_parameter_changes: async ({ sessionId }) => {
    await state.moves;
    return { ok: changes[sessionId] ?? [] };
  },
  get_note_edits: () => ({ ok: [] }),
  get_timeline_clip_events: () => ({ ok: [] }),
  list_creative_moments: () => ({ ok: [] }),
  list_report_reflections: () => (state.reflectionsError ? { error: state.reflectionsError } : { ok: state.reflections }),
  'plugin:dialog|save': () => ({ ok: state.savePath }),
  write_text_file: ({ path, contents }) => {
    if (state.writeError) return { error: state.writeError };
    state.writes.push({ path, contents });
    return { ok: null };
  },
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;
const report = () => page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen');
const figures = async () => Object.fromEntries(
  (await report().locator('.report-figure').all()).length === 0
    ? []
    : await Promise.all((await report().locator('.report-figure').all()).map(async (f) => [await f.locator('dt').innerText(), await f.locator('dd').innerText()])),
);

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+3');
  await report().getByRole('tablist', { name: 'Report views' }).waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the whole project counts time logged, sessions, days and the streak', async () => {
  await report().locator('.report-scope__option', { hasText: 'Whole project' }).click();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · Whole project' }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.report-screen .report-figure').length === 5);
  const f = await figures();
  // 10 minutes yesterday (one lone move adds none), 4 minutes today, none in the open one
  assert.equal(f['Time logged'], '14m');
  assert.equal(f['Sessions'], '3');
  assert.equal(f['Days worked'], '2');
  assert.match(f['Streak'], /^2d/);
  assert.match(f['Last session'], /Open now/);
  const rows = report().locator('.report-card', { hasText: 'Every session' }).locator('tbody tr');
  assert.equal(await rows.count(), 3);
  assert.match(await rows.nth(0).innerText(), /Open now/);
  assert.match(await report().locator('.report-table--log').innerText(), /Tarrow not running/);
  await browser.shot(page, 'report-project-log');
  assert.deepEqual(await seriousViolations(page, '.report-screen'), []);
});

test('the project chart filters the sessions by day, and the log collapses quiet time and filters by track', async () => {
  await report().locator('.report-scope__option', { hasText: 'Whole project' }).click();
  await report().getByRole('tab', { name: 'Log' }).click();
  const chart = report().locator('.report-chart');
  await chart.locator('.report-chart__title', { hasText: 'Time per day' }).waitFor();
  const bars = chart.locator('.report-bar');
  assert.equal(await bars.count(), 2);
  assert.match(await chart.locator('.report-bars').getAttribute('aria-label'), /^Recorded work per day, Jun 17, 2025 to Jun 18, 2025\. 14m of recorded work across 3 openings\. 2 of 2 days had recorded work\.$/);
  assert.match(await bars.nth(0).getAttribute('title'), /10m · 3 edits$/);
  // the 14-day strip under the streak
  assert.equal(await report().locator('.report-strip__day.is-worked').count(), 2);
  assert.equal(await report().locator('.report-strip').getAttribute('aria-label'), 'Worked 2 of the last 14 days. Best streak 2 days.');
  await bars.nth(1).click();
  const sessions = report().locator('.report-card', { hasText: 'Every session' });
  await sessions.getByRole('button', { name: 'Show every session, not only Jun 18, 2025' }).waitFor();
  assert.equal(await sessions.locator('tbody tr').count(), 2);
  await sessions.getByRole('button', { name: 'Show every session, not only Jun 18, 2025' }).click();
  await eventually(async () => assert.equal(await sessions.locator('tbody tr').count(), 3));

  const log = report().locator('.report-card', { hasText: 'Work log' });
  const status = log.locator('.report-log__status');
  assert.match(await status.innerText(), /^Work and openings · 6 observed spans with no edits collapsed\.\s+Show full record \(6 quiet spans\)$/);
  assert.equal(await log.locator('tbody tr.is-quiet').count(), 0);
  await log.getByRole('button', { name: 'Show full record (6 quiet spans)' }).click();
  await eventually(async () => assert.equal(await log.locator('tbody tr.is-quiet').count(), 6));
  await log.getByRole('button', { name: 'Focus on work' }).click();
  // the Changelog's track rows, names that already carry their number kept as they are
  await eventually(async () => assert.deepEqual(await log.getByLabel('Track').locator('option').allInnerTexts(), ['All tracks', '1-Bass', '2-Lead']));
  await log.getByLabel('Track').selectOption({ label: '2-Lead' });
  await status.filter({ hasText: '1 of 4 recorded stretches match. Clear filters to return to the full log.' }).waitFor();
  assert.deepEqual(await log.locator('tbody th').allInnerTexts(), ['Worked']);
  await log.getByLabel('Find recorded work').fill('reverb');
  await log.getByText('No recorded work matches these filters. Clear filters to see the full record.').waitFor();
  await browser.shot(page, 'report-log-filtered');
  await log.getByRole('button', { name: 'Clear filters' }).click();
  await status.filter({ hasText: 'Work and openings' }).waitFor();

  const about = report().locator('.report-about');
  await about.locator('summary').click();
  await eventually(async () => assert.match(await about.innerText(), /Track coverage\s+2 tracks selected during capture/));
});

test('a session picked in the table, or chosen in the header, shows its activity line', async () => {
  await report().locator('.report-scope__option', { hasText: 'One session' }).click();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · One session' }).waitFor();
  await report().getByRole('tab', { name: 'Log' }).click();
  // the two sessions of today's sitting: the bars, until one is picked
  await report().locator('.report-chart__title', { hasText: 'Time per day' }).waitFor();
  const sessions = report().locator('.report-card', { hasText: 'Every session' });
  await sessions.locator('tbody tr').last().getByRole('button').click();
  const plot = report().locator('.report-plot');
  await plot.waitFor();
  assert.match(await plot.locator('.report-plot__summary').innerText(), /^Work recorded /);
  assert.match(await plot.locator('svg').getAttribute('aria-label'), /^Jun 18, 2025, .+\. Work recorded .+\. The vertical scale is worked or no edits recorded\.$/);
  // each part of the line says what it shows when pointed at
  assert.deepEqual(await plot.locator('.report-plot__region > title').allTextContents(), ['No changes recorded', 'Recorded work', 'No changes recorded']);
  await browser.shot(page, 'report-session-plot');
  await report().getByRole('button', { name: 'All sessions' }).click();
  await report().locator('.report-chart__title', { hasText: 'Time per day' }).waitFor();

  const version = report().getByRole('group', { name: 'Version' });
  assert.match(await version.innerText(), /Night Drive/);
  assert.equal(await version.getByRole('img').getAttribute('aria-label'), 'Version 1 of 1');
  const select = report().locator('.report-session-select select');
  assert.equal(await select.locator('option').count(), 2);
  await select.selectOption({ index: 0 });
  await report().locator('.report-chart__title', { hasText: 'Jun 17, 2025' }).waitFor();
  await report().locator('.report-plot').waitFor();
  assert.equal(await report().locator('.report-bars').count(), 0);
});

test('the tabs move by keyboard, and Project history takes the whole project', async () => {
  await report().locator('.report-scope__option', { hasText: 'One session' }).click();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · One session' }).waitFor();
  const log = report().getByRole('tab', { name: 'Log' });
  await log.click();
  await log.focus();
  await page.keyboard.press('ArrowRight');
  await report().getByRole('tab', { name: 'Project history', selected: true }).waitFor();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · Whole project' }).waitFor();
  // the whole project's record, read once the scope has changed
  await eventually(async () => assert.equal(await report().locator('.report-history__lanes li').count(), 2));
  await browser.shot(page, 'report-history');
  await report().getByRole('tab', { name: 'Project history' }).focus();
  await page.keyboard.press('End');
  await report().getByRole('tab', { name: 'Overview', selected: true }).waitFor();
  // leaving the history returns to the scope it was opened from
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · One session' }).waitFor();
  // the session's own figures, not the project's it was last showing
  await report().locator('.report-summary__text', { hasText: /^3 of 3 captured edits \(100%\) were volume, pan, sends and identified mixing devices\./ }).waitFor();
  assert.equal(await report().getByRole('heading', { name: 'Primarily mixing' }).count(), 1);
  await report().locator('.report-scope__option', { hasText: 'Whole project' }).click();
  await report().locator('.report-summary__text', { hasText: /^5 of 6 captured edits \(83%\) were volume, pan, sends and identified mixing devices\. 1 could not be reliably classified\./ }).waitFor();
  await report().getByRole('tab', { name: 'Overview' }).focus();
  await page.keyboard.press('ArrowLeft');
  await report().getByRole('tab', { name: 'Device chains', selected: true }).waitFor();
  const chains = report().locator('.report-chains > li');
  assert.equal(await chains.count(), 2);
  assert.match(await chains.nth(0).innerText(), /^MIDI · 1\s+1-Bass\s+Operator\s+→\s+EQ Eight · Off\s+→\s+Bass Rack/);
  assert.match(await chains.nth(1).innerText(), /^Audio · 2\s+2-Lead/);
  assert.deepEqual(await chains.nth(0).locator('.report-chip.is-instrument').allInnerTexts(), ['Operator']);
  assert.match(await chains.nth(0).innerText(), /Inside Bass Rack · 2 chains\s+Dry\s+No devices captured\.\s+Chain 2\s+Saturator → Reverb/);
  await report().getByRole('searchbox', { name: 'Find a track or device' }).fill('saturator');
  await eventually(async () => assert.equal(await chains.count(), 1));
  await report().getByRole('searchbox', { name: 'Find a track or device' }).fill('');
  await eventually(async () => assert.match(await chains.nth(1).innerText(), /No devices captured on this track\./));
  await browser.shot(page, 'report-chains');
});

test("a scope whose record is still being read shows it loading, never the last scope's figures", async () => {
  await report().locator('.report-scope__option', { hasText: 'Whole project' }).click();
  await report().getByRole('tab', { name: 'Overview' }).click();
  const summary = report().locator('.report-summary__text');
  await summary.filter({ hasText: /^5 of 6 captured edits/ }).waitFor();
  // every state the page passes through from here: its heading's scope and the summary under it
  await page.evaluate(() => {
    const seen = (window.__reportStates = []);
    const look = () => {
      const screen = document.querySelector('.tarrow-surface-stage[data-surface="recap"] .report-screen');
      const state = {
        scope: screen?.querySelector('.surface-header__eyebrow')?.textContent ?? null,
        summary: screen?.querySelector('.report-summary__text')?.textContent ?? null,
        loading: !!screen?.querySelector('.report-loading'),
      };
      const last = seen.at(-1);
      if (!last || last.scope !== state.scope || last.summary !== state.summary || last.loading !== state.loading) seen.push(state);
    };
    look();
    window.__reportWatch = new MutationObserver(look);
    window.__reportWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  let release;
  state.moves = new Promise((resolve) => (release = resolve));
  try {
    await report().locator('.report-scope__option', { hasText: 'One session' }).click();
    await report().locator('.report-loading', { hasText: 'Building report' }).waitFor();
    assert.equal(await report().locator('.surface-header__eyebrow').textContent(), 'Report · One session');
    assert.equal(await summary.count(), 0);
    await browser.shot(page, 'report-scope-loading');
  } finally {
    release();
    state.moves = null;
  }
  await summary.filter({ hasText: /^3 of 3 captured edits/ }).waitFor();
  const seen = await page.evaluate(() => {
    window.__reportWatch.disconnect();
    return window.__reportStates;
  });
  const figuresOf = { 'Report · Whole project': /^5 of 6 captured edits/, 'Report · One session': /^3 of 3 captured edits/ };
  assert.deepEqual(seen.filter((s) => s.summary !== null && !figuresOf[s.scope]?.test(s.summary)), []);
  assert.ok(seen.some((s) => s.scope === 'Report · One session' && s.loading && s.summary === null), JSON.stringify(seen));
});

test('an export shows its exact file text and says when the file could not be written', async () => {
  await report().getByRole('button', { name: 'Export…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose what to export' });
  await dialog.waitFor();
  await dialog.getByText('6 captured edits on 3 devices across 1 version').waitFor();
  await dialog.getByLabel('CSV').check();
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  const preview = page.getByRole('dialog', { name: 'Preview your export' });
  // the dB values begin with a minus sign, which a spreadsheet would run
  await eventually(async () => assert.match((await preview.locator('.report-export__file').innerText()).split('\n')[1], /"'-6\.0 dB → -3\.5 dB"/));
  await browser.shot(page, 'report-export-csv');
  assert.deepEqual(await seriousViolations(page, '.report-export'), []);
  state.writeError = '[EXPORT_WRITE/PERMISSION_DENIED] Saving the file “Night Drive-report.csv”: Permission denied (os error 13)';
  await preview.getByRole('button', { name: 'Save CSV' }).click();
  await preview.getByRole('status').filter({ hasText: 'Could not save the CSV file: [EXPORT_WRITE/PERMISSION_DENIED]' }).waitFor();
  assert.equal(state.writes.length, 0);
  state.writeError = null;
  await preview.getByRole('button', { name: 'Save CSV' }).click();
  await preview.getByRole('status').filter({ hasText: 'Saved Night Drive-report.csv.' }).waitFor();
  assert.equal(state.writes.length, 1);
  assert.equal(state.writes[0].path, state.savePath);
  assert.equal(state.writes[0].contents.split('\r\n').length, 7);
  const history = JSON.parse(await page.evaluate(() => localStorage.getItem('tarrow.report-export-history.v1.p1')));
  assert.equal(history.length, 1);
  assert.equal(history[0].format, 'csv');
  assert.equal(history[0].changeCount, 6);
  // The written file carried its id; the next export gets one of its own.
  assert.match(state.writes[0].contents.split('\r\n')[1], new RegExp(`"${history[0].id}"`));
  await preview.locator('.report-export__file', { hasNotText: history[0].id }).waitFor();
  await preview.getByRole('button', { name: 'Save CSV' }).click();
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('tarrow.report-export-history.v1.p1') ?? '[]').length === 2);
  const both = JSON.parse(await page.evaluate(() => localStorage.getItem('tarrow.report-export-history.v1.p1')));
  assert.equal(state.writes.length, 2);
  assert.equal(both[1].id, history[0].id);
  assert.notEqual(both[0].id, history[0].id);
  assert.match(state.writes[1].contents.split('\r\n')[1], new RegExp(`"${both[0].id}"`));
  await page.keyboard.press('Escape');
});

test('the export narrows to a device read as net results, keeps named settings, and opens a past export again', async () => {
  await report().getByRole('button', { name: 'Export…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose what to export' });
  await dialog.waitFor();
  await dialog.getByText('6 captured edits on 3 devices across 1 version').waitFor();
  await dialog.getByRole('combobox', { name: /^Device/ }).selectOption('Mixer');
  await dialog.getByRole('combobox', { name: /^Control reading/ }).selectOption('net');
  // the two volume moves of the first session merge; the pan and today's volume stand alone
  await dialog.getByText('4 captured edits on 1 device across 1 version').waitFor();
  assert.deepEqual(await dialog.getByRole('combobox', { name: /^Parameter/ }).locator('option').allInnerTexts(), ['All parameters', 'Pan', 'Volume']);
  await dialog.getByRole('combobox', { name: /^Classify Mixer as/ }).selectOption('Utility and gain');
  await dialog.getByRole('combobox', { name: /^Processing/ }).selectOption('Utility and gain');
  await dialog.getByText('Utility and gain: 4 captured edits on 1 device across 1 version').waitFor();

  await dialog.getByLabel('Name these settings').fill('Mixer moves');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  const saved = dialog.locator('.report-export__presets li', { hasText: 'Mixer moves' });
  await eventually(async () => {
    assert.equal(await saved.locator('.report-card__foot').innerText(), 'CSV · Whole project · Utility and gain · Mixer · Net results');
    assert.equal(await saved.getByRole('button', { name: 'Mixer moves', exact: true }).getAttribute('aria-pressed'), 'true');
  });
  await dialog.getByRole('combobox', { name: /^Control reading/ }).selectOption('every');
  await eventually(async () => assert.equal(await saved.getByRole('button', { name: 'Mixer moves', exact: true }).getAttribute('aria-pressed'), 'false'));
  await saved.getByRole('button', { name: 'Mixer moves', exact: true }).click();
  await dialog.getByText('Utility and gain: 4 captured edits').waitFor();

  await dialog.getByLabel('Chosen sessions').check();
  await eventually(async () => assert.equal(await dialog.getByRole('group', { name: 'Sessions' }).getByRole('checkbox', { checked: true }).count(), 2));
  await dialog.getByRole('group', { name: 'Sessions' }).getByRole('checkbox').first().uncheck();
  // only today's sitting: the lead's pan and the open session's volume
  await dialog.getByText('Utility and gain: 2 captured edits').waitFor();
  await browser.shot(page, 'report-export-focus');

  const history = JSON.parse(await page.evaluate(() => localStorage.getItem('tarrow.report-export-history.v1.p1')));
  const past = dialog.locator('.report-export__presets li', { hasText: history[0].id });
  await past.getByRole('button', { name: `Open ${history[0].id} again` }).click();
  const preview = page.getByRole('dialog', { name: 'Preview your export' });
  await preview.getByText(`Reopened ${history[0].id}, the record as it stood on`).waitFor();
  const text = await preview.locator('.report-export__file').innerText();
  assert.match(text.split('\n')[1], new RegExp(`"${history[0].id}"`));
  assert.equal(text.split('\n').length, 7);
  await preview.getByRole('button', { name: 'Remove Mixer moves' }).count().then((n) => assert.equal(n, 0));
  // the button that opened the preview is gone, and the focus is still inside
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'report-export-title');
  await page.keyboard.press('Escape');
  await preview.waitFor({ state: 'detached' });
});

test('the export waits for the saved reflections, and says when they could not be read', async () => {
  state.reflectionsError = 'Failed to read report reflections: database is locked';
  await report().getByRole('button', { name: 'Export…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose what to export' });
  await dialog.waitFor();
  await dialog.getByText('6 captured edits on 3 devices across 1 version').waitFor();
  await dialog.getByLabel('PDF').check();
  await eventually(async () => {
    assert.deepEqual(await dialog.locator('h3').allInnerTexts(), ['What to include', 'Order and format', 'Saved settings', 'Past exports']);
    assert.equal(await dialog.getByRole('group', { name: 'Captured evidence kinds' }).locator('legend').innerText(), 'Evidence kinds');
  });
  // not wanted: nothing to wait for
  await dialog.getByLabel('My reflections').uncheck();
  await eventually(async () => assert.equal(await dialog.getByRole('button', { name: 'Print PDF' }).isEnabled(), true));
  await dialog.getByLabel('My reflections').check();
  const failed = dialog.getByRole('alert').filter({ hasText: 'Saved reflections could not be loaded.' });
  await failed.waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Print PDF' }).isEnabled(), false);
  await browser.shot(page, 'report-export-reflections-failed');
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  const preview = page.getByRole('dialog', { name: 'Preview your export' });
  const section = preview.locator('.report-printable section', { hasText: 'My reflections' });
  await eventually(async () => assert.match(await section.innerText(), /Saved reflections could not be loaded\./));
  assert.doesNotMatch(await section.innerText(), /No saved reflections match this selection\./);
  await preview.getByRole('button', { name: 'Back to settings' }).click();

  state.reflectionsError = null;
  state.reflections = [{
    id: 'r1', scope_key: 'project:p1', scope_label: 'Whole project · Night Drive', context: '', text: 'The low end finally sits.',
    capture_ids: '["s1"]', evidence_ids: '[]', created_at_ms: starts.s1 + 30 * minute,
  }];
  await failed.getByRole('button', { name: 'Retry' }).click();
  await failed.waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await dialog.getByRole('button', { name: 'Print PDF' }).isEnabled(), true));
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  await preview.locator('.report-printable section', { hasText: 'The low end finally sits.' }).waitFor();
  await preview.getByRole('button', { name: 'Back to settings' }).click();
  await dialog.getByRole('combobox', { name: /^Group by/ }).selectOption('track');
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  await preview.getByText('Grouped by Ableton track · Oldest first · Every recorded move', { exact: true }).waitFor();
  await preview.getByRole('button', { name: 'Back to settings' }).click();
  await dialog.getByRole('combobox', { name: /^Group by/ }).selectOption('chronological');
  state.reflections = [];
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('the header switches the Report to another project in the same scope', async () => {
  await report().locator('.report-scope__option', { hasText: 'Whole project' }).click();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · Whole project' }).waitFor();
  await report().locator('.surface-header').getByRole('button', { name: 'Switch project' }).click();
  const picker = page.getByRole('dialog', { name: 'Switch project' });
  await picker.getByText('Choose a project to open its report.').waitFor();
  assert.match(await picker.locator('[aria-current="true"]').innerText(), /Night Drive/);
  await browser.shot(page, 'report-switcher');
  await picker.getByRole('button', { name: /Sketches/ }).click();
  await picker.waitFor({ state: 'detached' });
  await report().locator('.surface-header__title', { hasText: 'Sketches' }).waitFor();
  assert.equal(await report().locator('.surface-header__eyebrow').textContent(), 'Report · Whole project');
  assert.equal(await report().getAttribute('data-capture-id'), 'k1');

  await report().locator('.surface-header').getByRole('button', { name: 'Switch project' }).click();
  await page.getByRole('dialog', { name: 'Switch project' }).getByRole('button', { name: /Night Drive/ }).click();
  await report().locator('.surface-header__title', { hasText: 'Night Drive' }).waitFor();
});
