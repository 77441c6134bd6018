// What the page says about the library inside the real program: events that
// wait while the library can't be written (the program's own fault switch
// makes every write fail as a full disk does, and every write of the journal
// beside it), that it caught up once the
// disk has room, and a damaged library found at the start.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launch, programSkip as skip, source, startProgram } from './harness.mjs';

let program;
let damaged;
let browser;
let page;

const damagedBytes = Buffer.from('This is no library at all. '.repeat(400));
const stage = () => page.locator('.tarrow-surface-stage:not([hidden])');

before(async () => {
  if (skip) return;
  program = await startProgram();
  damaged = await startProgram({ library: damagedBytes });
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await program?.remove();
  await damaged?.remove();
});

test('events wait while the disk is full, and the page says when they are stored', { skip }, async () => {
  await page.goto(program.url);
  await stage().waitFor();
  await program.control({ action: 'library-fault', fault: 'full' });
  const events = Array.from({ length: 20 }, (_, i) => ({
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'track_created',
    track_name: `Track ${i}`,
  }));
  await program.telemetry(events).done;
  const waiting = page.locator('.library-notice[data-kind="waiting"]');
  await waiting.waitFor({ timeout: 20_000 });
  // The library's own folder is as full as the library, so the work is kept
  // in the user's runtime folder, and the notice says where.
  const runtime = path.join(path.dirname(program.data), 'run');
  const text = await waiting.locator('.library-notice__text').innerText();
  assert.ok(
    text.startsWith(`Tarrow can't write to its library: the disk is full. Your work is kept on disk in ${runtime} and will be stored when there is room. `),
    text,
  );
  assert.match(text, / \d+ events? (is|are) waiting to be stored\.$/);
  assert.equal(await waiting.getAttribute('role'), 'alert');
  await browser.shot(page, 'library-waiting');

  await program.control({ action: 'library-fault', fault: 'none' });
  const stored = page.locator('.library-notice[data-kind="caught_up"]');
  await stored.waitFor({ timeout: 20_000 });
  assert.match(await stored.locator('.library-notice__text').innerText(), /^Tarrow can write to its library again: \d+ events that waited are stored\.$/);
});

test('a damaged library is named with its reason and left as it was', { skip }, async () => {
  await page.goto(damaged.url);
  await stage().waitFor();
  const notice = page.locator('.library-notice[data-kind="damaged"] .library-notice__text');
  await notice.waitFor({ timeout: 20_000 });
  const file = path.join(damaged.data, 'tarrow-studio.sqlite');
  assert.equal(
    await notice.innerText(),
    `Tarrow found its library damaged: SQLite says "file is not a database". Tarrow stopped writing to it and left the ` +
      `file as it was, at ${file}. To go on, put a backup of that file in its place and start Tarrow again, or start a ` +
      'new library: the damaged one is kept beside it under a dated name.',
  );
  await browser.shot(page, 'library-damaged');
  assert.ok(readFileSync(file).equals(damagedBytes), 'the damaged file is as it was');
});
