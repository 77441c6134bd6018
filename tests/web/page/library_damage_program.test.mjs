// Libraries the real program must never make worse. A real library is made
// by the program itself from telemetry; each case damages a copy of it as a
// disk or a careless copy would (bytes flipped in its header, its schema, an
// index page, a table page; the file cut short; another library's log beside
// it) or puts something else where the library should be. Every start shows
// the page naming what is wrong and where, and no byte of what is there
// changes while Live goes on sending events. Starting a new library keeps the
// damaged one, byte for byte, under a dated name, and the events that waited
// go into the new one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { edit, heartbeat, launch, programSkip as skip, startProgram, timeLimit, until } from './harness.mjs';

// Three programs make the libraries, then one starts per case.
timeLimit(12);

const setPath = '/home/producer/Music/Damage Song Project/Damage Song.als';
const otherSet = '/home/producer/Music/Other Song Project/Other Song.als';
const libraryName = 'tarrow-studio.sqlite';
let browser;
let page;
let library; // a real library after two runs of the program, closed cleanly
let foreignLog; // the log of another library, taken while its program ran

const edits = (set, n) => Array.from({ length: n }, (_, i) => edit(set, (i % 90) / 100 + 0.05));

async function storedAll(program, count) {
  await until(async () => (await program.invoke('get_bridge_metrics')).events_persisted >= count, {
    what: `${count} events stored`,
  });
}

// Runs the program over `library` (none: a new one), sends it work (the
// set's heartbeat, then edits) and answers it still running.
async function runWith(bytes, set, count) {
  const program = await startProgram(bytes ? { library: bytes } : {});
  await program.telemetry([heartbeat(set), ...edits(set, count)]).done;
  await storedAll(program, count);
  return program;
}

before(async () => {
  if (skip) return;
  let program = await runWith(null, setPath, 400);
  await program.stop();
  const first = readFileSync(path.join(program.data, libraryName));
  await program.remove();
  program = await runWith(first, otherSet, 300);
  await program.stop();
  library = readFileSync(path.join(program.data, libraryName));
  await program.remove();
  program = await runWith(null, otherSet, 150);
  foreignLog = readFileSync(path.join(program.data, `${libraryName}-wal`));
  await program.remove();
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  if (skip) return;
  await browser?.close();
});

// The pages of a library that are on its free list: what they hold is no
// longer read, so damage there is no damage.
function freePages(bytes, pageSize) {
  const free = new Set();
  for (let trunk = bytes.readUInt32BE(32); trunk !== 0 && !free.has(trunk); ) {
    free.add(trunk);
    const at = (trunk - 1) * pageSize;
    const leaves = bytes.readUInt32BE(at + 4);
    for (let i = 0; i < leaves; i++) free.add(bytes.readUInt32BE(at + 8 + 4 * i));
    trunk = bytes.readUInt32BE(at);
  }
  return free;
}

// A copy with the cell count of the first b-tree page of `type` (0x0a an
// index leaf, 0x0d a table leaf) past page 1 flipped.
function flipPage(bytes, type) {
  const copy = Buffer.from(bytes);
  const pageSize = copy.readUInt16BE(16) === 1 ? 65536 : copy.readUInt16BE(16);
  const free = freePages(copy, pageSize);
  for (let p = 2; p * pageSize <= copy.length; p++) {
    if (free.has(p) || copy[(p - 1) * pageSize] !== type) continue;
    const at = (p - 1) * pageSize + 3;
    copy[at] ^= 0xff;
    copy[at + 1] ^= 0xff;
    return copy;
  }
  throw new Error(`no page of type ${type} in the library`);
}

const damages = [
  {
    what: 'bytes flipped in the header',
    make: () => {
      const copy = Buffer.from(library);
      copy[16] ^= 0xff;
      return copy;
    },
    reason: /^file is not a database$/,
  },
  {
    what: 'bytes flipped in the schema',
    make: () => {
      const copy = Buffer.from(library);
      const at = copy.indexOf('CREATE TABLE');
      copy[at + 11] = 'X'.charCodeAt(0);
      return copy;
    },
    reason: /^malformed database schema/,
  },
  { what: 'bytes flipped in an index page', make: () => flipPage(library, 0x0a), reason: /./ },
  { what: 'bytes flipped in a table page', make: () => flipPage(library, 0x0d), reason: /./ },
  {
    what: 'the file cut short',
    make: () => library.subarray(0, Math.floor(library.length / 4096 / 2) * 4096),
    reason: /^the file was cut short: it holds \d+ of its \d+ pages$/,
  },
  {
    what: "another library's log beside it",
    make: () => library,
    log: () => foreignLog,
    reason: /^its write-ahead log \(tarrow-studio\.sqlite-wal\) is another library's: /,
  },
];

// What the notice says of a damaged library, with SQLite's words in it.
function damagedText(file) {
  const escaped = file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(
    `^Tarrow found its library damaged: SQLite says "(.+)"\\. Tarrow stopped writing to it and left the file as it ` +
      `was, at ${escaped}\\. To go on, put a backup of that file in its place and start Tarrow again, or start a new ` +
      'library: the damaged one is kept beside it under a dated name\\.$',
  );
}

// Live goes on with the set open: its edits reach the program, which keeps
// them waiting under the take it has rather than writing anything into the
// file.
async function sendWhileRefused(program, count) {
  await program.telemetry([heartbeat(setPath), ...edits(setPath, count)]).done;
  try {
    await until(async () => (await program.invoke('get_bridge_metrics')).events_waiting >= count, {
      what: `${count} events waiting`,
    });
  } catch (error) {
    const metrics = await program.invoke('get_bridge_metrics');
    const printed = program.output().split('\n').filter((l) => !l.startsWith('COMMAND ')).slice(-40).join('\n');
    throw new Error(`${error.message}; the program's metrics: ${JSON.stringify(metrics)}; it printed:\n${printed}`);
  }
}

for (const damage of damages) {
  test(`a library with ${damage.what} is named on the page and never written into`, { skip }, async () => {
    const bytes = damage.make();
    const log = damage.log?.();
    const program = await startProgram({
      library: bytes,
      prepare: log ? (data) => writeFileSync(path.join(data, `${libraryName}-wal`), log) : null,
    });
    try {
      const file = path.join(program.data, libraryName);
      await page.goto(program.url);
      const text = page.locator('.library-notice[data-kind="damaged"] .library-notice__text');
      await text.waitFor({ timeout: 30_000 });
      const said = (await text.innerText()).match(damagedText(file));
      assert.ok(said, await text.innerText());
      assert.match(said[1], damage.reason);
      await sendWhileRefused(program, 25);
      assert.ok(readFileSync(file).equals(bytes), 'the library is as it was');
      if (log) assert.ok(readFileSync(`${file}-wal`).equals(log), 'the log beside it is as it was');
    } finally {
      await program.remove();
    }
  });
}

test('a new library is started beside the damaged one, which is kept as it was', { skip }, async () => {
  const bytes = flipPage(library, 0x0d);
  const program = await startProgram({ library: bytes });
  try {
    const file = path.join(program.data, libraryName);
    await page.goto(program.url);
    await page.locator('.library-notice[data-kind="damaged"]').waitFor({ timeout: 30_000 });
    await sendWhileRefused(program, 25);
    await page.getByRole('button', { name: 'Start a new library' }).click();
    const started = page.locator('.library-notice[data-kind="new_library"] .library-notice__text');
    await started.waitFor({ timeout: 30_000 });
    const said = (await started.innerText()).match(/^Tarrow started a new library at (.+)\. The damaged one is kept as (.+)\.$/);
    assert.ok(said, await started.innerText());
    assert.equal(said[1], file);
    assert.equal(path.dirname(said[2]), program.data);
    assert.match(path.basename(said[2]), /^tarrow-studio damaged \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.sqlite$/);
    assert.ok(readFileSync(said[2]).equals(bytes), 'the damaged library is kept byte for byte');
    await browser.shot(page, 'library-damage-new-library');
    // What waited goes into the new library, under the take it was captured in.
    await storedAll(program, 25);
    const sessions = await program.invoke('list_saved_sessions');
    assert.ok(sessions.some((s) => s.event_count >= 25), JSON.stringify(sessions));
  } finally {
    await program.remove();
  }
});

// What stands where the library should be, or a data folder that can't be
// made: the page says so (before the frame, on the first-run page too) and
// nothing is made or changed there.
const places = [
  {
    what: 'a folder where the library should be',
    prepare: (data) => {
      mkdirSync(path.join(data, libraryName));
      writeFileSync(path.join(data, libraryName, 'notes.txt'), 'mine');
    },
    reason: 'there is a folder where the library file should be',
    startNew: true,
    unchanged: (data) => readdirSync(path.join(data, libraryName)).join() === 'notes.txt',
  },
  {
    what: 'a link to a file that is gone',
    prepare: (data, root) => symlinkSync(path.join(root, 'gone.sqlite'), path.join(data, libraryName)),
    reason: (data) => `it is a link to ${path.join(path.dirname(data), 'gone.sqlite')}, which does not exist`,
    startNew: true,
    unchanged: (data) => lstatSync(path.join(data, libraryName)).isSymbolicLink() && !existsSync(path.join(path.dirname(data), 'gone.sqlite')),
  },
  {
    what: 'a data folder that cannot be made',
    onboarded: false,
    prepare: (data) => {
      rmSync(data, { recursive: true });
      writeFileSync(data, 'a file where the data folder should be');
    },
    reason: (data) => `Tarrow can't make its data folder ${data} (Not a directory)`,
    startNew: false,
    unchanged: (data) => readFileSync(data, 'utf8') === 'a file where the data folder should be',
  },
];

for (const place of places) {
  test(`a start with ${place.what} shows the page with the reason and the path`, { skip }, async () => {
    const program = await startProgram({ prepare: place.prepare, onboarded: place.onboarded ?? true });
    try {
      const file = path.join(program.data, libraryName);
      await page.goto(program.url);
      const notice = page.locator('.library-notice[data-kind="unavailable"]');
      await notice.waitFor({ timeout: 30_000 });
      const reason = typeof place.reason === 'function' ? place.reason(program.data) : place.reason;
      const advice = place.startNew
        ? ' To go on, start a new library: what is there now is kept beside it under a dated name.'
        : ` To go on, make ${program.data} a folder Tarrow can write to, and start Tarrow again.`;
      assert.equal(
        await notice.locator('.library-notice__text').innerText(),
        `Tarrow can't open its library at ${file}: ${reason}. Tarrow left what is there as it was.${advice}`,
      );
      assert.equal(await notice.getByRole('button', { name: 'Start a new library' }).count(), place.startNew ? 1 : 0);
      await sendWhileRefused(program, 10);
      assert.ok(place.unchanged(program.data), 'what is there is as it was');
    } finally {
      await program.remove();
    }
  });
}
