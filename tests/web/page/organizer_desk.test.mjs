// The release desk in a plain browser: tracks reordered by dragging their
// handles, quick tasks handed to the studio planner, and a mix's waveform
// zoomed in down to its samples.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { distDir, eventually, launch, openOrganizer, organizer, startStaticServer, wavFile } from './organizer.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
  await page.setViewportSize({ width: 1280, height: 1500 });
  await page.goto(server.url);
  await openOrganizer(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const view = () => organizer(page);
const titles = () => view().locator('.organizer-track__title').evaluateAll((inputs) => inputs.map((i) => i.value));

// Both ends of a drag are on screen: the window is tall enough for the whole tracklist.
async function dragHandle(title, toTitle) {
  await view().locator('.organizer-tracks').scrollIntoViewIfNeeded();
  const handle = view().getByRole('button', { name: `Drag ${title} to reorder` });
  const target = view().locator('.organizer-track', { has: page.locator(`.organizer-track__title[value="${toTitle}"]`) });
  const from = await handle.boundingBox();
  const to = await target.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
}

test('dragging a track by its handle puts it in the place of the track it is dropped on', async () => {
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Night Walks');
  await view().getByLabel('Release date').fill('2027-03-05');
  await view().getByLabel('Track title').first().fill('Harbour');
  for (const title of ['Tunnel', 'Lights']) {
    await view().getByRole('button', { name: 'Add track' }).click();
    await view().getByLabel('Track title').last().fill(title);
  }
  await eventually(async () => assert.deepEqual(await titles(), ['Harbour', 'Tunnel', 'Lights']));
  await dragHandle('Harbour', 'Lights');
  await page.waitForFunction(() => [...document.querySelectorAll('.organizer-track__title')].map((i) => i.value).join() === 'Tunnel,Lights,Harbour');
  await dragHandle('Harbour', 'Tunnel');
  await page.waitForFunction(() => [...document.querySelectorAll('.organizer-track__title')].map((i) => i.value).join() === 'Harbour,Tunnel,Lights');
  // The new order is what is stored.
  await page.waitForFunction(async () => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('tarrow-studio-organizer', 1);
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const all = await new Promise((resolve) => {
      const req = db.transaction('projects').objectStore('projects').getAll();
      req.onsuccess = () => resolve(req.result);
    });
    db.close();
    return all.some((r) => r.name === 'Night Walks' && r.tracks.map((t) => t.title).join() === 'Harbour,Tunnel,Lights');
  });
});

test('quick tasks reach the planner, noted as coming from the Organizer and due on the release date', async () => {
  const tasks = view().getByRole('region', { name: 'Planner tasks' });
  assert.deepEqual(await tasks.locator('.organizer-tasks__quick button').allInnerTexts(), [
    'Add mastering task', 'Add mix task · Harbour', 'Add mix task · Tunnel', 'Add mix task · Lights',
  ]);
  await tasks.getByRole('button', { name: 'Add mastering task' }).click();
  await tasks.getByText('Added to Studio Planner.').waitFor();
  await tasks.getByLabel('Task', { exact: true }).fill('Send stems to Ana');
  await tasks.getByLabel('Type').selectOption('admin');
  await tasks.getByRole('button', { name: 'Add task' }).click();
  await page.waitForFunction(() => (localStorage.getItem('tarrow-studio.planner-preview-tasks') ?? '').includes('Send stems to Ana'));
  await eventually(async () => assert.equal(await tasks.getByLabel('Task', { exact: true }).inputValue(), ''));
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarrow-studio.planner-preview-tasks')));
  const list = Array.isArray(stored) ? stored : stored.tasks;
  assert.deepEqual(list.map((t) => [t.title, t.task_type, t.due_date, t.notes]), [
    ['Master Night Walks', 'master', '2027-03-05', 'Added from Organizer · Night Walks'],
    ['Send stems to Ana', 'admin', '2027-03-05', 'Added from Organizer · Night Walks'],
  ]);
  await browser.shot(page, 'organizer_desk-tasks');
});

test('the zoomed waveform decodes the samples and zooms by keys, slider and Ctrl with the wheel', async () => {
  const track = view().locator('.organizer-track').first();
  const chooser = page.waitForEvent('filechooser');
  await track.getByRole('button', { name: 'Add mix' }).click();
  await (await chooser).setFiles({ name: 'Harbour.wav', mimeType: 'audio/wav', buffer: wavFile({ seconds: 4, peak: 0.5 }) });
  const mix = track.locator('.organizer-mix', { hasText: 'Harbour.wav' });
  await mix.waitFor({ timeout: 60_000 });
  await mix.getByRole('button', { name: 'Zoom waveform' }).click();
  const detail = mix.getByRole('slider', { name: 'Detail of Harbour.wav' });
  const span = async () => Number(await detail.getAttribute('data-view-span'));
  const spans = (want) => eventually(async () => assert.equal(await span(), want));
  assert.equal(await detail.getAttribute('data-detail'), 'none', 'the whole mix is drawn from the stored envelope');
  await detail.focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press('+');
  await spans(1 / 8);
  await mix.locator('.organizer-detail__wave[data-detail="ready"]').waitFor();
  await page.keyboard.press('Shift+ArrowRight');
  await eventually(async () => assert.equal(Number(await detail.getAttribute('data-view-start')), 1 / 32));
  await page.keyboard.press('0');
  await spans(1);
  // All the way in: 10 ms of the 4 s mix, its samples drawn as dots.
  await mix.getByLabel('Zoom', { exact: true }).fill('1000');
  await eventually(async () => assert.ok(Math.abs((await span()) - 0.01 / 4) < 1e-9, String(await span())));
  await browser.shot(page, 'organizer_desk-zoomed-samples');
  await detail.focus();
  await page.keyboard.press('0');
  await spans(1);
  const box = await detail.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -200);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => Number(document.querySelector('.organizer-detail__wave').dataset.viewSpan) < 0.7);
  assert.ok(Math.abs((await span()) - Math.exp(-0.5)) < 1e-6, String(await span()));
  await browser.shot(page, 'organizer_desk-zoomed-wheel');
});
