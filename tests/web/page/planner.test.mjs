// The Planner inside the test shell: the week card's sentence and the cover
// of the release the week was spent on, and the past tasks marked done or
// cleared at once, with the ones that failed told and left in place, and the
// agenda's groups of sittings with a mark for each, folding open into them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, day, distDir, eventually, hour, launch, quietStorage, settingsCommands, startShellServer } from './harness.mjs';

// The tests' clock starts on Wednesday 18 June 2025: this week runs from
// Sunday the 15th to Saturday the 21st.
const at = (date, h = 12) => Date.parse(`${date}T${String(h).padStart(2, '0')}:00:00Z`);
const task = (id, title, due, over = {}) => ({
  id,
  title,
  due_date: due,
  due_time: null,
  task_type: 'artist',
  project_id: null,
  notes: null,
  completed: false,
  created_at_ms: clock.start - 30 * day,
  updated_at_ms: clock.start - 30 * day,
  ...over,
});
const state = {
  tasks: [
    task('lyric', 'Print the lyric sheet', '2025-06-16'),
    task('stems', 'Send stems to Ada', '2025-06-10'),
    task('studio', 'Book the studio', '2025-06-12', { completed: true }),
    task('master', 'Master the single', '2025-06-18', { due_time: '10:00', task_type: 'master' }),
    task('admin', 'Register the release', '2025-06-20', { task_type: 'admin' }),
  ],
  failUpdate: new Set(),
  failDelete: new Set(),
};
const capture = (id, project, date, from = 9, to = 11) => ({
  id,
  project_id: project,
  als_path: `/Music/${project}/${project}.als`,
  take_origin: 'recorded',
  capture_status: 'complete',
  started_at_ms: at(date, from),
  ended_at_ms: at(date, to),
  last_updated_at_ms: at(date, to),
  event_count: 12,
  creative_event_count: 6,
  heartbeat_count: 3,
});
const projects = [
  { id: 'night', display_name: 'Night Drive!', ableton_path: null, archived_at_ms: null, created_at_ms: clock.start - 60 * day, last_updated_at_ms: at('2025-06-18', 11), captures: [capture('n1', 'night', '2025-06-17'), capture('n2', 'night', '2025-06-18'), capture('n3', 'night', '2025-06-18', 16, 17)] },
  { id: 'other', display_name: 'Other Song', ableton_path: null, archived_at_ms: null, created_at_ms: clock.start - 60 * day, last_updated_at_ms: at('2025-06-17', 11), captures: [capture('o1', 'other', '2025-06-17')] },
];
// A small gradient as the release's cover.
const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><linearGradient id="g"><stop offset="0" stop-color="#e04f8a"/><stop offset="1" stop-color="#3a7bd5"/></linearGradient><rect width="8" height="8" fill="url(#g)"/></svg>';
const cover = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
const releases = [
  { id: 'r1', name: 'night drive', artist: 'Ada', releaseDate: '2025-06-21', releaseType: 'single', coverImageDataUrl: cover, tracks: [] },
];

const fromArgs = (a, old) => ({
  ...old,
  title: a.title,
  due_date: a.dueDate,
  due_time: a.dueTime,
  task_type: a.taskType,
  project_id: a.projectId,
  notes: a.notes,
  completed: a.completed,
  updated_at_ms: clock.now(),
});
const commands = {
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: projects.flatMap((p) => p.captures) }),
  list_projects: () => ({ ok: projects }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  list_organizer_projects: () => ({ ok: releases }),
  list_planner_tasks: () => ({ ok: state.tasks }),
  update_planner_task: (a) => {
    if (state.failUpdate.has(a.id)) return { error: 'Failed to update planner task: database is locked' };
    const old = state.tasks.find((t) => t.id === a.id);
    if (!old) return { error: `Planner task not found: ${a.id}` };
    const fresh = fromArgs(a, old);
    state.tasks = state.tasks.map((t) => (t.id === a.id ? fresh : t));
    return { ok: fresh };
  },
  delete_planner_task: ({ id }) => {
    if (state.failDelete.has(id)) return { error: '[PLANNER_DELETE] Deleting the task: Failed to delete planner task: disk I/O error' };
    state.tasks = state.tasks.filter((t) => t.id !== id);
    return { ok: null };
  },
};

let server;
let browser;
let page;
const planner = () => page.locator('[data-screen="planner"]');
const past = () => planner().getByRole('region', { name: 'Before today' });

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch({ storage: { ...quietStorage, 'tarrow-studio.planner.intro-seen': '1' } });
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+6');
  await planner().getByRole('button', { name: /Planned: Master the single/ }).first().waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the week card sums up the week, and the cover of the release it was spent on sits behind the planner', async () => {
  const week = planner().locator('.planner-week');
  // once the tasks, the sittings and the releases are all read
  await eventually(async () =>
    assert.equal(
      await week.locator('.planner-week__sentence').innerText(),
      '3 unfinished tasks · 2 days with no entries · most open tasks on Monday · 1 release',
    ),
  );
  // Two of the week's three sittings were on Night Drive!, and one release
  // is named like it once case and punctuation are set aside.
  const art = planner().locator('.planner-atmosphere');
  await art.waitFor({ state: 'attached' });
  await eventually(async () => assert.match(await art.evaluate((el) => getComputedStyle(el).backgroundImage), /^url\("data:image\/svg\+xml;base64,/));
  await browser.shot(page, 'planner-week-cover');
});

test('"Mark 2 done" marks every open past task, and the one that failed is told and stays open', async () => {
  await planner().getByRole('button', { name: 'Agenda', exact: true }).click();
  await past().waitFor();
  await eventually(async () => assert.match(await past().innerText(), /2 unfinished · 1 done/));
  state.failUpdate.add('stems');
  await past().getByRole('button', { name: 'Mark 2 done' }).click();
  const notice = planner().locator('.ui-error-notice');
  await notice.waitFor();
  assert.equal(await notice.locator('.ui-error-notice__title').innerText(), "Couldn't mark 1 past task done");
  assert.match(await notice.innerText(), /The rest were marked done\. Try again for the ones still open\./);
  await planner().getByRole('button', { name: 'Completed: Print the lyric sheet. Artist work.' }).waitFor();
  await eventually(async () => assert.match(await past().innerText(), /1 unfinished · 2 done/));
  assert.equal(state.tasks.find((t) => t.id === 'stems').completed, false);
  await browser.shot(page, 'planner-past-marked');
  state.failUpdate.clear();
  await notice.getByRole('button', { name: 'Dismiss' }).click();
});

test('"Clear past tasks…" deletes every task before today; one that fails keeps the confirmation open with the failure', async () => {
  state.failDelete.add('studio');
  await past().getByRole('button', { name: 'Clear past tasks…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Clear 3 past tasks?' });
  await eventually(async () => {
    assert.match(await dialog.innerText(), /Every task dated before today: 1 unfinished, 2 done/);
    assert.match(await dialog.innerText(), /Tasks from today on/);
  });
  await dialog.getByRole('button', { name: 'Clear 3 tasks' }).click();
  const retry = page.getByRole('dialog', { name: 'Clear 1 past task?' });
  await retry.getByText("Couldn't clear every past task").waitFor();
  assert.deepEqual(state.tasks.map((t) => t.id).sort(), ['admin', 'master', 'studio']);
  await browser.shot(page, 'planner-clear-failed');
  state.failDelete.clear();
  await retry.getByRole('button', { name: 'Clear 1 task' }).click();
  await retry.waitFor({ state: 'detached' });
  await past().waitFor({ state: 'detached' });
  assert.deepEqual(state.tasks.map((t) => t.id).sort(), ['admin', 'master']);
  await planner().getByRole('button', { name: 'Planned: Master the single. Mastering at 10:00 AM.' }).waitFor();
  await browser.shot(page, 'planner-past-cleared');
});

test("the agenda shows a project's sittings of one day as marks, and opening the group lists them, each asking to review it", async () => {
  await planner().getByRole('button', { name: 'Agenda', exact: true }).click();
  const group = planner().getByRole('button', { name: 'Captured in Ableton: Night Drive!. 2 sessions.' });
  assert.equal(await group.getAttribute('aria-expanded'), 'false');
  // Newest first: the hour-long sitting at four, then the two-hour one.
  await eventually(async () =>
    assert.deepEqual(await group.locator('.planner-entry__mark').evaluateAll((marks) => marks.map((m) => m.getBoundingClientRect().width)), [9, 14]),
  );
  await group.click();
  await eventually(async () => assert.equal(await group.getAttribute('aria-expanded'), 'true'));
  const sittings = planner().getByRole('list', { name: 'Sessions in Night Drive!' }).getByRole('button');
  await eventually(async () => assert.equal(await sittings.count(), 2));
  await browser.shot(page, 'planner-agenda-group-open');
  await sittings.nth(1).click();
  const prompt = page.getByRole('dialog').filter({ hasText: 'Review this session?' });
  await prompt.waitFor();
  assert.match(await prompt.innerText(), /Night Drive!/);
  await prompt.getByRole('button', { name: 'Not now' }).click();
  await prompt.waitFor({ state: 'detached' });
  await group.click();
  await eventually(async () => {
    assert.equal(await group.getAttribute('aria-expanded'), 'false');
    assert.equal(await planner().getByRole('list', { name: 'Sessions in Night Drive!' }).count(), 0);
  });
});

test('a long task title wraps in its day instead of being cut, its time reads in the 12-hour clock of the rest, and the legend wears the colours of the calendar', async () => {
  state.tasks.push(task('long', 'Mix the title track for the EP', '2025-06-25', { due_time: '14:30', task_type: 'mix' }));
  // The screen reads its tasks when it opens.
  await page.keyboard.press('Alt+1');
  await page.locator('[data-screen="projects"]').waitFor();
  await page.keyboard.press('Alt+6');
  await planner().getByRole('button', { name: 'Month', exact: true }).click();
  const entry = planner().getByRole('button', { name: 'Planned: Mix the title track for the EP. Mixing at 2:30 PM.' });
  await entry.waitFor();
  const title = entry.locator('.planner-entry__title');
  assert.equal(await title.innerText(), 'Mix the title track for the EP');
  await eventually(async () => assert.ok(await title.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the title shows whole'));
  assert.equal(await entry.locator('.planner-entry__time').innerText(), '2:30 PM');
  await browser.shot(page, 'planner-long-title');

  const swatch = (cls) => planner().locator(`.planner-legend__${cls}`).evaluate((el) => {
    const s = getComputedStyle(el, '::before');
    return { width: parseFloat(s.width), background: s.backgroundColor };
  });
  const background = (selector) => planner().locator(selector).first().evaluate((el) => getComputedStyle(el).backgroundColor);
  for (const [cls, selector] of [['task', '.planner-entry--task'], ['capture', '.planner-entry--capture'], ['release', '.planner-entry--release']]) {
    const s = await swatch(cls);
    assert.ok(s.width > 0, `${cls} has a swatch`);
    assert.equal(s.background, await background(selector), `${cls} swatch matches its entries`);
  }
});

test('closing the day panel gives the focus back to the day it was opened from', async () => {
  const day = planner().locator('[data-day="2025-06-25"] .planner-day__date');
  await day.click();
  const panel = planner().getByRole('region', { name: 'Selected day' });
  await panel.waitFor();
  await panel.getByRole('button', { name: 'Close day' }).click();
  await panel.waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await day.evaluate((el) => el === document.activeElement), true));
});
