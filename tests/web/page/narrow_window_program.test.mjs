// Every screen at the narrowest the program's window goes (800 × 600), inside
// the real program with a connected library and a captured session: nothing
// reaches past the window or is cut off by a box that does not scroll, the
// Projects rows keep their ⋯ menu and Files column, the tip and the folder
// suggestion keep their buttons, and every screen is photographed to look
// at. A browser narrower than the window can go scrolls sideways instead,
// and the Report's and Changelog's titles still wrap by words.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { edit, heartbeat, launch, liveFor, programSkip as skip, quietStorage, repoRoot, settle, startProgram } from './harness.mjs';

// The window's minimum, as the program's window configuration sets it.
const minimum = { width: 800, height: 600 };

let program;
let browser;
let page;
let home;
let music;

const stage = (surface) => page.locator(`.tarrow-surface-stage[data-surface="${surface}"]`);

// Each screen by its key, and what shows once it has read what it shows.
const screens = [
  { key: '1', name: 'projects', ready: () => stage('projects').locator('.projects-row').nth(1) },
  { key: '2', name: 'timeline', ready: () => stage('timeline').getByText('Version 1 of 1') },
  { key: '3', name: 'recap', ready: () => stage('recap').getByText('Time logged', { exact: true }) },
  { key: '4', name: 'signature', ready: () => stage('signature').getByText('Most common') },
  { key: '5', name: 'organizer', ready: () => stage('organizer').getByRole('button', { name: 'New release' }) },
  // The month keeps days wide enough to hold a task, and the editor room to write.
  { key: '6', name: 'planner', ready: () => stage('planner').getByRole('heading', { name: 'This week' }), roomy: ['.planner-grid__days > *', 48] },
  { key: '7', name: 'notes', ready: () => stage('notes').getByRole('heading', { name: 'Notebook' }), roomy: ['.notes-editor', 256] },
  { key: '8', name: 'keybpm', ready: () => stage('keybpm').getByRole('heading', { name: 'Samples in a set' }) },
  { key: '9', name: 'calculator', ready: () => stage('calculator').getByText('Tempo to delay time').first() },
];

// What on the page reaches past the window's right edge, or past the edge of
// a box around it that clips instead of scrolling: each as the element's
// text (or tag) and by how many pixels. Boxes read out of sight (a
// visually hidden label) and what a scrolling box holds are left out; the
// boxes around others are named by those.
function cutOff() {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const found = [];
    const hiddenLabel = (el) => {
      const style = getComputedStyle(el);
      return style.clipPath !== 'none' || (style.clip !== 'auto' && style.position === 'absolute') || el.closest('.sr-only');
    };
    const name = (el) => (el.innerText || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 60);
    for (const el of document.querySelectorAll('body *')) {
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.position === 'fixed' || hiddenLabel(el)) continue;
      if (el.closest('[aria-hidden="true"]')) continue;
      // Named by what shows: the controls, and the boxes that hold no other.
      if (el.children.length > 0 && !el.matches('button, a, input, select, textarea')) continue;
      let clipped = null;
      let scrolls = false;
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        const overflow = getComputedStyle(up).overflowX;
        if (overflow === 'auto' || overflow === 'scroll') {
          scrolls = true;
          break;
        }
        if (overflow === 'hidden' || overflow === 'clip') {
          clipped = up.getBoundingClientRect();
          break;
        }
      }
      if (scrolls) continue;
      const edge = Math.min(width, clipped ? clipped.right : width);
      const start = clipped ? clipped.left : 0;
      const past = Math.max(rect.right - edge, start - rect.left);
      if (past > 1) found.push(`${name(el)} (${Math.round(past)} px)`);
    }
    return found;
  });
}

// Whether an element shows whole inside the window and inside its screen.
function inView(locator) {
  return locator.evaluate((el) => {
    const rect = el.getBoundingClientRect();
    const box = el.closest('.tarrow-surface-stage')?.getBoundingClientRect() ?? { left: 0, right: innerWidth };
    return rect.width > 0 && rect.left >= box.left - 1 && rect.right <= Math.min(box.right, document.documentElement.clientWidth) + 1;
  });
}

// How many lines a heading takes, against how many words it has.
function linesAndWords(locator) {
  return locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    return { lines: tops.size, words: el.innerText.trim().split(/\s+/).length };
  });
}

before(async () => {
  if (skip) return;
  home = mkdtempSync(path.join(os.tmpdir(), 'tarrow-narrow-'));
  music = path.join(home, 'Music');
  mkdirSync(music);
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects'), music, { recursive: true });
  program = await startProgram();
  await program.invoke('connect_project_folder', { path: music, projectId: null });
  const set = path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als');
  await program.telemetry([heartbeat(set), edit(set), edit(set, 0.6), edit(set, 0.7), ...liveFor(3, set)]).done;
  // Live opens the other song, which ends the session on the first: Projects
  // has a tip about it to show.
  const other = path.join(music, 'ableton_test_project Project', 'ableton_test_project.als');
  await program.telemetry([heartbeat(other), ...liveFor(2, other)]).done;
  // The Projects tips stay, so the one the library calls for shows.
  const storage = { ...quietStorage, 'tarrow-studio.nudges.dismissed.v1': '[]' };
  browser = await launch({ viewport: minimum, storage });
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  if (home) rmSync(home, { recursive: true, force: true });
});

for (const screen of screens) {
  test(`${screen.name} at the window's minimum width: nothing reaches past the window or is cut off`, { skip }, async () => {
    await page.keyboard.press(`Alt+${screen.key}`);
    await screen.ready().waitFor();
    await browser.shot(page, `narrow-${screen.name}`);
    assert.deepEqual(await page.evaluate(() => document.documentElement.scrollWidth), minimum.width);
    assert.deepEqual(await cutOff(), []);
    if (screen.roomy) {
      const [selector, least] = screen.roomy;
      const width = await stage(screen.name).locator(selector).first().evaluate((el) => el.getBoundingClientRect().width);
      assert.ok(width >= least, `${selector} is ${Math.round(width)} px wide`);
    }
  });
}

test('Settings at the window\'s minimum width: nothing reaches past the window or is cut off', { skip }, async () => {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('heading', { name: 'Appearance' }).waitFor();
  await browser.shot(page, 'narrow-settings');
  assert.deepEqual(await cutOff(), []);
  await page.keyboard.press('Escape');
  await page.getByRole('heading', { name: 'Appearance' }).waitFor({ state: 'detached' });
});

test('the startup screen at the window\'s minimum width: nothing reaches past the window or is cut off', { skip }, async () => {
  await page.getByRole('button', { name: 'Return to startup screen' }).click();
  const enter = page.getByRole('button', { name: 'Open projects' });
  await enter.waitFor();
  await browser.shot(page, 'narrow-startup');
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), minimum.width);
  assert.deepEqual(await cutOff(), []);
  await enter.click();
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

test('Projects at the window\'s minimum width keeps the ⋯ menu, the Files column and the tip\'s buttons', { skip }, async () => {
  await page.keyboard.press('Alt+1');
  const view = stage('projects');
  await view.locator('.projects-row').nth(1).waitFor();
  const files = view.locator('.projects-head').getByText('Files');
  assert.equal(await inView(files), true);
  const rows = view.locator('.projects-row');
  for (let i = 0; i < (await rows.count()); i += 1) {
    const row = rows.nth(i);
    assert.equal(await inView(row.getByRole('button', { name: /^Actions for / })), true);
    assert.match(await row.locator('.projects-row__files').innerText(), /^1 set · \d+ KB$/);
    assert.equal(await inView(row.locator('.projects-row__files')), true);
  }
  await rows.first().getByRole('button', { name: /^Actions for / }).click();
  const menu = rows.first().getByRole('menu');
  await menu.waitFor();
  await browser.shot(page, 'narrow-projects-menu');
  assert.equal(await inView(menu), true);
  assert.deepEqual(await cutOff(), []);
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  const tip = view.getByRole('complementary', { name: 'Tip' });
  await tip.waitFor();
  for (const button of await tip.getByRole('button').all()) assert.equal(await inView(button), true);
  await browser.shot(page, 'narrow-projects-tip');
});

test('a browser narrower than the window scrolls sideways, and the titles still wrap by words', { skip }, async () => {
  await page.setViewportSize({ width: 420, height: 600 });
  try {
    for (const [key, surface] of [['3', 'recap'], ['2', 'timeline']]) {
      await page.keyboard.press(`Alt+${key}`);
      const title = stage(surface).locator('.surface-header h1');
      await title.waitFor();
      await settle(page);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), minimum.width);
      const { lines, words } = await linesAndWords(title);
      assert.ok(lines <= words, `the ${surface} title takes ${lines} lines for ${words} words`);
      await page.evaluate(() => window.scrollTo({ left: 10_000 }));
      assert.ok(await page.evaluate(() => window.scrollX) > 0, 'the page scrolls sideways');
      await browser.shot(page, `narrow-420-${surface}`);
      await page.evaluate(() => window.scrollTo({ left: 0 }));
    }
  } finally {
    await page.setViewportSize(minimum);
  }
});
