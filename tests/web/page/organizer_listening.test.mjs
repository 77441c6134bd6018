// Listening in the release preview, in a plain browser: album play with
// auto-play into the next track, the now-playing bar with previous and next,
// the listening volume with mute, the space bar and arrow keys, the system's
// media controls, and resuming where listening stopped after a reload.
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
  await page.goto(server.url);
  await openOrganizer(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const view = () => organizer(page);
const track = (n) => view().locator('.organizer-track').nth(n);
const bar = () => view().getByRole('region', { name: 'Now playing' });
const audio = () => page.locator('audio').first();
const audioState = () => audio().evaluate((a) => ({ time: a.currentTime, paused: a.paused, volume: a.volume, mix: a.dataset.mixId ?? null }));

const clockText = (words, sec) => `${words} ${Math.floor(Math.round(sec) / 60)}:${String(Math.round(sec) % 60).padStart(2, '0')}`;

async function addMix(trackIndex, name, buffer) {
  const chooser = page.waitForEvent('filechooser');
  await track(trackIndex).getByRole('button', { name: 'Add mix' }).click();
  await (await chooser).setFiles({ name, mimeType: 'audio/wav', buffer });
  await track(trackIndex).locator('.organizer-mix', { hasText: name }).waitFor({ timeout: 60_000 });
}

test('album play runs into the next track, with the bar, keys, volume and media controls following', async () => {
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Night Walks');
  await view().getByLabel('Artist').fill('Lumen');
  await addMix(0, 'Harbour.wav', wavFile({ seconds: 12, peak: 0.5 }));
  await view().getByRole('button', { name: 'Add track' }).click();
  await addMix(1, 'Tunnel.wav', wavFile({ seconds: 12, peak: 0.5, hz: 330 }));
  await view().getByRole('button', { name: 'Preview release' }).click();
  const preview = view().locator('.organizer-preview');

  const autoPlay = preview.getByLabel('Auto-play next track');
  assert.equal(await autoPlay.isChecked(), false);
  await preview.getByRole('button', { name: 'Play album' }).click();
  await eventually(async () => assert.equal(await autoPlay.isChecked(), true));
  await bar().getByText('Harbour', { exact: true }).waitFor();
  await page.waitForFunction(() => (document.querySelector('audio')?.currentTime ?? 0) > 0.5);
  assert.equal(await bar().getByRole('button', { name: 'Previous track' }).isDisabled(), true);
  // The system's media controls name the track, the artist and the release.
  await eventually(async () =>
    assert.deepEqual(await page.evaluate(() => {
      const m = navigator.mediaSession.metadata;
      return [m?.title, m?.artist, m?.album, navigator.mediaSession.playbackState];
    }), ['Harbour', 'Lumen', 'Night Walks', 'playing']),
  );

  // The space bar pauses (focus on nothing in particular), the arrows move 5 s.
  await page.locator('.organizer-preview__head h2').click();
  await page.keyboard.press('Space');
  await bar().getByRole('button', { name: 'Play Harbour' }).waitFor();
  const paused = await audioState();
  assert.equal(paused.paused, true);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((from) => Math.abs(document.querySelector('audio').currentTime - (from + 5)) < 0.05, paused.time);
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction((from) => Math.abs(document.querySelector('audio').currentTime - from) < 0.05, paused.time);
  assert.equal((await audioState()).paused, true, 'seeking by key does not start playback');
  // Pausing noted the place to resume.
  const saved = await eventually(async () => {
    const noted = await page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith('tarrow-preview-resume:')).map(([, v]) => JSON.parse(v)));
    assert.equal(noted.length, 1);
    assert.ok(noted[0].position > 0 && noted[0].position < 1, JSON.stringify(noted));
    return noted;
  });
  await preview.getByRole('button', { name: clockText('Resume Harbour at', saved[0].position * 12) }).waitFor();

  // The listening volume scales the mix's own; muting silences it.
  await bar().getByLabel('Listening volume').fill('40');
  await page.waitForFunction(() => Math.abs(document.querySelector('audio').volume - 0.4) < 1e-6);
  await bar().getByRole('button', { name: 'Mute' }).click();
  await page.waitForFunction(() => document.querySelector('audio').volume === 0);
  await browser.shot(page, 'organizer_listening-paused-muted');
  await bar().getByRole('button', { name: 'Unmute' }).click();
  await page.waitForFunction(() => Math.abs(document.querySelector('audio').volume - 0.4) < 1e-6);

  // Near the end of the first track, auto-play carries on into the second.
  await bar().getByLabel('Seek').fill('930');
  await bar().getByRole('button', { name: 'Play Harbour' }).click();
  await bar().getByText('Tunnel', { exact: true }).waitFor();
  await page.waitForFunction(() => (document.querySelector('audio')?.currentTime ?? 0) > 0.2 && !document.querySelector('audio').paused);
  await eventually(async () => {
    assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title), 'Tunnel');
    assert.equal(await bar().getByRole('button', { name: 'Next track' }).isDisabled(), true);
  });
  await browser.shot(page, 'organizer_listening-second-track');
  // Previous restarts the first track.
  await bar().getByRole('button', { name: 'Previous track' }).click();
  await bar().getByText('Harbour', { exact: true }).waitFor();
  await bar().getByRole('button', { name: 'Pause Harbour' }).click();
  await bar().getByRole('button', { name: 'Play Harbour' }).waitFor();
});

test('after a reload the preview offers to resume where listening stopped', async () => {
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('audio').currentTime > 4.5);
  await page.keyboard.press('Space');
  await bar().getByRole('button', { name: 'Pause Harbour' }).waitFor();
  await page.keyboard.press('Space');
  await bar().getByRole('button', { name: 'Play Harbour' }).waitFor();
  const stoppedAt = (await audioState()).time;
  // Autosave has written the release before the page goes.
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
    return all.some((r) => r.name === 'Night Walks' && r.tracks.length === 2);
  });
  await page.reload();
  await openOrganizer(page);
  await view().locator('.organizer-list__item', { hasText: 'Night Walks' }).click();
  await view().getByRole('button', { name: 'Preview release' }).click();
  const resume = view().getByRole('button', { name: clockText('Resume Harbour at', stoppedAt) });
  await resume.waitFor();
  await browser.shot(page, 'organizer_listening-resume');
  // The reloaded page has the release but not the audio (a browser keeps no
  // file paths), so resuming asks for the file again; the offer stays.
  assert.equal(await bar().count(), 0);
});
