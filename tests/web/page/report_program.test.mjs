// The Report inside the real program: a replayed session's figures, a
// reflection added, edited and removed in the library, and each export
// written to disk through the save dialog (the CSV and the text log) or
// printed (the printable report, printed to PDF by Chromium and its first
// page drawn as a picture).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clock, edit, eventually, heartbeat, launch, liveFor, programSkip as skip, quietStorage, screenshotDir, source, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let live;
let work;
let captureId;

const set = '/Music/Night Drive Project/Night Drive.als';
const report = () => page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen');
const until = async (what, check) => {
  for (let i = 0; i < 300; i++) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-report-'));
  program = await startProgram();
  browser = await launch({ storage: { ...quietStorage, 'tarrow-studio.producer-name': 'Ann Example' } });
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  live = program.telemetry([heartbeat(set), edit(set, 0.2), edit(set, 0.4), edit(set, 0.6), ...liveFor(300, set)], { pace: 1000 });
  const capture = await until('the replayed edits in the library', async () => {
    const sessions = await program.invoke('list_saved_sessions');
    return sessions.find((c) => c.event_count >= 3);
  });
  captureId = capture.id;
  await page.keyboard.press('Alt+3');
  await report().getByRole('tablist', { name: 'Report views' }).waitFor();
});

after(async () => {
  if (skip) return;
  live?.stop();
  await browser?.close();
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the Report shows the figures and the work log of the replayed session', { skip }, async () => {
  const header = report().locator('.surface-header');
  assert.equal(await header.locator('.surface-header__eyebrow').textContent(), 'Report · One session');
  assert.match(await header.locator('.surface-header__title').textContent(), /Night Drive/);
  assert.match(await header.locator('.surface-header__context').textContent(), /Night Drive · .+ · Capture open/);
  const figures = await report().locator('.report-figure').allInnerTexts();
  assert.deepEqual(figures.map((f) => f.split('\n')[0]), ['Time logged', 'Open for', 'Opened', 'Closed']);
  assert.match(figures[3], /Open now/);
  const rows = report().locator('.report-table--log tbody tr');
  const kinds = await rows.locator('th').allInnerTexts();
  assert.equal(kinds[0], 'Opened');
  assert.ok(kinds.includes('Worked'));
  assert.equal(kinds.at(-1), 'Open now');
  const sessionsTable = report().locator('.report-card', { hasText: 'Every session' }).locator('tbody tr');
  assert.equal(await sessionsTable.count(), 1);
  assert.match(await sessionsTable.innerText(), /Open now/);
  await browser.shot(page, 'report-program-log');

  // The stretch's records behind the Worked line: three moves of one control
  // a second apart are one grouped edit, as the Changelog counts them.
  await report().getByRole('button', { name: 'Review 1 edit' }).click();
  const dialog = page.getByRole('dialog', { name: /Work recorded/ });
  await dialog.waitFor();
  assert.equal(await dialog.locator('.report-evidence__list li').count(), 3);
  assert.match(await dialog.innerText(), /1-Bass · Operator · Filter Freq/);
  await browser.shot(page, 'report-program-evidence');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  await report().getByRole('tab', { name: 'Overview' }).click();
  await report().getByRole('heading', { name: 'Work type unclear' }).waitFor();
  await report().getByRole('tab', { name: 'Log' }).click();
  await report().locator('.report-log').waitFor();
});

test('a reflection is added, edited and removed in the library', { skip }, async () => {
  const panel = report().locator('.report-reflections');
  await panel.getByText('No reflections on this selection yet.').waitFor();
  await panel.getByLabel('New reflection').fill('The filter sweep finally sits right.');
  await panel.getByRole('button', { name: 'Add reflection' }).click();
  await panel.locator('.report-reflection__text', { hasText: 'The filter sweep finally sits right.' }).waitFor();
  let stored = await program.invoke('list_report_reflections', {});
  assert.equal(stored.length, 1);
  assert.equal(stored[0].text, 'The filter sweep finally sits right.');
  assert.deepEqual(JSON.parse(stored[0].capture_ids), [captureId]);
  assert.match(stored[0].scope_label, /^One session · Night Drive/);
  await browser.shot(page, 'report-program-reflection');

  await panel.getByRole('button', { name: /^Edit reflection/ }).click();
  await panel.getByLabel('Edit reflection').fill('The sweep sits right; the low end needs work.');
  await panel.getByRole('button', { name: 'Save' }).click();
  await panel.locator('.report-reflection__text', { hasText: 'the low end needs work' }).waitFor();
  stored = await program.invoke('list_report_reflections', {});
  assert.deepEqual(stored.map((r) => r.text), ['The sweep sits right; the low end needs work.']);

  // It is still there after the page loads again.
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+3');
  await report().getByRole('tablist', { name: 'Report views' }).waitFor();
  await panel.locator('.report-reflection__text', { hasText: 'the low end needs work' }).waitFor();

  await panel.getByRole('button', { name: /^Remove reflection/ }).click();
  await panel.getByText('No reflections on this selection yet.').waitFor();
  assert.deepEqual(await program.invoke('list_report_reflections', {}), []);
});

async function openExport(counts = /1 captured edit on 1 device across 1 version/) {
  await report().getByRole('button', { name: 'Export…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose what to export' });
  await dialog.waitFor();
  await dialog.getByText(counts).waitFor();
  return dialog;
}

test('the CSV and the text log are written to the file chosen in the save dialog', { skip }, async () => {
  const dialog = await openExport();
  await dialog.getByLabel('CSV').check();
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  const preview = page.getByRole('dialog', { name: 'Preview your export' });
  await preview.locator('.report-export__file').waitFor();
  const shown = await preview.locator('.report-export__file').innerText();
  assert.match(shown, /^When,Version,Track,Device,Parameter,Kind,Processing,Subject,Detail,Moves,Source IDs,Report ID,Prepared by/);
  await browser.shot(page, 'report-program-export-csv');

  // An existing file is replaced whole, and nothing is left beside it.
  const csvPath = path.join(work, 'Night Drive-report.csv');
  writeFileSync(csvPath, 'x'.repeat(100_000));
  await program.control({ action: 'dialog-answer', save: csvPath });
  await preview.getByRole('button', { name: 'Save CSV' }).click();
  await preview.getByRole('status').filter({ hasText: 'Saved Night Drive-report.csv.' }).waitFor();
  const csv = readFileSync(csvPath, 'utf8');
  const lines = csv.split('\r\n');
  assert.equal(lines.length, 4, 'a header and one line per edit, joined by CR LF');
  assert.ok(!/[^\r]\n/.test(csv));
  const id = /TRW-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}/.exec(lines[1])?.[0];
  assert.ok(id, 'every line carries the export id');
  for (const line of lines.slice(1)) {
    assert.match(line, /^"\d{4}-\d\d-\d\dT[\d:.]+Z","Night Drive","1-Bass","Operator","Filter Freq","parameter","Instruments","Operator · Filter Freq",/);
    assert.ok(line.endsWith(`","1","${line.split('","')[10]}","${id}","Ann Example"`), line);
  }
  assert.deepEqual(readFileSync(csvPath, 'utf8'), csv);
  assert.ok(!existsSync(path.join(work, '.Night Drive-report.csv.tmp')));

  // A folder that does not exist: the error shows, nothing is written.
  await program.control({ action: 'dialog-answer', save: path.join(work, 'gone', 'report.csv') });
  await preview.getByRole('button', { name: 'Save CSV' }).click();
  await preview.getByRole('status').filter({ hasText: 'Could not save the CSV file: [EXPORT_WRITE/NOT_FOUND] Saving the file “report.csv”' }).waitFor();

  await preview.getByRole('button', { name: 'Back to settings' }).click();
  await dialog.getByLabel('Plain text log').check();
  const textPath = path.join(work, 'log.txt');
  await program.control({ action: 'dialog-answer', save: textPath });
  await dialog.getByRole('button', { name: 'Save text log' }).click();
  await dialog.getByRole('status').filter({ hasText: 'Saved log.txt.' }).waitFor();
  const text = readFileSync(textPath, 'utf8').split('\n');
  assert.equal(text[0], 'TARROW / Night Drive');
  assert.match(text[1], /^Report TRW-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4} · Prepared by Ann Example$/);
  assert.equal(text[2], '3 records · 1 captured edit');
  assert.equal(text.length, 7);
  for (const line of text.slice(4)) assert.match(line, /\| Night Drive \| 1-Bass \| Operator \| Operator · Filter Freq \| .+ → .+$/);

  // A cancelled save dialog writes nothing.
  await program.control({ action: 'dialog-answer', save: null });
  await dialog.getByRole('button', { name: 'Save text log' }).click();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('the printable report prints to PDF with its sections', { skip }, async () => {
  const dialog = await openExport();
  await dialog.getByLabel('PDF').check();
  // the last export was a text log, which kept only the evidence, and the
  // PDF after it keeps that choice; every section is wanted here
  const sections = dialog.getByRole('group', { name: 'Report sections' });
  await eventually(async () =>
    assert.deepEqual(
      await sections.getByRole('checkbox', { checked: true }).evaluateAll((boxes) => boxes.map((b) => b.parentElement.textContent)),
      ['Captured evidence'],
    ),
  );
  for (const name of ['Overview', 'Device chains', 'My reflections', 'Sound summary', 'Time and timestamps']) await sections.getByLabel(name).check();
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  const preview = page.getByRole('dialog', { name: 'Preview your export' });
  await preview.locator('.report-printable').waitFor();
  await browser.shot(page, 'report-program-export-pdf-preview');
  // The system print dialog is the browser's own; here the page is printed
  // to PDF as it would be.
  await page.evaluate(() => {
    window.print = () => {
      window.__printed = (window.__printed ?? 0) + 1;
    };
  });
  // by keyboard: the recognition notice may float over the dialog's corner
  await preview.getByRole('button', { name: 'Print PDF' }).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__printed === 1);
  await page.locator('body > .report-print .report-printable').waitFor({ state: 'attached' });
  const pdfPath = path.join(work, 'report.pdf');
  await page.pdf({ path: pdfPath, format: 'A4', printBackground: true });
  const pdfText = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' });
  for (const part of ['TARROW / REPORT', 'Night Drive', 'Prepared by Ann Example · Report TRW-', '1 captured edit · 1 version', 'Overview', 'Device chains', 'My reflections', 'Sound summary', 'Operator · 1 edit', 'Time and timestamps', 'Captured evidence', 'Tarrow Studio · Report TRW-'])
    assert.ok(pdfText.includes(part), `the PDF holds "${part}"`);
  assert.ok(!pdfText.includes('Export…'), 'the screen itself is not printed');
  execFileSync('pdftoppm', ['-png', '-r', '70', '-f', '1', '-l', '1', '-singlefile', pdfPath, path.join(screenshotDir, 'report-program-printed-page-1')]);
  assert.ok(existsSync(path.join(screenshotDir, 'report-program-printed-page-1.png')));
  await page.keyboard.press('Escape');
});

// The set as Live describes it: the bass with its synth and an EQ, and keys
// with a reverb.
const snapshot = {
  protocol: 'tarrow.protocol.v1',
  source,
  event_type: 'live_set_snapshot',
  project_path: set,
  payload: {
    project_name: 'Night Drive',
    project_path: set,
    tracks: [
      { id: 101, name: '1-Bass', index: 0, has_midi_input: true, devices: [
        { id: 201, name: 'Operator', class_name: 'Operator', role: 'instrument', is_active: true },
        { id: 202, name: 'EQ Eight', class_name: 'Eq8', role: 'audio_effect', is_active: true },
      ] },
      { id: 102, name: '2-Keys', index: 1, has_midi_input: true, devices: [{ id: 203, name: 'Reverb', class_name: 'Reverb', role: 'audio_effect', is_active: true }] },
    ],
    return_tracks: [],
  },
};
const reverbMove = (value) => ({
  ...edit(set, value),
  track: '2-Keys',
  device: 'Reverb',
  param: 'Decay Time',
  payload: { track_id: '102', device_id: '203', value_percent: value * 100 },
});

async function printToText(preview, name) {
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => {
      window.__printed += 1;
    };
  });
  await preview.getByRole('button', { name: 'Print PDF' }).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__printed === 1);
  await page.locator('body > .report-print .report-printable').waitFor({ state: 'attached' });
  const pdfPath = path.join(work, `${name}.pdf`);
  await page.pdf({ path: pdfPath, format: 'A4', printBackground: true });
  // the print is over: the next one is laid out afresh
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await page.locator('body > .report-print').waitFor({ state: 'detached' });
  // lines wrap where the page is narrow: read the text as one run of words
  return execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
}

const reflection = (id, text, createdAtMs) => ({
  id, scopeKey: `sitting:${captureId}`, scopeLabel: 'One session · Night Drive', context: '', text,
  captureIds: JSON.stringify([captureId]), evidenceIds: '[]', createdAtMs,
});

test('a past export prints the record as it stood, and a focused one only the devices its edits name', { skip }, async () => {
  await program.invoke('add_report_reflection', reflection('reflection-then', 'The bass filter is where it should be.', clock.now()));
  let dialog = await openExport();
  await dialog.getByLabel('PDF').check();
  await dialog.getByLabel('My reflections').check();
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  let preview = page.getByRole('dialog', { name: 'Preview your export' });
  await preview.locator('.report-printable').waitFor();
  const then = await printToText(preview, 'then');
  const id = /Report (TRW-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4})/.exec(then)?.[1];
  assert.ok(id, then);
  assert.ok(then.includes('1 captured edit · 1 version'));
  assert.ok(then.includes('The bass filter is where it should be.'));
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // Work goes on after the export: a layout, moves on the keys' reverb, and
  // a second reflection.
  const more = program.telemetry([snapshot, reverbMove(0.3), reverbMove(0.5)]);
  await more.done;
  await until('the reverb moves in the library', async () => {
    const sessions = await program.invoke('list_saved_sessions');
    return sessions.find((c) => c.id === captureId && c.event_count >= 6);
  });
  await program.invoke('add_report_reflection', reflection('reflection-later', 'Now the keys need space.', clock.now()));

  dialog = await openExport(/2 captured edits on 2 devices across 1 version/);
  await dialog.getByRole('button', { name: `Open ${id} again` }).click();
  preview = page.getByRole('dialog', { name: 'Preview your export' });
  await preview.getByText(`Reopened ${id}, the record as it stood on`).waitFor();
  await preview.locator('.report-printable').waitFor();
  await browser.shot(page, 'report-program-export-reopened');
  const rebuilt = await printToText(preview, 'rebuilt');
  for (const part of [`Report ${id}`, '1 captured edit · 1 version', 'The bass filter is where it should be.', 'Record as of', 'Filter Freq'])
    assert.ok(rebuilt.includes(part), `the rebuilt PDF holds "${part}":\n${rebuilt}`);
  // (the chains are the latest layout's, reverb and all: not a reconstruction)
  for (const part of ['Now the keys need space.', 'Decay Time', '– now', 'Open now'])
    assert.ok(!rebuilt.includes(part), `the rebuilt PDF leaves out "${part}", which came after it:\n${rebuilt}`);

  // A fresh export focused on the reverb: its chains are the named devices
  // of the latest layout, and each change names its control.
  await preview.getByRole('button', { name: 'Back to settings' }).click();
  await dialog.getByRole('combobox', { name: /^Device/ }).selectOption('Reverb');
  // still the record as it stood: nothing of the reverb's yet
  await dialog.getByText(/Nothing matches these choices/).waitFor();
  await dialog.getByRole('button', { name: 'Preview export' }).click();
  await preview.locator('.report-printable').waitFor();
  // now as it is; two moves of the decay a moment apart are one grouped edit
  await preview.getByText(/1 captured edit on 1 device across 1 version/).waitFor();
  assert.deepEqual(await preview.locator('.report-printable__evidence .report-printable__parameter').allInnerTexts(), ['Decay Time', 'Decay Time']);
  const focused = await printToText(preview, 'focused');
  for (const part of [
    'Devices named in the selected edits, located in the latest project snapshot. This is not a historical chain reconstruction.',
    '2-Keys: Reverb',
    'Decay Time',
    'Now the keys need space.',
  ])
    assert.ok(focused.includes(part), `the focused PDF holds "${part}":\n${focused}`);
  for (const part of ['Latest captured layout in the loaded project record.', 'Operator →', 'EQ Eight', 'Record as of'])
    assert.ok(!focused.includes(part), `the focused PDF leaves out "${part}":\n${focused}`);
  await page.keyboard.press('Escape');
  await preview.waitFor({ state: 'detached' });
});
