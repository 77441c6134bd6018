// The Planner and Notes inside the real program: a task planned and
// completed is the library's, notes carried in from the older page notebook
// are listed, and a note written in the editor is saved to the library.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, eventually, hour, launch, programSkip as skip, quietStorage, startProgram } from './harness.mjs';

let program;
let browser;
let page;

const oldNotebook = [
  { id: 'note-old-1', title: 'Mix checklist', body: 'Check the low end on the drop.', project_id: null, created_at_ms: clock.now() - 3 * hour, updated_at_ms: clock.now() - 2 * hour },
  { id: 'note-old-2', title: 'Lyric idea', body: 'Neon rain on the overpass', project_id: null, created_at_ms: clock.now() - 5 * hour, updated_at_ms: clock.now() - 4 * hour },
];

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
  program = await startProgram();
  browser = await launch({
    storage: { ...quietStorage, 'tarrow-studio.notes.v1': JSON.stringify(oldNotebook), 'tarrow-studio.planner.intro-seen': '1' },
  });
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
});

test('a task planned for today shows on the calendar, and marking it complete is kept in the library', { skip }, async () => {
  await page.getByRole('button', { name: 'Planner' }).click();
  const planner = page.locator('[data-screen="planner"]');
  await planner.waitFor();
  await planner.getByRole('button', { name: 'Plan a task' }).click();
  const form = page.getByRole('dialog', { name: 'Plan work' });
  await form.getByPlaceholder('Finish the vocal mix').fill('Bounce the vocal stems');
  await form.locator('select').first().selectOption({ label: 'Mixing' });
  await form.getByRole('button', { name: 'Add to plan' }).click();
  await form.waitFor({ state: 'detached' });
  const entry = planner.getByRole('button', { name: 'Planned: Bounce the vocal stems. Mixing.' });
  await entry.first().waitFor();
  const [task] = await program.invoke('list_planner_tasks');
  assert.equal(task.title, 'Bounce the vocal stems');
  assert.equal(task.task_type, 'mix');
  assert.equal(task.completed, false);
  await browser.shot(page, 'studio-program-planned');
  await entry.first().click();
  const details = page.getByRole('dialog', { name: 'Bounce the vocal stems' });
  await details.getByRole('button', { name: 'Mark complete' }).click();
  await details.getByRole('button', { name: 'Mark incomplete' }).waitFor();
  await until('the completed task', async () => (await program.invoke('list_planner_tasks'))[0]?.completed === true);
  await page.keyboard.press('Escape');
  await planner.getByRole('button', { name: 'Completed: Bounce the vocal stems. Mixing.' }).first().waitFor();
  await browser.shot(page, 'studio-program-completed');
});

test('a task left from yesterday is marked done and then cleared from the agenda, and the library keeps each step', { skip }, async () => {
  // The page's time zone is the clock's (UTC), so yesterday is this date.
  const yesterday = new Date(clock.now() - 24 * hour).toISOString().slice(0, 10);
  await program.invoke('create_planner_task', { id: 'left-over', title: 'Label the drum bus', dueDate: yesterday, dueTime: null, taskType: 'mix', projectId: null, notes: null });
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.getByRole('button', { name: 'Planner' }).click();
  const planner = page.locator('[data-screen="planner"]');
  await planner.getByText('Overdue · do this next').waitFor();
  await planner.getByRole('button', { name: 'Agenda', exact: true }).click();
  const past = planner.getByRole('region', { name: 'Before today' });
  await past.getByRole('button', { name: 'Mark 1 done' }).click();
  await past.getByText('0 unfinished · 1 done').waitFor();
  await until('the task done in the library', async () => (await program.invoke('list_planner_tasks')).find((t) => t.id === 'left-over')?.completed === true);
  await past.getByRole('button', { name: 'Clear past tasks…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Clear 1 past task?' });
  await dialog.getByRole('button', { name: 'Clear 1 task' }).click();
  await past.waitFor({ state: 'detached' });
  // The agenda drops the task as the clear is asked; the library has it once the call lands.
  const left = await until('the past task cleared from the library', async () => {
    const tasks = await program.invoke('list_planner_tasks');
    return tasks.some((t) => t.id === 'left-over') ? null : tasks;
  });
  assert.deepEqual(left.map((t) => t.title), ['Bounce the vocal stems']);
  await browser.shot(page, 'studio-program-past-cleared');
});

test('notes from the older page notebook are carried in, and a new note is saved as it is typed', { skip }, async () => {
  await page.getByRole('button', { name: 'Notes' }).click();
  const notes = page.locator('[data-screen="notes"]');
  await notes.getByRole('button', { name: /Mix checklist/ }).waitFor();
  await notes.getByRole('button', { name: /Lyric idea/ }).waitFor();
  const carried = await program.invoke('list_producer_notes');
  assert.deepEqual(carried.map((n) => n.id).sort(), ['note-old-1', 'note-old-2']);
  await notes.getByRole('button', { name: 'New note' }).click();
  await notes.getByRole('textbox', { name: 'Note title' }).fill('Next session');
  await notes.getByRole('textbox', { name: 'Note body' }).fill('Try a brighter lead and bring the old bass back.');
  await notes.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();
  const saved = await until('the new note in the library', async () =>
    (await program.invoke('list_producer_notes')).find((n) => n.title === 'Next session'),
  );
  assert.equal(saved.body, 'Try a brighter lead and bring the old bass back.');
  await eventually(async () => assert.match(await notes.locator('.notes-editor__foot').innerText(), /10 words/));
  await browser.shot(page, 'studio-program-notes');
  // the older notebook is left where it was
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tarrow-studio.notes.v1')).length), 2);
});
