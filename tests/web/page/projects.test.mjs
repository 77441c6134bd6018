// The Projects view inside the test shell: paging through a library of 20,
// the name order, sorting by sessions from the column head, a failed archive
// told by its action, and the library's status banners.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, hour, launch, settingsCommands, startShellServer } from './harness.mjs';

const now = clock.now();
const names = ['Track 10', 'track 2', 'Track 1', ...Array.from({ length: 17 }, (_, i) => `Song ${String.fromCharCode(65 + i)}`)];
const capture = (id, project, startedAgo) => ({
  id,
  project_id: project,
  als_path: `C:\\Music\\${project}\\${project}.als`,
  take_origin: 'recorded',
  capture_status: 'complete',
  started_at_ms: now - startedAgo,
  ended_at_ms: now - startedAgo + hour,
  last_updated_at_ms: now - startedAgo + hour,
  event_count: 10,
  creative_event_count: 5,
  heartbeat_count: 3,
});
const state = { archiveError: null, listError: null, archived: [], latestRun: null };
const projects = () =>
  names.map((name, i) => ({
    id: `p${i}`,
    display_name: name,
    ableton_path: null,
    archived_at_ms: null,
    created_at_ms: now - i * hour,
    last_updated_at_ms: now - i * hour,
    // p5 has three sittings (each more than four hours apart), the rest one
    captures: i === 5 ? [capture('a', 'p5', 30 * hour), capture('b', 'p5', 20 * hour), capture('c', 'p5', 10 * hour)] : [capture(`s${i}`, `p${i}`, (i + 1) * hour)],
  }));
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => (state.listError ? { error: state.listError } : { ok: projects().flatMap((p) => p.captures) }),
  list_projects: () => (state.listError ? { error: state.listError } : { ok: projects() }),
  archive_project: () => (state.archiveError ? { error: state.archiveError } : { ok: null }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  latest_organize_run: () => ({ ok: state.latestRun }),
  interrupted_organize_runs: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;
const rowNames = () => page.locator('.projects-row:not(.projects-row--new) .projects-row__name strong').allInnerTexts();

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

test('a library of 20 shows 8, then 8 more at a time, then all with "Show fewer"', async () => {
  assert.equal((await rowNames()).length, 8);
  const footer = page.locator('.projects-more');
  assert.match(await footer.innerText(), /12 projects not shown yet/);
  const shown = (count) => eventually(async () => assert.equal((await rowNames()).length, count));
  await footer.getByRole('button', { name: 'Show 8 more' }).click();
  await shown(16);
  await footer.getByRole('button', { name: 'Show 4 more' }).click();
  await shown(20);
  assert.match(await footer.innerText(), /All matching projects are visible/);
  await browser.shot(page, 'projects-all-shown');
  await footer.getByRole('button', { name: 'Show fewer' }).click();
  await shown(8);
});

test('names sort with numbers as numbers and case ignored; the Sessions head sorts by most, then fewest', async () => {
  await page.getByRole('combobox').selectOption({ label: 'Name Z–A' });
  await eventually(async () => assert.deepEqual((await rowNames()).slice(0, 3), ['Track 10', 'track 2', 'Track 1']));
  await page.getByRole('combobox').selectOption({ label: 'Name A–Z' });
  await eventually(async () => assert.deepEqual((await rowNames()).slice(0, 2), ['Song A', 'Song B']));
  await page.getByRole('button', { name: 'Sort by Sessions' }).click();
  await eventually(async () => assert.equal((await rowNames())[0], 'Song C'));
  await page.getByRole('button', { name: 'Sort by Sessions' }).click();
  await eventually(async () => assert.equal(await page.getByRole('button', { name: 'Sort by Sessions' }).innerText(), 'Sessions ↑'));
  assert.notEqual((await rowNames())[0], 'Song C');
});

test('filtering by part of a capture label opens the matching project', async () => {
  await page.getByRole('searchbox', { name: 'Filter projects' }).fill('p7');
  await page.locator('.projects-row[data-project-id="p7"] .projects-session').first().waitFor();
  assert.deepEqual(await rowNames(), ['Song E']);
  assert.match(await page.locator('.projects-visible').innerText(), /Search results\s*1 visible/);
  await page.getByRole('button', { name: 'Clear filter' }).click();
  await eventually(async () => assert.equal((await rowNames()).length, 8));
});

test('a failed archive says "Archiving project failed" with its cause', async () => {
  state.archiveError = 'database is locked';
  await page.getByRole('combobox').selectOption({ label: 'Name A–Z' });
  await page.getByRole('button', { name: 'Actions for Song A' }).click();
  await page.getByRole('menuitem', { name: 'Archive' }).click();
  const dialog = page.getByRole('dialog', { name: 'Archive “Song A”?' });
  assert.match(await dialog.innerText(), /Its 1 session and their captured evidence, stored in Tarrow/);
  await dialog.getByRole('button', { name: 'Archive project' }).click();
  const notice = page.locator('.projects-view .ui-error-notice');
  await notice.waitFor();
  assert.equal(await notice.locator('.ui-error-notice__title').innerText(), 'Archiving project failed');
  await browser.shot(page, 'projects-archive-failed');
  await notice.getByRole('button', { name: 'Dismiss' }).click();
  state.archiveError = null;
});

test('a refresh that fails keeps the rows under "Project library refresh failed"', async () => {
  state.listError = 'disk I/O error';
  await page.locator('.px-status', { hasText: 'Project library refresh failed' }).waitFor();
  assert.equal((await rowNames()).length, 8);
  assert.match(await page.locator('.px-status').innerText(), /The projects below are the last library Tarrow read successfully\./);
  state.listError = null;
  await page.getByRole('button', { name: 'Retry library' }).click();
  await page.locator('.px-status', { hasText: 'Project library reconnected' }).waitFor();
});

test('one tip a page load: dismissing the connect tip keeps it away, and the next load offers the caught session', async () => {
  const tip = page.locator('.projects-view .projects-tip');
  // Every tip undismissed: the library has no folder yet.
  await page.evaluate(() => localStorage.setItem('tarrow-studio.nudges.dismissed.v1', '[]'));
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await tip.waitFor({ timeout: 60_000 });
  await eventually(async () => assert.equal(await tip.getAttribute('data-tip'), 'connect-folder'));
  assert.match(await tip.innerText(), /Connect the folder your Ableton projects live in, and Tarrow brings in every song and version already there\./);
  await browser.shot(page, 'projects-tip-connect');
  await tip.getByRole('button', { name: 'Dismiss this tip' }).click();
  await tip.waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('tarrow-studio.nudges.dismissed.v1')), '["connect-folder"]'));
  // Nothing takes its place before the page loads again, not even on a
  // return to the surface.
  await page.keyboard.press('Alt+2');
  await page.keyboard.press('Alt+1');
  await page.locator('.projects-view .projects-row').first().waitFor();
  assert.equal(await tip.count(), 0);
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await tip.waitFor({ timeout: 60_000 });
  await eventually(async () => {
    assert.equal(await tip.getAttribute('data-tip'), 'first-session');
    assert.equal(await tip.locator('p').innerText(), 'Tarrow caught your session on Track 10.');
  });
  await browser.shot(page, 'projects-tip-first-session');
  await tip.getByRole('button', { name: 'See it in the Changelog' }).click();
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').waitFor();
  await eventually(async () =>
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tarrow-studio.nudges.dismissed.v1'))), ['connect-folder', 'first-session']),
  );
});

test(`the organizer's notice heads the library, and the away line reads "Since your last visit · {date} {n} sessions in …"`, async () => {
  state.latestRun = { runId: '1700000000000-42', source: '/Music/Loose', destination: '/Music/Sorted', organized: 3 };
  // Back after two and a half hours: the two newest sittings happened meanwhile.
  // Written from a document that runs none of the page, so no page-hide
  // overwrites it.
  await page.goto(new URL('/__shell/bridge.js', server.origin).href);
  await page.evaluate((left) => localStorage.setItem('tarrow-studio.last-seen-ms', String(left)), now - 2.5 * hour);
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  const view = page.locator('.projects-view');
  const notices = view.locator('.organize-notices');
  await notices.waitFor({ timeout: 60_000 });
  const away = view.locator('.projects-away');
  await away.waitFor();
  // In the page's order, right under the header: before the tip, the away
  // line, the summary and the tool bar.
  const order = await view.evaluate((root) =>
    [...root.querySelectorAll('.surface-header, .organize-notices, .projects-tip, .projects-away, .projects-summary, .projects-toolbar')].map((el) => el.className.split(' ')[0]),
  );
  assert.deepEqual(order.filter((c) => c !== 'projects-tip'), ['surface-header', 'organize-notices', 'projects-away', 'projects-summary', 'projects-toolbar']);
  const text = await away.innerText();
  assert.doesNotMatch(text, /—/);
  assert.match(text, /^Since your last visit · \S.* 2 sessions in Track 10, track 2 · /);
  await browser.shot(page, 'projects-notice-and-away');
  state.latestRun = null;
});
