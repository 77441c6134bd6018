import { describe, expect, it } from 'vitest';
import type { SavedSession } from '../src/records';
import {
  buildAchievements,
  dialogHours,
  emptyFacts,
  ladders,
  lastTouch,
  nightOwl,
  progressLine,
  sanitiseFacts,
  sidebarHours,
  sittingFacts,
  streaks,
  toGo,
  unionMs,
  upNext,
  withHeardTime,
  type AchievementFacts,
} from '../src/achievements/achievementsModel';
import { refreshKey } from '../src/achievements/useAchievements';
import { linkVersions, buildVersions } from '../src/history/versions';

const hour = 3_600_000;
const day = 24 * hour;
const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

const session = (id: string, over: Partial<SavedSession> = {}): SavedSession => ({
  id,
  project_id: 'p1',
  als_path: `/music/${id}.als`,
  started_at_ms: 0,
  ended_at_ms: 1,
  last_updated_at_ms: 1,
  event_count: 3,
  creative_event_count: 2,
  heartbeat_count: 0,
  ...over,
});

// One capture per stretch, far enough apart to be sittings of their own.
function worked(starts: number[], over: Partial<AchievementFacts> = {}) {
  const sessions = starts.map((s, i) => session(`s${i}`, { started_at_ms: s, last_updated_at_ms: s + hour }));
  const facts: AchievementFacts = {
    ...emptyFacts(),
    captures: starts.map((s, i) => ({ session_id: `s${i}`, stretches: [{ start_ms: s, end_ms: s + hour, changes: 3 }], main_changes: 0, other_track_changes: 3 })),
    presence: starts.map((s, i) => ({ session_id: `s${i}`, spans: [{ start_ms: s, end_ms: s + hour }] })),
    ...over,
  };
  return { sessions, facts };
}

describe('measures', () => {
  it('counts overlapping presence once', () => {
    expect(unionMs([{ start_ms: at(2026, 1, 5, 10), end_ms: at(2026, 1, 5, 11) }, { start_ms: at(2026, 1, 5, 10, 30), end_ms: at(2026, 1, 5, 11, 30) }])).toBe(1.5 * hour);
  });

  // Live open and heard, the producer idle since 10:05: the hours grow with
  // each heartbeat, never by the whole quiet when the next edit arrives, and
  // at most the half hour of quiet the library counts too.
  it("counts the open take's time as it passes, by the heartbeats", () => {
    const start = at(2026, 1, 5, 10);
    const open = session('live', { started_at_ms: start, ended_at_ms: null, capture_status: 'active', take_origin: 'recorded', last_updated_at_ms: start + 5 * 60_000 });
    const facts: AchievementFacts = { ...emptyFacts(), presence: [{ session_id: 'live', spans: [{ start_ms: start, end_ms: start + 5 * 60_000 }] }] };
    const logged = (heartbeat: number | null) => buildAchievements(withHeardTime(facts, [open], heartbeat), [open], start).loggedMs;
    expect(logged(null)).toBe(5 * 60_000);
    expect(logged(start + 6 * 60_000)).toBe(6 * 60_000);
    expect(logged(start + 24 * 60_000)).toBe(24 * 60_000);
    expect(logged(start + 3 * hour)).toBe(35 * 60_000);
    // a take that has ended is as the library measured it
    const ended = { ...open, ended_at_ms: start + 5 * 60_000, capture_status: 'complete' };
    expect(buildAchievements(withHeardTime(facts, [ended], start + hour), [ended], start).loggedMs).toBe(5 * 60_000);
  });

  it('reads the facts again while the open take gains events, at most once a minute', () => {
    const open = (updated: number) => [session('done'), session('live', { ended_at_ms: null, last_updated_at_ms: updated })];
    expect(refreshKey(open(60_000), 1)).toBe(refreshKey(open(119_999), 1));
    expect(refreshKey(open(60_000), 1)).not.toBe(refreshKey(open(120_000), 1));
    expect(refreshKey([session('done')], 1)).not.toBe(refreshKey(open(60_000), 1));
  });

  it('counts streaks by calendar days, with yesterday keeping the current one', () => {
    // Monday 5, Tuesday 6 and Thursday 8 of January 2026.
    const { sessions, facts } = worked([at(2026, 1, 5, 20), at(2026, 1, 6, 20), at(2026, 1, 8, 20)]);
    const sittings = sittingFacts(facts, sessions);
    const cases: Array<[number, number]> = [
      [at(2026, 1, 8, 21), 1],
      [at(2026, 1, 9, 9), 1],
      [at(2026, 1, 10, 9), 0],
    ];
    for (const [now, current] of cases) expect(streaks(sittings, now)).toEqual({ best: 2, current });
  });

  it('is a night owl only for a sitting that began before three', () => {
    const stretchTo = (start: number) => {
      const sessions = [session('s', { started_at_ms: start, last_updated_at_ms: at(2026, 1, 6, 3, 30) })];
      const facts = { ...emptyFacts(), captures: [{ session_id: 's', stretches: [{ start_ms: start, end_ms: at(2026, 1, 6, 3, 30), changes: 1 }], main_changes: 0, other_track_changes: 1 }] };
      return nightOwl(sittingFacts(facts, sessions));
    };
    expect(stretchTo(at(2026, 1, 5, 23))).toBe(true);
    expect(stretchTo(at(2026, 1, 6, 3, 10))).toBe(false);
  });

  it('needs a main-only sitting and a mix within a day for Last Touch', () => {
    const end = at(2026, 1, 5, 12);
    const sessions = [session('s', { started_at_ms: end - hour, last_updated_at_ms: end })];
    const main = (mainChanges: number, other: number) =>
      sittingFacts({ ...emptyFacts(), captures: [{ session_id: 's', stretches: [], main_changes: mainChanges, other_track_changes: other }] }, sessions);
    expect(lastTouch(main(4, 0), [end + day])).toBe(true);
    expect(lastTouch(main(4, 0), [end + day + 1])).toBe(false);
    expect(lastTouch(main(4, 1), [end + hour])).toBe(false);
    expect(lastTouch(main(0, 0), [end + hour])).toBe(false);
  });
});

describe('the list', () => {
  it('earns Tarrow Master only with 5,000 hours and every other achievement', () => {
    const { list } = buildAchievements(emptyFacts(), [], at(2026, 1, 5));
    const master = list.find((x) => x.id === 'tarrow-master')!;
    expect(list).toHaveLength(29);
    expect(master.target).toBe(28);
    expect(master.earned).toBe(false);
  });

  it('writes progress, to go and the hour figures', () => {
    const { list } = buildAchievements(
      sanitiseFacts({ ...emptyFacts(), presence: [{ session_id: 'x', spans: [{ start_ms: 0, end_ms: 12.5 * hour }] }], project_count: 3, captures: 'junk' }),
      [],
      at(2026, 1, 5),
    );
    const by = (id: string) => list.find((x) => x.id === id)!;
    expect([progressLine(by('hours-10')), toGo(by('hours-10'))]).toEqual(['Earned', '']);
    expect([progressLine(by('hours-50')), toGo(by('hours-50'))]).toEqual(['12h of 50h', '38h to go']);
    expect([progressLine(by('projects-10')), toGo(by('projects-10'))]).toEqual(['3 of 10', '7 to go']);
    expect([progressLine(by('bounced')), toGo(by('bounced'))]).toEqual(['Not yet', 'Not yet']);
    expect(upNext(list).map((x) => x.id)).toEqual(['projects-10', 'hours-50']);
    const hours = ladders(list).find((l) => l.series === 'hours')!;
    expect(hours.earnedSteps).toBe(2);
    expect(hours.fill).toBeCloseTo((1 + 2.5 / 40) / 7);
    expect([sidebarHours(12.5 * hour), sidebarHours(59 * 60_000), dialogHours(12.5 * hour), dialogHours(30_000)]).toEqual(['12h', '59m', '12h 30m', '<1m']);
  });
});

describe('versions', () => {
  it('links by file name, and by activity when another set was being worked on', () => {
    const v = (name: string, start: number, origin: string | null = 'scanned') =>
      session(name, { als_path: `/music/${name}.als`, started_at_ms: start, take_origin: origin });
    const byName = linkVersions(buildVersions([v('Song', 0), v('Song v2', 10 * day), v('Song v3', 20 * day), v('Song 9', 21 * day), v('Song 11', 22 * day), v('Song 12', 30 * day)]));
    const parent = (nodes: typeof byName, name: string) => nodes.find((n) => n.name === name)!;
    expect(parent(byName, 'Song v3')).toMatchObject({ parentId: '/music/song v2.als', basis: 'filename' });
    expect(parent(byName, 'Song 12')).toMatchObject({ parentId: '/music/song 11.als', basis: 'filename' });
    const byWork = linkVersions(buildVersions([v('Song', 0, null), v('Song v2', 1 * day), session('w', { als_path: '/music/Song.als', started_at_ms: 1.5 * day }), v('Song v3', 2 * day)]));
    expect(parent(byWork, 'Song v3')).toMatchObject({ parentId: '/music/song.als', basis: 'activity' });
  });
});

describe('the earned map', () => {
  it('reads leniently, and as unavailable when storage or its text cannot be read', async () => {
    const { readEarned, earnedKey } = await import('../src/achievements/earnedStore');
    const store = new Map<string, string>();
    const fake = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    const g = globalThis as { localStorage?: unknown };
    const before = g.localStorage;
    g.localStorage = fake;
    try {
      const cases: Array<[string | null, unknown]> = [
        [null, {}],
        ['[1,2]', {}],
        ['{"bounced": 5, "fork": "soon"}', { bounced: 5 }],
        ['{not json', null],
      ];
      for (const [text, want] of cases) {
        if (text === null) store.delete(earnedKey);
        else store.set(earnedKey, text);
        expect(readEarned(), String(text)).toEqual(want);
      }
      g.localStorage = { getItem: () => { throw new Error('denied'); } };
      expect(readEarned()).toBeNull();
    } finally {
      g.localStorage = before;
    }
  });
});
