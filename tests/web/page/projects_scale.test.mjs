// The Projects view over a library of 500 projects and 5,000 sessions: how
// long it takes from choosing Projects to seeing its rows, printed for the
// run's record (the goal is under one second).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, hour, launch, minute, settingsCommands, startShellServer } from './harness.mjs';

const now = clock.now();
const sessions = [];
const projects = Array.from({ length: 500 }, (_, i) => {
  const captures = Array.from({ length: 10 }, (_, j) => {
    const started = now - (i * 10 + j) * 5 * hour;
    return {
      id: `s${i}-${j}`,
      project_id: `p${i}`,
      als_path: `C:\\Music\\Song ${i}\\Song ${i}${j % 3 ? ` v${j}` : ''}.als`,
      take_origin: j === 9 ? 'scanned' : 'recorded',
      capture_status: 'complete',
      started_at_ms: started,
      ended_at_ms: started + 40 * minute,
      last_updated_at_ms: started + 40 * minute,
      event_count: 50,
      creative_event_count: j === 8 ? 0 : 30,
      heartbeat_count: 20,
    };
  });
  sessions.push(...captures);
  return {
    id: `p${i}`,
    display_name: `Song ${i}`,
    ableton_path: `C:\\Music\\Song ${i}`,
    archived_at_ms: null,
    created_at_ms: now - i * hour,
    last_updated_at_ms: now - i * hour,
    captures,
    folder_metadata: { file_count: 40, total_size_bytes: 1_572_864 * (i + 1), als_file_count: 3, audio_file_count: 30, latest_file_modified_at_ms: now - i * hour },
  };
});
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: sessions }),
  list_projects: () => ({ ok: projects }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  // A library with work opens on the Changelog; Projects is one key away.
  await page.keyboard.press('Alt+1');
  await page.locator('.projects-view .projects-row').first().waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('Projects opens over 500 projects and 5,000 sessions, and the time it took is printed', async () => {
  await page.keyboard.press('Alt+9');
  await page.locator('.tarrow-surface-stage[data-surface="calculator"]').waitFor();
  // Timed inside the page, from the key press to the frame that shows the rows.
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        const seen = () => {
          const rows = document.querySelectorAll('.tarrow-surface-stage[data-surface="projects"] .projects-view .projects-row');
          if (rows.length >= 8 && rows[7].checkVisibility()) resolve(performance.now() - start);
          else requestAnimationFrame(seen);
        };
        window.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', altKey: true, bubbles: true }));
        document.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', altKey: true, bubbles: true }));
        requestAnimationFrame(seen);
      }),
  );
  console.log(`Projects view with 500 projects and 5,000 sessions opened in ${Math.round(ms)} ms (goal: under 1000 ms)`);
  await page.locator('.projects-summary', { hasText: '500' }).waitFor();
  await browser.shot(page, 'projects-scale');
});
