// The built page inside a test shell that speaks the desktop transport:
// start-up, navigation, the capture status and the library gate.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, holdTimers, launch, releaseTimers, startShellServer } from './harness.mjs';

const state = {
  connected: false,
  sessionsError: null,
  sessions: [
    {
      id: 'session-100', name: null, project_id: 'p1', capture_name: null, capture_status: 'ended',
      project_name: 'Night Drive', project_path: null, als_path: '/music/Night Drive.als', take_origin: 'live',
      display_name: null, started_at_ms: 1_000, ended_at_ms: 5_000, last_updated_at_ms: 5_000,
      event_count: 40, creative_event_count: 12, heartbeat_count: 4,
    },
    {
      id: 'session-200', name: null, project_id: 'p1', capture_name: null, capture_status: 'active',
      project_name: 'Night Drive', project_path: null, als_path: '/music/Night Drive.als', take_origin: 'live',
      display_name: null, started_at_ms: 10_000, ended_at_ms: null, last_updated_at_ms: 20_000,
      event_count: 3, creative_event_count: 0, heartbeat_count: 3,
    },
  ],
  projects: [
    { id: 'p1', display_name: 'Night Drive', ableton_path: '/music', archived_at_ms: null, last_updated_at_ms: 20_000 },
    { id: 'p2', display_name: 'Other', ableton_path: null, archived_at_ms: null, last_updated_at_ms: 90_000 },
  ],
};

const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: {
      connected: state.connected,
      last_heartbeat_ms: state.connected ? clock.now() : null,
      last_message: state.connected ? 'heartbeat' : null,
      bridge_version: state.connected ? '1.5.0' : null,
      open_als_path: state.connected ? '/music/Night Drive.als' : null,
    },
  }),
  list_saved_sessions: () => (state.sessionsError ? { error: state.sessionsError } : { ok: state.sessions }),
  list_projects: () => ({ ok: state.projects }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [{ projectId: 'p1', folder: '/music', loose: false }] }),
};

let server;
let browser;
let page;
const policyViolations = [];

const stage = () => page.locator('.tarrow-surface-stage:not([hidden])');
const current = () => page.locator('[aria-current="page"]');
const pill = () => page.locator('.tarrow-sidebar__status');

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) policyViolations.push(message.text());
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('refuses a request without the launch secret', async () => {
  const refused = await fetch(server.origin + '/');
  assert.equal(refused.status, 403);
});

test('enters the frame on its own, on the Changelog of the last capture', async () => {
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').waitFor();
  assert.equal(await current().getAttribute('aria-label'), 'Changelog · Versions & sessions');
  assert.ok(server.calls.some((c) => c.cmd === 'is_onboarding_complete'));
  assert.deepEqual(server.calls.find((c) => c.cmd === 'list_projects').args, { includeArchived: false });
  await eventually(async () => assert.equal(await pill().innerText(), 'Ableton not connected'));
  await browser.shot(page, 'shell-frame-changelog');
});

test('moves between surfaces by keyboard', async () => {
  await page.keyboard.press('Alt+1');
  await page.locator('.tarrow-surface-stage[data-surface="projects"]').waitFor();
  await page.keyboard.press('Alt+Numpad5');
  await page.locator('.tarrow-surface-stage[data-surface="organizer"]:not([hidden]) [data-screen="organizer"]').waitFor();
  assert.equal(await current().getAttribute('aria-keyshortcuts'), 'Alt+5');
  await page.keyboard.press('Alt+0');
  await page.keyboard.press('Alt+KeyA');
  await page.keyboard.press('Control+Alt+Digit1');
  assert.equal(await stage().getAttribute('data-surface'), 'organizer');
  await page.keyboard.press('Alt+Digit9');
  await page.locator('.tarrow-surface-stage[data-surface="calculator"]').waitFor();
  // the Organizer stays alive, hidden, while another surface shows
  assert.equal(await page.locator('.tarrow-surface-stage[data-surface="organizer"][hidden]').count(), 1);
});

test('moves between surfaces by mouse, and back to the startup screen and in again', async () => {
  await page.getByRole('button', { name: 'Planner · Calendar & tasks' }).click();
  await page.locator('.tarrow-surface-stage[data-surface="planner"] [data-screen="planner"]').waitFor();
  assert.equal(await current().getAttribute('title'), 'Planner · Alt+6');
  await page.getByRole('button', { name: 'Return to startup screen' }).click();
  await page.getByRole('button', { name: 'Open projects' }).waitFor();
  assert.ok(await page.getByRole('heading', { name: 'Welcome back.' }).isVisible());
  await browser.shot(page, 'shell-startup');
  // a shortcut typed into the name field is text, not navigation
  await page.getByLabel('Producer name').press('Alt+Digit1');
  await page.getByRole('button', { name: 'Open projects' }).click();
  await page.locator('.tarrow-surface-stage[data-surface="planner"]').waitFor();
});

test('the open-planner event brings the startup screen into the frame on the Planner', async () => {
  await page.keyboard.press('Alt+1');
  await page.getByRole('button', { name: 'Return to startup screen' }).click();
  await page.getByRole('button', { name: 'Open projects' }).waitFor();
  while (server.clientCount() === 0) await new Promise((r) => setTimeout(r, 20));
  server.emit('tarrow://open-planner', null);
  await page.locator('.tarrow-surface-stage[data-surface="planner"]').waitFor();
});

test('hiding the window to the tray stores when the producer left', async () => {
  await page.evaluate(() => localStorage.removeItem('tarrow-studio.last-seen-ms'));
  const before = clock.now();
  server.emit('tarrow://window-visibility', false);
  await page.waitForFunction(() => localStorage.getItem('tarrow-studio.last-seen-ms') !== null);
  assert.ok(Number(await page.evaluate(() => localStorage.getItem('tarrow-studio.last-seen-ms'))) >= before - 1_000);
  server.emit('tarrow://window-visibility', true);
});

test('opens the settings with Ctrl+comma and closes them with Escape', async () => {
  await page.keyboard.press('Control+Comma');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  assert.equal(await page.locator('.tarrow-app').getAttribute('aria-hidden'), 'true');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
  assert.equal(await page.locator('.tarrow-app').getAttribute('aria-hidden'), null);
});

test('Alt+3 opens the Report on the live take once Live is connected', async () => {
  state.connected = true;
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.classList.contains('is-connected'));
  await page.keyboard.press('Alt+3');
  await page.locator('.tarrow-surface-stage[data-surface="recap"] [data-screen="recap"]').waitFor();
});

test('the capture status turns connected and marks a stored edit', async () => {
  await eventually(async () => {
    assert.equal(await pill().innerText(), 'Listening · Night Drive');
    assert.equal(await pill().getAttribute('title'), 'Listening · Night Drive. Night Drive is open. Capture starts with your next edit.');
  });
  await browser.shot(page, 'shell-capture-connected');
  while (server.clientCount() === 0) await new Promise((r) => setTimeout(r, 20));
  server.emit('tarrow-capture-activity', { session_id: 'session-200', saved_at_ms: clock.now(), title: 'Parameter changed' });
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.classList.contains('is-saved'));
  // the pill never says "Edit saved"; only its classes follow the stored edit
  assert.equal(await pill().innerText(), 'Listening · Night Drive');
  state.connected = false;
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.textContent === 'Ableton not connected');
});

test('a library read that fails after a good one keeps the last lists under a refresh notice', async () => {
  state.sessionsError = '[SESSIONS_LIST/DB_LOCKED] Listing the captures: database is locked';
  await page.keyboard.press('Alt+2');
  // Live coming back shortens the list poll, which restarts with a read at once
  state.connected = true;
  await page.getByText('Project library refresh failed').waitFor();
  assert.ok(
    await page
      .getByText('Tarrow could not read the project library (Listing the captures: database is locked). Showing the last library Tarrow read successfully.')
      .isVisible(),
  );
  assert.equal(await page.locator('[data-screen="timeline"]').count(), 1);
  // The page's own next poll would read the mended library too and take the
  // button away before the click: its timers stand while Retry is shown.
  await holdTimers(page);
  await browser.shot(page, 'shell-library-stale');
  state.sessionsError = null;
  await page.getByRole('button', { name: 'Retry library' }).click();
  await page.getByText('Project library refresh failed').waitFor({ state: 'detached' });
  await releaseTimers(page);
});

test('"Report a problem" opens the problem report with nothing focused', async () => {
  await page.getByRole('button', { name: 'Report a problem' }).click();
  const dialog = page.getByRole('dialog', { name: 'Report a problem' });
  await dialog.waitFor();
  // Opened from the sidebar, it reports no problem in particular.
  await dialog.locator('.report__lead').waitFor();
  assert.doesNotMatch(await dialog.locator('.report__lead').innerText(), /^Reporting:/);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('runs under the page policy without a violation', () => {
  assert.deepEqual(policyViolations, []);
});
