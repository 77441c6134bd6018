// The guided tour's overlay over stand-in targets: where the card goes, the
// ring, the steps that complete by themselves and their arrived forms, the
// optional folder step, the last step's two endings, and the keyboard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, harnessDir, launch, settle, startStaticServer } from './harness.mjs';

let server;
let browser;
let page;

const overlay = () => page.locator('.tour');
const card = () => page.locator('.tour__card');
const stepId = () => overlay().getAttribute('data-step');
const button = (name) => card().getByRole('button', { name, exact: true });
const title = () => page.locator('#tour-title').innerText();
// Measured at rest: the card rises into place when it arrives.
const box = async (locator) => {
  await settle(page);
  return locator.boundingBox();
};
const outcomes = () => page.evaluate(() => window.__tour.outcomes.slice());

async function waitStep(id) {
  await page.locator(`.tour[data-step="${id}"]`).waitFor();
}

async function restart() {
  await page.evaluate(() => window.__tour.restart());
  await waitStep('welcome');
}

// The step and whether it has arrived, as the overlay says them.
const where = () => page.evaluate(() => `${document.querySelector('.tour')?.getAttribute('data-step')}:${document.querySelector('.tour')?.hasAttribute('data-arrived')}`);

async function toStep(id) {
  for (let i = 0; i < 30 && (await stepId()) !== id; i++) {
    const was = await where();
    await card().locator('.ui-button--primary').click();
    await eventually(async () => assert.notEqual(await where(), was));
  }
  await waitStep(id);
}

before(async () => {
  server = await startStaticServer(harnessDir());
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url + 'tour.html');
  await waitStep('welcome');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the first step is a centred card over a dimmed window, labelled as a non-modal dialog, with the focus on its title', async () => {
  const dialog = page.getByRole('dialog', { name: 'A quick tour of Tarrow' });
  assert.equal(await dialog.getAttribute('aria-modal'), 'false');
  assert.match(await dialog.getAttribute('aria-describedby'), /tour-body/);
  assert.equal(await page.getByRole('img', { name: 'Tour · step 1 of 14' }).count(), 1);
  assert.equal(await page.locator('.tour__dim').count(), 1);
  assert.equal(await page.locator('.tour__ring').count(), 0);
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'tour-title'));
  assert.equal(await page.locator('#tour-title').getAttribute('tabindex'), '-1');
  await eventually(async () => {
    const b = await box(card());
    assert.equal(Math.round(b.x), Math.round((1280 - 340) / 2));
    assert.ok(Math.abs(b.y + b.height / 2 - 400) < 2, `centred vertically, got ${b.y}`);
  });
  assert.deepEqual(await card().getByRole('button').allInnerTexts(), ['Skip tour', 'Start tour']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tour')).zIndex), '1200');
  await browser.shot(page, 'tour-overlay-01-welcome');
});

test('a narrow target at the left edge puts the card 14 px to its right, inside a ring 6 px around it', async () => {
  await button('Start tour').click();
  await waitStep('status');
  await eventually(async () => {
    const ring = await box(page.locator('.tour__ring'));
    assert.deepEqual([ring.x, ring.y, ring.width, ring.height].map(Math.round), [4, 294, 192, 48]);
    const b = await box(card());
    assert.deepEqual([Math.round(b.x), Math.round(b.y)], [10 + 180 + 14, 300]);
  });
  assert.deepEqual(await card().getByRole('button').allInnerTexts(), ['Skip tour', 'Back', 'Next']);
  await browser.shot(page, 'tour-overlay-02-status');
});

test('a target near the bottom edge puts the card above it; the optional folder step offers "Skip for now"', async () => {
  await button('Next').click();
  await waitStep('folder');
  await card().getByText('Click Connect Folder and choose that folder.').waitFor();
  assert.deepEqual(await card().getByRole('button').allInnerTexts(), ['Skip tour', 'Back', 'Skip for now']);
  await eventually(async () => {
    const target = await box(page.getByRole('button', { name: 'Connect Folder' }));
    const b = await box(card());
    assert.ok(Math.abs(b.y + b.height - (target.y - 14)) < 1.5, `card bottom ${b.y + b.height}, target top ${target.y}`);
    assert.equal(Math.round(b.x), 600);
  });
  await browser.shot(page, 'tour-overlay-03-folder');
});

test('a folder connected on step 3 moves on by itself, with the note; Back shows step 3 again and stays', async () => {
  await page.evaluate(() => window.__tour.setSongs(1));
  await waitStep('projects');
  const note = card().getByRole('status');
  await eventually(async () => assert.equal(await note.innerText(), 'Your folder is connected: 1 song is waiting for you when the tour ends.'));
  // a target wider than 70 % of the window: the lower right corner
  await eventually(async () => {
    const b = await box(card());
    assert.equal(Math.round(b.x), 1280 - 340 - 24);
    assert.ok(Math.abs(b.y + b.height - (800 - 24)) < 1.5, `card bottom at ${b.y + b.height}`);
  });
  await browser.shot(page, 'tour-overlay-04-projects');
  await button('Back').click();
  await waitStep('folder');
  // a while in which it would have moved on by itself, to show that it stays
  await page.waitForTimeout(600);
  assert.equal(await stepId(), 'folder');
  assert.ok(await button('Skip for now').isVisible());
  await page.evaluate(() => window.__tour.setSongs(12));
  await button('Skip for now').click();
  await waitStep('projects');
  await eventually(async () => assert.equal(await card().getByRole('status').innerText(), 'Your folder is connected: 12 songs are waiting for you when the tour ends.'));
});

test('"Next" on the Changelog step clicks the sidebar item and the card turns into its arrived form', async () => {
  await button('Next').click();
  await waitStep('open-timeline');
  await eventually(async () => assert.equal(await title(), '"Which version had the good drop?"'));
  await card().getByText('Click Changelog in the sidebar.').waitFor();
  await eventually(async () => {
    const ring = await box(page.locator('.tour__ring'));
    const item = await box(page.locator('[aria-keyshortcuts="Alt+2"]'));
    assert.ok(Math.abs(ring.x - (item.x - 6)) < 1 && Math.abs(ring.width - (item.width + 12)) < 1);
  });
  await button('Next').click();
  await page.locator('.tour[data-step="open-timeline"][data-arrived]').waitFor();
  await eventually(async () => {
    assert.equal(await page.getByTestId('surface').innerText(), 'timeline');
    assert.equal(await title(), 'Every version, in order');
    assert.equal(await card().getByText('Click Changelog in the sidebar.').count(), 0);
  });
  await eventually(async () => {
    const versions = await box(page.getByLabel('Versions in this project'));
    const arrivedRing = await box(page.locator('.tour__ring'));
    assert.equal(Math.round(arrivedRing.x), Math.round(versions.x - 6));
  });
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'tour-title'));
  await browser.shot(page, 'tour-overlay-05-open-timeline');
  // leaving the surface turns it back
  await page.evaluate(() => window.__tour.setSurface('projects'));
  await page.locator('.tour[data-step="open-timeline"]:not([data-arrived])').waitFor();
  await page.evaluate(() => window.__tour.setSurface('timeline'));
  await page.locator('.tour[data-step="open-timeline"][data-arrived]').waitFor();
  await button('Next').click();
  await waitStep('open-version');
});

test('the version step completes while its reader is in the document; the Report step advances by itself', async () => {
  await page.getByRole('button', { name: "Explore this version's changelog" }).click();
  await page.locator('.tour[data-step="open-version"][data-arrived]').waitFor();
  await eventually(async () => assert.equal(await title(), 'Inside one version'));
  await button('Next').click();
  await waitStep('open-report');
  // the producer clicks the sidebar's Report item through the overlay
  await page.locator('[aria-keyshortcuts="Alt+3"]').click();
  await waitStep('log');
  // no Log chart on this page: no ring, the card in the middle
  await eventually(async () => {
    assert.equal(await page.locator('.tour__ring').count(), 0);
    assert.equal(await page.locator('.tour__dim').count(), 1);
  });
});

test('the Organizer steps find the release and its preview by their labels', async () => {
  await button('Next').click();
  await waitStep('open-signature');
  await button('Next').click();
  await page.locator('.tour[data-step="open-signature"][data-arrived]').waitFor();
  await button('Next').click();
  await waitStep('open-organizer');
  await button('Next').click();
  await page.locator('.tour[data-step="open-organizer"][data-arrived]').waitFor();
  await eventually(async () => assert.equal(await title(), 'A release, song by song'));
  await button('Next').click();
  await waitStep('open-preview');
  await button('Next').click();
  await page.locator('.tour[data-step="open-preview"][data-arrived]').waitFor();
  await eventually(async () => {
    const exportBox = await box(page.getByRole('button', { name: 'Export preview' }));
    const ring = await box(page.locator('.tour__ring'));
    assert.equal(Math.round(ring.y), Math.round(exportBox.y - 6));
  });
  await browser.shot(page, 'tour-overlay-11-open-preview');
});

test('the last step offers Later and the folder connection, and shows the finished body once one is connected', async () => {
  await page.evaluate(() => window.__tour.setSongs(null));
  await toStep('connect');
  await eventually(async () => assert.deepEqual(await card().getByRole('button').allInnerTexts(), ['Later', 'Connect my music folder']));
  assert.equal(await page.getByRole('img', { name: 'Tour · step 14 of 14' }).count(), 1);
  await browser.shot(page, 'tour-overlay-14-connect');
  await button('Connect my music folder').click();
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.deepEqual(await outcomes(), ['connect']));

  await restart();
  await page.evaluate(() => window.__tour.setSongs(3));
  await toStep('connect');
  await card().getByText('Your music folder is connected. When you finish, Nightdrive goes and Projects shows your own songs.', { exact: false }).waitFor();
  assert.deepEqual(await card().getByRole('button').allInnerTexts(), ['Finish']);
  await button('Finish').click();
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.deepEqual((await outcomes()).slice(-1), ['finished']));
});

test('the keyboard: Tab reaches the card buttons from the title, Enter presses them, Escape skips from any step', async () => {
  await restart();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip tour');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Start tour');
  await page.keyboard.press('Enter');
  await waitStep('status');
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'tour-title'));
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await waitStep('welcome');
  await page.keyboard.press('Escape');
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.deepEqual((await outcomes()).slice(-1), ['skipped']));

  await restart();
  await button('Start tour').click();
  await waitStep('status');
  const before = (await outcomes()).length;
  await button('Skip tour').click();
  await overlay().waitFor({ state: 'detached' });
  await eventually(async () => assert.deepEqual((await outcomes()).slice(before), ['skipped']));
});

test('the overlay lets the pointer through to the page everywhere but the card', async () => {
  await restart();
  await button('Start tour').click();
  await waitStep('status');
  const pointerEvents = await page.evaluate(() => [
    getComputedStyle(document.querySelector('.tour')).pointerEvents,
    getComputedStyle(document.querySelector('.tour__ring')).pointerEvents,
    getComputedStyle(document.querySelector('.tour__card')).pointerEvents,
  ]);
  assert.deepEqual(pointerEvents, ['none', 'none', 'auto']);
  await page.locator('[aria-keyshortcuts="Alt+6"]').click();
  await eventually(async () => assert.equal(await page.getByTestId('surface').innerText(), 'planner'));
  await page.keyboard.press('Escape');
});
