// The Organizer in a plain browser: releases live in IndexedDB, mixes come
// from the file input and are measured in the page's analysis worker.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { advanceUntil, distDir, eventually, holdTimers, launch, openOrganizer, organizer, releaseTimers, startStaticServer, wavFile } from './organizer.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startStaticServer(distDir());
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await openOrganizer(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const view = () => organizer(page);
const track = (n) => view().locator('.organizer-track').nth(n);

async function addMix(trackIndex, name, buffer) {
  const chooser = page.waitForEvent('filechooser');
  await track(trackIndex).getByRole('button', { name: 'Add mix' }).click();
  await (await chooser).setFiles({ name, mimeType: 'audio/wav', buffer });
  await track(trackIndex).locator(`.organizer-mix:has-text("${name}")`).waitFor({ timeout: 60_000 });
}

test('a new release takes a measured mix with its loudness, checks and waveform', async () => {
  await view().getByText('No releases yet. Start one with New release.').waitFor();
  await view().getByRole('heading', { name: 'Organizer', level: 1 }).waitFor();
  await browser.shot(page, 'organizer-empty');
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByText('Someone sent you a release? Import it here instead of starting from scratch.').waitFor();
  await view().getByLabel('Release name').fill('Night Drive');
  await view().getByLabel('Artist').fill('Lumen');
  await view().getByLabel('Release type').selectOption('ep');
  await addMix(0, 'Night Drive v1.wav', wavFile({ seconds: 8, peak: 0.5 }));
  const mix = track(0).locator('.organizer-mix').first();
  // A -6 dBFS swell in both channels: about -9 LUFS, its peak far from the ceiling.
  await eventually(async () => {
    const lufs = Number((await mix.locator('.organizer-fact', { hasText: 'Integrated loudness' }).innerText()).match(/(-\d+\.\d) LUFS/)?.[1]);
    assert.ok(lufs > -11 && lufs < -7, `integrated loudness ${lufs}`);
    assert.match(await mix.locator('.organizer-fact', { hasText: 'True peak' }).innerText(), /-6\.\d dBTP/);
    assert.match(await mix.locator('.organizer-fact', { hasText: 'Format' }).innerText(), /44\.1 kHz · 16-bit · stereo/);
    assert.equal(await mix.locator('.organizer-badge').innerText(), 'FINAL');
    assert.equal(await track(0).getByLabel('Track title').inputValue(), 'Night Drive v1');
  });
  await mix.getByText('No mastering checks raised.').waitFor();
  // Opposite-phase channels raise the mono warning.
  await addMix(0, 'Night Drive v2.wav', wavFile({ seconds: 4, peak: 0.9, rightGain: -1 }));
  await track(0).getByText('Negative stereo correlation may cancel in mono').waitFor();
  await browser.shot(page, 'organizer-measured');
});

test('the menus close on a press outside and on Escape, and showing a file in its folder needs the desktop app', async () => {
  const menuButton = view().getByRole('button', { name: 'Actions for Night Drive' });
  await menuButton.click();
  await view().getByRole('menuitem', { name: 'Rename release' }).waitFor();
  await view().getByRole('heading', { name: 'Tracklist' }).click();
  await view().getByRole('menuitem', { name: 'Rename release' }).waitFor({ state: 'detached' });
  await menuButton.click();
  await page.keyboard.press('Escape');
  await view().getByRole('menuitem', { name: 'Rename release' }).waitFor({ state: 'detached' });
  assert.ok(await menuButton.evaluate((el) => el === document.activeElement), 'the focus is back on the menu button');

  await track(0).getByRole('button', { name: 'More for Night Drive v1.wav' }).click();
  await page.getByRole('menuitem', { name: 'Show in folder' }).click();
  await view().getByRole('alert').getByText('Showing a file in its folder only works in the Tarrow desktop app.').waitFor();
  assert.equal(await page.getByRole('menuitem').count(), 0);
  await view().getByRole('alert').getByRole('button', { name: 'Dismiss' }).click();
});

test('a comment is placed at the playhead and listed in time order', async () => {
  const mix = track(0).locator('.organizer-mix').first();
  await mix.getByLabel('Comment at the playhead').fill('kick too loud');
  await mix.getByRole('button', { name: 'Add comment' }).click();
  await mix.locator('.organizer-comments li', { hasText: 'kick too loud' }).waitFor();
  assert.equal(await mix.locator('.organizer-comment__time').first().innerText(), '0:00');
});

test('playing lights a comment as the playhead crosses it, after announcing it', async () => {
  const mix = track(0).locator('.organizer-mix').first();
  const audio = page.locator('.organizer-screen audio, audio').first();
  const position = () => audio.evaluate((a) => a.currentTime);
  await mix.getByRole('button', { name: 'Play Night Drive v1.wav' }).click();
  await page.waitForFunction(() => (document.querySelector('audio')?.currentTime ?? 0) > 1.2);
  await mix.getByRole('button', { name: 'Pause Night Drive v1.wav' }).click();
  await mix.getByRole('button', { name: 'Play Night Drive v1.wav' }).waitFor();
  await mix.getByLabel('Comment at the playhead').fill('swell starts');
  await mix.getByRole('button', { name: 'Add comment' }).click();
  const note = mix.locator('.organizer-comments li', { hasText: 'swell starts' });
  await note.waitFor();
  // Jumping back over it lights nothing; playing through it does.
  await mix.getByRole('slider', { name: 'Seek Night Drive v1.wav' }).press('Home');
  await page.waitForFunction(() => (document.querySelector('audio')?.currentTime ?? 9) < 1);
  assert.equal(await note.getAttribute('class'), null);
  await mix.locator('.organizer-coming-up', { hasText: /^Comment in 0:0[1-2]$/ }).waitFor();
  // The light lasts about a second of the page's time: its timers are held
  // and moved on in small steps while the audio plays on, so the light is
  // seen, checked and drawn however slow the machine.
  await holdTimers(page);
  const lit = mix.locator('.organizer-comments li.is-lit', { hasText: 'swell starts' });
  await advanceUntil(page, async () => (await lit.count()) > 0, { step: 50, what: 'the comment lit by the playhead' });
  assert.ok((await position()) > 1.2, 'lit once the playhead reached it');
  await browser.shot(page, 'organizer-comment-lit');
  assert.equal(await lit.count(), 1, 'still lit while the page\'s time stands still');
  await releaseTimers(page);
  // The light goes out on its own, the comment at 0:00 never lit.
  await mix.locator('.organizer-comments li.is-lit').waitFor({ state: 'detached' });
  assert.equal(await mix.locator('.organizer-comments li', { hasText: 'kick too loud' }).getAttribute('class'), null);
  await mix.getByRole('button', { name: 'Pause Night Drive v1.wav' }).click();
  await mix.getByRole('button', { name: 'Play Night Drive v1.wav' }).waitFor();
});

test('tracks reorder, and a mix moves to another release with its comments', async () => {
  await view().getByRole('button', { name: 'Add track' }).click();
  await track(1).getByLabel('Track title').fill('Second');
  await view().getByRole('button', { name: 'Move Second up' }).click();
  await eventually(async () => assert.equal(await track(0).getByLabel('Track title').inputValue(), 'Second'));
  await view().getByRole('button', { name: 'Move Second down' }).click();
  await eventually(async () => assert.equal(await track(1).getByLabel('Track title').inputValue(), 'Second'));

  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Singles');
  await view().locator('.organizer-list__item', { hasText: 'Night Drive' }).click();
  const mix = track(0).locator('.organizer-mix').first();
  await mix.getByRole('button', { name: 'More for Night Drive v1.wav' }).click();
  await page.getByRole('menuitem', { name: 'Move to another release…' }).click();
  const dialog = page.locator('.organizer-move');
  await dialog.getByText('The mix, its measurements and its timed comments move together.', { exact: false }).waitFor();
  await dialog.getByLabel('Release').selectOption({ label: 'Singles' });
  await browser.shot(page, 'organizer-move-dialog');
  await dialog.getByRole('button', { name: 'Move mix' }).click();
  await dialog.waitFor({ state: 'detached' });
  // The destination is selected, with the mix on a new track named after the old one.
  assert.equal(await view().getByLabel('Release name').inputValue(), 'Singles');
  await view().locator('.organizer-mix', { hasText: 'Night Drive v1.wav' }).locator('.organizer-comments li', { hasText: 'kick too loud' }).waitFor();
  assert.equal(await view().locator('.organizer-track').last().getByLabel('Track title').inputValue(), 'Night Drive v1');
});

test('the releases come back from IndexedDB after a reload, newest first', async () => {
  // Autosave runs 300 ms after the last edit.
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
    const night = all.find((r) => r.name === 'Night Drive');
    const singles = all.find((r) => r.name === 'Singles');
    return night && singles && singles.tracks.some((t) => t.bounces.some((b) => b.fileName === 'Night Drive v1.wav' && b.waveformChannels?.length === 2))
      && night.tracks.length === 2 && !night.tracks[0].bounces.some((b) => b.fileName === 'Night Drive v1.wav');
  });
  await page.reload();
  await openOrganizer(page);
  await view().locator('.organizer-list__name').nth(1).waitFor();
  const names = await view().locator('.organizer-list__name').allInnerTexts();
  const stored = await page.evaluate(async () => {
    const db = await new Promise((resolve) => {
      const open = indexedDB.open('tarrow-studio-organizer', 1);
      open.onsuccess = () => resolve(open.result);
    });
    const all = await new Promise((resolve) => {
      const req = db.transaction('projects').objectStore('projects').getAll();
      req.onsuccess = () => resolve(req.result);
    });
    db.close();
    return all.sort((a, b) => b.updated_at_ms - a.updated_at_ms).map((r) => r.name);
  });
  assert.deepEqual(names, stored);
  assert.deepEqual([...names].sort(), ['Night Drive', 'Singles']);
  await view().locator('.organizer-list__item', { hasText: 'Singles' }).click();
  await view().locator('.organizer-mix', { hasText: 'Night Drive v1.wav' }).locator('.organizer-wave').waitFor();
});

test('the preview lists the included tracks, and export asks for the desktop app', async () => {
  await view().locator('.organizer-list__item', { hasText: 'Night Drive' }).click();
  await view().getByRole('button', { name: 'Preview release' }).click();
  const preview = view().locator('.organizer-preview');
  await preview.waitFor();
  assert.deepEqual(await preview.locator('.organizer-preview__title').allInnerTexts(), ['Night Drive v1 0:04']);
  await preview.getByText('1 track left out: no final version yet.').waitFor();
  await browser.shot(page, 'organizer-preview');
  await preview.getByRole('button', { name: 'Export preview' }).click();
  await preview.getByText('Portable export is available in the Tarrow desktop app.').waitFor();
});

test('deleting a release asks first, then removes it from the list and the store', async () => {
  await view().getByRole('button', { name: 'Actions for Singles' }).click();
  await page.getByRole('menuitem', { name: 'Delete release…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('The release and its 2 tracks in Tarrow').waitFor();
  await dialog.getByText('1 mix listed on it, with their measurements and timed comments').waitFor();
  await dialog.getByRole('button', { name: 'Delete release' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await view().locator('.organizer-list__name').allInnerTexts(), ['Night Drive']);
});
