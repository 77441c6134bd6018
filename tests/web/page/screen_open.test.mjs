// The screens whose code the page loads in the background after it starts:
// once it has, each opens the first time straight onto the screen, without
// a loading line in between (which React would keep for at least 300 ms).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { distDir, launch, startShellServer } from './harness.mjs';

const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: [] }),
  list_projects: () => ({ ok: [] }),
};

// Each screen by its key, with the name of the file of its code.
const screens = [
  { key: '4', surface: 'signature', chunk: 'SignatureScreen' },
  { key: '5', surface: 'organizer', chunk: 'ReleaseScreen' },
  { key: '6', surface: 'planner', chunk: 'PlannerScreen' },
  { key: '7', surface: 'notes', chunk: 'NotesScreen' },
  { key: '8', surface: 'keybpm', chunk: 'KeyBpmScreen' },
  { key: '9', surface: 'calculator', chunk: 'CalculatorScreen' },
];

let server;
let browser;
let page;

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.waitForFunction((names) => {
    const loaded = performance.getEntriesByType('resource').map((e) => e.name);
    return names.every((n) => loaded.some((l) => l.includes(`/${n}-`)));
  }, screens.map((s) => s.chunk));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

for (const screen of screens) {
  test(`the ${screen.surface} screen, its code loaded, opens the first time without a loading line`, async () => {
    await page.evaluate(() => {
      window.sawLoading = false;
      window.loadingWatch?.disconnect();
      window.loadingWatch = new MutationObserver(() => {
        if (document.querySelector('.tarrow-surface-stage .surface-loading')) window.sawLoading = true;
      });
      window.loadingWatch.observe(document.body, { childList: true, subtree: true });
    });
    await page.keyboard.press(`Alt+${screen.key}`);
    await page.locator(`.tarrow-surface-stage[data-surface="${screen.surface}"]:not([hidden]) .home-surface > :not(.surface-loading)`).waitFor();
    assert.equal(await page.evaluate(() => window.sawLoading), false);
  });
}
