// The first-run setup and the setup notice inside the test shell: the
// failures of detection and of completion with their ways out, a machine
// where the script is already installed, and the notice above the surfaces.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { advanceUntil, clock, distDir, eventually, holdTimers, launch, releaseTimers, settingsCommands, startShellServer } from './harness.mjs';

const library = 'C:\\Users\\ana\\Documents\\Ableton\\User Library';
const installedDir = `${library}\\Remote Scripts\\Tarrow`;

const state = {
  onboarded: false,
  detectError: '[INSTALL_DETECT] Reading Live\'s preferences: Permission denied',
  completeError: '[APP_DATA_DIR] Saving the install settings: No space left on device',
  connected: false,
  bridgeVersion: null,
  // How far the page's clock was moved ahead of the file's, so that the
  // heartbeats it is shown stay fresh.
  pageAheadMs: 0,
};
const detection = () => ({
  candidates: [
    { path: library, exists: true },
    { path: 'D:\\Old\\User Library', exists: false },
  ],
  recommended: library,
  installed_dir: installedDir,
  unavailable_remembered_root: null,
  script_version: '1.1.1',
  installed_script_version: '1.1.1',
});
const commands = {
  is_onboarding_complete: () => ({ ok: state.onboarded }),
  complete_onboarding: () => {
    if (state.completeError) return { error: state.completeError };
    state.onboarded = true;
    return { ok: null };
  },
  detect_bridge_install_targets: () => (state.detectError ? { error: state.detectError } : { ok: detection() }),
  install_bridge: ({ targetRoot }) => ({
    ok: { installed_dir: `${targetRoot.trim()}\\Remote Scripts\\Tarrow`, files: ['__init__.py', 'surface.py'], removed: [], script_version: '1.1.1' },
  }),
  get_connection_status: () => ({
    ok: {
      connected: state.connected,
      last_heartbeat_ms: state.connected ? clock.now() + state.pageAheadMs : null,
      last_message: state.connected ? 'heartbeat' : null,
      bridge_version: state.bridgeVersion,
      open_als_path: null,
    },
  }),
  list_saved_sessions: () => ({ ok: [] }),
  list_projects: () => ({ ok: [] }),
  organize_folder_summaries: () => ({ ok: [] }),
  ...settingsCommands({}),
};

let server;
let browser;
let page;

const onStep = (name) => page.locator(`.first-run-setup[data-step="${name}"]`).waitFor();
const tileDetails = () => page.locator('.setup-tile').evaluateAll((tiles) => tiles.map((t) => t.lastElementChild.textContent));
const notice = () => page.locator('.setup-notice');
const waiting = () => page.locator('.setup-waiting');

async function moveClock(ms) {
  await page.clock.fastForward(ms);
  state.pageAheadMs += ms;
}

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a failed detection stays on the checking panel until Check again succeeds', async () => {
  await page.goto(server.url);
  const failure = page.locator('.setup-panel--checking');
  await failure.getByText("Couldn't check your Ableton setup").waitFor();
  assert.equal(await page.locator('.setup-step').innerText(), 'SETUP · PREPARING');
  assert.match(await failure.innerText(), /Choose Check again\. If it keeps failing, use Report a problem\./);
  await browser.shot(page, 'setup-detect-failed');

  state.detectError = null;
  await page.getByRole('button', { name: 'Check again' }).click();
  // The script is installed already: the setup goes straight to step 02.
  await onStep('connect');
  await eventually(async () => {
    assert.deepEqual(await tileDetails(), ['Library located', 'Installed and verified', 'Waiting for Live…']);
    assert.equal(await page.locator('.setup-panel code').innerText(), installedDir);
  });
});

test('choosing a different library returns to step 01 with the path kept', async () => {
  await moveClock(46_000);
  await waiting().getByText('Still waiting for Ableton').waitFor();
  await browser.shot(page, 'setup-still-waiting');
  await page.getByRole('button', { name: 'Choose a different User Library' }).click();
  await onStep('install');
  const field = page.getByLabel('Ableton User Library');
  await eventually(async () => {
    assert.equal(await field.inputValue(), library);
    assert.deepEqual(await tileDetails(), ['Library located', 'Ready to install', 'Up next']);
  });
  // One existing library is no choice to offer.
  assert.equal(await page.getByRole('group', { name: 'Detected Ableton libraries' }).count(), 0);
  const install = page.getByRole('button', { name: 'Install Control Surface' });
  await field.fill('   ');
  await eventually(async () => assert.equal(await install.isDisabled(), true));
  await field.fill(library);
  await eventually(async () => assert.equal(await install.isDisabled(), false));
  await browser.shot(page, 'setup-choose-other');
});

test('installing again starts the 45 seconds of waiting anew', async () => {
  // The page's time is held from the click on, so the seconds waited are the
  // ones moved here, not those a slow machine spends between the steps.
  await holdTimers(page);
  await page.getByRole('button', { name: 'Install Control Surface' }).click();
  await advanceUntil(page, () => page.locator('.first-run-setup[data-step="connect"]').count(), { what: 'the connect step' });
  assert.match(await waiting().innerText(), /Waiting for Ableton to connect/);
  await moveClock(40_000);
  assert.match(await waiting().innerText(), /Waiting for Ableton to connect/);
  await moveClock(6_000);
  await waiting().getByText('Still waiting for Ableton').waitFor();
  await releaseTimers(page);
  // held, the page fell behind the real time: Live's heartbeats are dated by its clock
  state.pageAheadMs = (await page.evaluate(() => Date.now())) - clock.now();
});

test('a failed completion keeps the ready panel and Enter Tarrow can be pressed again', async () => {
  state.connected = true;
  state.bridgeVersion = '1.1.1';
  await onStep('ready');
  const enter = page.getByRole('button', { name: 'Enter Tarrow' });
  await enter.click();
  await page.locator('.setup-failure').getByText("Couldn't save that setup is complete").waitFor();
  assert.match(await page.locator('.setup-failure').innerText(), /The control surface is installed and stays installed\./);
  assert.equal(await enter.isDisabled(), false);
  await browser.shot(page, 'setup-complete-failed');

  state.completeError = null;
  await enter.click();
  await page.locator('.tarrow-surface-stage:not([hidden])').waitFor();
  assert.equal(await page.locator('.first-run-setup').count(), 0);
  assert.ok(server.calls.filter((c) => c.cmd === 'complete_onboarding').length >= 2);
});

test('the notice above the surfaces asks for a restart while Live runs an older script', async () => {
  assert.equal(await notice().count(), 0);
  state.bridgeVersion = '1.0.0';
  await notice().getByText('Restart Ableton to finish updating').waitFor();
  assert.equal(
    await notice().locator('p').innerText(),
    'Tarrow has already updated the control surface. Ableton is still running v1.0.0; Tarrow v1.1.1 is ready. Live only loads it when it starts up.',
  );
  assert.equal(await notice().getByRole('button').count(), 0);
  await browser.shot(page, 'setup-notice-restart');
  state.bridgeVersion = '1.1.1';
  await notice().waitFor({ state: 'detached' });
});
