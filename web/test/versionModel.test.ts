import { describe, expect, it } from 'vitest';
import type { SavedSession } from '../src/records';
import { groupSittings } from '../src/history/sittings';
import { breakText, buildVersions, capturedOnly, linkVersions, ownFileName, rowTicks, saveState, versionGap, versionUnsaved, watchedCaptures } from '../src/history/versionModel';
import type { Decision } from '../src/history/grouping';

const hour = 3_600_000;
const day = 24 * hour;
const t0 = new Date(2026, 2, 2, 10, 0).getTime();
let n = 0;
const capture = (path: string | null, start: number, over: Partial<SavedSession> = {}): SavedSession => ({
  id: `c${++n}`,
  project_id: 'p',
  als_path: path,
  started_at_ms: start,
  ended_at_ms: start + hour,
  last_updated_at_ms: start + hour,
  event_count: 10,
  creative_event_count: 5,
  heartbeat_count: 0,
  ...over,
});
const link = (captures: SavedSession[], saves = [] as { session_id: string; als_path: string; saved_at_ms: number }[]) =>
  Object.fromEntries(linkVersions(buildVersions(captures), saves).map((node) => [node.version.name, [node.parentId?.split('/').pop()?.replace('.als', '') ?? null, node.basis]]));

describe('version parents', () => {
  it('reads the parent from the file names without other evidence', () => {
    const got = link([capture('/m/Song.als', t0), capture('/m/Song v2.als', t0 + 10 * day), capture('/m/Song v3.als', t0 + 20 * day)]);
    expect(got['Song v3']).toEqual(['song v2', 'filename']);
    const numbered = link([capture('/m/Song 9.als', t0), capture('/m/Song 11.als', t0 + 10 * day), capture('/m/Song 12.als', t0 + 20 * day)]);
    expect(numbered['Song 12']).toEqual(['song 11', 'filename']);
  });

  // A name without a number leads only a longer name that begins with it:
  // Song is not read as the parent of Song v2 by its name, only by file order.
  it.each([
    ['Song then Song v2', ['/m/Song.als', '/m/Song v2.als'], 'Song v2', ['song', 'chronological']],
    ['Song then Song Mix v2', ['/m/Song.als', '/m/Song Mix v2.als'], 'Song Mix v2', ['song', 'filename']],
    ['Song v1 then Song v2', ['/m/Song v1.als', '/m/Song v2.als'], 'Song v2', ['song v1', 'filename']],
  ])('%s', (_n, paths, name, want) => {
    expect(link(paths.map((p, i) => capture(p, t0 + i * 10 * day)))[name]).toEqual(want);
  });

  it('prefers recent work in another version, and an observed save over both', () => {
    const song = capture('/m/Song.als', t0 + 19 * day);
    const captures = [capture('/m/Song.als', t0), capture('/m/Song v2.als', t0 + 10 * day), song, capture('/m/Song v3.als', t0 + 20 * day)];
    expect(link(captures)['Song v3']).toEqual(['song', 'activity']);
    const saves = [{ session_id: 'x', als_path: '/m/Song v2.als', saved_at_ms: t0 + 19 * day }, { session_id: 'x', als_path: '/m/Song v3.als', saved_at_ms: t0 + 20 * day + 1 }];
    expect(link(captures, saves)['Song v3']).toEqual(['song v2', 'observed']);
  });

  it('reads a Save As seen in the capture that worked in the first set as observed, with no save of that set before it', () => {
    const work = capture('/m/Beat.als', t0);
    const captures = [work, capture('/m/Drop.als', t0 + hour + 5)];
    // Filed under the capture whose work it saved.
    const saves = [{ session_id: work.id, als_path: '/m/Drop.als', saved_at_ms: t0 + hour }];
    expect(link(captures)['Drop']).toEqual(['beat', 'activity']);
    expect(link(captures, saves)['Drop']).toEqual(['beat', 'observed']);
  });

  it('links a version found on disk before any capture by file date when its name says nothing', () => {
    const versions = buildVersions([capture('/m/A.als', t0), capture('/m/B.als', t0 + 5 * day, { take_origin: 'scanned' })], [{ path: '/m/B.als', created_ms: t0 + day }]);
    const nodes = linkVersions(versions, []);
    expect(nodes[1]).toMatchObject({ basis: 'chronological', reason: 'Shown after the previous version by file date. Tarrow cannot confirm a connection.' });
    expect(capturedOnly(nodes).map((x) => x.version.name)).toEqual(['A']);
  });
});

describe('sittings and save state', () => {
  it('merges captures on one set less than four hours apart', () => {
    const a = capture('/m/S.als', t0, { ended_at_ms: t0, last_updated_at_ms: t0 });
    expect(groupSittings([a, capture('/m/S.als', t0 + 4 * hour - 60_000)]).length).toBe(1);
    expect(groupSittings([a, capture('/m/S.als', t0 + 4 * hour)]).length).toBe(2);
    expect(groupSittings([a, capture('/m/S.als', t0 + hour, { creative_event_count: 0 })]).map((s) => s.captureIds)).toEqual([[a.id]]);
  });

  const d = (at: number) => ({ atMs: at }) as Decision;
  it.each([
    ['live', [d(5)], [], true, true, null, 'live'],
    ['nothing done', [], [], false, true, null, 'saved'],
    ['older script', [d(5)], [], false, false, null, 'saved'],
    ['file written after the work', [d(5)], [], false, true, 6, 'saved'],
    ['never saved', [d(5), d(6)], [], false, true, null, 'unsaved'],
    ['work after the last save', [d(5), d(9)], [{ session_id: 'c', als_path: null, saved_at_ms: 7 }], false, true, null, 'partly-unsaved'],
    ['a sitting of more edits than a call takes arguments', Array.from({ length: 300_000 }, (_, i) => d(i)), [], false, true, 299_999, 'saved'],
  ] as const)('%s', (_n, decisions, saves, live, watched, modified, want) => {
    expect(saveState(decisions as unknown as Decision[], saves as never, live, watched, modified).state).toBe(want);
  });

  it('watches only captures whose every script row is 0.13.3 or later', () => {
    const rows = [
      { session_id: 'a', script_version: '0.13.3' },
      { session_id: 'b', script_version: '0.13.2' },
      { session_id: 'c', script_version: '1.0' },
      { session_id: 'c', script_version: '0.9' },
    ];
    expect([...watchedCaptures(rows)!]).toEqual(['a']);
    expect(watchedCaptures(null)).toBeNull();
  });
});

describe('unsaved versions', () => {
  // Two sittings of one set: the verdict is about the later one only.
  const early = capture('/m/Song.als', t0);
  const late = capture('/m/Song.als', t0 + day);
  const save = (c: SavedSession) => ({ session_id: c.id, als_path: '/m/Song.als', saved_at_ms: c.started_at_ms + 30 * 60_000 });
  const all = new Set([early.id, late.id]);
  it.each([
    ['the last sitting never saved', [early, late], [save(early)], all, null, true],
    ['a save seen in the last sitting', [early, late], [save(late)], all, null, false],
    ['the file written after the last sitting began', [early, late], [save(early)], all, t0 + day + 1, false],
    ['the file written before it', [early, late], [], all, t0 + day - 1, true],
    ['saves unknowable from its script', [early, late], [], new Set([early.id]), null, false],
    ['watching unknown', [early, late], [], null, null, false],
    ['its capture still open', [early, { ...late, ended_at_ms: null }], [], all, null, false],
    ['no work captured', [capture('/m/Song.als', t0, { creative_event_count: 0 })], [], all, null, false],
    ['the saves could not be read', [early, late], null, all, null, false],
  ] as const)('%s', (_n, captures, saves, watched, modified, want) => {
    const [version] = buildVersions([...captures]);
    expect(versionUnsaved(version, saves, { watched, fileModifiedMs: modified })).toBe(want);
  });
});

describe('gaps between versions', () => {
  it.each([
    ['under four hours', t0, t0 + 3 * hour, null],
    ['same day', t0, t0 + 5 * hour, '5 hours later'],
    ['next morning', new Date(2026, 2, 2, 23, 0).getTime(), new Date(2026, 2, 3, 9, 0).getTime(), 'Next morning'],
    ['next day', t0, t0 + day + 2 * hour, 'The next day'],
    ['days', t0, t0 + 3 * day, '3 days later'],
    ['weeks', t0, t0 + 21 * day, '3 weeks later'],
    ['months', t0, t0 + 90 * day, 'Returned after 3 months'],
  ])('%s', (_n, a, b, want) => expect(versionGap(a, b)?.text ?? null).toBe(want));
  it('breaks rows more than twelve hours apart', () => {
    expect([breakText(12 * hour), breakText(13 * hour), breakText(3 * day), breakText(20 * day)]).toEqual([null, '13 hours', '3 days', '3 weeks']);
  });
});

describe("the set file's own name", () => {
  it.each([
    ['the same as the display name', [capture('/m/Song.als', t0)], null],
    ['written in another case by a later capture', [capture('/m/Song.als', t0), capture('/M/song.als', t0 + day)], 'song.als'],
    ['with backslashes', [capture('C:\\Music\\Song.als', t0), capture('c:/music/SONG.als', t0 + day)], 'SONG.als'],
    ['no set file', [capture(null, t0, { display_name: 'Jam' })], null],
  ] as const)('%s', (_n, captures, want) => {
    const [version] = buildVersions([...captures]);
    expect(ownFileName(version)).toBe(want);
  });
});

describe('ticks inside a version row', () => {
  // two sittings of Song a day apart, one save in each and one of another file
  const a = capture('/m/Song.als', t0);
  const b = capture('/m/Song.als', t0 + day);
  const save = (c: SavedSession, path = '/m/Song.als') => ({ session_id: c.id, als_path: path, saved_at_ms: c.started_at_ms + 10 * 60_000 });
  it.each([
    ['sittings and saves of its file, evenly spread', [save(a), save(b), save(a, '/m/Song v2.als')], [['sitting', 0.2], ['save', 0.4], ['sitting', 0.6], ['save', 0.8]]],
    ['a save written with other slashes and case', [{ ...save(a), als_path: '\\M\\song.als' }], [['sitting', 0.25], ['save', 0.5], ['sitting', 0.75]]],
    ['no saves known', [], [['sitting', 1 / 3], ['sitting', 2 / 3]]],
  ] as const)('%s', (_n, saves, want) => {
    const [version] = buildVersions([a, b]);
    expect(rowTicks(version, saves).map((t) => [t.kind, t.at])).toEqual(want);
  });
});
