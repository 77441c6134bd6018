// The project recognition notice inside the test shell: the set open in Live
// is matched against the projects, the notice names the project and its last
// session, "Where you left off" gathers the notes and reflections, and the
// dialog works from the keyboard. Silent while the tour runs, and after a
// reload of the page while the same set is open.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, hour, launch, minute, settingsCommands, startShellServer, until } from './harness.mjs';

const now = clock.now();

const capture = (id, project, set, startedAgo, length) => ({
  id,
  project_id: project,
  project_name: null,
  als_path: set,
  take_origin: 'recorded',
  capture_status: 'complete',
  started_at_ms: now - startedAgo,
  ended_at_ms: now - startedAgo + length,
  last_updated_at_ms: now - startedAgo + length,
  event_count: 30,
  creative_event_count: 20,
  heartbeat_count: 10,
});

const nightDrive = 'C:\\Music\\Night Drive Project\\Night Drive.als';
const lowOrbit = 'C:\\Music\\Low Orbit Project\\Low Orbit.als';
const state = {
  connected: true,
  open: null,
  sessions: [capture('s1', 'p1', nightDrive, 6 * hour, 90 * minute), capture('s2', 'p2', lowOrbit, 2 * hour, 30 * minute)],
  notesError: null,
};
const projects = () => [
  { id: 'p1', display_name: 'Night Drive', ableton_path: 'C:\\Music\\Night Drive Project', archived_at_ms: null, last_updated_at_ms: now, captures: state.sessions.filter((s) => s.project_id === 'p1') },
  { id: 'p2', display_name: 'Low Orbit', ableton_path: null, archived_at_ms: null, last_updated_at_ms: now - hour, captures: state.sessions.filter((s) => s.project_id === 'p2') },
  { id: 'p3', display_name: 'Twin A', ableton_path: 'C:\\Music\\Twins', archived_at_ms: null, last_updated_at_ms: 1, captures: [] },
  { id: 'p4', display_name: 'Twin B', ableton_path: 'c:/music/twins/', archived_at_ms: null, last_updated_at_ms: 1, captures: [] },
];
const native = { keepInTray: false, openWithAbleton: false };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: {
      connected: state.connected,
      last_heartbeat_ms: state.connected ? clock.now() : null,
      last_message: 'heartbeat',
      bridge_version: '1.5.0',
      open_als_path: state.open,
    },
  }),
  list_saved_sessions: () => ({ ok: state.sessions }),
  list_projects: () => ({ ok: projects() }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  list_producer_notes: () =>
    state.notesError
      ? { error: state.notesError }
      : {
          ok: [
            { id: 'n1', title: 'Mix checklist', body: 'Check the low end on the drop.', project_id: 'p1', created_at_ms: now - 3 * hour, updated_at_ms: now - 2 * hour },
            { id: 'n2', title: '', body: '', project_id: 'p1', created_at_ms: now, updated_at_ms: now },
            { id: 'n3', title: 'Lyric idea', body: 'Another song entirely.', project_id: 'p2', created_at_ms: now, updated_at_ms: now },
          ],
        },
  list_report_reflections: () => ({
    ok: [
      { id: 'r1', scope_key: 'next-session:p1', scope_label: 'Next session', context: '', text: 'Try a brighter lead.', capture_ids: '[]', evidence_ids: '[]', created_at_ms: now - 4 * hour },
      { id: 'r2', scope_key: 'sitting:s1', scope_label: 'Session', context: 'Sitting feeling: calm and focused', text: 'The break works now.', capture_ids: '["s1"]', evidence_ids: '[]', created_at_ms: now - 5 * hour },
      // an older note for the next session, and a newer one left blank
      { id: 'r3', scope_key: 'next-session:p1', scope_label: 'Next session', context: '', text: 'Bring back the old bass.', capture_ids: '[]', evidence_ids: '[]', created_at_ms: now - 30 * hour },
      { id: 'r4', scope_key: 'next-session:p1', scope_label: 'Next session', context: '', text: '   ', capture_ids: '[]', evidence_ids: '[]', created_at_ms: now - hour },
    ],
  }),
  ...settingsCommands(native),
};

let server;
let browser;
let page;

const notice = () => page.getByRole('status', { name: 'Recognized Ableton project' });
const dialog = () => page.getByRole('dialog', { name: 'Where you left off' });
// Waits until the page has asked for the connection twice since the call,
// so the second answer at least carries what the test changed just before.
async function statusSeen() {
  const polls = () => server.calls.filter((c) => c.cmd === 'get_connection_status').length;
  const seen = polls();
  await until(() => polls() >= seen + 2, { timeout: 60_000, what: 'two connection polls of the page' });
}
const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent?.trim());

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

test('a set inside a project folder, written with other slashes and case, shows "Project recognized" with a new session', async () => {
  state.open = 'c:/music/NIGHT DRIVE PROJECT/Night Drive 2.als';
  await notice().waitFor();
  assert.equal(await notice().locator('.project-recognized__label').textContent(), 'Project recognized');
  assert.equal(await notice().locator('.project-recognized__name').innerText(), 'Night Drive');
  assert.equal(await notice().locator('.project-recognized__name').getAttribute('title'), 'Night Drive');
  // no session on this version of the set yet
  assert.equal(await notice().locator('.project-recognized__line').innerText(), "Your next edit starts this version's first session.");
  await notice().getByRole('button', { name: 'See where you left off' }).waitFor();
  await browser.shot(page, 'recognition-notice');
});

test('"See where you left off" opens the dialog with the next session, the reflections and the notes', async () => {
  const open = notice().getByRole('button', { name: 'See where you left off' });
  assert.equal(await open.getAttribute('aria-haspopup'), 'dialog');
  assert.equal(await open.getAttribute('aria-expanded'), 'false');
  await open.focus();
  await page.keyboard.press('Enter');
  await dialog().waitFor();
  assert.equal(await open.getAttribute('aria-expanded'), 'true');
  // The dialog takes the focus and holds the page still once it is drawn.
  await eventually(async () => {
    assert.equal(await focused(), 'Close where you left off');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
  });
  assert.equal(await dialog().getAttribute('aria-modal'), 'true');
  const text = await dialog().textContent();
  for (const part of ['Next session', 'Try a brighter lead.', 'Saved reflections', 'Session feeling: calm and focused', 'The break works now.', 'Project notes', 'Mix checklist', 'Check the low end on the drop.']) {
    assert.ok(text.includes(part), part);
  }
  // the newest written note for the next session leads; older ones are not listed again among the reflections
  const section = (heading) => dialog().locator('.left-off__section', { has: page.getByRole('heading', { name: heading, exact: true }) });
  assert.equal(await section('Next session').locator('.left-off__text').innerText(), 'Try a brighter lead.');
  assert.deepEqual(await section('Saved reflections').locator('.left-off__text').allInnerTexts(), ['The break works now.']);
  assert.ok(!text.includes('Bring back the old bass.'));
  assert.ok(!text.includes('Lyric idea'));
  assert.ok(!text.includes('Untitled note'));
  await browser.shot(page, 'recognition-left-off');

  // Tab and Shift+Tab cycle among the buttons and the note's summary
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    order.push((await focused()).replace(/ [A-Z][a-z]{2} \d+, \d{4}$/, ''));
  }
  assert.deepEqual(order, ['Mix checklist', 'Back to project', 'Close where you left off', 'Mix checklist']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'Back to project');
  // Escape closes it and gives the focus back, and is not passed on to the page
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  await eventually(async () => {
    assert.equal(await focused(), 'See where you left off ↗');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'visible');
  });
  assert.equal(await notice().count(), 1);
});

test('the dismiss button hides the notice; the same set never brings it back, another set and then this one do', async () => {
  await notice().getByRole('button', { name: 'Dismiss project recognition' }).click();
  await notice().waitFor({ state: 'detached' });
  await statusSeen();
  await page.waitForTimeout(1_500);
  assert.equal(await notice().count(), 0);
  state.open = lowOrbit;
  await notice().locator('.project-recognized__name', { hasText: 'Low Orbit' }).waitFor();
  // Low Orbit's last sitting ended 1.5 hours ago: it goes on
  assert.match(await notice().locator('.project-recognized__line').innerText(), /^Continuing the session from \d{1,2}:\d{2}( [AP]M)?\.$/);
  state.open = 'C:\\Music\\Night Drive Project\\Night Drive 2.als';
  await notice().locator('.project-recognized__name', { hasText: 'Night Drive' }).waitFor();
});

test('the last session on the set ended hours ago: "New session." with its end and length', async () => {
  state.open = nightDrive;
  await notice().locator('.project-recognized__line', { hasText: 'New session.' }).waitFor();
  assert.match(await notice().locator('.project-recognized__line').innerText(), /^New session\. The last one ended (at .+|[A-Z][a-z]{2} \d+), after 1h 30m\.$/);
});

test('a disconnect hides the notice; the same set after the reconnect shows none, until no set was open', async () => {
  state.connected = false;
  await notice().waitFor({ state: 'detached' });
  state.connected = true;
  await statusSeen();
  await page.waitForTimeout(2_000);
  assert.equal(await notice().count(), 0);
  // no set open: the set is forgotten, so opening it again shows the notice
  state.open = null;
  await statusSeen();
  state.open = nightDrive;
  await notice().waitFor();
});

test('a set claimed by two project folders, or by none, shows nothing; notes that fail to load leave the notice without its button', async () => {
  state.open = 'C:\\Music\\Twins\\Twin.als';
  await notice().waitFor({ state: 'detached' });
  await statusSeen();
  await page.waitForTimeout(1_500);
  assert.equal(await notice().count(), 0);
  state.open = 'D:\\Elsewhere\\Song.als';
  await statusSeen();
  await page.waitForTimeout(1_500);
  assert.equal(await notice().count(), 0);
  state.notesError = '[NOTES_LIST] Reading your notes: database is locked';
  state.sessions = [capture('s3', 'p2', 'C:\\Music\\Low Orbit Project\\Low Orbit 3.als', 3 * hour, 10 * minute), ...state.sessions];
  state.open = 'C:\\Music\\Low Orbit Project\\Low Orbit 3.als';
  await notice().locator('.project-recognized__name', { hasText: 'Low Orbit' }).waitFor();
  await page.waitForTimeout(500);
  assert.equal(await notice().getByRole('button', { name: 'See where you left off' }).count(), 0);
  state.notesError = null;
});

test('while the tour runs a known set shows nothing; after the tour the notice for the open set shows', async () => {
  state.open = null;
  await notice().waitFor({ state: 'detached' });
  await page.goto(new URL('/?tour=1', server.origin).href);
  await page.locator('.tour[data-step="welcome"]').waitFor();
  state.open = nightDrive;
  await statusSeen();
  await page.waitForTimeout(2_000);
  assert.equal(await notice().count(), 0);
  await page.keyboard.press('Escape');
  await page.locator('.tour').waitFor({ state: 'detached' });
  await notice().locator('.project-recognized__name', { hasText: 'Night Drive' }).waitFor();
});

test('the notice steps aside once the producer carries on in the page, and the same set does not bring it back', async () => {
  state.open = null;
  await notice().waitFor({ state: 'detached' });
  state.open = nightDrive;
  await notice().waitFor();
  // Tab only moves the focus, the way a keyboard reaches the notice.
  await page.keyboard.press('Tab');
  assert.equal(await notice().count(), 1);
  await page.locator('.tarrow-sidebar__item--signature').click();
  await notice().waitFor({ state: 'detached' });
  const polls = server.calls.filter((c) => c.cmd === 'get_connection_status').length;
  await until(() => server.calls.filter((c) => c.cmd === 'get_connection_status').length > polls + 1, { what: 'two more status polls' });
  assert.equal(await notice().count(), 0);
});

test('reloading the page does not greet the set that is still open; opening another one and this again does', async () => {
  // Every project the notice greets from here on, in order, whenever it shows.
  await page.addInitScript(() => {
    window.greeted = [];
    new MutationObserver(() => {
      const name = document.querySelector('.project-recognized__name')?.textContent ?? null;
      if (name !== null && name !== window.greeted.at(-1)) window.greeted.push(name);
      else if (name === null && window.greeted.at(-1) !== null) window.greeted.push(null);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  const greeted = () => page.evaluate(() => window.greeted.filter((name) => name !== null));
  // The page's own address again (the tour's, loaded last, would start the tour).
  const reload = () => page.goto(new URL('/', server.origin).href);
  // Night Drive stays open while the reloaded page reads its projects and
  // the connection again; then another set opens, and the first greeting
  // is that one's.
  const listed = server.calls.filter((c) => c.cmd === 'list_projects').length;
  await reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await until(() => server.calls.filter((c) => c.cmd === 'list_projects').length > listed, { what: 'the projects read again' });
  await statusSeen();
  await statusSeen();
  state.open = lowOrbit;
  await notice().locator('.project-recognized__name', { hasText: 'Low Orbit' }).waitFor();
  assert.deepEqual(await greeted(), ['Low Orbit']);
  await reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  state.open = nightDrive;
  await notice().locator('.project-recognized__name', { hasText: 'Night Drive' }).waitFor();
});
