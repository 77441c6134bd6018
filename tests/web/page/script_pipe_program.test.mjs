// A named pipe where the installed script's __init__.py belongs, in the User
// Library the producer installed into: the start-up repair never waits on it
// (the page opens, with the script put back in its place), and neither does
// the check of the install, which answers that the script is not installed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, programSkip as skip, repoRoot, startProgram } from './harness.mjs';

let machine;
let library;
let init;
let program;
let browser;
let page;

const pipeAt = (file) => {
  rmSync(file, { force: true });
  execFileSync('mkfifo', [file]);
};

before(async () => {
  if (skip) return;
  machine = mkdtempSync(path.join(os.tmpdir(), 'tarrow-script-pipe-'));
  library = path.join(machine, 'User Library');
  mkdirSync(path.join(library, 'Presets'), { recursive: true });
  const folder = path.join(library, 'Remote Scripts', 'Tarrow');
  mkdirSync(folder, { recursive: true });
  init = path.join(folder, '__init__.py');
  pipeAt(init);
  program = await startProgram({
    libraryRoot: library,
    env: { HOME: path.join(machine, 'home'), XDG_CONFIG_HOME: path.join(machine, 'config') },
  });
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  rmSync(machine, { recursive: true, force: true });
});

test('the program starts past the pipe and shows its page', { skip }, async () => {
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  assert.ok(statSync(init).isFile());
  assert.equal(readFileSync(init, 'utf8'), readFileSync(path.join(repoRoot, 'remote-script', 'Tarrow', '__init__.py'), 'utf8'));
  await browser.shot(page, 'script-pipe-started');
});

test('the check of the install answers at once that a pipe is no script', { skip }, async () => {
  pipeAt(init);
  const state = await program.invoke('is_remote_script_installed', { targetRoot: library });
  assert.deepEqual(state, { installed: false, install_dir: path.join(library, 'Remote Scripts', 'Tarrow'), script_version: null });
});
