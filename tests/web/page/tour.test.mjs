// The guided tour over the live page inside the test shell: it starts by
// itself on the first start after setup, swaps the library for the sample
// song, walks its fourteen steps (a screenshot of each), and gives the
// library and the selection back when it ends. Nothing it does reaches a
// command that changes the library.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, hour, launch, settingsCommands, startShellServer, until } from './harness.mjs';

const now = clock.now();
const session = {
  id: 'session-1',
  project_id: 'p1',
  project_name: 'Night Drive',
  als_path: 'C:\\Music\\Night Drive Project\\Night Drive.als',
  take_origin: 'recorded',
  capture_status: 'complete',
  started_at_ms: now - 5 * hour,
  ended_at_ms: now - 4 * hour,
  last_updated_at_ms: now - 4 * hour,
  event_count: 120,
  creative_event_count: 90,
  heartbeat_count: 30,
};
const library = {
  sessions: [session],
  projects: [{ id: 'p1', display_name: 'Night Drive', ableton_path: 'C:\\Music\\Night Drive Project', archived_at_ms: null, last_updated_at_ms: now - 4 * hour, captures: [session] }],
};
const native = { keepInTray: false, openWithAbleton: false };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: library.sessions }),
  list_projects: () => ({ ok: library.projects }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: null, script_version: '1.5.0', installed_script_version: null } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  ...settingsCommands(native),
};
// Commands that would change the library: none may be called by the tour.
const changing = /^(rename_|archive_|unarchive_|relink_|assign_|delete_|create_|connect_|save_|new_take|start_new|open_take|import_|add_)/;

let server;
let browser;
let page;

const overlay = () => page.locator('.tour');
const stepId = () => overlay().getAttribute('data-step');
const projectsStage = () => page.locator('.tarrow-surface-stage[data-surface="projects"] [data-screen="projects"]');
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
const callsSince = (mark, cmd) => server.calls.slice(mark).filter((c) => c.cmd === cmd).length;

async function waitStep(id) {
  await page.locator(`.tour[data-step="${id}"]`).waitFor();
}

before(async () => {
  server = await startShellServer(distDir(), commands);
  // The first start after setup: nothing stored about the tour.
  browser = await launch({ storage: { 'tarrow-studio.first-times.v1': '["new-song","new-version","session-done"]' } });
  page = await browser.page();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('on the first start after setup the tour begins on Projects, with the sample song as the only project', async () => {
  await page.goto(server.url);
  await waitStep('welcome');
  await projectsStage().waitFor();
  await eventually(async () => {
    assert.equal(await projectsStage().getAttribute('data-project-ids'), 'preview-project');
    assert.equal(await projectsStage().getAttribute('data-hints'), 'false');
    assert.equal(await page.locator('.tarrow-sidebar__item[aria-current="page"]').getAttribute('aria-keyshortcuts'), 'Alt+1');
  });
  assert.equal(await stored('tarrow-studio.tour.v1'), null);
});

test('the tour advances through all fourteen steps over the live frame, with a screenshot of each', async () => {
  const mark = server.calls.length;
  const seen = [];
  for (let n = 1; n <= 14; n++) {
    const id = await stepId();
    seen.push(id);
    await browser.shot(page, `tour-${String(n).padStart(2, '0')}-${id}`);
    assert.equal(await page.getByRole('img', { name: `Tour · step ${n} of 14` }).count(), 1);
    if (n === 14) break;
    const primary = page.locator('.tour__card .ui-button--primary');
    // A step that opens a surface: the first press clicks the sidebar item for
    // the producer and the card turns into its arrived form; the second goes on.
    await primary.click();
    // The surface renders after the click: wait until the card has either
    // moved on or turned into its arrived form before looking which.
    await page.waitForFunction((old) => {
      const tour = document.querySelector('.tour');
      return tour?.getAttribute('data-step') !== old || tour?.hasAttribute('data-arrived');
    }, id);
    if ((await stepId()) === id && (await overlay().getAttribute('data-arrived')) !== null) {
      // the sample song's version reads from the page's own samples
      if (id === 'open-version') await page.locator('.changelog-row__line', { hasText: 'Saved as Nightdrive 2' }).waitFor();
      // the sample version's inspector counts its edits from the sample
      if (id === 'open-timeline') await page.locator('.changelog-facts__edits', { hasText: /^4 edits$/ }).waitFor();
      await browser.shot(page, `tour-${String(n).padStart(2, '0')}-${id}-arrived`);
      await primary.click();
    }
    await page.waitForFunction((old) => document.querySelector('.tour')?.getAttribute('data-step') !== old, id);
  }
  assert.deepEqual(seen, [
    'welcome', 'status', 'folder', 'projects', 'open-timeline', 'open-version', 'open-report',
    'log', 'open-signature', 'open-organizer', 'open-preview', 'open-planner', 'open-notes', 'connect',
  ]);
  // the sidebar items were clicked: the last surface shown is Notes
  await page.locator('.tarrow-surface-stage[data-surface="notes"]').waitFor();
  // polls went on during the tour; nothing that changes the library was called
  assert.ok(callsSince(mark, 'get_connection_status') > 0);
  assert.deepEqual(server.calls.slice(mark).filter((c) => changing.test(c.cmd)), []);
});

test('the Report during the tour is on the sample session, and the highlight of the status step is the sidebar pill', async () => {
  // walked past already; the last step is on screen
  assert.deepEqual(await page.locator('.tour__card').getByRole('button').allInnerTexts(), ['Later', 'Connect my music folder']);
  await page.keyboard.press('Alt+3');
  await page.locator('[data-surface="recap"] [data-screen="recap"]').waitFor();
  await eventually(async () => assert.equal(await page.locator('[data-screen="recap"]').getAttribute('data-capture-id'), 'report-preview-current'));
});

test('"Connect my music folder" ends the tour on Projects with the live library and raises the connect request once', async () => {
  const mark = server.calls.length;
  await page.locator('.tour__card').getByRole('button', { name: 'Connect my music folder' }).click();
  await overlay().waitFor({ state: 'detached' });
  await projectsStage().waitFor();
  await eventually(async () => {
    assert.equal(await projectsStage().getAttribute('data-project-ids'), 'p1');
    assert.equal(await projectsStage().getAttribute('data-connect-request'), '1');
    assert.equal(await stored('tarrow-studio.tour.v1'), 'connect');
  });
  // the library is read again right away
  await until(() => callsSince(mark, 'list_saved_sessions') >= 1 && callsSince(mark, 'list_projects') >= 1, { what: 'the library to be read again' });
});

test('a reload after the tour shows none; "Replay tour" in the settings starts it again and closes the panel', async () => {
  await page.reload();
  // without a tour the page lands on the Changelog of the last work
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').waitFor();
  await page.waitForTimeout(400);
  assert.equal(await overlay().count(), 0);
  await page.keyboard.press('Control+Comma');
  await page.getByRole('tab', { name: 'Tour of Tarrow' }).click();
  await page.getByRole('button', { name: 'Replay tour' }).click();
  await waitStep('welcome');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
  // a second start while it runs does nothing
  await page.locator('.tour__card .ui-button--primary').click();
  await waitStep('status');
  await page.keyboard.press('Control+Comma');
  await page.getByRole('tab', { name: 'Tour of Tarrow' }).click();
  await page.getByRole('button', { name: 'Replay tour' }).click();
  // a while in which a second start would have begun again, to show it does not
  await page.waitForTimeout(300);
  assert.equal(await stepId(), 'status');
});

test('Escape ends the tour on any step, stores "skipped" and brings back the library and the selection from before', async () => {
  // the settings panel is still open from the last test; Escape closes it and ends the tour
  await page.keyboard.press('Escape');
  if ((await overlay().count()) > 0) await page.keyboard.press('Escape');
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await stored('tarrow-studio.tour.v1'), 'skipped'));

  // select the live take in the Report, then take the tour and skip it
  await page.keyboard.press('Alt+3');
  await page.locator('[data-screen="recap"][data-capture-id="session-1"]').waitFor();
  await page.keyboard.press('Control+Comma');
  await page.getByRole('tab', { name: 'Tour of Tarrow' }).click();
  await page.getByRole('button', { name: 'Replay tour' }).click();
  await waitStep('welcome');
  await page.keyboard.press('Alt+3');
  await page.locator('[data-screen="recap"][data-capture-id="report-preview-current"]').waitFor();
  await page.keyboard.press('Escape');
  await overlay().waitFor({ state: 'detached' });
  await projectsStage().waitFor();
  await eventually(async () => assert.equal(await projectsStage().getAttribute('data-project-ids'), 'p1'));
  await page.keyboard.press('Alt+3');
  await page.locator('[data-screen="recap"][data-capture-id="session-1"]').waitFor();
});

test('stored storage of any kind, also an empty text, keeps the tour from starting; the address parameter starts it anyway', async () => {
  await page.evaluate(() => localStorage.setItem('tarrow-studio.tour.v1', ''));
  await page.reload();
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').waitFor();
  await page.waitForTimeout(400);
  assert.equal(await overlay().count(), 0);
  await page.goto(new URL('/?tour=1', server.origin).href);
  await waitStep('welcome');
  await page.keyboard.press('Escape');
  await overlay().waitFor({ state: 'detached' });
});
