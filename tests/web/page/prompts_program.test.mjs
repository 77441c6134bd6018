// The capture prompts inside the real program, driven by the replay client:
// the first song Live reports brings "New song in Tarrow" and the project
// recognition notice; work done while the window is in the tray brings
// "While you were away" when it comes back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { advanceUntil, edit, eventually, heartbeat, holdTimers, launch, liveFor, programSkip as skip, releaseTimers, startProgram, until } from './harness.mjs';

const nightDrive = 'C:\\Music\\Night Drive Project\\Night Drive.als';
const lowOrbit = 'C:\\Music\\Low Orbit Project\\Low Orbit.als';

let program;
let browser;
let page;
let live;

const toast = (title) => page.getByRole('status', { name: title });
// With the page's timers held, moves them on until the toast shows, so it
// cannot leave before its action has the focus, however slow the machine.
// The page reads the sessions every 5 s while Live is connected; the toast
// stays eight of its seconds, so one-second steps cannot step over it.
async function untilShown(locator, action) {
  await advanceUntil(page, async () => (await locator.count()) > 0, { step: 1_000, what: 'the toast' });
  await action.focus();
  await releaseTimers(page, { catchUp: true });
}
const notice = () => page.getByRole('status', { name: 'Recognized Ableton project' });
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
// The session lists the page has been answered, as the page asked for them.
let sessionLists = 0;

before(async () => {
  if (skip) return;
  program = await startProgram();
  browser = await launch({ storage: { 'tarrow-studio.tour.v1': 'finished' } });
  page = await browser.page();
  page.on('response', (response) => {
    if (response.url().endsWith('/__shell/invoke') && JSON.parse(response.request().postData() ?? '{}').cmd === 'list_saved_sessions') sessionLists++;
  });
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

after(async () => {
  if (skip) return;
  live?.stop();
  await browser?.close();
  await program?.remove();
});

test('the first song Live reports: "New song in Tarrow" names it, and the open set is recognised', { skip }, async () => {
  // the empty library is the basis; then Live opens a song and the producer works
  await until(() => sessionLists > 0, { what: 'the first session list' });
  await holdTimers(page);
  live = program.telemetry([heartbeat(nightDrive), edit(nightDrive), edit(nightDrive, 0.6), ...liveFor(240, nightDrive)], { pace: 1000 });
  const first = toast('New song in Tarrow');
  // The focus on its action keeps the toast past its eight seconds, however
  // long the checks below take.
  const action = first.getByRole('button', { name: 'See it in Projects' });
  await untilShown(first, action);
  assert.equal(
    await first.locator('.away-toast__detail').innerText(),
    'You opened Night Drive in Ableton, so Tarrow started a project for it. There is nothing to set up.',
  );
  assert.deepEqual(JSON.parse(await stored('tarrow-studio.first-times.v1')), ['new-song']);
  await notice().waitFor();
  assert.equal(await notice().locator('.project-recognized__name').innerText(), 'Night Drive');
  assert.match(await notice().locator('.project-recognized__line').innerText(), /^(Continuing the session from .+\.|Your next edit starts this version's first session\.)$/);
  await browser.shot(page, 'prompts-program-new-song');
  // the toast's action opens Projects, where the new song is listed
  await action.click();
  const projects = page.locator('[data-screen="projects"]');
  await projects.waitFor();
  await eventually(async () => {
    const listed = await program.invoke('list_projects', { includeArchived: false });
    assert.equal(await projects.getAttribute('data-project-ids'), listed.map((p) => p.id).join(' '));
  });
});

test('work on another song while the window is in the tray: "While you were away" when it is back', { skip }, async () => {
  await page.keyboard.press('Alt+9');
  await page.locator('.tarrow-surface-stage[data-surface="calculator"]').waitFor();
  const seenBefore = await stored('tarrow-studio.last-seen-ms');
  await program.control({ action: 'emit', event: 'tarrow://window-visibility', payload: false });
  await page.waitForFunction((old) => localStorage.getItem('tarrow-studio.last-seen-ms') !== old, seenBefore);
  // Live switches to Low Orbit for a few edits; the heartbeats that keep going
  // bring Night Drive back, which ends the Low Orbit take.
  await program.telemetry([heartbeat(lowOrbit), edit(lowOrbit), edit(lowOrbit, 0.7)]).done;
  let ended;
  for (let i = 0; i < 200 && !ended; i++) {
    const sessions = await program.invoke('list_saved_sessions');
    ended = sessions.find((s) => s.als_path === lowOrbit && s.ended_at_ms !== null);
    if (!ended) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(ended, 'the Low Orbit take ended when Night Drive came back');
  // The producer comes back after that take, by the page's clock too.
  await page.waitForFunction((end) => Date.now() > end, ended.ended_at_ms);
  await holdTimers(page);
  await program.control({ action: 'emit', event: 'tarrow://window-visibility', payload: true });
  const away = toast('While you were away');
  // Focused, it stays past its eight seconds while its edit count is read in
  // the background and the screenshot is taken.
  await untilShown(away, away.getByRole('button', { name: 'Open the Log' }));
  // The two moves of one control are one edit, counted in the background.
  await away.locator('.away-toast__detail').filter({ hasText: /^Tarrow saved 1 session in Low Orbit · 1 edit\.$/ }).waitFor();
  // the other first-time toasts wait their turn: one per page life
  assert.equal(await toast("That's version 2").count(), 0);
  await browser.shot(page, 'prompts-program-away');
  await away.getByRole('button', { name: 'Open the Log' }).click();
  const report = page.locator('[data-screen="recap"]');
  await report.waitFor();
  const lowOrbitTake = (await program.invoke('list_saved_sessions')).find((s) => s.als_path === lowOrbit);
  assert.deepEqual(
    [await report.getAttribute('data-capture-id'), await report.getAttribute('data-scope'), await report.getAttribute('data-tab')],
    [lowOrbitTake.id, 'project', 'log'],
  );
});
