// The music folder Tarrow suggests to a new producer, inside the real
// program: a Music folder of seven sets (two real project folders, one of
// them with Live's Backup copies, and three sets lying loose) is offered as
// three songs, and the card says where the other sets are and why they count
// as no song of their own. Connect Folder, pressed while the card shows,
// asks for another folder; the card's own button connects the suggestion.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, programSkip as skip, repoRoot, startProgram } from './harness.mjs';

let program;
let browser;
let page;
let home;
let music;

const view = () => page.locator('.tarrow-surface-stage[data-surface="projects"] .projects-view');
const card = () => view().getByRole('region', { name: /^Tarrow found/ });

before(async () => {
  if (skip) return;
  home = mkdtempSync(path.join(os.tmpdir(), 'tarrow-suggestion-'));
  music = path.join(home, 'Music');
  mkdirSync(music);
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects'), music, { recursive: true });
  for (const idea of ['Idea 1.als', 'Idea 2.als', 'Idea 3.als'])
    copyFileSync(path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als'), path.join(music, idea));
  program = await startProgram({ env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  // As the program without a window does: no chooser, the page asks.
  await program.control({ action: 'dialogs-ask-page' });
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+1');
  await view().waitFor();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the suggestion of a folder of seven sets says they make three songs, and where the other four are', { skip }, async () => {
  await card().waitFor();
  assert.equal(await card().getByRole('heading').innerText(), 'Tarrow found 3 songs in Music');
  assert.equal(await card().locator('.projects-suggestion__path').innerText(), music);
  assert.equal(await card().locator('.projects-suggestion__counted p').innerText(), '7 sets in all. A song is a folder of sets, and counts once:');
  assert.deepEqual(await card().locator('.projects-suggestion__counted li').allInnerTexts(), [
    '3 sets lying loose in Music, which count as one song together',
    '2 sets in Backup folders: copies Live keeps of older saves',
  ]);
  await browser.shot(page, 'folder-suggestion');
});

test('Connect Folder while the card shows asks for another folder', { skip }, async () => {
  await view().getByRole('button', { name: 'Connect Folder' }).click();
  const dialog = page.locator('.path-dialog').filter({
    has: page.getByRole('heading', { name: 'Choose an Ableton project folder, or the folder that holds all of them', exact: true }),
  });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await card().waitFor();
  assert.equal(await view().locator('.projects-status').count(), 0);
});

test("the card's button connects the suggested folder's three songs", { skip }, async () => {
  await card().getByRole('button', { name: 'Connect this folder' }).click();
  await view().locator('.projects-status', { hasText: 'Imported 3 projects from that folder.' }).waitFor();
  const names = await view().locator('.projects-row__name strong').allInnerTexts();
  assert.deepEqual([...names].sort(), ['DHT_FREEZE', 'Music', 'ableton_test_project']);
});
