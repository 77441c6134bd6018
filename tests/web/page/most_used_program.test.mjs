// Most Used inside the real program: copies of the six real sets connected
// as projects, read by the program and ranked on the screen, one more
// project with no set left on disk, and the screen's details.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { eventually, launch, programSkip as skip, startProgram } from './harness.mjs';
import { layRealProjects, ready, screen, section, words } from './most_used.mjs';

let program;
let browser;
let page;
let scratch;
let music;

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-most-used-'));
  music = path.join(scratch, 'Music');
  await layRealProjects(music);
  program = await startProgram();
  await program.invoke('connect_project_folder', { path: music });
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const fact = (tally) => page.locator(`.signature-glance__fact[data-fact="${tally}"] dd`).innerText().then(words);
const names = (tally) => section(page, tally).locator('.signature-row__name').allInnerTexts();

test('Most Used ranks what the real sets hold, as the program read them', { skip, timeout: 300_000 }, async () => {
  const rows = await program.invoke('get_signature');
  assert.equal(rows.length, 6);
  assert.deepEqual(rows.map((r) => r.status), Array(6).fill('read'));

  await page.goto(program.url);
  await page.locator('.tarrow-sidebar__item--signature').click();
  await ready(page);
  const header = words(await screen(page).locator('.surface-header').innerText());
  assert.match(header, /^Most Used Your most used sounds across projects/i);
  assert.match(header, /Based on the latest saved sets Tarrow could read\./);

  // Racks are opened: the Simplers and Samplers inside drum and instrument
  // racks of three sets count, Massive and the JV-1080 in one each.
  assert.equal(await fact('instruments'), 'Sampler Ableton Live 3/6 projects');
  assert.deepEqual(await names('instruments'), ['Sampler', 'Simpler', 'Massive', 'JV-1080']);
  // Nine Samplers on six tracks: the row counts the tracks, after the
  // projects, so every row of the list leads with the same unit.
  assert.equal(words(await section(page, 'instruments').locator('.signature-row').first().innerText()), '1 Sampler Ableton Live · Sampler 3/6 projects · 6 tracks Show details');
  assert.equal(await fact('masterChains'), 'L1 limiter Stereo 1/6 projects');
  assert.deepEqual(await names('masterChains'), ['L1 limiter Stereo', 'Pro-L 2 → Spectrum Analyzer']);
  // A plugin used many times in one set counts its instances.
  const proQ = section(page, 'plugins').locator('.signature-row').first();
  assert.equal(words(await proQ.locator('.signature-row__name').innerText()), 'FabFilter Pro-Q');
  assert.equal(words(await proQ.locator('.signature-row__count').innerText()), '1/6 projects · 16 instances');
  // The Live 9 and 10 sets name the racks they loaded from the browser.
  assert.deepEqual(await names('presets'), [
    'BASS - BOUNCY BALL-1',
    'Bass Clarinet Solo Staccato',
    'Contra Bassoon Solo Staccato',
    'Fretless Bass',
    'SAW MACRO XXL 2.0',
    'SUB - CLEAN SINE-1',
    'VOX - UUUH-1',
  ]);
  await browser.shot(page, 'most-used-real-sets');

  // Seventy kicks: eight shown, then all of them.
  const kicks = section(page, 'kicks');
  assert.equal(await kicks.locator('.signature-row').count(), 8);
  await kicks.getByRole('button', { name: 'Show all 70' }).click();
  await eventually(async () => assert.equal(await kicks.locator('.signature-row').count(), 70));
  await kicks.getByRole('button', { name: 'Show top 8' }).click();
  await eventually(async () => assert.equal(await kicks.locator('.signature-row').count(), 8));

  // These kicks are samples on Drum Rack pads, found through the older
  // form of reference the Live 9 sets write; a row's details name the file
  // and the projects that use it.
  const kick = kicks.locator('.signature-row').first();
  assert.equal(words(await kick.locator('.signature-row__name').innerText()), 'Apashe_Kick_Clean_Simple');
  assert.equal(words(await kick.locator('.signature-row__detail').innerText()), 'Sample · Drum Rack pad');
  await kick.getByRole('button', { name: 'Show details' }).click();
  await eventually(async () => {
    assert.match(words(await kick.locator('.signature-row__file').innerText()), /KICKS\/Cymatics\/APASHE Kicks\/Apashe_Kick_Clean_Simple\.wav$/);
    assert.equal(await kick.locator('.signature-projects__link').count(), 1);
  });
  await browser.shot(page, 'most-used-details');
});

test('a project whose sets are gone is listed as having no set on disk after Read again', { skip, timeout: 300_000 }, async () => {
  const projects = await program.invoke('list_projects', { includeArchived: false });
  const small = projects.find((p) => p.display_name.startsWith('live9-small'));
  assert.ok(small, `no live9-small project among ${projects.map((p) => p.display_name).join(', ')}`);
  await rm(path.join(music, 'live9-small Project'), { recursive: true, force: true });

  await screen(page).getByRole('button', { name: 'Read again' }).click();
  await ready(page);
  const gap = screen(page).locator('.signature-gap[data-gap="missing"]');
  assert.equal(
    words(await gap.innerText()),
    `1 project with no set on disk Tarrow knows these projects, but none of their .als files are where they were. Relink them from Projects. ${small.display_name}`,
  );
  assert.equal(await fact('instruments'), 'Sampler Ableton Live 3/5 projects');
  await browser.shot(page, 'most-used-missing');

  // A project link opens that project's Changelog.
  await gap.getByRole('button', { name: small.display_name }).click();
  await page.locator('.tarrow-surface-stage[data-surface="timeline"]').waitFor();
});
