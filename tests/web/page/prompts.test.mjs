// The capture prompts inside the test shell, driven by scripted session lists,
// window-visibility events and page storage: the away toast and its visits,
// the first-time toasts, the new-session marks handed to Projects and the
// Report, the save reminder, and the toasts by keyboard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { advanceUntil, clock, distDir, eventually, holdTimers, hour, launch, minute, releaseTimers, settingsCommands, startShellServer, until } from './harness.mjs';

const setA = 'C:\\Music\\Night Drive Project\\Night Drive.als';

function capture(id, over = {}) {
  const started = over.started_at_ms ?? clock.now() - 2 * hour;
  return {
    id,
    project_id: 'p1',
    project_name: 'Night Drive',
    als_path: setA,
    take_origin: 'recorded',
    capture_status: 'complete',
    started_at_ms: started,
    ended_at_ms: started + 20 * minute,
    last_updated_at_ms: started + 20 * minute,
    event_count: 50,
    creative_event_count: 40,
    heartbeat_count: 10,
    ...over,
  };
}

const names = { p1: 'Night Drive', p2: 'Low Orbit', p3: 'Glass Harbour', p4: 'Paper Lanterns' };
const state = { sessions: [], connected: true, saves: [] };
const projectsOf = (sessions) =>
  Object.entries(names)
    .filter(([id]) => sessions.some((s) => s.project_id === id))
    .map(([id, display_name]) => ({
      id,
      display_name,
      ableton_path: null,
      archived_at_ms: null,
      last_updated_at_ms: Math.max(...sessions.filter((s) => s.project_id === id).map((s) => s.last_updated_at_ms)),
      captures: sessions.filter((s) => s.project_id === id),
    }));

const native = { keepInTray: true, openWithAbleton: false };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: {
      connected: state.connected,
      last_heartbeat_ms: state.connected ? clock.now() : null,
      last_message: state.connected ? 'heartbeat' : null,
      bridge_version: state.connected ? '1.5.0' : null,
      open_als_path: null,
    },
  }),
  list_saved_sessions: () => ({ ok: state.sessions }),
  list_projects: () => ({ ok: projectsOf(state.sessions) }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: state.saves }),
  ...settingsCommands(native),
};

let server;
let browser;
let page;

const toast = (title) => page.getByRole('status', { name: title });
const stage = (surface) => page.locator(`.tarrow-surface-stage[data-surface="${surface}"]:not([hidden])`);
const sessionPolls = () => server.calls.filter((c) => c.cmd === 'list_saved_sessions').length;
// With the page's timers held, moves them on until the toast shows: it then
// stays while the test reads, draws and acts on it, however slow the machine,
// until `releaseTimers`.
const untilShown = (locator) => advanceUntil(page, async () => (await locator.count()) > 0, { what: 'the toast' });
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
const setStored = (values) => page.evaluate((v) => Object.entries(v).forEach(([k, x]) => localStorage.setItem(k, x)), values);

// Loads the page afresh with the given storage (the tour taken). The storage
// is written from a same-origin document that runs none of the page, so no
// page-hide of the page overwrites the last-seen time given here.
async function load(storage = {}, { firstTimesTaken = true } = {}) {
  await page.goto(new URL('/__shell/bridge.js', server.origin).href);
  await page.evaluate(
    ({ storage, firstTimesTaken }) => {
      localStorage.clear();
      localStorage.setItem('tarrow-studio.tour.v1', 'finished');
      if (firstTimesTaken) localStorage.setItem('tarrow-studio.first-times.v1', '["new-song","new-version","session-done"]');
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    },
    { storage, firstTimesTaken },
  );
  const seen = sessionPolls();
  await page.goto(new URL('/', server.origin).href);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  // The page's first session list is its basis: what changes after it is new.
  await until(() => sessionPolls() > seen, { what: 'the first session list' });
}

// Hides the window to the tray and shows it again; `between` runs while hidden.
async function hideAndShow(between = async () => {}) {
  const before = await stored('tarrow-studio.last-seen-ms');
  server.emit('tarrow://window-visibility', false);
  await page.waitForFunction((old) => localStorage.getItem('tarrow-studio.last-seen-ms') !== old, before);
  await between(Number(await stored('tarrow-studio.last-seen-ms')));
  server.emit('tarrow://window-visibility', true);
}

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch({ storage: {} });
  await browser.context.grantPermissions(['notifications'], { origin: server.origin });
  page = await browser.page();
  await page.goto(server.url);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('back after three hours: one toast for two sessions on one set, then "Open the Log" on the later capture', async () => {
  const left = clock.now() - 3 * hour;
  state.sessions = [capture('s2', { started_at_ms: left + hour }), capture('s1', { started_at_ms: left + 30 * minute })];
  await holdTimers(page);
  await load({ 'tarrow-studio.last-seen-ms': String(left) });
  const away = toast('While you were away');
  await untilShown(away);
  // the automatic entry lands on the Changelog, so the toast comes
  await stage('timeline').waitFor();
  await away.getByRole('button', { name: 'Open the Log' }).focus();
  assert.equal(await away.locator('.away-toast__detail').innerText(), 'Tarrow saved 1 session in Night Drive.');
  assert.equal(await away.locator('.away-toast__num').first().innerText(), '1');
  assert.equal(await away.getByRole('button', { name: 'Dismiss' }).innerText(), '×');
  await browser.shot(page, 'prompts-away');
  await away.getByRole('button', { name: 'Open the Log' }).click();
  await releaseTimers(page, { catchUp: true });
  const report = page.locator('[data-screen="recap"]');
  await report.waitFor();
  assert.deepEqual(
    [await report.getAttribute('data-capture-id'), await report.getAttribute('data-scope'), await report.getAttribute('data-tab')],
    ['s2', 'project', 'log'],
  );
  // the Report still marks the work since the producer left, though looking at it marks the project seen
  assert.ok((await report.getAttribute('data-new-since')).startsWith(`${left}-`));
  await eventually(async () => assert.ok(JSON.parse(await stored('tarrow-studio.project-seen.v1')).p1 > left));
  await page.keyboard.press('Alt+1');
  await stage('projects').waitFor();
  await eventually(async () => {
    assert.equal(await page.locator('[data-screen="projects"]').getAttribute('data-new-sessions'), '');
    assert.equal(await page.locator('[data-screen="projects"]').getAttribute('data-since-last-visit'), '1');
  });
  assert.equal(await away.count(), 0);

  // used once: no away toast for the rest of this page life
  await hideAndShow(async (leftAt) => {
    state.sessions = [capture('s3', { started_at_ms: leftAt + 1 }), ...state.sessions];
  });
  await page.waitForTimeout(1_600);
  assert.equal(await away.count(), 0);
});

test('sessions on three projects say " in 3 projects" and offer Projects; Projects gets the summary and the marks', async () => {
  const left = clock.now() - 3 * hour;
  state.sessions = [
    capture('a', { project_id: 'p1', started_at_ms: left + 10 * minute }),
    capture('b', { project_id: 'p2', als_path: 'C:\\Music\\Low Orbit.als', started_at_ms: left + 20 * minute }),
    capture('c', { project_id: 'p3', als_path: 'C:\\Music\\Glass Harbour.als', started_at_ms: left + 30 * minute }),
    capture('scanned', { project_id: 'p4', als_path: 'C:\\Music\\x.als', take_origin: 'scanned', started_at_ms: left + 40 * minute }),
    capture('open', { project_id: 'p4', als_path: 'C:\\Music\\y.als', ended_at_ms: null, capture_status: 'active', started_at_ms: left + 50 * minute, last_updated_at_ms: clock.now() }),
  ];
  await holdTimers(page);
  await load({ 'tarrow-studio.last-seen-ms': String(left) });
  const away = toast('While you were away');
  await untilShown(away);
  assert.equal(await away.locator('.away-toast__detail').innerText(), 'Tarrow saved 3 sessions in 3 projects.');
  await away.getByRole('button', { name: 'See Projects' }).click();
  await releaseTimers(page, { catchUp: true });
  const projects = page.locator('[data-screen="projects"]');
  await projects.waitFor();
  assert.equal(await projects.getAttribute('data-since-last-visit'), '3');
  // one "+1" per project with new work; the open and the scanned take count for none
  assert.deepEqual((await projects.getAttribute('data-new-sessions')).split(' ').sort(), ['p1:1', 'p2:1', 'p3:1']);
  assert.equal(await away.count(), 0);
});

test('returning while Projects is on screen shows no toast for that visit, also not after moving on', async () => {
  state.sessions = [capture('x1', { started_at_ms: clock.now() - 5 * hour })];
  await load({});
  await page.keyboard.press('Alt+1');
  await stage('projects').waitFor();
  await hideAndShow(async (leftAt) => {
    state.sessions = [capture('x2', { started_at_ms: leftAt + 1 }), ...state.sessions];
  });
  await page.locator('[data-screen="projects"][data-since-last-visit="1"]').waitFor();
  await page.waitForTimeout(1_500);
  await page.keyboard.press('Alt+7');
  await page.waitForTimeout(1_500);
  assert.equal(await toast('While you were away').count(), 0);
});

test('Escape and a sideways swipe dismiss the toast for the page life; eight seconds alone only hide it', async () => {
  const left = clock.now() - 3 * hour;
  state.sessions = [capture('e1', { started_at_ms: left + 30 * minute })];
  // Held, it cannot leave by itself first: what goes is what Escape dismissed.
  await holdTimers(page);
  await load({ 'tarrow-studio.last-seen-ms': String(left) });
  const away = toast('While you were away');
  await untilShown(away);
  await page.keyboard.press('Escape');
  await away.waitFor({ state: 'detached' });
  await releaseTimers(page, { catchUp: true });
  await hideAndShow(async (leftAt) => {
    state.sessions = [capture('e2', { started_at_ms: leftAt + 1 }), ...state.sessions];
  });
  await page.waitForTimeout(1_500);
  assert.equal(await away.count(), 0);

  await holdTimers(page);
  await load({ 'tarrow-studio.last-seen-ms': String(left) });
  await untilShown(away);
  // the pointer on it keeps it once the page's time runs again, so what goes
  // is what the swipe dismissed
  await away.hover();
  await releaseTimers(page, { catchUp: true });
  // Two sideways steps of one gesture, sent together so a slow machine does
  // not part them into two gestures.
  await away.evaluate((el) => {
    for (let i = 0; i < 2; i++) el.dispatchEvent(new WheelEvent('wheel', { deltaX: 30, deltaY: 5, bubbles: true, cancelable: true }));
  });
  await away.waitFor({ state: 'detached' });

  await load({ 'tarrow-studio.last-seen-ms': String(left) });
  await away.waitFor();
  await page.mouse.move(5, 795);
  await away.waitFor({ state: 'detached' });
});

test('the toast by keyboard: Tab reaches its action, and leaves it alone while the focus is on it', async () => {
  const left = clock.now() - 3 * hour;
  state.sessions = [capture('k1', { started_at_ms: left + 30 * minute })];
  await holdTimers(page);
  await load({ 'tarrow-studio.last-seen-ms': String(left) });
  const away = toast('While you were away');
  await untilShown(away);
  await away.getByRole('button', { name: 'Open the Log' }).focus();
  await releaseTimers(page, { catchUp: true });
  await page.waitForTimeout(8_500);
  assert.equal(await away.count(), 1, 'focus inside keeps the toast');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Dismiss');
  await page.keyboard.press('Enter');
  await away.waitFor({ state: 'detached' });
});

test('the first new song: "New song in Tarrow" once, stored for good; the next one shows nothing, also after a reload', async () => {
  state.sessions = [capture('f1')];
  await load({}, { firstTimesTaken: false });
  // the first list is only the basis
  assert.equal(await page.locator('.away-toast').count(), 0);
  await holdTimers(page);
  state.sessions = [capture('f2', { project_id: 'p2', als_path: 'C:\\Music\\Low Orbit.als', ended_at_ms: null, capture_status: 'active' }), ...state.sessions];
  const first = toast('New song in Tarrow');
  await untilShown(first);
  // focused, it stays however long the checks and the screenshot take
  await first.getByRole('button', { name: 'See it in Projects' }).focus();
  assert.equal(
    await first.locator('.away-toast__detail').innerText(),
    'You opened Low Orbit in Ableton, so Tarrow started a project for it. There is nothing to set up.',
  );
  await eventually(async () => assert.deepEqual(JSON.parse(await stored('tarrow-studio.first-times.v1')), ['new-song']));
  await browser.shot(page, 'prompts-first-time');
  await first.getByRole('button', { name: 'See it in Projects' }).click();
  await releaseTimers(page, { catchUp: true });
  await stage('projects').waitFor();

  // a second kind found later in the same page life shows nothing and stays unannounced
  state.sessions = state.sessions.map((s) => (s.id === 'f2' ? { ...s, ended_at_ms: clock.now(), capture_status: 'complete' } : s));
  await page.waitForTimeout(7_000);
  assert.equal(await page.locator('.away-toast').count(), 0);
  assert.deepEqual(JSON.parse(await stored('tarrow-studio.first-times.v1')), ['new-song']);
});

test('a finished session in a later page life: "Session saved", waiting for the window focus, then "Open the Log"', async () => {
  state.sessions = [capture('g1', { ended_at_ms: null, capture_status: 'active', last_updated_at_ms: clock.now() })];
  const seen = sessionPolls();
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await until(() => sessionPolls() > seen, { what: 'the first session list' });
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  state.sessions = [{ ...state.sessions[0], ended_at_ms: clock.now(), capture_status: 'complete' }, capture('g2', { project_id: 'p3', als_path: 'C:\\Music\\Glass Harbour.als' })];
  // found while in the background: it waits
  await page.waitForTimeout(7_000);
  const done = toast('Session saved');
  assert.equal(await done.count(), 0);
  await holdTimers(page);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await untilShown(done);
  // focused, it stays however long the checks below take
  await done.getByRole('button', { name: 'Open the Log' }).focus();
  assert.equal(await done.locator('.away-toast__detail').innerText(), 'Your session on Night Drive has ended. The Log has how long you worked and what you changed.');
  await eventually(async () => assert.deepEqual(JSON.parse(await stored('tarrow-studio.first-times.v1')), ['new-song', 'session-done']));
  await done.getByRole('button', { name: 'Open the Log' }).click();
  await releaseTimers(page, { catchUp: true });
  const report = page.locator('[data-screen="recap"]');
  await report.waitFor();
  assert.deepEqual([await report.getAttribute('data-capture-id'), await report.getAttribute('data-scope'), await report.getAttribute('data-tab')], ['g1', 'project', 'log']);
});

test('an unreadable first-times value counts as all shown', async () => {
  state.sessions = [capture('h1')];
  await load({ 'tarrow-studio.first-times.v1': '{broken' }, { firstTimesTaken: false });
  state.sessions = [capture('h2', { project_id: 'p4', als_path: 'C:\\Music\\Paper.als' }), ...state.sessions];
  await page.waitForTimeout(7_000);
  assert.equal(await page.locator('.away-toast').count(), 0);
});

test('the save reminder, switched on in page storage: 25 minutes after the last save it sends "Worth saving"', async () => {
  const now = clock.now();
  state.sessions = [capture('live', { ended_at_ms: null, capture_status: 'active', started_at_ms: now - 40 * minute, last_updated_at_ms: now - minute })];
  state.saves = [{ id: 1, session_id: 'live', als_path: setA, saved_at_ms: now - 30 * minute }, { id: 2, session_id: 'live', als_path: setA, saved_at_ms: now - 25 * minute }];
  native.notifications.length = 0;
  await load({ 'tarrow-studio.save-reminder': 'true' });
  await page.waitForFunction(() => true);
  await until(() => native.notifications.length > 0, { what: 'the save reminder' });
  assert.deepEqual(native.notifications[0], { title: 'Worth saving', body: '25 minutes of work since you last saved Night Drive.' });
  assert.deepEqual(server.calls.filter((c) => c.cmd === 'get_observed_saves').at(-1).args, { sessionIds: ['live'] });
  // the next checks (each poll that moves the capture) send nothing within 20 minutes
  state.sessions = [{ ...state.sessions[0], last_updated_at_ms: clock.now() }];
  await page.waitForTimeout(6_000);
  assert.equal(native.notifications.length, 1);
});

test('the save reminder stays quiet when off, or when nothing was edited for 6 minutes', async () => {
  const now = clock.now();
  native.notifications.length = 0;
  state.sessions = [capture('idle', { ended_at_ms: null, capture_status: 'active', started_at_ms: now - 90 * minute, last_updated_at_ms: now - 6 * minute })];
  state.saves = [];
  await load({ 'tarrow-studio.save-reminder': 'true' });
  await page.waitForTimeout(1_500);
  state.sessions = [{ ...state.sessions[0], last_updated_at_ms: clock.now() }];
  await load({ 'tarrow-studio.save-reminder': 'false' });
  await page.waitForTimeout(1_500);
  assert.deepEqual(native.notifications, []);
});

test('the usage journey records each surface once, with its id only', async () => {
  await page.evaluate(() => localStorage.removeItem('tarrow-studio.beta-journey.v1'));
  await page.keyboard.press('Alt+8');
  await page.keyboard.press('Alt+9');
  await stage('calculator').waitFor();
  const journey = JSON.parse(await stored('tarrow-studio.beta-journey.v1'));
  assert.deepEqual(journey.map((e) => e.details.screen), ['keybpm', 'calculator']);
  assert.ok(journey.every((e) => e.name === 'screen_view' && Number.isInteger(e.at_ms)));
});
