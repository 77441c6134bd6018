// The Changelog inside the real program: a session played by the replay
// client with a filter sweep, a part written, a save and a Save As to a new
// file; the Changelog shows the two versions and the grouped edits as log
// lines, works by keyboard, and the start screen shows the edit count.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { edit, eventually, heartbeat, launch, liveFor, programSkip as skip, source, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let music;
let songSet;
let v2Set;

const line = (set, event_type, extra) => ({ protocol: 'tarrow.protocol.v1', source, event_type, project_path: set, ...extra });
const notes = (set) =>
  line(set, 'clip_notes_changed', { track: '2-Keys', payload: { track_id: '102', clip_name: 'Hook', clip_id: 'clip-1', note_count: 8, previous_note_count: 0, pitch_range: 'C3-G3' } });
const saved = (set, name) => line(set, 'project_saved', { payload: { set_name: name, file_path: set } });
const view = () => page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');
const rows = () => view().locator('.changelog-row__line');
const until = async (what, check) => {
  for (let i = 0; i < 300; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};

before(async () => {
  if (skip) return;
  music = mkdtempSync(path.join(os.tmpdir(), 'tarrow-changelog-'));
  songSet = path.join(music, 'Song Project', 'Song.als');
  v2Set = path.join(music, 'Song Project', 'Song v2.als');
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

test('a played session with a save and a Save As shows as two versions with their grouped edits', { skip }, async () => {
  const sweep = Array.from({ length: 10 }, (_, i) => edit(songSet, 0.4 + i * 0.03));
  const played = program.telemetry(
    [heartbeat(songSet), ...sweep, notes(songSet), saved(songSet, 'Song'), heartbeat(songSet), saved(v2Set, 'Song v2'), heartbeat(v2Set), edit(v2Set, 0.9), ...liveFor(3, v2Set)],
    { pace: 100 },
  );
  await played.done;
  const sessions = await until('both sets captured', async () => {
    const list = await program.invoke('list_saved_sessions', {});
    const worked = list.filter((s) => s.creative_event_count > 0);
    return new Set(worked.map((s) => s.als_path)).size >= 2 ? worked : null;
  });
  // The sets' folder files them under one project; without one, file them.
  const projects = await program.invoke('list_projects', { includeArchived: false });
  const filed = projects.find((p) => sessions.every((s) => (p.captures ?? []).some((c) => c.id === s.id)));
  const projectId = filed?.id ?? (await program.invoke('create_project', { displayName: 'Song' }));
  if (!filed) for (const s of sessions) await program.invoke('assign_session_to_project', { sessionId: s.id, projectId });
  const name = filed?.display_name ?? 'Song';

  // Live has gone quiet, so the page reads the library only every 30 s; a
  // fresh page reads it at once.
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await page.getByRole('button', { name: `Actions for ${name}`, exact: true }).click();
  await page.getByRole('menuitem', { name: 'Changelog', exact: true }).click();
  await view().locator('.changelog-version').nth(1).waitFor();
  assert.deepEqual(await view().locator('.changelog-version__name').allInnerTexts(), ['Song.als', 'Song v2.als']);
  const inspector = view().locator('.changelog-inspector');
  await inspector.getByText('Tarrow saw this save').waitFor();
  await browser.shot(page, 'changelog-program-versions');

  // the first version's record
  await view().locator('.changelog-version__main').nth(1).focus();
  await page.keyboard.press('ArrowUp');
  await inspector.getByText('First known version').waitFor();
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  await rows().first().waitFor();
  const lines = (await rows().allInnerTexts()).map((l) => l.replace(/\s+/g, ' ').trim());
  assert.ok(lines.some((l) => /Turned Operator Filter Freq .*×10/.test(l)), lines.join('\n'));
  assert.ok(lines.some((l) => /Wrote a new part/.test(l)), lines.join('\n'));
  assert.ok(lines.some((l) => /Saved as Song/.test(l)), lines.join('\n'));
  await browser.shot(page, 'changelog-program-record');

  // by keyboard: down a row, open its card
  await rows().first().focus();
  const first = await rows().first().getAttribute('id');
  await page.keyboard.press('ArrowDown');
  await eventually(async () => assert.notEqual(await page.evaluate(() => document.activeElement?.id), first));
  await page.keyboard.press('Enter');
  await view().locator('.changelog-card').waitFor();
});

test('the start screen shows the edits counted in the library', { skip }, async () => {
  const counted = await until('the counts stored', async () => {
    const stored = await program.invoke('get_session_change_counts', {});
    return stored.length >= 2 ? stored : null;
  });
  const total = counted.reduce((n, c) => n + c.change_count, 0);
  assert.ok(total >= 4, `counted ${total}`);
  await page.getByRole('button', { name: /Return to startup screen/ }).click();
  const figure = page.locator('.startup-snapshot__figures div', { hasText: 'edits captured' }).locator('dd');
  await until('the edit count', async () => (await figure.innerText()) === total.toLocaleString('en-US'));
  await browser.shot(page, 'changelog-program-start-screen');
});
