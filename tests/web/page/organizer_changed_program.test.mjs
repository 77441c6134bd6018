// The Organizer inside the real tarrow-studio with bounces that misbehave: a
// float WAV whose plug-in blew up (infinite and NaN samples) is measured in
// finite numbers and its release keeps saving; a bounce rendered again under
// the same name is measured again when its track opens, its comments past
// the new end shown as such; so is one rendered again to the same size.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { floatWav, launch, organizer, programSkip as skip, startProgram, timeLimit, wavFile } from './organizer.mjs';

timeLimit(8);

let program;
let browser;
let page;
let work;

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-organizer-changed-'));
  program = await startProgram();
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+5');
  await organizer(page).waitFor();
});

after(async () => {
  await browser?.close();
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

const view = () => organizer(page);
const track = (n) => view().locator('.organizer-track').nth(n);

async function addMixFrom(trackIndex, file) {
  await program.control({ action: 'dialog-answer', open: [file] });
  await track(trackIndex).getByRole('button', { name: 'Add mix' }).click();
  await track(trackIndex).locator('.organizer-mix', { hasText: path.basename(file) }).waitFor({ timeout: 120_000 });
}

// The stored release named `name` once `ready` holds of it (autosave writes
// 300 ms after the last edit).
async function storedWhen(name, ready) {
  let found = null;
  for (let i = 0; i < 200; i++) {
    found = (await program.invoke('list_organizer_projects')).find((r) => r.name === name) ?? null;
    if (found && ready(found)) return found;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`"${name}" was not stored as expected: ${JSON.stringify(found)?.slice(0, 2000)}`);
}

test('a float mix with infinite samples is measured in finite numbers, and a comment on it is saved', { skip }, async () => {
  const blown = path.join(work, 'Blown Up.wav');
  // Bounced at the rate the page's engine runs at, so its samples are
  // measured as they stand in the file.
  const rate = await page.evaluate(() => new AudioContext().sampleRate);
  writeFileSync(blown, floatWav({
    frames: 4 * rate,
    rate,
    sampleAt: (i, c) => {
      if (i === rate) return c === 0 ? Infinity : -Infinity;
      if (i === 2 * rate + 5 && c === 0) return NaN;
      return 0.25 * Math.sin((2 * Math.PI * 440 * i) / rate);
    },
  }));
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Blown');
  await addMixFrom(0, blown);
  const mix = track(0).locator('.organizer-mix').first();
  // A bad sample counts as a full-scale one.
  assert.match(await mix.locator('.organizer-fact', { hasText: 'True peak' }).locator('dd').innerText(), /^\+\d+\.\d dBTP$/);
  assert.match(await mix.locator('.organizer-fact', { hasText: 'Integrated loudness' }).locator('dd').innerText(), /^-\d+\.\d LUFS$/);
  await mix.getByLabel('Comment at the playhead').fill('the limiter blew up here');
  await mix.getByRole('button', { name: 'Add comment' }).click();

  const release = await storedWhen('Blown', (r) => r.tracks[0]?.bounces[0]?.timedComments.length === 1);
  const stored = release.tracks[0].bounces[0];
  assert.equal(stored.timedComments[0].text, 'the limiter blew up here');
  assert.equal(stored.peaks.length, 480);
  assert.ok(stored.peaks.every((v) => typeof v === 'number' && v >= 0 && v <= 1), 'peaks on the 0..1 scale');
  assert.equal(Math.max(...stored.peaks), 1);
  assert.equal(stored.clippedSampleCount, 3);
  assert.equal(stored.samplePeakDb, 0);
  assert.equal(await view().getByText("Couldn't save").count(), 0);
});

test('a bounce rendered again under its name is measured again, and a comment past its new end says so', { skip }, async () => {
  const mixFile = path.join(work, 'Night Drive.wav');
  writeFileSync(mixFile, wavFile({ seconds: 10, channels: 2, peak: 0.5 }));
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Rendered twice');
  await addMixFrom(0, mixFile);
  const mix = track(0).locator('.organizer-mix').first();
  assert.equal(await mix.locator('.organizer-fact', { hasText: 'Length' }).locator('dd').innerText(), '0:10');
  // A comment at 9.5 s, as if made while listening there.
  const first = await storedWhen('Rendered twice', (r) => r.tracks[0]?.bounces.length === 1);
  const comment = { id: 'comment-late', timeSec: 9.5, text: 'the tail rings on', created_at_ms: first.updated_at_ms };
  first.tracks[0].bounces[0].timedComments = [comment];
  first.updated_at_ms += 1;
  await program.invoke('save_organizer_project', { project: first });

  // The producer renders the mix again: five seconds, mono, the same name.
  writeFileSync(mixFile, wavFile({ seconds: 5, channels: 1, peak: 0.5 }));
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+5');
  await view().locator('.organizer-list__item', { hasText: 'Rendered twice' }).click();
  const again = track(0).locator('.organizer-mix').first();
  await again.locator('.organizer-fact', { hasText: 'Length' }).locator('dd', { hasText: '0:05' }).waitFor({ timeout: 60_000 });
  assert.match(await again.locator('.organizer-fact', { hasText: 'Format' }).locator('dd').innerText(), /44\.1 kHz · 16-bit · mono/);
  const late = again.locator('[data-comment-id="comment-late"]');
  assert.match(await late.innerText(), /Past the end of this mix/);
  await browser.shot(page, 'organizer-changed-remeasured');

  const stored = await storedWhen('Rendered twice', (r) => r.tracks[0].bounces[0].channelCount === 1);
  const m = stored.tracks[0].bounces[0];
  assert.equal(m.durationSec, 5);
  assert.equal(m.fileSizeBytes, 44 + 5 * 44_100 * 2);
  assert.deepEqual(m.timedComments.map((c) => [c.id, c.timeSec]), [['comment-late', 9.5]]);
});

test('a bounce rendered again to the same size is measured again, known by its newer time', { skip }, async () => {
  const mixFile = path.join(work, 'Same Size.wav');
  writeFileSync(mixFile, wavFile({ seconds: 4, channels: 2, peak: 0.5 }));
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Same size');
  await addMixFrom(0, mixFile);
  const measuredAt = Math.floor(statSync(mixFile).mtimeMs);
  const first = await storedWhen('Same size', (r) => r.tracks[0]?.bounces.length === 1);
  assert.equal(first.tracks[0].bounces[0].fileModifiedMs, measuredAt);
  const peakOf = (mix) => mix.locator('.organizer-fact', { hasText: 'True peak' }).locator('dd');
  assert.match(await peakOf(track(0).locator('.organizer-mix').first()).innerText(), /^-6\.\d dBTP$/);

  // Quieter, the same length and format: not a byte more or less.
  writeFileSync(mixFile, wavFile({ seconds: 4, channels: 2, peak: 0.25 }));
  utimesSync(mixFile, new Date(measuredAt + 60_000), new Date(measuredAt + 60_000));
  const rendered = statSync(mixFile);
  assert.equal(rendered.size, first.tracks[0].bounces[0].fileSizeBytes);
  await page.reload();
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+5');
  await view().locator('.organizer-list__item', { hasText: 'Same size' }).click();
  await peakOf(track(0).locator('.organizer-mix').first()).filter({ hasText: '-12.' }).waitFor({ timeout: 60_000 });

  const stored = await storedWhen('Same size', (r) => r.tracks[0].bounces[0].fileModifiedMs === Math.floor(rendered.mtimeMs));
  assert.equal(stored.tracks[0].bounces[0].id, first.tracks[0].bounces[0].id);
});
