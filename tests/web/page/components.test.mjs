// The shared components on a page of their own, over the test shell's real
// transport: a failing command's notice, nested dialogs, a failing
// confirmation, a header put away for good and the boundary's restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, harnessDir, launch, startShellServer } from './harness.mjs';

const commands = {
  rename_project: () => ({
    error: '[PROJECT_RENAME/NOT_FOUND] Renaming the project “Night Drive”: No such file or directory (os error 2)',
  }),
  delete_saved_session: () => ({ error: '[SESSION_DELETE/DB_LOCKED] Deleting the capture: database is locked' }),
};

let server;
let browser;
let page;

before(async () => {
  server = await startShellServer(harnessDir(), commands);
  browser = await launch();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  page = await browser.page();
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Rename project' }).waitFor();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a failing command shows its notice with the cause, recovery, code and details', async () => {
  await page.getByRole('button', { name: 'Rename project' }).click();
  const notice = page.getByRole('region', { name: 'Command failure' }).getByRole('alert');
  await notice.waitFor();
  assert.ok(await notice.getByText("Couldn't rename the project").isVisible());
  assert.ok(
    await notice
      .getByText("The file isn't where Tarrow last saw it. It may have been moved, renamed or deleted. Check the file in your file manager, then try again.")
      .isVisible(),
  );
  assert.ok(await notice.getByText('Code: PROJECT_RENAME/NOT_FOUND').isVisible());
  await notice.getByText('Technical details').click();
  await notice.getByRole('button', { name: 'Copy details' }).click();
  await notice.getByText('Copied.').waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, '[PROJECT_RENAME/NOT_FOUND] Renaming the project “Night Drive”: No such file or directory (os error 2)');
  await browser.shot(page, 'component-error-notice');
  await notice.getByRole('button', { name: 'Report this' }).click();
  const problems = page.getByTestId('problems').locator('li');
  await eventually(async () => {
    assert.match(await page.getByTestId('reported').innerText(), /^err-[0-9a-z]+-[0-9a-z]{5}$/);
    assert.equal(await problems.count(), 1);
    assert.equal(await problems.first().getAttribute('data-scope'), 'Projects');
  });
  await notice.getByRole('button', { name: 'Dismiss' }).click();
  await notice.waitFor({ state: 'detached' });
});

test('nested dialogs give the background back exactly as it was, only when the last closes', async () => {
  const background = page.getByTestId('background');
  await page.getByRole('button', { name: 'Open outer dialog' }).click();
  await page.getByRole('dialog', { name: 'Outer dialog' }).waitFor();
  await eventually(async () => assert.equal(await background.getAttribute('aria-hidden'), 'true'));
  await page.getByRole('button', { name: 'Open inner dialog' }).click();
  const inner = page.getByRole('dialog', { name: 'Inner dialog' });
  await inner.waitFor();
  // Tab cycles inside the dialog
  await page.getByRole('button', { name: 'Close inner' }).focus();
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Second inner button');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close inner');
  await page.getByRole('button', { name: 'Close inner' }).click();
  await inner.waitFor({ state: 'detached' });
  assert.equal(await background.getAttribute('aria-hidden'), 'true');
  assert.equal(await background.evaluate((el) => el.inert), true);
  await page.getByRole('button', { name: 'Close outer' }).click();
  await eventually(async () => {
    assert.equal(await background.getAttribute('aria-hidden'), 'false');
    assert.equal(await background.evaluate((el) => el.inert), false);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Open outer dialog');
  });
});

test('a failing confirmation names itself in lower case and hands the focus to Cancel', async () => {
  await page.getByRole('button', { name: 'Delete song…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete this song?' });
  await dialog.waitFor();
  assert.ok(await dialog.getByText("This can't be undone.").isVisible());
  await dialog.getByRole('button', { name: 'Delete Song' }).click();
  await dialog.getByText("Couldn't finish: delete song").waitFor();
  assert.ok(await dialog.getByText('Another app, or another part of Tarrow, is using the file right now. Wait a moment, then try again.').isVisible());
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  await browser.shot(page, 'component-confirmation-failed');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('a header put away stays put away after a restart: with its actions it keeps them, without any it has no box', async () => {
  const header = (title) => page.locator('header.surface-header', { has: page.getByRole('heading', { name: title }) });
  const look = (title) =>
    header(title).evaluate((el) => ({
      classes: [...el.classList].filter((c) => c.startsWith('is-')).sort(),
      ornament: getComputedStyle(el, '::before').content,
      border: getComputedStyle(el).borderTopWidth,
    }));
  assert.deepEqual(await look('Harness header'), { classes: [], ornament: '""', border: '1px' });
  // "Got it" is the header's own pill, not the actions' 40 px button
  const gotIt = header('Harness header').getByRole('button', { name: 'Got it' });
  assert.equal(await gotIt.getAttribute('class'), 'surface-header__dismiss');
  const pill = await gotIt.evaluate((el) => ({ height: el.getBoundingClientRect().height, radius: getComputedStyle(el).borderTopLeftRadius }));
  assert.ok(pill.height >= 29 && pill.height < 40, `"Got it" is ${pill.height} px high`);
  assert.ok(parseFloat(pill.radius) >= pill.height / 2, `"Got it" has corners of ${pill.radius}`);
  await browser.shot(page, 'component-headers');

  await gotIt.click();
  await header('Quiet header').getByRole('button', { name: 'Got it' }).click();
  await page.reload();
  await page.getByRole('heading', { name: 'Harness header' }).waitFor();
  assert.equal(await page.getByText('Harness eyebrow').count(), 0);
  assert.equal(await page.getByText('Harness context').count(), 0);
  assert.ok(await page.getByRole('button', { name: 'Header action' }).isVisible());
  assert.equal(await page.getByRole('button', { name: 'Got it' }).count(), 0);
  assert.deepEqual(await look('Harness header'), { classes: ['is-dismissed', 'is-title-only'], ornament: 'none', border: '1px' });
  // nothing left to show: the title stays for assistive technology alone
  assert.deepEqual(await look('Quiet header'), { classes: ['is-dismissed', 'is-empty'], ornament: 'none', border: '0px' });
  assert.equal(await page.getByText('Quiet eyebrow').count(), 0);
});

test('a page that fails to draw shows the restart card, and the restart carries the problem', async () => {
  await page.getByRole('button', { name: 'Break the page' }).click();
  const card = page.getByRole('alert', { name: 'This screen stopped unexpectedly.' });
  await card.waitFor();
  assert.ok(await card.getByText('The harness broke on purpose.').isVisible());
  assert.ok(await card.getByText('If copying does not work, take a screenshot of this message before restarting.').isVisible());
  await card.getByRole('button', { name: 'Copy error details' }).click();
  await card.getByRole('button', { name: 'Error details copied' }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^TARROW STUDIO — UNEXPECTED SCREEN ERROR\nTime: \d{4}-\d\d-\d\dT[\d:.]+Z\nMessage: The harness broke on purpose.\n\nError: The harness broke on purpose./);
  await browser.shot(page, 'component-restart-card');
  await card.getByRole('button', { name: 'Restart Tarrow' }).click();
  await page.getByRole('button', { name: 'Rename project' }).waitFor();
  const problems = page.getByTestId('problems').locator('li');
  assert.equal(await problems.first().innerText(), 'Tarrow hit an unexpected screen error.');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tarrow-studio.error-log.carry')), null);
});
