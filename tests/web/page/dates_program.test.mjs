// Dates and times in the real program, in a browser whose locale is British
// English: Projects, the Changelog, a version's changelog and the Report
// write every date and time of day the way that locale does (18 Jun 2025,
// 14:30), none the American way (Jun 18, 2025, 2:30 PM), so no screen mixes
// the two.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { edit, heartbeat, launch, liveFor, programSkip as skip, repoRoot, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let music;

const stage = (surface) => page.locator(`.tarrow-surface-stage[data-surface="${surface}"]`);

// The texts on a screen, its tooltips with them, in the forms each is written in.
async function datesOn(surface) {
  const text = await stage(surface).evaluate((el) => [el.innerText, ...[...el.querySelectorAll('[title]')].map((t) => t.title)].join('\n'));
  return {
    british: text.match(/\b\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4}\b/g) ?? [],
    american: text.match(/\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{1,2}(, \d{4})?\b/g) ?? [],
    twelveHour: text.match(/\b\d{1,2}:\d{2}(:\d{2})?\s?(AM|PM|am|pm)\b/g) ?? [],
    clocks: text.match(/\b\d{2}:\d{2}\b/g) ?? [],
  };
}

function assertBritish(dates, where) {
  assert.deepEqual(dates.american, [], `${where} writes a date the American way`);
  assert.deepEqual(dates.twelveHour, [], `${where} writes a time of day on a twelve-hour clock`);
  assert.ok(dates.british.length > 0, `${where} shows a date`);
}

before(async () => {
  if (skip) return;
  music = mkdtempSync(path.join(os.tmpdir(), 'tarrow-dates-'));
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects'), music, { recursive: true });
  program = await startProgram();
  await program.invoke('connect_project_folder', { path: music, projectId: null });
  const set = path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als');
  await program.telemetry([heartbeat(set), edit(set), edit(set, 0.6), edit(set, 0.7), ...liveFor(3, set)]).done;
  browser = await launch({ locale: 'en-GB' });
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

test('Projects writes its dates the locale\'s way', { skip }, async () => {
  await page.keyboard.press('Alt+1');
  await stage('projects').locator('.projects-row').nth(1).waitFor();
  assertBritish(await datesOn('projects'), 'Projects');
});

test('the Changelog and a version\'s changelog write dates and times the locale\'s way', { skip }, async () => {
  await page.keyboard.press('Alt+2');
  const changelog = stage('timeline');
  await changelog.getByText('Version 1 of 1').waitFor();
  await changelog.getByRole('button', { name: "Explore this version's changelog" }).click();
  await changelog.locator('.changelog-row__time').first().waitFor();
  const dates = await datesOn('timeline');
  assertBritish(dates, 'The Changelog');
  assert.ok(dates.clocks.length > 0, 'the Changelog shows a time of day');
  await browser.shot(page, 'dates-changelog-en-gb');
});

test('the Report writes dates and times the locale\'s way', { skip }, async () => {
  await page.keyboard.press('Alt+3');
  const report = stage('recap');
  await report.getByText('Time logged', { exact: true }).waitFor();
  await report.getByText('now (open)').first().waitFor();
  const dates = await datesOn('recap');
  assertBritish(dates, 'The Report');
  assert.ok(dates.clocks.length > 0, 'the Report shows a time of day');
  await browser.shot(page, 'dates-report-en-gb');
});
