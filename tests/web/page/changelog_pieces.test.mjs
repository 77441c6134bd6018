// The Changelog inside the test shell over a take whose record comes as the
// program hands out a long one: its latest rows first, then the whole record
// in pieces, which the stand-in here holds until the test lets them go. A
// card opened on the first rows grows as the rest of its record arrives, or
// as its list of records is opened, and the list makes room for it as it
// grows, never leaving it cut off.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, hour, launch, settingsCommands, startShellServer } from './harness.mjs';

const now = clock.now();
const setPath = '/music/Long Project/Long.als';
const start = now - 3 * hour;
const session = {
  id: 'long-1',
  project_id: 'p-long',
  als_path: setPath,
  take_origin: 'recorded',
  capture_status: 'complete',
  display_name: 'Long',
  started_at_ms: start,
  ended_at_ms: start + hour,
  last_updated_at_ms: start + hour,
  event_count: 12,
  creative_event_count: 12,
  heartbeat_count: 0,
};
const schema = { tracks: [{ id: 't1', name: '1-Bass', number: 1 }], signature_numerator: 4, signature_denominator: 4, meter_changed: false };

// One sweep of the bass's filter: twelve moves five seconds apart, in the
// form a bundle carries them (each move once, in `changes`, its event naming it).
const sweep = Array.from({ length: 12 }, (_, i) => ({
  id: `pc::${i + 1}`,
  parameter_id: 't1:Operator:Filter Freq',
  track_id: 't1',
  track_name: '1-Bass',
  device_name: 'Operator',
  parameter_name: 'Filter Freq',
  before_value_percent: 30 + i * 5,
  after_value_percent: 35 + i * 5,
  changed_at_ms: start + 10 * 60_000 + i * 5_000,
}));
const capture = (changes) => ({
  session: {
    ...session,
    events: changes.map((c, i) => ({ id: c.id.slice(4), type: 'parameter_changed', timestamp_ms: c.changed_at_ms, action_id: Number(c.id.slice(4)), action_cause: 'unknown', change: i })),
  },
  schema,
  changes,
  note_edits: [],
  clip_events: [],
  moments: [],
});

// Records as a piece carries them: each key once with its values in order,
// each text once in the piece's `strings`.
function columnsOf(records, strings) {
  const keys = [];
  const shapes = [];
  const runs = [];
  for (const record of records) {
    const shape = Object.keys(record).map((key) => (keys.includes(key) ? keys.indexOf(key) : keys.push(key) - 1));
    let at = shapes.findIndex((s) => s.join() === shape.join());
    if (at < 0) at = shapes.push(shape) - 1;
    if (runs.at(-2) === at) runs[runs.length - 1]++;
    else runs.push(at, 1);
  }
  const text = (t) => (strings.includes(t) ? strings.indexOf(t) : strings.push(t) - 1);
  const columns = keys.map((key) => {
    const values = records.filter((r) => key in r).map((r) => r[key]);
    return values.some((v) => typeof v === 'string') ? { key, texts: values.map((v) => (v === null ? null : text(v))) } : { key, numbers: values };
  });
  return { shapes, runs, columns };
}

// The take's one piece: the whole record. Held while `pieces` is a promise.
let pieces = null;
const piece = () => {
  const whole = capture(sweep);
  const strings = [];
  const { events, ...record } = whole.session;
  return {
    capture: { index: 0, session: record, schema, note_edits: [], clip_events: [], moments: [], events: columnsOf(events, strings), changes: columnsOf(whole.changes, strings), strings },
    more: false,
  };
};

const project = { id: 'p-long', display_name: 'Long', ableton_path: null, archived_at_ms: null, last_updated_at_ms: session.last_updated_at_ms, captures: [session] };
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
  get_als_presets: ({ paths }) => ({ ok: paths.map((path) => ({ path, readable: true, presets: [] })) }),
  get_session_change_counts: () => ({ ok: [] }),
  save_session_change_counts: () => ({ ok: null }),
  // the first look: the sweep's latest four moves, the rest to come
  load_version_bundle: () => ({ ok: { captures: [capture(sweep.slice(-4))], saves: [], bundle: 'long-1', places: [0], pending: [0] } }),
  read_version_bundle_piece: async ({ piece: number }) => {
    if (number > 0) return { error: 'There is no such piece of the record.' };
    await pieces;
    return { ok: piece() };
  },
  ...settingsCommands({ keepInTray: false, openWithAbleton: false }),
};

let server;
let browser;
let page;
const view = () => page.locator('.tarrow-surface-stage[data-surface="timeline"] .changelog-view');
const card = () => view().locator('.changelog-card');
// Where the open card stands in the place the list gives it.
const fit = () =>
  card().evaluate((el) => {
    const slot = el.closest('.changelog-list__slot').getBoundingClientRect();
    return { inside: el.getBoundingClientRect().bottom <= slot.bottom + 0.5, clipped: el.scrollHeight > el.clientHeight + 1 };
  });

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').first().waitFor();
  await page.keyboard.press('Alt+2');
  await view().waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a card opened on the first rows of a record grows with the rest of it and with its list of records, its place in the list growing before a frame is painted', async () => {
  let release;
  pieces = new Promise((resolve) => (release = resolve));
  try {
    await view().getByRole('button', { name: "Explore this version's changelog" }).click();
    const sitting = view().locator('.changelog-sitting').first();
    await sitting.waitFor();
    if ((await sitting.getAttribute('aria-expanded')) === 'false') await sitting.click();
    const row = view().locator('.changelog-row__line', { hasText: 'Filter Freq' });
    await row.filter({ hasText: '×4' }).waitFor();
    await row.click();
    await card().getByText('All 4 captured records').click();
    await card().locator('.changelog-records li').nth(3).waitFor();
    await eventually(async () => assert.deepEqual(await fit(), { inside: true, clipped: false }));
    // from here, the card against its place: at every change the page draws,
    // and at every change of the card's size the page is told of before the
    // frame is painted
    await page.evaluate(() => {
      const seen = (window.__cardOverflows = []);
      const look = (why) => () => {
        const el = document.querySelector('.tarrow-surface-stage[data-surface="timeline"] .changelog-card');
        const slot = el?.closest('.changelog-list__slot');
        if (!el || !slot) return;
        const bottom = el.getBoundingClientRect().bottom;
        const room = slot.getBoundingClientRect().bottom;
        if (bottom > room + 0.5) seen.push({ why, records: el.querySelectorAll('.changelog-records li').length, over: Math.round(bottom - room) });
      };
      const drawn = new MutationObserver(look('drawn'));
      drawn.observe(document.body, { subtree: true, childList: true, characterData: true });
      const resized = new ResizeObserver(look('resized'));
      resized.observe(document.querySelector('.tarrow-surface-stage[data-surface="timeline"] .changelog-card'));
      window.__cardWatch = { disconnect: () => (drawn.disconnect(), resized.disconnect()) };
    });
  } finally {
    release();
    pieces = null;
  }
  await card().getByText('All 12 captured records').waitFor();
  await card().locator('.changelog-records li').nth(11).waitFor();
  await eventually(async () => assert.deepEqual(await fit(), { inside: true, clipped: false }));
  // the list of records closed and opened again, which the page does not draw
  const records = card().locator('.changelog-records');
  await records.locator('summary').click();
  await records.locator('li').first().waitFor({ state: 'hidden' });
  await records.locator('summary').click();
  await records.locator('li').nth(11).waitFor();
  await eventually(async () => assert.deepEqual(await fit(), { inside: true, clipped: false }));
  const overflows = await page.evaluate(() => {
    window.__cardWatch.disconnect();
    return window.__cardOverflows;
  });
  assert.deepEqual(overflows, []);
  await browser.shot(page, 'changelog-pieces-card');
});
