// The Changelog inside the real program over long takes written straight
// into its library (a replay stores far too slowly to fill them): one
// version of one 100,000-event take and one version of 20 such takes. For
// each, the time from the click on "Explore this version's changelog" to the
// record's first rows on screen and to the whole record, the longest
// stretch the page was busy meanwhile and the page's heap then are printed
// (aims: first rows within 1 s and 2 s, the single take's whole record within
// about 2 s; printed, not asserted, as the machine's load decides them, and
// so is the longest busy stretch). What is asserted is that a long take's
// list was laid out a slice at a time, not in one go, and begun once, and that
// its Final list comes the same way. The whole record of the
// 20 takes (2 million events, over a gigabyte on the page, half a minute or
// more) is waited for and printed only with TARROW_SCALE_MANY_WHOLE=1.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { clock, hour, launch, programSkip as skip, startProgram, step, timeLimit } from './harness.mjs';

// Writing 2.1 million events and bringing 21 long takes up to date takes
// minutes on a loaded machine.
timeLimit(30);

const takeEvents = 100_000;
const manyTakes = 20;
const start = clock.now() - 3 * 24 * hour;
const takeLength = takeEvents * 50;

let program;
let browser;
let page;

function sql(statement) {
  execFileSync('sqlite3', ['-cmd', '.timeout 30000', path.join(program.data, 'tarrow-studio.sqlite'), statement], { maxBuffer: 1 << 24 });
}

// A take of `takeEvents` events 50 ms apart: a snapshot of 8 tracks, then
// moves of 64 controls on them, each its own creative action.
function writeTake(id, projectId, setPath, at) {
  const tracks = JSON.stringify({ tracks: Array.from({ length: 8 }, (_, t) => ({ id: t + 1, name: `Track ${t + 1}`, devices: [{ id: 100 + t, name: 'EQ' }] })) });
  sql(
    `BEGIN;
     INSERT INTO sessions (id, project_id, capture_status, display_name, started_at_ms, ended_at_ms, created_at_ms, als_path)
       VALUES ('${id}', '${projectId}', 'complete', 'Long', ${at}, ${at + takeLength}, ${at}, '${setPath}');
     INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms)
       VALUES ('${id}', 'tarrow.protocol.v1', 'control_surface', 'live_set_snapshot', ${at}, 'Snapshot', 'Snapshot', '${tracks}', ${at});
     WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ${takeEvents - 1})
     INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms,
                         track_id, device_id, parameter_name, parameter_value, previous_parameter_value, action_cause)
       SELECT '${id}', 'tarrow.protocol.v1', 'control_surface', 'parameter_changed', ${at} + n * 50, 'Move', 'Move', ${at} + n * 50,
              CAST(n % 8 + 1 AS TEXT), CAST(100 + n % 8 AS TEXT), 'Control ' || ((n / 50) % 64), (n % 50) / 50.0, ((n % 50) + 1) / 50.0, 'unknown'
       FROM k;
     UPDATE events SET action_id = id WHERE session_id = '${id}' AND event_type = 'parameter_changed';
     COMMIT;`,
  );
}

// A project whose version is the takes written at `at` on one set, brought
// up to date and counted beforehand, as the program's own background
// counting leaves them, so the click times the record alone.
async function writeProject(projectId, name, takes, at) {
  const setPath = `/music/${name} Project/${name}.als`;
  sql(`INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms) VALUES ('${projectId}', '${name}', '${setPath}', ${at}, ${at})`);
  const ids = Array.from({ length: takes }, (_, i) => `${projectId}-take-${i + 1}`);
  ids.forEach((id, i) => {
    step(`writing take ${id}`);
    writeTake(id, projectId, setPath, at + i * (takeLength + 60_000));
  });
  for (const id of ids) {
    step(`bringing ${id} up to date`);
    await program.invoke('materialize_session_schema', { sessionId: id });
  }
  sql(`INSERT INTO session_change_counts (session_id, stamp, change_count, computed_at_ms)
       VALUES ('${ids[0]}', 'r1:${ids.join(',')}:${takes * takeEvents}', 2000, ${at})`);
  return ids;
}

before(async () => {
  if (skip) return;
  program = await startProgram();
  await writeProject('p-long', 'Long', 1, start + 2 * 24 * hour);
  await writeProject('p-many', 'Many', manyTakes, start);
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+2');
});

after(async () => {
  if (skip) return;
  // The page may still be reading the many takes' whole record.
  step('closing the browser');
  await browser?.close();
  step('stopping the program');
  await program?.remove();
});

const view = () => page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');

// Clicks into the selected version's record and answers, by the page's own
// clock, when its first rows were on screen and the longest task meanwhile.
async function openRecord() {
  await view().locator('.changelog-inspector').waitFor({ timeout: 120_000 });
  await page.evaluate(() => {
    const real = window.__tarrowRealPerformance ?? performance;
    window.__longest = 0;
    window.__busy = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    });
    window.__busy.observe({ type: 'longtask' });
    // The page's heap when every piece is in and when its model is ready.
    window.__heapAt = {};
    const memory = () => (window.__tarrowRealPerformance ?? performance).memory?.usedJSHeapSize ?? NaN;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.name === 'changelog:answered' || e.name === 'changelog:read') window.__heapAt[e.name] = memory();
    }).observe({ type: 'mark' });
    const when = (shown) =>
      new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (!shown()) return;
          seen.disconnect();
          resolve(real.now());
        });
        seen.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
    window.__firstRow = when(() => document.querySelector('.changelog-row__line'));
    // The whole record: a sitting counted, which a first look never shows.
    window.__wholeRecord = when(() => [...document.querySelectorAll('.changelog-sitting__count')].some((e) => /^[\d,]+ edits?$/.test(e.textContent)));
    window.__clicked = real.now();
  });
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  await view().locator('.changelog-row__line').first().waitFor({ timeout: 600_000 });
  return page.evaluate(async () => {
    const first = await window.__firstRow;
    // The page's own marks (on the real timeline): when it asked, when the
    // first look came, and when its model was ready.
    const mark = (name) => (performance.getEntriesByName(name, 'mark').at(-1)?.startTime ?? NaN) - window.__clicked;
    return { first: first - window.__clicked, longest: window.__longest, asked: mark('changelog:asked'), answered: mark('changelog:first-answered'), modelled: mark('changelog:first-read') };
  });
}

const split = (o) => `(asked ${ms(o.asked)}, first answer in ${ms(o.answered)}, its model ready ${ms(o.modelled)})`;

const manyWhole = process.env.TARROW_SCALE_MANY_WHOLE === '1';

// Waits for the whole record (every sitting counted, nothing more to read)
// and answers when it came, the longest busy stretch of the page since the
// click, and where the time went by the page's own marks.
async function wholeRecord() {
  await view().locator('.changelog-sitting__count').filter({ hasText: /^[\d,]+ edits?$/ }).first().waitFor({ timeout: 1_200_000 });
  return page.evaluate(async () => {
    const mark = (name) => (performance.getEntriesByName(name, 'mark').at(-1)?.startTime ?? NaN) - window.__clicked;
    return {
      at: (await window.__wholeRecord) - window.__clicked,
      longest: window.__longest,
      laidOut: performance.getEntriesByName('changelog:laid-out', 'mark').filter((m) => m.startTime > window.__clicked).length,
      // Layouts begun once the whole reading was in: its list, started once.
      starts: performance.getEntriesByName('changelog:laying-out', 'mark').filter((m) => m.startTime > mark('changelog:read') + window.__clicked).length,
      pieces: mark('changelog:answered'),
      read: mark('changelog:read'),
      heap: (window.__tarrowRealPerformance ?? performance).memory?.usedJSHeapSize ?? NaN,
      heapPieces: window.__heapAt['changelog:answered'] ?? NaN,
      heapRead: window.__heapAt['changelog:read'] ?? NaN,
    };
  });
}

const mb = (n) => `${Math.round(n / 1e6)} MB`;
const wholeSplit = (w) =>
  `(every piece in ${ms(w.pieces)}, its model ready ${ms(w.read)}, the page's heap then ${mb(w.heap)}; ${mb(w.heapPieces)} when every piece was in, ${mb(w.heapRead)} when the model was ready)`;

const ms = (n) => `${Math.round(n)} ms`;

test('a version of one 100,000-event take shows its first rows, then its whole record', { skip, timeout: 1_500_000 }, async () => {
  await view().locator('.surface-header__title').filter({ hasText: /^Long$/ }).waitFor({ timeout: 120_000 });
  const opened = await openRecord();
  const whole = await wholeRecord();
  console.log(
    `Changelog, one take of ${takeEvents.toLocaleString('en-US')} events in the program: first rows on screen ${ms(opened.first)} after the click ` +
      `(aim under 1000 ms) ${split(opened)}, whole record ${ms(whole.at)} (aim about 2000 ms) ${wholeSplit(whole)}, longest busy stretch of the page ${ms(whole.longest)}`,
  );
  assert.equal(await view().locator('.changelog-loading').count(), 0);
  assert.ok((await view().locator('.changelog-row__line').count()) > 0);
  // Its 16,000 edits are more than the reader lays out at once.
  assert.ok(whole.laidOut > 0, 'the long list was laid out in one go');
  assert.equal(whole.starts, 1, 'the whole record\'s list was begun more than once');
  // Final goes through every edit too: on a list this long it comes the
  // same way (the list before it staying until it lands), and the list is
  // named Final's once it is on screen.
  const before = await page.evaluate(() => performance.getEntriesByName('changelog:laid-out', 'mark').length);
  await view().getByLabel('How to read the record').selectOption('final');
  await view().getByRole('heading', { name: 'Where each track ended up in this version' }).waitFor({ timeout: 300_000 });
  await view().locator('.changelog-final-bar').waitFor();
  assert.ok((await page.evaluate(() => performance.getEntriesByName('changelog:laid-out', 'mark').length)) > before, 'the Final list did not come as a long list does');
});

test('a version of 20 such takes shows its first rows (and, when asked, its whole record)', { skip, timeout: 1_500_000 }, async () => {
  await view().getByRole('button', { name: 'Back to version history' }).click();
  await view().getByRole('button', { name: 'Switch project' }).click();
  const dialog = page.getByRole('dialog', { name: 'Switch project' });
  await dialog.locator('.changelog-switcher__row').filter({ hasText: 'Many' }).click();
  await view().locator('.surface-header__title').filter({ hasText: /^Many$/ }).waitFor();
  const opened = await openRecord();
  console.log(
    `Changelog, one version of ${manyTakes} takes of ${takeEvents.toLocaleString('en-US')} events in the program: first rows on screen ` +
      `${ms(opened.first)} after the click (aim under 2000 ms) ${split(opened)}, longest busy stretch of the page until then ${ms(opened.longest)}`,
  );
  if (!manyWhole) return;
  step('waiting for the whole record of the version of many takes');
  const whole = await wholeRecord();
  console.log(
    `Changelog, one version of ${manyTakes} takes in the program: whole record ${ms(whole.at)} after the click ${wholeSplit(whole)}, ` +
      `longest busy stretch of the page ${ms(whole.longest)}`,
  );
  assert.ok(whole.laidOut > 0, 'the long list was laid out in one go');
  assert.equal(whole.starts, 1, 'the whole record\'s list was begun more than once');
});
