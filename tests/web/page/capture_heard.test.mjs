// A take stays open a while after Live quits, until the program closes it.
// The page calls it capturing only while Live is heard: the Projects summary's
// "capturing now", the project's row and the Changelog's list of captures end
// with the sidebar's "Ableton not connected", not when the take closes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, hour, launch, minute, settingsCommands, startShellServer, until } from './harness.mjs';

const now = clock.now();
const set = 'C:\\Music\\Night Drive Project\\Night Drive.als';
const capture = (id, startedAgo, ended) => ({
  id,
  project_id: 'p1',
  project_name: 'Night Drive',
  als_path: set,
  take_origin: 'recorded',
  capture_status: ended ? 'complete' : 'active',
  started_at_ms: now - startedAgo,
  ended_at_ms: ended ? now - startedAgo + 30 * minute : null,
  last_updated_at_ms: ended ? now - startedAgo + 30 * minute : now,
  event_count: 12,
  creative_event_count: 6,
  heartbeat_count: 3,
});
const state = { connected: true };
const sessions = [capture('s1', 6 * hour, true), capture('s2', 10 * minute, false)];
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: {
      connected: state.connected,
      last_heartbeat_ms: state.connected ? clock.now() : now,
      last_message: 'heartbeat',
      bridge_version: '1.5.0',
      open_als_path: state.connected ? set : null,
    },
  }),
  list_saved_sessions: () => ({ ok: sessions }),
  list_projects: () => ({
    ok: [{ id: 'p1', display_name: 'Night Drive', ableton_path: 'C:\\Music\\Night Drive Project', archived_at_ms: null, created_at_ms: now - 6 * hour, last_updated_at_ms: now, captures: sessions }],
  }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  latest_organize_run: () => ({ ok: null }),
  interrupted_organize_runs: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;

const capturingNow = () => page.locator('.projects-summary div').filter({ hasText: 'capturing now' }).locator('dd').innerText();
const sidebar = () => page.locator('.tarrow-sidebar').innerText();

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('while Live is heard the open take is capturing now; once Live is gone it is not, though the take is still open', async () => {
  await page.keyboard.press('Alt+1');
  await page.locator('.projects-view .projects-summary').waitFor({ timeout: 60_000 });
  await until(async () => (await capturingNow()) === '1', { timeout: 60_000, what: '"capturing now" to read 1 while Live is heard' });
  assert.doesNotMatch(await sidebar(), /Ableton not connected/);

  state.connected = false;
  await until(async () => /Ableton not connected/.test(await sidebar()), { timeout: 60_000, what: 'the sidebar to say Ableton is not connected' });
  await until(async () => (await capturingNow()) === '0', { timeout: 60_000, what: '"capturing now" to read 0 with the sidebar' });
  assert.equal(sessions[1].ended_at_ms, null);
  await browser.shot(page, 'capture-heard-projects');

  // The Changelog's list of captures no longer calls the open take live.
  await page.keyboard.press('Alt+2');
  const list = page.locator('.changelog-captures');
  await list.waitFor({ timeout: 60_000 });
  assert.doesNotMatch(await list.innerText(), /live now/);

  // Live back: live again.
  state.connected = true;
  await until(async () => /live now/.test(await list.innerText()), { timeout: 60_000, what: 'the open take to be live again' });
});
