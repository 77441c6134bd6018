// The page inside the real program: `tarrow-studio --headless` with a fresh
// data folder, driven by Chromium, with telemetry from the replay client.
// Skipped when the programs are not given (run.sh outside `make test`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { eventually, launch, programSkip as skip, source, startProgram } from './harness.mjs';

let program;
let browser;
let page;

const heartbeat = { protocol: 'tarrow.protocol.v1', source, event_type: 'heartbeat', payload: { bridge_version: '1.0.0' } };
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
  await program?.remove();
});

test('the frame loads from the real program', { skip }, async () => {
  await page.goto(program.url);
  await stage().waitFor();
  await eventually(async () => assert.equal(await pill().innerText(), 'Ableton not connected'));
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
  // One heartbeat goes stale within seconds, sooner than a loaded machine may
  // let the page ask: heartbeats keep coming until the page has shown the
  // connection and drawn it.
  const live = program.telemetry(Array(120).fill(heartbeat), { pace: 1000 });
  try {
    await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.classList.contains('is-connected'));
    await browser.shot(page, 'real-connected');
  } finally {
    live.stop();
    await live.done;
  }
  // Without further heartbeats the page sees Live go away again.
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar__status')?.textContent === 'Ableton not connected');
});

test('a library read that fails shows its cause and recovers on retry', { skip }, async () => {
  // A row of a type the reader refuses makes every session read fail, until it goes.
  const db = path.join(program.data, 'tarrow-studio.sqlite');
  const sql = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, statement]);
  await page.keyboard.press('Alt+2');  // the library gate stands over the Changelog
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]:not([hidden])').waitFor();
  sql("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-broken', 'not a time', 0)");
  // While Live is connected the page reads the lists every 5 s.
  const live = program.telemetry(Array(60).fill(heartbeat), { pace: 1000 });
  try {
    await page.getByText('Project library refresh failed').waitFor();
  } finally {
    live.stop();
  }
  assert.ok(await page.getByText('Invalid column type for started_at_ms', { exact: false }).isVisible());
  await browser.shot(page, 'real-library-failed');
  sql("DELETE FROM sessions WHERE id = 'session-broken'");
  // Retry reads at once; a poll of the page's own that comes first reads the
  // whole library just as well and takes the notice (and its button) away.
  const notice = page.getByText('Project library refresh failed');
  await Promise.any([page.getByRole('button', { name: 'Retry library' }).click(), notice.waitFor({ state: 'detached' })]);
  await notice.waitFor({ state: 'detached' });
});
