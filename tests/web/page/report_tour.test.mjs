// The Report while the guided tour runs inside the test shell: the sample
// song's sessions answer from the page's own record, so the Report shows real
// figures, a work summary, device chains and a project history without one
// read of the library.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { distDir, eventually, launch, settingsCommands, startShellServer } from './harness.mjs';

const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: [] }),
  list_projects: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: null, script_version: '1.5.0', installed_script_version: null } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  list_report_reflections: () => ({ ok: [] }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};
// The reads of a capture's record: the sample is never looked up in the library.
const recordReads = /^(materialize_session_schema|load_session_events|get_project_schema|get_parameter_changes|get_note_edits|get_timeline_clip_events|list_creative_moments)$/;

let server;
let browser;
let page;
const report = () => page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen');

before(async () => {
  server = await startShellServer(distDir(), commands);
  // The first start after setup: the tour begins by itself on the sample song.
  browser = await launch({ storage: { 'tarrow-studio.first-times.v1': '["new-song","new-version","session-done"]' } });
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tour[data-step="welcome"]').waitFor({ timeout: 60_000 });
  await page.keyboard.press('Alt+3');
  await report().getByRole('tablist', { name: 'Report views' }).waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the sample session shows its recorded work in the log', async () => {
  assert.equal(await report().getAttribute('data-capture-id'), 'report-preview-current');
  await report().locator('.report-scope__option', { hasText: 'One session' }).click();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · One session' }).waitFor();
  await report().locator('.report-table--log').waitFor();
  // the session's own figures, once its record is read
  await eventually(async () => {
    assert.match(await report().locator('.surface-header__context').innerText(), /Nightdrive 2 · May 13, 2026/);
    const figures = await report().locator('.report-figure').allInnerTexts();
    assert.deepEqual(figures.map((f) => f.split('\n')[0]), ['Time logged', 'Open for', 'Opened', 'Closed']);
    assert.match(figures[1], /^Open for\n1h 18m/);
  });
  const kinds = await report().locator('.report-table--log tbody tr th').allInnerTexts();
  assert.equal(kinds[0], 'Opened');
  assert.ok(kinds.filter((k) => k === 'Worked').length >= 2, kinds.join(', '));
  assert.equal(kinds.at(-1), 'Closed');
  await browser.shot(page, 'report-tour-log');
});

test('the sample reads as work in the overview, the chains and the project history', async () => {
  await report().getByRole('tab', { name: 'Overview' }).click();
  await report().locator('.report-summary__title').waitFor();
  assert.match(await report().locator('.report-summary__title').innerText(), /^(Primarily|Most often|Most identifiable:) /);
  await report().getByRole('tab', { name: 'Device chains' }).click();
  await eventually(async () => assert.equal(await report().locator('.report-chains > li').count(), 6));
  await report().getByRole('tab', { name: 'Project history' }).click();
  await report().locator('.surface-header__eyebrow', { hasText: 'Report · Whole project' }).waitFor();
  // the whole project's record, read once the scope has changed
  await eventually(async () => {
    const lanes = await report().locator('.report-history__lanes li').allInnerTexts();
    assert.deepEqual([...lanes].sort(), ['Bass', 'Drums', 'Keys', 'Lead', 'Pad']);
    assert.match(await report().locator('.report-history > .report-card__lead').innerText(), /^2 captures · oldest to newest\./);
  });
  await browser.shot(page, 'report-tour-history');
  assert.deepEqual(server.calls.filter((c) => recordReads.test(c.cmd)).map((c) => c.cmd), []);
});
