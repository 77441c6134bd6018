// The Calculator in the browser preview: the tempo and note readings, their
// steps and grids, tap tempo, copying to the clipboard, and every control by
// keyboard alone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { distDir, holdTimers, launch, releaseTimers, startStaticServer } from './harness.mjs';

let server;
let browser;
let page;

const tempo = () => page.getByLabel('Tempo', { exact: true });
const note = () => page.getByLabel('Note', { exact: true });
const tempoSection = () => page.locator('.calc-tempo');
const noteSection = () => page.locator('.calc-note');
const tempoGrid = () => tempoSection().locator('.calc-grid');
const noteGrid = () => noteSection().locator('.calc-grid');
const copied = (section) => section.locator('.calculator__copied');
const problem = (section) => section.locator('.calculator__problem');
const msValues = () => tempoGrid().locator('.calc-copy:not(.calc-copy--hz)').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

async function open() {
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Open projects' }).click();
  await page.keyboard.press('Alt+9');
  await tempo().waitFor();
}

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch({ permissions: ['clipboard-read', 'clipboard-write'] });
  page = await browser.page();
  await open();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('starts at 120 BPM, straight, with the six note lengths and their rates', async () => {
  assert.equal(await page.getByRole('heading', { name: 'Studio formulas' }).count(), 1);
  assert.equal(await tempo().inputValue(), '120');
  assert.equal(await tempoGrid().getAttribute('aria-label'), 'Straight note lengths at 120 BPM');
  assert.deepEqual(await msValues(), [
    'Copy straight 1/1 note, 2000 milliseconds',
    'Copy straight 1/2 note, 1000 milliseconds',
    'Copy straight 1/4 note, 500 milliseconds',
    'Copy straight 1/8 note, 250 milliseconds',
    'Copy straight 1/16 note, 125 milliseconds',
    'Copy straight 1/32 note, 62.5 milliseconds',
  ]);
  assert.equal(await tempoGrid().getByRole('button', { name: 'Copy straight 1/32 note, 16 hertz' }).count(), 1);
  const tile = tempoGrid().locator('.calc-tile').nth(2);
  assert.equal(await tile.locator('.calc-copy__whole').first().innerText(), '500');
  assert.equal(await tile.locator('.calc-copy__decimals').first().innerText(), '.00');
  assert.equal(await tempo().getAttribute('inputmode'), 'decimal');
  assert.equal(await tempo().getAttribute('spellcheck'), 'false');
  assert.equal(await page.getByText('Arrow keys step by 1, Shift by 10.').isVisible(), true);
  await browser.shot(page, 'calculator');
});

test('copying a length puts it on the clipboard and says so for 1.6 seconds', async () => {
  const quarter = tempoGrid().getByRole('button', { name: 'Copy straight 1/4 note, 500 milliseconds' });
  // The page's time stands while the message is read and drawn, then moves
  // on by the message's 1.6 seconds exactly.
  await holdTimers(page);
  await quarter.click();
  await copied(tempoSection()).filter({ hasText: 'Copied' }).waitFor();
  assert.equal(await clipboard(), '500');
  assert.equal(await copied(tempoSection()).innerText(), 'Copied 500 ms');
  assert.equal(await quarter.getAttribute('data-copied'), 'true');
  assert.equal(await quarter.locator('.calc-copy__unit').innerText(), 'Copied');
  assert.equal(await copied(tempoSection()).getAttribute('aria-live'), 'polite');
  await browser.shot(page, 'calculator-copied');
  await page.clock.runFor(1_550);
  assert.equal(await quarter.getAttribute('data-copied'), 'true');
  await page.clock.runFor(100);
  await page.waitForFunction(() => document.querySelector('.calc-tempo .calculator__copied')?.textContent === '');
  assert.equal(await quarter.getAttribute('data-copied'), null);
  await releaseTimers(page);
});

test('the feels change the grid: dotted 1/8 is 375 ms, triplet 1/4 is 333.33 ms', async () => {
  await page.getByRole('radio', { name: 'Dotted' }).click();
  assert.equal(await tempoGrid().getAttribute('aria-label'), 'Dotted note lengths at 120 BPM');
  assert.equal(await tempoGrid().getByRole('button', { name: 'Copy dotted 1/8 note, 375 milliseconds' }).count(), 1);
  assert.equal(await tempoGrid().getByRole('button', { name: 'Copy dotted 1/8 note, 2.67 hertz' }).count(), 1);
  await page.getByRole('radio', { name: 'Triplet' }).click();
  assert.equal(await tempoGrid().getByRole('button', { name: 'Copy triplet 1/4 note, 333.33 milliseconds' }).count(), 1);
  assert.equal(await tempoGrid().getByRole('button', { name: 'Copy triplet 1/4 note, 3 hertz' }).count(), 1);
  await page.getByRole('radio', { name: 'Straight' }).click();
});

test('typing: a comma reads as a point, bad text keeps the last tempo and shows the problem in place of the hint', async () => {
  await tempo().fill('128,5');
  assert.equal(await tempoGrid().getAttribute('aria-label'), 'Straight note lengths at 128.5 BPM');
  await tempo().fill('140');
  await tempo().fill('abc');
  assert.equal(await problem(tempoSection()).innerText(), 'Use numbers only, like 120 or 128.5.');
  assert.equal(await tempo().getAttribute('aria-invalid'), 'true');
  assert.equal(await tempoGrid().getAttribute('aria-label'), 'Straight note lengths at 140 BPM');
  assert.equal(await page.getByText('Arrow keys step by 1, Shift by 10.').isVisible(), false);
  await tempo().press('ArrowUp');
  assert.equal(await tempo().inputValue(), '141');
  assert.equal(await tempo().getAttribute('aria-invalid'), null);
  for (const [text, message] of [
    ['', 'Enter a tempo between 20 and 999 BPM.'],
    ['1,2,3', 'Use numbers only, like 120 or 128.5.'],
    ['120.', 'Use numbers only, like 120 or 128.5.'],
    ['.5', 'Tempo needs to be between 20 and 999 BPM.'],
  ]) {
    await tempo().fill(text);
    assert.equal(await problem(tempoSection()).innerText(), message, JSON.stringify(text));
  }
  await tempo().fill('999');
  await page.getByRole('button', { name: 'Faster by 1 BPM' }).click();
  assert.equal(await tempo().inputValue(), '999');
  await tempo().fill('128.5');
  await tempo().press('Shift+ArrowUp');
  assert.equal(await tempo().inputValue(), '138.5');
  await tempo().press('ArrowDown');
  assert.equal(await tempo().inputValue(), '137.5');
  await page.getByRole('button', { name: 'Slower by 1 BPM' }).click();
  assert.equal(await tempo().inputValue(), '136.5');
});

test('tap tempo gives 120 BPM for taps 500 ms apart, and a pause starts a new count', async () => {
  await page.evaluate(() => {
    let clock = 10_000;
    performance.now = () => clock;
    window.__advance = (ms) => (clock += ms);
  });
  const tap = page.getByRole('button', { name: 'Tap tempo' });
  await tempo().fill('90');
  await tap.click();
  assert.equal(await tempo().inputValue(), '90');
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => window.__advance(500));
    await tap.click();
    assert.equal(await tempo().inputValue(), '120');
  }
  await page.evaluate(() => window.__advance(2_000));
  await tap.click();
  assert.equal(await tempo().inputValue(), '120');
  await page.evaluate(() => window.__advance(600));
  await tap.click();
  assert.equal(await tempo().inputValue(), '100');
});

test('notes: A3 is 440 Hz, 60 is C3, flats keep their spelling while the grid shows sharps', async () => {
  assert.equal(await note().inputValue(), 'A3');
  assert.equal(await noteGrid().getAttribute('aria-label'), 'Notes from C3 to B3');
  const current = noteGrid().locator('[data-current="true"]');
  assert.equal(await current.getAttribute('aria-current'), 'true');
  assert.equal(await current.getByRole('button').getAttribute('aria-label'), 'Copy A3, 440 hertz');
  await note().fill('60');
  assert.equal(await noteGrid().locator('[data-current="true"] button').getAttribute('aria-label'), 'Copy C3, 261.63 hertz');
  await note().fill('Db3');
  assert.equal(await note().inputValue(), 'Db3');
  assert.equal(await noteGrid().locator('[data-current="true"] .calc-tile__label').innerText(), 'C#3');
  await page.getByRole('button', { name: 'Up a semitone' }).click();
  assert.equal(await note().inputValue(), 'D3');
  for (const [text, message] of [
    ['G#8', 'Notes run from C-2 to G8.'],
    ['128', 'Notes run from C-2 to G8.'],
    ['C10', 'Use a note name like C3 or F#1.'],
    ['', 'Enter a note like A3 or F#1.'],
  ]) {
    await note().fill(text);
    assert.equal(await problem(noteSection()).innerText(), message, JSON.stringify(text));
  }
  assert.equal(await noteGrid().locator('[data-current="true"] .calc-tile__label').innerText(), 'D3');
});

test('the top and bottom octaves: G8 shows C8 to G8 without Octave up, C-2 has no Octave down', async () => {
  await note().fill('G8');
  assert.equal(await noteGrid().getAttribute('aria-label'), 'Notes from C8 to G8');
  assert.equal(await noteGrid().locator('.calc-tile').count(), 8);
  assert.equal(await noteGrid().locator('[data-current="true"] button').getAttribute('aria-label'), 'Copy G8, 12543.85 hertz');
  assert.equal(await page.getByRole('button', { name: 'Octave up' }).isDisabled(), true);
  await note().fill('C-2');
  assert.equal(await noteGrid().locator('[data-current="true"] button').getAttribute('aria-label'), 'Copy C-2, 8.18 hertz');
  assert.equal(await page.getByRole('button', { name: 'Octave down' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Octave up' }).click();
  assert.equal(await note().inputValue(), 'C-1');
});

test('the keyboard alone: arrows in the note field, the feel radios, tiles and the explanations', async () => {
  await note().fill('A3');
  await note().press('ArrowUp');
  assert.equal(await note().inputValue(), 'A#3');
  await note().press('Shift+ArrowDown');
  assert.equal(await note().inputValue(), 'A#2');
  // Tab from the tempo field reaches the faster button, then the feel radios
  await tempo().focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Faster by 1 BPM');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.value), 'straight');
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement.closest('.calc-tempo__feel-option')).outlineStyle);
  assert.equal(outline, 'solid');
  await page.keyboard.press('ArrowRight');
  assert.equal(await tempoGrid().getAttribute('aria-label'), `Dotted note lengths at ${await tempo().inputValue()} BPM`);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Tap tempo');
  await page.keyboard.press('Tab');
  const first = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
  assert.match(first, /^Copy dotted 1\/1 note, .* milliseconds$/);
  await holdTimers(page);
  await page.keyboard.press('Enter');
  await copied(tempoSection()).filter({ hasText: /^Copied .* ms$/ }).waitFor();
  await releaseTimers(page);
  // the explanation opens from the keyboard
  const summary = tempoSection().locator('.calc-info__summary');
  await summary.focus();
  await page.keyboard.press('Enter');
  assert.ok(await page.getByText('Echoes that repeat in time.', { exact: false }).isVisible());
  assert.ok(await page.getByText('The maths: 60000 ÷ BPM = one quarter note in ms. Hz = 1000 ÷ ms.').isVisible());
  await browser.shot(page, 'calculator-explained');
});

test('a clipboard that refuses the write gives the hand-copy message and marks nothing', async () => {
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
  });
  const button = noteGrid().locator('[data-current="true"] button');
  const value = (await button.getAttribute('aria-label')).match(/, (.*) hertz$/)[1];
  // the message, too, goes after 1.6 seconds: the page's time stands while it is read
  await holdTimers(page);
  await button.click();
  await copied(noteSection()).filter({ hasText: 'Could not copy' }).waitFor();
  assert.equal(await copied(noteSection()).innerText(), `Could not copy. Select ${value} and copy it by hand.`);
  assert.equal(await button.getAttribute('data-copied'), null);
  await releaseTimers(page);
});

test('each visit starts afresh', async () => {
  await page.keyboard.press('Alt+1');
  await page.keyboard.press('Alt+9');
  await tempo().waitFor();
  assert.equal(await tempo().inputValue(), '120');
  assert.equal(await note().inputValue(), 'A3');
  assert.equal(await tempoGrid().getAttribute('aria-label'), 'Straight note lengths at 120 BPM');
});
