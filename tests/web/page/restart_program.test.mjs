// The page's start and a page left open while Tarrow restarted, inside the
// real program. A load asks for nothing the program doesn't have (the tab's
// icon is the brand mark). After a restart the run
// that answers now has another key, so it refuses every call the page makes
// (here the page's key is changed under it, as a restart changes the
// program's). The page says to open the new address instead of showing the
// library's error with a retry that cannot help, and asks nothing more. A
// page left open after Tarrow stopped says that it stopped, and once a new
// run answers at its address, that it restarted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { advanceUntil, holdTimers, launch, programSkip as skip, releaseTimers, startProgram } from './harness.mjs';

let program;
let again;
let browser;
let page;

let missing = [];

before(async () => {
  if (skip) return;
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
  page.on('response', (r) => {
    if (r.status() === 404) missing.push(r.url());
  });
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
});

after(async () => {
  await browser?.close();
  await program?.remove();
  await again?.remove();
});

test('a page load finds everything it asks for, its icon too', { skip }, async () => {
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  const icon = await page.locator('link[rel="icon"]').getAttribute('href');
  const answer = await page.evaluate(async (href) => {
    const r = await fetch(href);
    return { status: r.status, type: r.headers.get('Content-Type'), body: await r.text() };
  }, icon);
  assert.equal(answer.status, 200);
  assert.match(answer.type, /^image\/svg\+xml/);
  assert.match(answer.body, /<path d="M30 17a7 7 0 0 1 0 14H19"\/>/);
  assert.deepEqual(missing, []);
});

test('after a restart the page says to open the new address, and stops asking', { skip, timeout: 150_000 }, async () => {
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/__shell/invoke')) calls.push(r.postDataJSON()?.cmd);
  });
  await holdTimers(page);
  await page.context().addCookies([{ name: 'tarrow_key', value: 'the-key-of-a-run-that-ended', url: program.origin, httpOnly: true, sameSite: 'Strict' }]);
  const said = page.getByRole('alert').filter({ hasText: 'Tarrow restarted. Open the address it printed, or reopen Tarrow.' });
  await advanceUntil(page, () => said.isVisible(), { what: 'the restart told' });
  assert.equal(await page.getByRole('button', { name: 'Retry library' }).count(), 0);
  assert.equal(await page.getByText('Project library refresh failed').count(), 0);
  await browser.shot(page, 'restart-refused');

  // Five seconds of the page's time: its once-a-second polls would have asked again.
  const asked = calls.length;
  for (let i = 0; i < 20; i++) await page.clock.runFor(250);
  assert.deepEqual(calls.slice(asked), []);
  assert.equal(await said.isVisible(), true);
});

test('after Tarrow stops the page says so, and once a new run answers there, that it restarted', { skip, timeout: 180_000 }, async () => {
  const open = page;
  await releaseTimers(open);
  await open.goto(program.url);
  await open.locator('.tarrow-surface-stage').first().waitFor();
  await program.stop();
  const stopped = open.getByRole('alert').filter({ hasText: 'Tarrow stopped. Start it again, then open the address it prints.' });
  await stopped.waitFor({ timeout: 60_000 });
  assert.equal(await open.getByText('Project library refresh failed').count(), 0);
  assert.equal(await open.getByText(/Failed to fetch/).count(), 0);
  await browser.shot(open, 'restart-stopped');

  again = await startProgram({ port: program.port });
  await open.getByRole('alert').filter({ hasText: 'Tarrow restarted. Open the address it printed, or reopen Tarrow.' }).waitFor({ timeout: 60_000 });
  assert.equal(await stopped.count(), 0);
});
