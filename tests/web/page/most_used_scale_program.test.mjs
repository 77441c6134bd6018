// Most Used over 200 projects inside the real program, each holding a copy of
// one of the real sets: the time from opening the screen to its first full
// render, cold (every set read) and warm (every set from the program's
// cache), printed for the record, never held to a limit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, programSkip as skip, startProgram, timeLimit } from './harness.mjs';
import { layManyProjects, ready, screen } from './most_used.mjs';

// Laying out 200 copies of the sets and reading them all, twice, takes
// longer than a screen's usual few minutes on a loaded machine.
timeLimit(12);

const projectCount = 200;
let program;
let browser;
let page;
let scratch;

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarrow-most-used-scale-'));
  const music = path.join(scratch, 'Music');
  await layManyProjects(music, projectCount);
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

const elapsedMs = (start) => Number(process.hrtime.bigint() - start) / 1e6;

test('Most Used over 200 projects renders in full, cold and warm', { skip, timeout: 700_000 }, async () => {
  await page.goto(program.url);
  const item = page.locator('.tarrow-sidebar__item--signature');
  await item.waitFor();

  const cold = process.hrtime.bigint();
  await item.click();
  await ready(page);
  const coldMs = elapsedMs(cold);
  const count = page.locator('.signature-glance__fact[data-fact="instruments"] .signature-glance__count');
  assert.match(await count.innerText(), new RegExp(`/${projectCount} projects$`));

  // Away and back: the screen is built anew and reads again, from the cache.
  await page.locator('.tarrow-sidebar__item--projects').click();
  await screen(page).waitFor({ state: 'detached' });
  const warm = process.hrtime.bigint();
  await item.click();
  await ready(page);
  const warmMs = elapsedMs(warm);
  await browser.shot(page, 'most-used-200-projects');
  console.log(`Most Used over ${projectCount} projects: first full render ${Math.round(coldMs)} ms cold, ${Math.round(warmMs)} ms warm (${(coldMs / warmMs).toFixed(1)}x)`);
});
