// A working session in Live, played by the real control-surface script on
// the stand-in of Live's objects against the real program: a pad built in a
// Drum Rack and its filter moved, the bass mixed, a clip arranged, a vocal
// recorded, notes edited in the Arrangement, a save, one more move and a
// Save As. The Changelog's grouped edits name what was done, the Save As is
// seen, the work it kept reads as saved, and the one recording is one edit
// wherever edits are counted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clock, launch, programSkip as skip, repoRoot, startProgram, until } from './harness.mjs';

let program;
let browser;
let page;
let music;

const view = () => page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');
const rows = () => view().locator('.changelog-row__line');

function playSession(capturePort, folder) {
  const script = path.join(repoRoot, 'tests', 'setup', 'remote_script', 'working_session.py');
  const args = ['-B', script, '--port', String(capturePort), '--folder', folder, '--clock-shift-ms', String(clock.shift)];
  return new Promise((resolve, reject) => {
    const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`the session ended with ${code}:\n${out}`))));
  });
}

before(async () => {
  if (skip) return;
  music = mkdtempSync(path.join(os.tmpdir(), 'tarrow-script-session-'));
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  if (music) rmSync(music, { recursive: true, force: true });
});

test("a mixing, arranging and rack session shows in the Changelog's grouped edits", { skip }, async () => {
  const played = await playSession(program.capturePort, path.join(music, 'Night Drive Project'));
  assert.match(played, /played \d+ lines/);
  const set = path.join(music, 'Night Drive Project', 'Night Drive.als');
  const renamed = path.join(music, 'Night Drive Project', 'Night Drive v2.als');
  const session = await until(async () => {
    const list = await program.invoke('list_saved_sessions', {});
    const worked = list.find((s) => s.als_path === set && s.creative_event_count > 0);
    return worked && list.some((s) => s.als_path === renamed) ? worked : null;
  }, { what: 'the session filed under its set, and the set saved under a new name' });

  const projects = await program.invoke('list_projects', { includeArchived: false });
  const filed = projects.find((p) => (p.captures ?? []).some((c) => c.id === session.id));
  const projectId = filed?.id ?? (await program.invoke('create_project', { displayName: 'Night Drive' }));
  if (!filed) await program.invoke('assign_session_to_project', { sessionId: session.id, projectId });
  const name = filed?.display_name ?? 'Night Drive';

  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await page.getByRole('button', { name: `Actions for ${name}`, exact: true }).click();
  await page.getByRole('menuitem', { name: 'Changelog', exact: true }).click();
  await view().locator('.changelog-version').nth(1).waitFor();
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Night Drive.als', 'Night Drive v2.als']);
  // The new version was seen being saved from the first.
  await view().locator('.changelog-version__main').nth(1).focus();
  const inspector = view().locator('.changelog-inspector');
  await inspector.locator('h2', { hasText: 'Night Drive v2.als' }).waitFor();
  const connection = inspector.locator('.changelog-facts dd').first();
  assert.equal(await connection.innerText(), 'Tarrow saw this save');
  assert.equal(await connection.getAttribute('title'), 'Saved from Night Drive while Tarrow was capturing.');
  // The first version holds the session's work.
  await page.keyboard.press('ArrowUp');
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  // Reading a version's work takes a while on a busy machine.
  const lines = await until(async () => {
    const texts = (await rows().allInnerTexts()).map((l) => l.replace(/\s+/g, ' ').trim());
    return texts.some((l) => /Simpler/.test(l)) && texts.some((l) => /Bassline/.test(l)) ? texts : null;
  }, { timeout: 60_000, what: "the version's grouped edits" });
  await browser.shot(page, 'script-session-changelog');
  await rows().filter({ hasText: 'Filter Freq' }).first().scrollIntoViewIfNeeded();
  await browser.shot(page, 'script-session-changelog-rack');
  const has = (pattern) => assert.ok(lines.some((l) => pattern.test(l)), `${pattern}\n${lines.join('\n')}`);
  // The rack: the pad's Simpler came in and its filter moved.
  has(/Simpler/);
  has(/Filter Freq/);
  // The mix: the bass's level, pan and send, and the pad's own level.
  has(/Mixer · Volume|Volume/);
  has(/Pan/);
  has(/Send A/);
  has(/Kick Volume/);
  // The arrangement and the notes written in it.
  has(/Bassline/);
  // The recording on the vocal track.
  has(/Record/);
  // Nothing reads as a set load or an untitled track.
  assert.ok(!lines.some((l) => /Untitled track/.test(l)), lines.join('\n'));
  // The plain save keeps the set's name; the Save As gives the new one, and
  // the move made between them went into that file.
  has(/Saved Night Drive(?! v2)/);
  has(/Saved as Night Drive v2/);
  await view().locator('.changelog-sitting').first().waitFor();
  assert.equal(await view().locator('.changelog-sitting .changelog-badge', { hasText: 'Work not saved' }).count(), 0);

  // The Report of the same version tells the same work.
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').getByRole('button', { name: 'Open report', exact: true }).click();
  const report = page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen');
  await report.getByRole('tablist', { name: 'Report views' }).waitFor();
  await until(async () => /Night Drive/.test(await report.innerText()), { what: 'the Report of the session' });
  await browser.shot(page, 'script-session-report');
  await report.locator('.report-card', { hasText: 'Work log' }).last().scrollIntoViewIfNeeded();
  await browser.shot(page, 'script-session-report-log');
});

test('the one recording is one edit on its card, and the Changelog, the Log and the export count alike', { skip }, async () => {
  await page.keyboard.press('Alt+2');
  const sitting = view().locator('.changelog-sitting').first();
  await sitting.waitFor();
  const counted = Number(/(\d+) edits?/.exec(await sitting.innerText())?.[1]);
  assert.ok(counted > 0, await sitting.innerText());
  const lines = (await rows().allInnerTexts()).map((l) => l.replace(/\s+/g, ' ').trim());
  const recordings = lines.filter((l) => /Record/.test(l));
  assert.equal(recordings.length, 1, lines.join('\n'));
  assert.ok(!lines.some((l) => /(Started|Finished) recording|Recording (started|stopped)/.test(l)), lines.join('\n'));
  await rows().filter({ hasText: /Record/ }).first().click();
  const card = view().locator('.changelog-card');
  await card.waitFor();
  assert.doesNotMatch(await card.innerText(), /Times moved/);
  await browser.shot(page, 'script-session-recording-card');

  // The Log of the same version: its stretches' edits add up to the same.
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').getByRole('button', { name: 'Open report', exact: true }).click();
  const report = page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen');
  const reviews = report.getByRole('button', { name: /^Review \d+ edits?$/ });
  await reviews.first().waitFor();
  const logged = (await reviews.allInnerTexts()).reduce((n, t) => n + Number(/\d+/.exec(t)[0]), 0);
  assert.equal(logged, counted);

  // The export says so too, and lists the recording once.
  await report.getByRole('button', { name: 'Export…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose what to export' });
  await dialog.getByText(new RegExp(`^${counted} captured edits? on `)).waitFor();
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  const preview = page.getByRole('dialog', { name: 'Preview your export' });
  const evidence = preview.locator('.report-printable__evidence tbody tr');
  await evidence.first().waitFor();
  const entries = await evidence.allInnerTexts();
  assert.equal(entries.filter((e) => /Recorded (audio|MIDI)/.test(e)).length, 1, entries.join('\n'));
  assert.ok(!entries.some((e) => /(Started|Finished) recording|Recording (started|stopped)/.test(e)), entries.join('\n'));
  await browser.shot(page, 'script-session-export-preview');
  await page.keyboard.press('Escape');
});
