// The first-run setup inside the real program, as a new producer meets it:
// a fresh data folder, Live's preference folders under a compatibility-layer
// prefix made here, the script installed from the program's own resources,
// Live connecting through the replay client, and the frame entered. A
// screenshot of every step goes to web/test-output.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, launch, programSkip as skip, repoRoot, source, startProgram, until } from './harness.mjs';

const user = 'ana';
const setPath = 'C:\\Users\\ana\\Music\\First Light Project\\First Light.als';
// The library as Live's preferences show it.
const livesLibrary = 'C:\\Users\\ana\\Documents\\Ableton\\User Library';

let machine;
let prefix;
let documentsLibrary;
let linkedLibrary;
let outside;
let program;
let browser;
let page;
let live;

const setup = () => page.locator('.first-run-setup');
const step = () => setup().getAttribute('data-step');
const onStep = (name) => page.locator(`.first-run-setup[data-step="${name}"]`).waitFor();
const tileDetails = () => page.locator('.setup-tile').evaluateAll((tiles) => tiles.map((t) => t.lastElementChild.textContent));
const field = () => page.getByLabel('Ableton User Library');
const waiting = () => page.locator('.setup-waiting');

function libraryCfg(value) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5">\n<ContentLibrary>\n<UserLibrary>\n<LibraryProject>\n<ProjectPath Value="${value}" />\n</LibraryProject>\n</UserLibrary>\n</ContentLibrary>\n</Ableton>\n`;
}

function putCfg(live, value, secondsAgo) {
  const folder = path.join(prefix, 'drive_c', 'users', user, 'AppData', 'Roaming', 'Ableton', live, 'Preferences');
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'Library.cfg');
  writeFileSync(file, libraryCfg(value));
  const when = new Date(Date.UTC(2026, 0, 1) - secondsAgo * 1000);
  utimesSync(file, when, when);
}

function heartbeats(version, seconds) {
  return Array.from({ length: seconds }, () => ({
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'heartbeat',
    project_path: setPath,
    payload: { bridge_version: version },
  }));
}

const shipped = readFileSync(path.join(repoRoot, 'remote-script', 'Tarrow', '__init__.py'), 'utf8').match(/^SCRIPT_VERSION = "([^"]+)"/m)[1];
const scriptFiles = () =>
  readdirSync(path.join(repoRoot, 'remote-script', 'Tarrow'))
    .filter((name) => name.endsWith('.py'))
    .sort();

before(async () => {
  if (skip) return;
  machine = mkdtempSync(path.join(os.tmpdir(), 'tarrow-setup-machine-'));
  prefix = path.join(machine, 'prefix');
  // Live 12, the newest, keeps its library in the profile's Documents as a
  // drive path of the prefix; an older Live named a library elsewhere whose
  // script folder is a link to a folder outside it.
  documentsLibrary = path.join(prefix, 'drive_c', 'users', user, 'Documents', 'Ableton', 'User Library');
  mkdirSync(path.join(documentsLibrary, 'Presets'), { recursive: true });
  putCfg('Live 12.0.5', 'C:\\Users\\ana\\Documents\\Ableton', 10);
  linkedLibrary = path.join(machine, 'Elsewhere', 'User Library');
  outside = path.join(machine, 'outside');
  mkdirSync(path.join(linkedLibrary, 'Remote Scripts'), { recursive: true });
  mkdirSync(path.join(linkedLibrary, 'Samples'));
  mkdirSync(outside);
  symlinkSync(outside, path.join(linkedLibrary, 'Remote Scripts', 'Tarrow'));
  putCfg('Live 11.3.4', path.join(machine, 'Elsewhere'), 1000);

  program = await startProgram({
    onboarded: false,
    env: { WINEPREFIX: prefix, USER: user, HOME: path.join(machine, 'home'), XDG_CONFIG_HOME: '' },
  });
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  live?.stop();
  await browser?.close();
  await program?.remove();
  rmSync(machine, { recursive: true, force: true });
});

test('a fresh data folder opens the setup at the library Live names', { skip }, async () => {
  await page.goto(program.url);
  await onStep('install');
  // once the libraries are found; the step line, the panel and the tiles
  // count the same three steps
  await eventually(async () => {
    assert.equal(await page.locator('.setup-step').innerText(), 'SETUP · 02');
    assert.equal(await page.locator('.setup-panel .setup-eyebrow').innerText(), 'STEP 2 OF 3');
    assert.equal(await field().inputValue(), documentsLibrary);
    assert.deepEqual(await tileDetails(), ['Library located', 'Ready to install', 'Up next']);
    const choices = page.getByRole('group', { name: 'Detected Ableton libraries' }).getByRole('button');
    assert.deepEqual(await choices.allInnerTexts(), [documentsLibrary, linkedLibrary]);
  });
  await page.getByText(`Included script v${shipped}`).waitFor();
  await browser.shot(page, 'setup-install');
});

test('the help that cannot open a browser says so and gives the address to copy', { skip }, async () => {
  const help = page.getByRole('button', { name: 'How Connecting Tarrow to Ableton works (opens the Tarrow website)' });
  await program.control({ action: 'opener-fail', what: 'urls', text: 'xdg-open: no method available' });
  await help.click();
  const told = page.getByRole('dialog').filter({ hasText: "Tarrow couldn't open the help page in your browser." });
  await told.waitFor();
  assert.ok(await told.getByText('xdg-open: no method available').isVisible());
  const address = await told.getByRole('textbox', { name: 'Address of the help page' }).inputValue();
  assert.match(address, /^https:\/\/.+\/tutorials\/01-install-and-connect\/$/);
  await browser.shot(page, 'setup-help-unopened');
  await told.getByRole('button', { name: 'Close' }).click();
  await told.waitFor({ state: 'detached' });

  await program.control({ action: 'opener-fail', what: 'urls', text: '' });
  await help.click();
  const opened = await until(async () => (await program.control({ action: 'state' })).opened.at(-1), { what: 'the help address opened' });
  assert.equal(opened, address);
  assert.equal(await told.count(), 0);
});

test('a library whose script folder is a link is refused and nothing is written through it', { skip }, async () => {
  await page.getByRole('group', { name: 'Detected Ableton libraries' }).getByRole('button', { name: linkedLibrary }).click();
  await eventually(async () => assert.equal(await field().inputValue(), linkedLibrary));
  await page.getByRole('button', { name: 'Install Control Surface' }).click();
  const failure = page.locator('.setup-failure');
  await failure.waitFor();
  const text = await failure.innerText();
  assert.match(text, /Couldn.t install the control surface/);
  assert.match(text, /INSTALL_FOLDER_GUARD/);
  assert.equal(await step(), 'install');
  assert.deepEqual(readdirSync(outside), []);
  await browser.shot(page, 'setup-install-refused');
});

test("the library as Live's preferences show it is taken through the prefix, typed or browsed to", { skip }, async () => {
  await field().fill('');
  // As the program without a window does: no chooser, the page asks.
  await program.control({ action: 'dialogs-ask-page' });
  await page.getByRole('button', { name: 'Browse…' }).click();
  const dialog = page.locator('.path-dialog').filter({ has: page.getByRole('heading', { name: 'Choose your Ableton User Library', exact: true }) });
  await dialog.waitFor();
  await dialog.locator('.path-dialog__field').fill(livesLibrary);
  await dialog.locator('button[type="submit"]').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await field().inputValue(), documentsLibrary);
  await program.control({ action: 'dialogs-ask-page', on: false });
});

test('installing into the detected library copies the bundled script and waits for Live', { skip }, async () => {
  await page.getByRole('group', { name: 'Detected Ableton libraries' }).getByRole('button', { name: documentsLibrary }).click();
  // Spaces around the path are the command's to trim, and a drive path the
  // prefix's to translate.
  await field().fill(`  ${livesLibrary} `);
  await page.getByRole('button', { name: 'Install Control Surface' }).click();
  await onStep('connect');
  const installedDir = path.join(documentsLibrary, 'Remote Scripts', 'Tarrow');
  await eventually(async () => {
    assert.equal(await page.locator('.setup-panel code').innerText(), installedDir);
    assert.equal(await page.locator('.setup-failure').count(), 0);
    assert.deepEqual(await tileDetails(), ['Library located', 'Installed and verified', 'Waiting for Live…']);
  });
  assert.deepEqual(readdirSync(installedDir).sort(), scriptFiles());
  for (const name of scriptFiles())
    assert.ok(readFileSync(path.join(installedDir, name)).equals(readFileSync(path.join(repoRoot, 'remote-script', 'Tarrow', name))), name);
  await eventually(async () => assert.match(await waiting().innerText(), /Waiting for Ableton to connect/));
  await browser.shot(page, 'setup-connect');

  const state = await program.invoke('is_remote_script_installed', { targetRoot: documentsLibrary });
  assert.deepEqual(state, { installed: true, install_dir: installedDir, script_version: shipped });
});

test('a Live still running an older script is asked to restart', { skip }, async () => {
  live = program.telemetry(heartbeats('1.0.0', 120), { pace: 1000 });
  await waiting().getByText('Restart Ableton to load the current script').waitFor();
  assert.equal(await step(), 'connect');
  await eventually(async () => assert.equal((await tileDetails())[2], 'Restart required'));
  assert.match(await waiting().innerText(), new RegExp(`Live is still running v1\\.0\\.0; Tarrow installed v${shipped.replace(/\./g, '\\.')}\\.`));
  await browser.shot(page, 'setup-restart');
  live.stop();
});

test('Live running the shipped script turns the setup to connected, and Enter opens the frame', { skip }, async () => {
  live = program.telemetry(heartbeats(shipped, 120), { pace: 1000 });
  await onStep('ready');
  await eventually(async () => {
    assert.equal(await page.locator('.setup-title').innerText(), 'Your studio is connected.');
    assert.deepEqual(await tileDetails(), ['Library located', 'Installed and verified', 'Ableton connected']);
  });
  await page.getByPlaceholder('Your name or alias').fill('Ana');
  await browser.shot(page, 'setup-ready');

  await page.getByRole('button', { name: 'Enter Tarrow' }).click();
  await page.locator('.tarrow-surface-stage:not([hidden])').waitFor();
  assert.equal(await setup().count(), 0);
  // The frame goes on hearing the Live the setup heard.
  await page.locator('.tarrow-sidebar__status.is-connected').waitFor();
  assert.equal(await program.invoke('is_onboarding_complete'), true);
  const prefs = JSON.parse(readFileSync(path.join(program.data, 'install-target.json'), 'utf8'));
  assert.deepEqual(prefs, { library_root: documentsLibrary, onboarding_complete: true });
  await page.locator('.tarrow-surface-stage[data-surface="projects"] [data-screen="projects"]').waitFor();
  await browser.shot(page, 'setup-entered');
});

test('the setup does not come back once it is complete', { skip }, async () => {
  await page.reload();
  await page.locator('.tarrow-surface-stage:not([hidden]), .startup-screen').first().waitFor();
  assert.equal(await setup().count(), 0);
});
