// What the Most Used browser files share: the real sets Live saved, laid out
// as project folders in a music folder of the test's own, and the screen's
// parts.
import { existsSync } from 'node:fs';
import { copyFile, cp, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

// The shared fixtures beside the checkout, else the repository's copies of them.
const shared = path.join(repoRoot, '..', 'shared', 'fixtures');
const sets = existsSync(path.join(shared, 'als')) ? path.join(shared, 'als') : path.join(repoRoot, 'tests', 'data', 'sets');
const projects = existsSync(path.join(shared, 'projects')) ? path.join(shared, 'projects') : path.join(repoRoot, 'tests', 'data', 'sets');

export const looseSets = ['live9-drum-rack', 'live9-group-rack', 'live9-master-template', 'live9-small'];
export const projectFolders = ['DHT_FREEZE Project', 'ableton_test_project Project'];

// The six real sets, each as its own project folder "{name} Project".
export async function layRealProjects(music) {
  await mkdir(music, { recursive: true });
  for (const folder of projectFolders) await cp(path.join(projects, folder), path.join(music, folder), { recursive: true });
  for (const name of looseSets) {
    await mkdir(path.join(music, `${name} Project`), { recursive: true });
    await copyFile(path.join(sets, `${name}.als`), path.join(music, `${name} Project`, `${name}.als`));
  }
}

// `count` project folders, each holding a copy of one of the real sets in turn.
export async function layManyProjects(music, count) {
  const sources = [
    ...looseSets.map((name) => path.join(sets, `${name}.als`)),
    path.join(projects, 'DHT_FREEZE Project', 'DHT_FREEZE.als'),
    path.join(projects, 'ableton_test_project Project', 'ableton_test_project.als'),
  ];
  for (let i = 0; i < count; i++) {
    const folder = path.join(music, `Song ${String(i + 1).padStart(3, '0')} Project`);
    await mkdir(folder, { recursive: true });
    await copyFile(sources[i % sources.length], path.join(folder, `Song ${i + 1}.als`));
  }
}

export const screen = (page) => page.locator('.signature[data-screen="signature"]');
export const ready = (page) => page.locator('.signature[data-state="ready"] .signature-glance').waitFor({ timeout: 240_000 });
export const section = (page, tally) => page.locator(`.signature-section[data-section="${tally}"]`);
export const words = (text) => text.replace(/\s+/g, ' ').trim();
