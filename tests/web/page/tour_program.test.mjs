// The guided tour inside the real program, by keyboard alone: it starts by
// itself over a library that replayed telemetry filled, shows the sample song
// while Live goes on sending, and leaves the library on disk exactly as the
// telemetry made it. A screenshot of every step goes to web/test-output.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { edit, eventually, launch, liveFor, programSkip as skip, startProgram } from './harness.mjs';

const setPath = 'C:\\Music\\Night Drive Project\\Night Drive.als';

let program;
let browser;
let page;
let live;

const overlay = () => page.locator('.tour');
const stepId = () => overlay().getAttribute('data-step');
const projectsScreen = () => page.locator('.tarrow-surface-stage[data-surface="projects"] [data-screen="projects"]');
const sampleIds = /^(preview-project|tour-|report-preview-)/;

async function libraryIds(read = (cmd, args) => program.invoke(cmd, args)) {
  const projects = await read('list_projects', { includeArchived: true });
  const sessions = await read('list_saved_sessions', {});
  return { projects: projects.map((p) => p.id).sort(), names: projects.map((p) => p.display_name), sessions: sessions.map((s) => s.id).sort() };
}

// Tab to the card's primary button (or the one named) and press Enter.
async function press(name) {
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    const text = await page.evaluate(() => document.activeElement?.textContent?.trim());
    const primary = await page.evaluate(() => document.activeElement?.classList.contains('ui-button--primary'));
    if (name ? text === name : primary) {
      await page.keyboard.press('Enter');
      return;
    }
  }
  throw new Error(`no button ${name ?? 'primary'} on the tour card`);
}

before(async () => {
  if (skip) return;
  program = await startProgram();
  // Live is open with one song and the producer edits it.
  live = program.telemetry([...liveFor(2, setPath), edit(setPath), ...liveFor(240, setPath)], { pace: 1000 });
  for (let i = 0; i < 100; i++) {
    const { projects } = await libraryIds();
    if (projects.length > 0) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  browser = await launch({ storage: { 'tarrow-studio.first-times.v1': '["new-song","new-version","session-done"]' } });
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  live?.stop();
  await browser?.close();
  await program?.remove();
});

test('the tour starts on the first start after setup, on Projects with the sample song in place of the library', { skip }, async () => {
  const before = await libraryIds();
  assert.deepEqual(before.names, ['Night Drive'], JSON.stringify(before));
  await page.goto(program.url);
  await page.locator('.tour[data-step="welcome"]').waitFor();
  await projectsScreen().waitFor();
  await eventually(async () => {
    assert.equal(await projectsScreen().getAttribute('data-project-ids'), 'preview-project');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'tour-title');
  });
});

test('by keyboard the tour advances through its fourteen steps while Live keeps sending, and ends with "Later"', { skip }, async () => {
  const before = await libraryIds();
  const seen = [];
  for (let n = 1; n <= 14; n++) {
    const id = await stepId();
    seen.push(id);
    await browser.shot(page, `tour-program-${String(n).padStart(2, '0')}-${id}`);
    if (n === 14) break;
    await press();
    await page.waitForFunction(
      (old) => {
        const tour = document.querySelector('.tour');
        return tour && (tour.getAttribute('data-step') !== old || tour.hasAttribute('data-arrived'));
      },
      id,
    );
    if ((await stepId()) === id) {
      await browser.shot(page, `tour-program-${String(n).padStart(2, '0')}-${id}-arrived`);
      await press();
      await page.waitForFunction((old) => document.querySelector('.tour')?.getAttribute('data-step') !== old, id);
    }
  }
  assert.equal(seen.length, 14);
  assert.equal(seen.at(-1), 'connect');
  // the producer edits once more during the tour; the screens keep the sample
  await program.telemetry([edit(setPath, 0.7)]).done;
  await page.keyboard.press('Alt+1');
  await page.waitForTimeout(6_000);
  assert.equal(await projectsScreen().getAttribute('data-project-ids'), 'preview-project');
  await page.locator('.tour__card').getByRole('button', { name: 'Later' }).focus();
  await page.keyboard.press('Enter');
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('tarrow-studio.tour.v1')), 'finished'));

  // the library is the producer's again, read afresh, with what arrived meanwhile
  await projectsScreen().waitFor();
  const after = await libraryIds();
  assert.deepEqual(after.projects, before.projects);
  await eventually(async () => assert.equal(await projectsScreen().getAttribute('data-project-ids'), after.projects.join(' ')));
  // nothing of the sample reached the library
  assert.deepEqual([...after.projects, ...after.sessions].filter((id) => sampleIds.test(id)), []);
  assert.ok(!after.names.some((name) => /sample/i.test(name)), after.names.join());
});

test('once the tour is over, the set open in Live is recognised', { skip }, async () => {
  const notice = page.getByRole('status', { name: 'Recognized Ableton project' });
  await notice.waitFor();
  assert.equal(await notice.locator('.project-recognized__name').innerText(), 'Night Drive');
  assert.match(await notice.locator('.project-recognized__line').innerText(), /^Continuing the session from /);
  await browser.shot(page, 'tour-program-after');
});

test('a reload shows no tour; ?tour=1 shows it again, and Escape stores "skipped" and leaves the library alone', { skip }, async () => {
  const before = await libraryIds();
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.waitForTimeout(1_500);
  assert.equal(await overlay().count(), 0);
  await page.goto(new URL('/?tour=1', program.origin).href);
  await page.locator('.tour[data-step="welcome"]').waitFor();
  await press('Start tour');
  await page.locator('.tour[data-step="status"]').waitFor();
  await page.keyboard.press('Escape');
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('tarrow-studio.tour.v1')), 'skipped'));
  assert.deepEqual((await libraryIds()).projects, before.projects);
});

test('read with tarrow-command once the program has stopped, the library holds nothing of the sample', { skip }, async () => {
  const running = await libraryIds();
  live.stop();
  await program.stop();
  const stored = await libraryIds((cmd, args) => program.command(cmd, args));
  assert.deepEqual(stored.projects, running.projects);
  assert.deepEqual([...stored.projects, ...stored.sessions].filter((id) => sampleIds.test(id)), []);
  assert.ok(!stored.names.some((name) => /sample|Nightdrive/i.test(name)), stored.names.join());
});
