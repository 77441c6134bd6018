// The page inside the real program: `tarrow-studio --headless` with a fresh
// data folder, driven by Chromium, with telemetry from the replay client.
// Skipped when the programs are not given (run.sh outside `make test`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { launch } from './browser.mjs';

const studio = process.env.TARROW_STUDIO_BIN;
const replay = process.env.TARROW_REPLAY_BIN;
const skip = !studio || !replay ? 'TARROW_STUDIO_BIN and TARROW_REPLAY_BIN are not set' : false;

let root;
let program;
let capturePort;
let browser;
let page;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startProgram() {
  root = mkdtempSync(path.join(os.tmpdir(), 'tarrow-real-page-'));
  const data = path.join(root, 'data');
  const runtime = path.join(root, 'run');
  mkdirSync(data, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  // A producer who finished the first-run setup: the page goes to its frame.
  writeFileSync(path.join(data, 'install-target.json'), '{\n  "library_root": null,\n  "onboarding_complete": true\n}');
  capturePort = await freePort();
  const child = spawn(studio, ['--headless', '--port', String(await freePort())], {
    env: {
      ...process.env,
      TARROW_DATA_DIR: data,
      TARROW_LOG_DIR: path.join(root, 'logs'),
      XDG_RUNTIME_DIR: runtime,
      TARROW_CAPTURE_PORT: String(capturePort),
      TARROW_DISABLE_SERUM_OBSERVER: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      output += d;
      const m = output.match(/Tarrow Studio page: (\S+)/);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`tarrow-studio ended with ${code}:\n${output}`)));
  });
  return { child, url, data, exited: new Promise((r) => child.once('exit', r)) };
}

// Plays telemetry lines to the program's capture port.
function sendTelemetry(lines) {
  return new Promise((resolve, reject) => {
    const child = spawn(replay, ['--port', String(capturePort), '-'], { stdio: ['pipe', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`tarrow-replay: ${code} ${err}`))));
    child.stdin.end(lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  });
}

const heartbeat = { protocol: 'tarrow.protocol.v1', source: 'ableton', event_type: 'heartbeat', payload: { bridge_version: '1.0.0' } };
const stage = () => page.locator('.tarrow-surface-stage:not([hidden])');
const pill = () => page.locator('.tarrow-sidebar__status');

before(async () => {
  if (skip) return;
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  if (program && program.child.exitCode === null) program.child.kill('SIGTERM');
  await program?.exited;
  rmSync(root, { recursive: true, force: true });
});

test('the frame loads from the real program', { skip }, async () => {
  await page.goto(program.url);
  await stage().waitFor();
  assert.equal(await pill().innerText(), 'Ableton not connected');
  assert.ok(!page.url().includes('key='), 'the launch secret leaves the address');
  await browser.shot(page, 'real-frame');
});

test('moves between surfaces by keyboard and by mouse', { skip }, async () => {
  await page.keyboard.press('Alt+1');
  await page.locator('.tarrow-surface-stage[data-surface="projects"]:not([hidden])').waitFor();
  await page.keyboard.press('Alt+9');
  await page.locator('.tarrow-surface-stage[data-surface="calculator"]:not([hidden])').waitFor();
  await page.getByRole('button', { name: 'Planner · Calendar & tasks' }).click();
  await page.locator('.tarrow-surface-stage[data-surface="planner"]:not([hidden])').waitFor();
  assert.equal(await page.locator('[aria-current="page"]').getAttribute('title'), 'Planner · Alt+6');
});

test('the capture status turns connected when the replay client sends a heartbeat', { skip }, async () => {
  await sendTelemetry([heartbeat]);
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.classList.contains('is-connected'), null, {
    timeout: 15_000,
  });
  await browser.shot(page, 'real-connected');
  // Without further heartbeats the page sees Live go away again.
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.textContent === 'Ableton not connected', null, {
    timeout: 20_000,
  });
});

test('a library read that fails shows its cause and recovers on retry', { skip }, async () => {
  // A row of a type the reader refuses makes every session read fail, until it goes.
  const db = path.join(program.data, 'tarrow-studio.sqlite');
  const sql = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, statement]);
  await page.keyboard.press('Alt+2');  // the library gate stands over the Changelog
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]:not([hidden])').waitFor();
  sql("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-broken', 'not a time', 0)");
  // While Live is connected the page reads the lists every 5 s.
  const live = spawn(replay, ['--port', String(capturePort), '--pace', '1000', '-'], { stdio: ['pipe', 'ignore', 'ignore'] });
  live.stdin.end(Array(60).fill(JSON.stringify(heartbeat)).join('\n') + '\n');
  try {
    await page.getByText('Project library refresh failed').waitFor({ timeout: 30_000 });
  } finally {
    live.kill('SIGTERM');
  }
  assert.ok(await page.getByText('Invalid column type for started_at_ms', { exact: false }).isVisible());
  await browser.shot(page, 'real-library-failed');
  sql("DELETE FROM sessions WHERE id = 'session-broken'");
  await page.getByRole('button', { name: 'Retry library' }).click();
  await page.getByText('Project library refresh failed').waitFor({ state: 'detached', timeout: 20_000 });
});
