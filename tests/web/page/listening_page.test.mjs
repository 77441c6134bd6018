// The listening page of a release package, opened from its folder in
// Chromium the way a listener opens it: the tracks with the producer's notes
// and timed comments, play and pause with their icons, the now-playing bar
// with previous, next, seeking and the volume popover, the system's media
// controls, the hand-over to the next track just before the end, the
// listening view, and the page wide and narrow. The page is built by the
// Organizer's own functions from mixes measured in the page's worker.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { eventually, harnessDir, launch, startStaticServer, wavFile } from './organizer.mjs';

let server;
let browser;
let page;
let folder;

const mixes = {
  m1: wavFile({ seconds: 16, peak: 0.5 }),
  m2: wavFile({ seconds: 12, peak: 0.5, hz: 330 }),
};

const mix = (id, fileName) => ({ id, fileName, sourcePath: `/mixes/${fileName}`, fileSizeBytes: mixes[id].length, volume: 1, added_at_ms: 1, peakKind: 'true', analysisVersion: 5 });
const release = {
  id: 'org-1',
  name: 'Night Walks',
  artist: 'Lumen',
  releaseDate: '2026-05-01',
  notes: 'Two songs from the harbour at night.',
  releaseType: 'ep',
  tracks: [
    {
      id: 't1', title: 'Harbour', comment: 'The vocal comes in late on purpose.', finalBounceId: 'm1',
      bounces: [{ ...mix('m1', 'Harbour.wav'), timedComments: [{ id: 'c1', timeSec: 4, text: 'Listen for the swell', created_at_ms: 1 }] }],
    },
    { id: 't2', title: 'Tunnel', comment: '', finalBounceId: 'm2', bounces: [{ ...mix('m2', 'Tunnel.wav'), timedComments: [] }] },
  ],
};

before(async () => {
  folder = await mkdtemp(path.join(os.tmpdir(), 'tarrow-listening-'));
  server = await startStaticServer(harnessDir());
  browser = await launch();
  page = await browser.page();
  await page.goto(`${server.url}listening.html`);
  await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' });
  const audio = Object.fromEntries(Object.entries(mixes).map(([id, bytes]) => [id, bytes.toString('base64')]));
  const built = await page.evaluate(([r, a]) => window.listeningPackage(r, a, null), [release, audio]);
  await writeFile(path.join(folder, 'index.html'), built.html);
  await mkdir(path.join(folder, 'audio'));
  for (const f of built.files) await writeFile(path.join(folder, 'audio', f.name), mixes[f.mixId]);
  await page.goto(pathToFileURL(path.join(folder, 'index.html')).href);
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

const bar = () => page.getByRole('region', { name: 'Now playing' });
const row = (n) => page.locator('li.track').nth(n);
const audioState = (n) => page.evaluate((i) => {
  const a = document.getElementById(`audio-${i}`);
  return { time: a.currentTime, paused: a.paused, volume: a.volume, preload: a.getAttribute('preload') };
}, n);
const untilPlaying = (n, from = 0) =>
  page.waitForFunction(([i, t]) => { const a = document.getElementById(`audio-${i}`); return !a.paused && a.currentTime > t; }, [n, from]);
// The speaker's waves: none (crossed out), one below half volume, two above.
const speakerWaves = async (button) => {
  const paths = await button.locator('path').evaluateAll((list) => list.map((p) => p.getAttribute('d')));
  return paths.some((d) => d.startsWith('M15.5')) ? 0 : paths.length - 1;
};
const iconIs = (locator, kind) =>
  eventually(async () => {
    // The pause icon is two bars, the play icon one triangle.
    const d = await locator.locator('path').first().getAttribute('d');
    assert.equal(d.startsWith('M8 5v14') ? 'play' : 'pause', kind);
  });

test('the page names each track with its notes, comments and peak and RMS bars, and waits for the listener', async () => {
  assert.equal(await page.title(), 'Night Walks · Lumen');
  await page.getByText('Two songs from the harbour at night.').waitFor();
  await row(0).getByText('The vocal comes in late on purpose.').waitFor();
  const notes = page.getByRole('list', { name: 'Notes on Harbour' });
  await eventually(async () => {
    assert.equal(await notes.getByRole('listitem').allInnerTexts().then((t) => t.map((x) => x.replace(/\s+/g, ' '))).then((t) => t.join('|')), '0:04 Listen for the swell');
    assert.equal(await page.locator('canvas[data-waveform-for="audio-0"]').getAttribute('data-kind'), 'peak-rms');
    assert.equal(await page.locator('canvas[data-waveform-for="audio-0"]').getAttribute('data-marks'), '0.2500');
    assert.equal(await page.getByRole('status').innerText(), 'Listen in track order.');
  });
  assert.equal(await bar().isVisible(), false);
  await iconIs(row(0).getByRole('button', { name: 'Play Harbour' }), 'play');
  await browser.shot(page, 'listening_page-wide');
});

test('play turns to pause, the bar and the media controls follow, and space and the bar pause it', async () => {
  await row(0).getByRole('button', { name: 'Play Harbour' }).click();
  await untilPlaying(0, 0.3);
  await iconIs(row(0).getByRole('button', { name: 'Pause Harbour' }), 'pause');
  // With more than 12 s left the next track only has its length read.
  assert.equal((await audioState(1)).preload, 'metadata');
  await bar().waitFor();
  await eventually(async () => {
    assert.equal(await bar().locator('#bar-title').innerText(), 'Harbour');
    assert.equal(await bar().locator('.bar-artist').innerText(), 'Lumen');
    assert.equal(await page.getByRole('button', { name: 'Pause album' }).count(), 1);
    assert.equal(await page.getByRole('status').innerText(), 'Now playing: Harbour');
    assert.deepEqual(await page.evaluate(() => {
      const m = navigator.mediaSession.metadata;
      return [m?.title, m?.artist, m?.album, navigator.mediaSession.playbackState];
    }), ['Harbour', 'Lumen', 'Night Walks', 'playing']);
    assert.equal(await bar().getByRole('button', { name: 'Previous track' }).isDisabled(), true);
  });

  await page.locator('h1').click();
  await page.keyboard.press('Space');
  await bar().getByRole('button', { name: 'Play', exact: true }).waitFor();
  await eventually(async () => {
    assert.equal((await audioState(0)).paused, true);
    assert.equal(await page.getByRole('status').innerText(), 'Paused: Harbour');
    assert.equal(await page.getByRole('button', { name: 'Resume album' }).count(), 1);
  });
  await iconIs(row(0).getByRole('button', { name: 'Play Harbour' }), 'play');
  // The place is kept for the next visit.
  await eventually(async () => {
    const saved = await page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith('tarrow-share:')).map(([, v]) => JSON.parse(v)));
    assert.equal(saved.length, 1);
    assert.equal(saved[0].index, 0);
  });

  await bar().getByRole('button', { name: 'Play', exact: true }).click();
  await untilPlaying(0, (await audioState(0)).time + 0.1);
  await bar().getByRole('button', { name: 'Pause', exact: true }).click();
  await bar().getByRole('button', { name: 'Play', exact: true }).waitFor();
});

test('seeking moves the playhead from the bar, the waveform and its keys, and a comment plays from its time', async () => {
  await bar().getByLabel('Seek').fill('500');
  await page.waitForFunction(() => Math.abs(document.getElementById('audio-0').currentTime - 8) < 0.1);
  await eventually(async () => assert.equal(await bar().locator('#bar-elapsed').innerText(), '0:08'));
  const wave = page.locator('canvas[data-waveform-for="audio-0"]');
  const box = await wave.boundingBox();
  await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
  await page.waitForFunction(() => Math.abs(document.getElementById('audio-0').currentTime - 4) < 0.2);
  await wave.focus();
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => Math.abs(document.getElementById('audio-0').currentTime - 9) < 0.3);
  assert.equal((await audioState(0)).paused, true, 'seeking does not start playback');
  assert.equal(await wave.getAttribute('aria-valuenow'), String(Math.round(((await audioState(0)).time / 16) * 100)));

  await page.getByRole('list', { name: 'Notes on Harbour' }).getByRole('listitem').click();
  await untilPlaying(0, 4);
  assert.ok((await audioState(0)).time < 6, 'played from the comment');
  await bar().getByRole('button', { name: 'Pause', exact: true }).click();
});

test('the volume popover sets a master volume with its icon, and closes on Escape', async () => {
  const volume = bar().getByRole('button', { name: 'Volume' });
  await volume.click();
  const range = bar().getByRole('slider', { name: 'Volume' });
  await range.waitFor();
  await range.fill('40');
  await page.waitForFunction(() => Math.abs(document.getElementById('audio-0').volume - 0.4) < 1e-6 && Math.abs(document.getElementById('audio-1').volume - 0.4) < 1e-6);
  await eventually(async () => assert.equal(await speakerWaves(volume), 1));
  await range.fill('0');
  await page.waitForFunction(() => document.getElementById('audio-0').volume === 0);
  await eventually(async () => assert.equal(await speakerWaves(volume), 0));
  await browser.shot(page, 'listening_page-volume');
  await page.keyboard.press('Escape');
  await range.waitFor({ state: 'hidden' });
  await eventually(async () => assert.ok(await volume.evaluate((el) => el === document.activeElement), 'the focus is back on the button'));
  await volume.click();
  await range.fill('100');
  await page.locator('h1').click();
  await range.waitFor({ state: 'hidden' });
  await eventually(async () => assert.equal(await speakerWaves(volume), 2));
});

test('next and previous move through the tracks, and near the end the next track takes over before the first ends', async () => {
  await bar().getByRole('button', { name: 'Next track' }).click();
  await untilPlaying(1, 0.2);
  await eventually(async () => {
    assert.equal(await bar().locator('#bar-title').innerText(), 'Tunnel');
    assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title), 'Tunnel');
    assert.equal(await bar().getByRole('button', { name: 'Next track' }).isDisabled(), true);
  });
  await browser.shot(page, 'listening_page-second-track');
  await bar().getByRole('button', { name: 'Previous track' }).click();
  await untilPlaying(0, 0.2);
  assert.equal((await audioState(1)).time, 0, 'the track left behind is back at its start');

  await page.evaluate(() => {
    window.heard = [];
    for (const a of document.querySelectorAll('audio')) for (const kind of ['ended', 'play']) a.addEventListener(kind, () => window.heard.push(`${a.id} ${kind}`));
  });
  await bar().getByLabel('Seek').fill('850');
  await page.waitForFunction(() => document.getElementById('audio-1').getAttribute('preload') === 'auto');
  await untilPlaying(1, 0.2);
  assert.deepEqual(await page.evaluate(() => window.heard), ['audio-1 play'], 'the first track never reached its end');
  await eventually(async () => {
    assert.equal(await bar().locator('#bar-title').innerText(), 'Tunnel');
    assert.equal(await page.getByRole('status').innerText(), 'Now playing: Tunnel');
  });
});

test('the listening view shows the current track large, and Escape returns to the bar', async () => {
  await bar().getByRole('button', { name: 'Open listening view' }).click();
  const view = page.getByRole('dialog', { name: 'Listening view' });
  await view.waitFor();
  assert.equal(await view.locator('#view-title').innerText(), 'Tunnel');
  assert.equal(await view.locator('.view-kind').textContent(), 'EP · Night Walks');
  assert.match(await view.locator('.view-time').innerText(), /^0:\d\d \/ 0:12$/);
  await browser.shot(page, 'listening_page-view');
  await page.keyboard.press('Escape');
  await view.waitFor({ state: 'hidden' });
  await eventually(async () => assert.ok(await bar().getByRole('button', { name: 'Open listening view' }).evaluate((el) => el === document.activeElement)));
  await bar().getByRole('button', { name: 'Pause', exact: true }).click();
});

test('wide, the times stay on one line each and the bar leaves the footer clear; narrow, the seek row goes below', async () => {
  const oneLine = (locator) => locator.evaluate((el) => el.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(el).fontSize));
  for (const id of ['#elapsed-0', '#length-0', '#bar-elapsed', '#bar-length']) assert.ok(await oneLine(page.locator(id)), id);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  const footer = await page.locator('footer').boundingBox();
  const barBox = await bar().boundingBox();
  assert.ok(footer.y + footer.height <= barBox.y, `footer ends at ${footer.y + footer.height}, the bar starts at ${barBox.y}`);
  await browser.shot(page, 'listening_page-wide-bottom');

  await page.setViewportSize({ width: 390, height: 800 });
  await eventually(async () => {
    const controls = await bar().locator('.bar-controls').boundingBox();
    const seek = await bar().locator('.bar-seek').boundingBox();
    assert.ok(seek.y >= controls.y + controls.height, 'the seek row sits below the controls');
    assert.ok(seek.width > 300, `the seek row takes the bar's width (${seek.width})`);
  });
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await eventually(async () => {
    const narrowFooter = await page.locator('footer').boundingBox();
    const narrowBar = await bar().boundingBox();
    assert.ok(narrowFooter.y + narrowFooter.height <= narrowBar.y);
  });
  await browser.shot(page, 'listening_page-narrow');
  await page.evaluate(() => window.scrollTo(0, 0));
  await browser.shot(page, 'listening_page-narrow-top');
  await page.setViewportSize({ width: 1280, height: 800 });
});
