// The accessibility check: axe-core inside the same Chromium, over the frame
// and over every section of the settings panel, in the looks a file names,
// colour contrast included. No serious or critical violation may remain.
// Three files share the looks (each theme's dark mode, its light mode, and
// four with higher contrast), so they run side by side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, launch, seriousViolations, settingsCommands, settle, startShellServer, timeLimit } from './harness.mjs';

export const themes = ['midnight', 'studio-blue', 'analog', 'graphite'];

const native = { keepInTray: true, openWithAbleton: true };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: { connected: true, last_heartbeat_ms: clock.now(), last_message: 'heartbeat', bridge_version: '1.4.0', open_als_path: '/music/Night Drive.als' },
  }),
  list_saved_sessions: () => ({
    ok: [
      {
        id: 'session-200', name: null, project_id: 'p1', capture_name: null, capture_status: 'active', project_name: 'Night Drive',
        project_path: null, als_path: '/music/Night Drive.als', take_origin: 'live', display_name: null, started_at_ms: 10_000,
        ended_at_ms: null, last_updated_at_ms: 20_000, event_count: 3, creative_event_count: 1, heartbeat_count: 3,
      },
    ],
  }),
  list_projects: () => ({ ok: [{ id: 'p1', display_name: 'Night Drive', ableton_path: '/music', archived_at_ms: null, last_updated_at_ms: 20_000 }] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  ...settingsCommands(native),
};

function report(where, violations) {
  return `${where}:\n${violations.map((v) => `  ${v.impact} ${v.id}: ${v.help}\n    ${v.nodes.join('\n    ')}`).join('\n')}`;
}

// Registers, in the calling file, the check of each look: [theme, mode, higher contrast].
export function checkLooks(looks) {
  // axe-core goes over a dozen sections in every look: heavy work on a busy machine.
  timeLimit(12);

  let server;
  let browser;
  let page;

  before(async () => {
    server = await startShellServer(distDir(), commands);
    browser = await launch();
    page = await browser.page();
    // tall enough for the navigation hints to show
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(server.url);
    await page.locator('.tarrow-surface-stage').waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function setAppearance(theme, mode, highContrast) {
    await page.evaluate(
      ([t, m, c]) => {
        localStorage.setItem('tarrow-studio.theme', t);
        localStorage.setItem('tarrow-studio.mode', m);
        localStorage.setItem('tarrow-studio.high-contrast', c ? 'true' : 'false');
      },
      [theme, mode, highContrast],
    );
    await page.reload();
    await page.locator('.tarrow-sidebar__status.is-connected').waitFor();
    await settle(page);
  }

  for (const [theme, mode, highContrast] of looks) {
    const name = `${theme} ${mode}${highContrast ? ' high contrast' : ''}`;
    test(`the frame and every settings section have no serious violation: ${name}`, async () => {
      await setAppearance(theme, mode, highContrast);
      const found = [];
      const frame = await seriousViolations(page);
      if (frame.length) found.push(report('frame', frame));

      await page.keyboard.press('Control+Comma');
      await page.getByRole('dialog', { name: 'Settings' }).waitFor();
      await page.getByRole('tab', { name: 'Opening and closing' }).waitFor();
      for (const tabName of await page.getByRole('tab').allInnerTexts()) {
        await page.getByRole('tab', { name: tabName, exact: true }).click();
        await settle(page);
        const section = await seriousViolations(page);
        if (section.length) found.push(report(`settings, ${tabName}`, section));
      }
      await page.keyboard.press('Escape');
      assert.deepEqual(found, [], found.join('\n'));
    });
  }
}
