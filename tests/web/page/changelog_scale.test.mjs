// The Changelog over one sitting of 100,000 events, generated here: only the
// rows on screen are drawn, and the time from opening the version's record to
// its first full render and the time of one search keystroke are printed
// (aims: under 1 s and under 100 ms; printed, not asserted, as the machine's
// load decides them).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, hour, launch, settingsCommands, startShellServer, timeLimit } from './harness.mjs';

// Building and reading 100,000 records takes a while on a busy machine.
timeLimit(12);

const now = clock.now();
const bigPath = '/music/Big Project/Big.als';
const bigEvents = 100_000;
const bigStart = now - 12 * hour;
const session = {
  id: 'big-1',
  project_id: 'p-big',
  als_path: bigPath,
  take_origin: 'recorded',
  capture_status: 'complete',
  display_name: 'Big',
  started_at_ms: bigStart,
  ended_at_ms: bigStart + bigEvents * 300,
  last_updated_at_ms: bigStart + bigEvents * 300,
  event_count: bigEvents,
  creative_event_count: bigEvents,
  heartbeat_count: 0,
};

// Runs of 50 moves on one of 400 controls over 20 tracks, 300 ms apart.
function bigCapture() {
  const events = [];
  const changes = [];
  for (let i = 0; i < bigEvents; i++) {
    const id = i + 1;
    const control = Math.floor(i / 50) % 400;
    const track = control % 20;
    const at = bigStart + i * 300;
    // as the bundle carries a move: once, in `changes`, its event naming it
    events.push({ id: String(id), type: 'parameter_changed', timestamp_ms: at, action_id: id, action_cause: 'unknown', change: i });
    changes.push({
      id: `pc::${id}`,
      parameter_id: `c${control}`,
      track_id: `bt${track}`,
      track_name: `${track + 1}-Track ${track + 1}`,
      device_name: `Device ${control % 7}`,
      parameter_name: `Control ${control}`,
      before_value_percent: (i % 50) * 2,
      after_value_percent: (i % 50) * 2 + 2,
      changed_at_ms: at,
    });
  }
  return {
    session: { ...session, events },
    schema: { tracks: Array.from({ length: 20 }, (_, i) => ({ id: `bt${i}`, name: `${i + 1}-Track ${i + 1}`, number: i + 1 })), signature_numerator: 4, signature_denominator: 4 },
    changes,
    note_edits: [],
    clip_events: [],
    moments: [],
  };
}
let big = null;
const bundle = () => (big ??= JSON.stringify({ captures: [bigCapture()], saves: [] }));

const project = { id: 'p-big', display_name: 'Big', ableton_path: null, archived_at_ms: null, last_updated_at_ms: session.last_updated_at_ms, captures: [session] };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({ ok: { connected: false, last_heartbeat_ms: null, last_message: null, bridge_version: null, open_als_path: null } }),
  list_saved_sessions: () => ({ ok: [session] }),
  list_projects: () => ({ ok: [project] }),
  suggest_music_folders: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  get_observed_saves: () => ({ ok: [] }),
  get_capture_script_versions: () => ({ ok: [] }),
  get_als_file_times: () => ({ ok: [] }),
  // Stored and current, so the background counter leaves the sitting alone
  // and the timing is the Changelog's own.
  get_session_change_counts: () => ({ ok: [{ session_id: 'big-1', stamp: `r1:big-1:${bigEvents}`, change_count: 2000 }] }),
  save_session_change_counts: () => ({ ok: null }),
  load_version_bundle: () => ({ json: bundle() }),
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;
const view = () => page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');
const rows = () => view().locator('.changelog-row__line');

before(async () => {
  bundle();
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+2');
  await view().locator('.changelog-inspector').waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a session of 100,000 events draws only the rows on screen and prints its render and search times', async () => {
  await eventually(async () => assert.match(await view().locator('.changelog-inspector').innerText(), /2,000 edits/));
  // The first row is timed where it appears, by the page's own clock; the
  // answer's trip by the page's resource timing and the page's own marks.
  // (Marks and resources are on the real timeline, not the test clock's.)
  const started = await page.evaluate(() => {
    const real = window.__tarrowRealPerformance;
    performance.clearResourceTimings();
    performance.clearMarks();
    window.__firstRow = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector('.changelog-row__line')) return;
        seen.disconnect();
        resolve(real.now());
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    return real.now();
  });
  await view().getByRole('button', { name: "Explore this version's changelog" }).click();
  await rows().first().waitFor({ timeout: 300_000 });
  const split = await page.evaluate(async () => {
    const drawn = await window.__firstRow;
    const mark = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? NaN;
    const asked = mark('changelog:asked');
    const answer = performance
      .getEntriesByType('resource')
      .filter((r) => r.name.endsWith('/__shell/invoke') && r.startTime >= asked)
      .sort((a, b) => b.encodedBodySize - a.encodedBodySize)[0];
    return {
      drawn,
      asked,
      bytes: answer?.encodedBodySize ?? NaN,
      firstByte: (answer?.responseStart ?? NaN) - asked,
      transfer: (answer?.responseEnd ?? NaN) - (answer?.responseStart ?? NaN),
      parse: mark('changelog:answered') - (answer?.responseEnd ?? NaN),
      model: mark('changelog:modelled') - mark('changelog:answered'),
      lines: mark('changelog:read') - mark('changelog:modelled'),
      render: drawn - mark('changelog:read'),
    };
  });
  const rendered = split.drawn;
  const drawn = await rows().count();
  assert.ok(drawn > 0 && drawn < 200, `only the rows on screen are drawn, not ${drawn}`);
  assert.match(await view().locator('.changelog-sitting').first().innerText(), /2,000 edits/);
  await page.keyboard.press('Control+f');
  const field = view().getByLabel('Search captured edits', { exact: true });
  await field.waitFor();
  await field.fill('control 12');
  await view().locator('.changelog-search-status').waitFor();
  const keystroke = await page.evaluate(async () => {
    const input = document.querySelector('input[aria-label="Search captured edits"]');
    const status = () => document.querySelector('.changelog-search-status')?.textContent ?? '';
    const before = status();
    const t0 = performance.now();
    input.focus();
    document.execCommand('insertText', false, '3');
    while (status() === before) await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  });
  await eventually(async () => assert.match(await view().locator('.changelog-search-status').innerText(), /of 2,000 edits shown · \d+ match/));
  await browser.shot(page, 'changelog-scale-search');
  console.log(
    `Changelog with ${bigEvents.toLocaleString('en-US')} events: first full render ${Math.round(rendered - started)} ms (aim under 1000 ms), ` +
      `search keystroke ${Math.round(keystroke)} ms (aim under 100 ms)`,
  );
  const ms = (n) => `${Math.round(n)} ms`;
  console.log(
    `  of the first render: asking ${ms(split.asked - started)}, answer's first byte ${ms(split.firstByte)}, ` +
      `its ${(split.bytes / 1e6).toFixed(1)} MB sent ${ms(split.transfer)}, read as JSON ${ms(split.parse)}, ` +
      `version model ${ms(split.model)}, log lines ${ms(split.lines)}, rows drawn ${ms(split.render)}`,
  );
});
