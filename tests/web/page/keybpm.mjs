// What the Key & BPM browser test files share: where the pieces of known key
// and tempo live, and how a row and its cells are read.
import path from 'node:path';
import { repoRoot } from './harness.mjs';

export const fixtures = path.join(repoRoot, 'tests', 'data', 'keybpm');
export const dhtProject = path.join(repoRoot, 'tests', 'data', 'projects', 'DHT_FREEZE Project');
export const dhtWav = path.join(dhtProject, 'Samples', 'Imported', 'Dihydrotestosterone.wav');
// Reading runs in the worker, one file at a time; a slow machine may take a
// while over five files.
export const readTimeout = 120_000;

export const words = (text) => text.replace(/\s+/g, ' ').trim();

export function rows(page) {
  const row = (name) => page.locator('.keybpm-row', { has: page.locator('.keybpm-row__name', { hasText: name }) });
  const cellText = (name, cell) => row(name).locator(`.keybpm-cell--${cell}`).innerText();
  const untilRead = () =>
    page.waitForFunction(() => document.querySelectorAll('.keybpm-row--waiting, .keybpm-row--reading').length === 0, null, { timeout: readTimeout });
  return { row, cellText, untilRead };
}
