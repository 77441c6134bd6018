// The built page served by a plain static server: the browser preview.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { distDir, eventually, launch, startStaticServer } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('starts complete on the startup screen with an empty library that counts as loaded', async () => {
  await page.goto(server.url);
  await page.getByRole('heading', { name: 'Welcome to Tarrow.' }).waitFor();
  assert.equal(await page.getByRole('region', { name: 'Studio snapshot' }).getByRole('heading').innerText(), 'No projects yet.');
  assert.ok(await page.getByText('Start a project, then save and work in Ableton while Tarrow is listening.').isVisible());
  assert.ok(await page.getByText('Ableton not connected').isVisible());
  await browser.shot(page, 'preview-startup');
});

test('loads every screen chunk when idle and asks the native side nothing', async () => {
  await page.waitForFunction(() => performance.getEntriesByType('resource').filter((e) => /Screen-.*\.js$/.test(e.name)).length === 6);
  assert.deepEqual(server.requests.filter((u) => u.startsWith('/__shell')), []);
  // the startup screen stays until the producer enters
  assert.ok(await page.getByRole('button', { name: 'Open projects' }).isVisible());
});

test('keeps the producer name typed on the startup screen', async () => {
  await page.getByLabel('Producer name').fill('Nova!');
  await page.getByRole('heading', { name: 'Welcome, Nova!' }).waitFor();
  await page.reload();
  await eventually(async () => assert.equal(await page.getByLabel('Producer name').inputValue(), 'Nova!'));
});

test('enters the frame on Projects and shows the Most Used preview notice', async () => {
  await page.getByRole('button', { name: 'Open projects' }).click();
  await page.locator('[data-surface="projects"]').waitFor();
  await page.getByRole('button', { name: 'Most Used · Sounds in saved sets' }).click();
  await page.getByText('Most Used needs saved Ableton sets').waitFor();
  assert.ok(await page.getByText("Open Tarrow's desktop app to read the newest saved .als file in each project.").isVisible());
  await browser.shot(page, 'preview-most-used');
});

test('shows the Report without a library gate, since the preview library is loaded', async () => {
  await page.keyboard.press('Alt+3');
  await page.locator('[data-surface="recap"] [data-screen="recap"]').waitFor();
  assert.equal(await page.getByText('Opening your project library…').count(), 0);
  assert.deepEqual(server.requests.filter((u) => u.startsWith('/__shell')), []);
});

test('the settings in a plain browser: no native sections, unknown versions, reminders refused', async () => {
  await page.keyboard.press('Control+Comma');
  const panel = page.getByRole('dialog', { name: 'Settings' });
  await panel.waitFor();
  await page.getByRole('tab', { name: 'Shortcuts' }).waitFor();
  assert.deepEqual(await page.getByRole('tab').allInnerTexts(), ['Appearance', 'Language', 'Achievements', 'Reminders', "What's running", 'Shortcuts', 'Tour of Tarrow']);
  await page.getByRole('tab', { name: "What's running" }).click();
  await eventually(async () => {
    for (const term of ['Tarrow app', 'Script shipped', 'Installed at']) {
      const value = page.locator('.settings-versions__row', { has: page.locator('dt', { hasText: term }) }).locator('dd');
      assert.equal(await value.innerText(), 'unknown', term);
    }
  });
  await page.getByRole('tab', { name: 'Reminders' }).click();
  const daily = page.getByRole('switch', { name: 'Enable daily studio plan reminder' });
  await daily.click();
  await page.getByText("The desktop's notifications are unavailable or were not allowed.").waitFor();
  assert.equal(await daily.isChecked(), false);
  assert.deepEqual(server.requests.filter((u) => u.startsWith('/__shell')), []);
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
});
