// The Organizer inside the real tarrow-studio with mixes stored in an earlier
// sitting (the page opened again): a share link built from them carries every
// mix's peak and RMS bars, a mix whose waveform file has gone is measured
// again, the open track's final mix is read ahead (a file that has gone says
// so), and "Show in folder" hands a set and a mix to the file manager.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { organizer, wavFile } from './organizer.mjs';
import { launch, programSkip, shareSkip, startProgram, startShareService, timeLimit, until } from './share.mjs';

// Three mixes are read and measured twice on a machine shared with other files.
timeLimit(12);

const skip = programSkip || shareSkip;

let service;
let program;
let browser;
let page;
let work;

const view = () => organizer(page);
const track = (n) => view().locator('.organizer-track').nth(n);
const file = (name) => path.join(work, name);

async function openOrganizer() {
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+5');
  await organizer(page).waitFor();
}

async function addMixFrom(trackIndex, name) {
  await program.control({ action: 'dialog-answer', open: [file(name)] });
  await track(trackIndex).getByRole('button', { name: 'Add mix' }).click();
  await track(trackIndex).locator('.organizer-mix', { hasText: name }).waitFor({ timeout: 120_000 });
}

const stored = () => program.invoke('list_organizer_projects');
const mixesOf = (list) => (list[0]?.tracks ?? []).flatMap((t) => t.bounces);

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-organizer-stored-'));
  writeFileSync(file('Harbour.wav'), wavFile({ seconds: 6, peak: 0.5 }));
  writeFileSync(file('Tunnel.wav'), wavFile({ seconds: 6, peak: 0.5, hz: 330 }));
  writeFileSync(file('Sketch.wav'), wavFile({ seconds: 3, peak: 0.4, hz: 550 }));
  writeFileSync(file('Tunnel.als'), 'not read: only shown in its folder');
  service = await startShareService();
  program = await startProgram({ env: { TARROW_SHARE_URL: service.url } });
  browser = await launch();
  page = await browser.page();
  await openOrganizer();

  // The first sitting: three tracks, each mix measured and stored.
  await view().getByRole('button', { name: 'New release' }).click();
  await view().getByLabel('Release name').fill('Night Walks');
  await view().getByLabel('Artist').fill('Lumen');
  await addMixFrom(0, 'Harbour.wav');
  await view().getByRole('button', { name: 'Add track' }).click();
  await addMixFrom(1, 'Tunnel.wav');
  await program.control({ action: 'dialog-answer', open: [file('Tunnel.als')] });
  await track(1).getByRole('button', { name: 'Link .als' }).click();
  await track(1).getByText('Tunnel.als').waitFor();
  await view().getByRole('button', { name: 'Add track' }).click();
  await addMixFrom(2, 'Sketch.wav');
  await track(2).getByRole('button', { name: 'Hide from exported view' }).click();
  await until(async () => {
    const list = await stored();
    return mixesOf(list).length === 3 && list[0].tracks[1].alsFile && !list[0].tracks[2].includeInExport;
  }, { what: 'the release stored with its three mixes' });
});

after(async () => {
  await browser?.close();
  await program?.remove();
  await service?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('in a later sitting the open track is read ahead, and a final mix whose file has gone says so', { skip }, async () => {
  // The list leaves the waveforms out; the last track's file goes before the page opens again.
  assert.ok(mixesOf(await stored()).every((m) => !('waveformChannels' in m) && m.waveformPoints > 0));
  unlinkSync(file('Sketch.wav'));
  await openOrganizer();
  const notice = view().getByRole('alert');
  await notice.getByText("Couldn't reopen Sketch.wav. Use Replace to locate it again.").waitFor();
  await browser.shot(page, 'organizer_stored-reopen-failed');
  await notice.getByRole('button', { name: 'Dismiss' }).click();
  writeFileSync(file('Sketch.wav'), wavFile({ seconds: 3, peak: 0.4, hz: 550 }));
});

test('a share link built from mixes stored earlier carries their peak and RMS bars', { skip }, async () => {
  // Only the last track's players opened: the first two mixes' waveforms
  // were never read in this sitting.
  await view().getByRole('button', { name: 'Preview release' }).click();
  const panel = page.getByRole('region', { name: 'Share link' });
  await panel.getByRole('button', { name: 'Share link', exact: true }).click();
  await panel.getByText('Up to date').waitFor({ timeout: 120_000 });
  const url = await panel.getByRole('textbox', { name: 'Link address' }).inputValue();
  const html = await service.sharePage(url);
  const kinds = [...html.matchAll(/<canvas data-waveform-for="audio-\d" data-waveform="[^"]+" data-kind="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(kinds, ['peak-rms', 'peak-rms']);
  await browser.shot(page, 'organizer_stored-shared');
  await view().getByRole('button', { name: 'Back to organizer' }).click();
});

test('"Show in folder" hands the linked set and a mix to the file manager', { skip }, async () => {
  await track(1).getByRole('button', { name: 'Show 1 mix' }).click();
  await track(1).getByRole('button', { name: 'Show in folder' }).click();
  await track(1).getByRole('button', { name: 'More for Tunnel.wav' }).click();
  await page.getByRole('menuitem', { name: 'Show in folder' }).click();
  const revealed = await until(async () => {
    const state = await program.control({ action: 'state' });
    return state.revealed.length >= 2 && state.revealed;
  }, { what: 'two files shown in their folders' });
  assert.deepEqual(revealed, [[file('Tunnel.als')], [file('Tunnel.wav')]]);
  assert.equal(await view().getByRole('alert').count(), 0);
});

test('a stored mix whose waveform file has gone is measured again when its track opens', { skip }, async () => {
  const [harbour] = mixesOf(await stored());
  const folder = path.join(program.dataDir, 'organizer', 'waveforms');
  const name = readdirSync(folder).find((n) => n.includes(harbour.id));
  assert.ok(name, `the waveform of ${harbour.id} among ${readdirSync(folder).join(', ')}`);
  unlinkSync(path.join(folder, name));
  assert.equal(await program.invoke('read_organizer_waveform', { bounceId: harbour.id }), null);

  await openOrganizer();
  await track(0).getByRole('button', { name: 'Show 1 mix' }).click();
  const channels = await until(() => program.invoke('read_organizer_waveform', { bounceId: harbour.id }), {
    timeout: 120_000,
    what: 'the waveform measured and stored again',
  });
  assert.equal(channels.length, 2);
  assert.equal(Buffer.from(channels[0], 'base64').length, harbour.waveformPoints * 3);
});
