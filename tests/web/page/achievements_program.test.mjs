// Achievements inside the real program: a fresh library earns nothing, a
// connected project and a replayed session on its master track earn their
// badges as the facts come in, with the toast and the dialog; the big
// celebration from Settings, and achievements switched off.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { advanceUntil, eventually, heartbeat, holdTimers, launch, liveFor, programSkip as skip, quietStorage, releaseTimers, source, startProgram, until } from './harness.mjs';
import { layRealProjects, words } from './most_used.mjs';

let program;
let browser;
let page;
let scratch;
let music;
let live;

// Everything else stays quiet; the achievements are this file's to celebrate.
// (Headings are matched as shown: in capitals.)
const { 'tarrow-studio.achievements.earned.v1': _celebrated, ...storage } = quietStorage;

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-achievements-'));
  music = path.join(scratch, 'Music');
  await layRealProjects(music);
  program = await startProgram();
  browser = await launch({ storage });
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  live?.stop();
  await browser?.close();
  await program?.remove();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const button = () => page.locator('.tarrow-sidebar__achievements');
const toast = () => page.locator('.achievement-toast');
const dialog = () => page.getByRole('dialog', { name: 'Achievements' });
const badge = (id) => dialog().locator(`[data-achievement="${id}"] .achievement-item__status`);

// A move on the master track, in a chain of eight devices.
function mainEdit(setPath, value) {
  return {
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'parameter_changed',
    project_path: setPath,
    track: 'Main',
    track_type: 'main',
    device: 'Glue Compressor',
    device_chain: 'EQ Eight : Glue Compressor : Saturator : Utility : Multiband Dynamics : Limiter : Spectrum : Tuner',
    param: 'Threshold',
    value,
    previous_value: value - 0.1,
    payload: { track_id: 'master', device_id: '301', value_percent: value * 100 },
  };
}

test('a fresh library shows its hours and celebrates nothing', { skip }, async () => {
  await page.goto(program.url);
  await button().waitFor();
  assert.equal(words(await button().innerText()), 'Hours logged 0m');
  assert.equal(await button().getAttribute('aria-label'), 'Achievements. Hours logged 0m. 0 of 29 earned.');
  assert.equal(await toast().count(), 0);
});

test('a first project, then a session only on Main with a long chain, each unlock with a toast', { skip }, async () => {
  // A toast goes by itself after a few seconds: the page's timers are held
  // while it is read, drawn and acted on, so a slow machine sees it too.
  await holdTimers(page);
  await program.invoke('connect_project_folder', { path: music });
  // The page reads the library every 30 s while Live is away; the toast stays
  // eight of its seconds, so one-second steps cannot step over it.
  await advanceUntil(page, async () => (await toast().count()) > 0, { step: 1_000, what: 'the first project toast' });
  assert.equal(words(await toast().innerText()), 'ACHIEVEMENT UNLOCKED Blank Canvas Your first project ×');
  await browser.shot(page, 'achievements-first-project');
  await toast().getByRole('button', { name: 'Dismiss' }).click();
  await toast().waitFor({ state: 'detached' });
  await releaseTimers(page);

  // The facts are read again while the session gains work (at most once a
  // minute) and once it has ended.
  const set = path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als');
  live = program.telemetry([heartbeat(set), mainEdit(set, 0.4), mainEdit(set, 0.6), ...liveFor(120, set)], { pace: 1000 });
  await until(async () => (await program.invoke('list_saved_sessions')).some((s) => s.creative_event_count > 0), {
    timeout: 60_000,
    what: 'the session on Main to be stored',
  });
  await holdTimers(page);
  await program.invoke('start_new_session');
  // The long chain may be earned while the session is still open, the
  // session on Main with it or once the session has ended: each unlock is
  // celebrated, together or one after the other.
  const earned = () => page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('tarrow-studio.achievements.earned.v1') ?? '{}')));
  await advanceUntil(page, async () => {
    const ids = await earned();
    return ids.includes('chain-builder') && ids.includes('final-polish') && (await toast().count()) > 0;
  }, { step: 1_000, what: 'both unlocks and their toast' });
  assert.match(
    words(await toast().innerText()),
    /^(2 ACHIEVEMENTS UNLOCKED Chain Builder and 1 more|ACHIEVEMENT UNLOCKED (Chain Builder 8 devices on one track|Final Polish A session spent only on Main)) ×$/,
  );
  await browser.shot(page, 'achievements-two-unlocked');

  // The toast opens the dialog, which shows both as earned today.
  await toast().locator('.achievement-toast__body').click();
  await dialog().waitFor();
  await releaseTimers(page);
  await eventually(async () => {
    assert.match(words(await badge('chain-builder').innerText()), /^Earned \w{3} \d{1,2}$/);
    assert.match(words(await badge('final-polish').innerText()), /^Earned \w{3} \d{1,2}$/);
    // Each capture the program took of that set is a sitting spent only on Main.
    assert.match(words(await badge('mastering-engineer').innerText()), /^[1-9] of 10$/);
    assert.equal(words(await badge('bounced').innerText()), 'Not yet');
    assert.equal(words(await dialog().locator('.achievements-shelf').getAttribute('aria-label')).startsWith('3 of 29 earned'), true);
  });
  await browser.shot(page, 'achievements-dialog');
  await dialog().getByRole('button', { name: 'Close achievements' }).click();
  await dialog().waitFor({ state: 'detached' });
});

test('Settings previews the big celebration, and switching achievements off hides them', { skip }, async () => {
  await page.keyboard.press('Control+Comma');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  await settings.getByRole('tab', { name: 'Achievements', exact: true }).click();
  // The celebration goes by itself after six seconds, which a slow machine
  // can spend drawing its rain: its timer is held while it is read, drawn
  // and closed with "Nice", and then let run on a second preview.
  await holdTimers(page);
  await settings.getByRole('button', { name: 'Big milestone' }).click();
  await settings.waitFor({ state: 'detached' });
  const celebration = page.locator('.achievement-celebration');
  await celebration.waitFor();
  assert.equal(words(await celebration.locator('.achievement-celebration__card').innerText()), 'ACHIEVEMENT UNLOCKED Centurion 100 hours in Ableton See achievements Nice');
  assert.equal(await celebration.locator('.achievement-celebration__piece').count(), 90);
  await browser.shot(page, 'achievements-big-milestone');
  await celebration.getByRole('button', { name: 'Nice' }).click();
  await celebration.waitFor({ state: 'detached' });
  // Left alone, it closes by itself once its six seconds have passed.
  await page.keyboard.press('Control+Comma');
  await settings.waitFor();
  await settings.getByRole('tab', { name: 'Achievements', exact: true }).click();
  await settings.getByRole('button', { name: 'Big milestone' }).click();
  await celebration.waitFor();
  await page.clock.runFor(5_900);
  assert.equal(await celebration.count(), 1);
  await page.clock.runFor(200);
  await celebration.waitFor({ state: 'detached' });
  await releaseTimers(page);
  // A preview is never stored as earned.
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarrow-studio.achievements.earned.v1')));
  assert.equal('hours-100' in stored, false);

  await page.keyboard.press('Control+Comma');
  await settings.waitFor();
  await settings.getByRole('tab', { name: 'Achievements', exact: true }).click();
  await settings.getByRole('switch', { name: 'Show achievements' }).click();
  await eventually(async () => assert.equal(await settings.getByRole('button', { name: 'Small unlock' }).isDisabled(), true));
  await page.keyboard.press('Escape');
  await button().waitFor({ state: 'detached' });
});
