import { describe, expect, it } from 'vitest';
import type { SavedSession } from '../src/records';
import { latestPanelVersion, recentSittings } from '../src/notes/projectPanel';
import { stampOf, type StoredCount } from '../src/history/editCountModel';
import { groupSittings } from '../src/history/sittings';

const hour = 3_600_000;
const t0 = new Date(2026, 2, 2, 10, 0).getTime();
const capture = (id: string, path: string | null, start: number, over: Partial<SavedSession> = {}): SavedSession => ({
  id,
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

describe("the notes panel's latest version", () => {
  const cases: { name: string; captures: SavedSession[]; version: { name: string; captureIds: string[] } | null }[] = [
    { name: 'no captures', captures: [], version: null },
    {
      name: 'the set that appeared last, even when an older set was touched more recently',
      captures: [
        capture('a', 'C:\\Music\\Song\\Song.als', t0),
        capture('b', 'C:\\Music\\Song\\Song v2.als', t0 + 24 * hour),
        capture('c', 'C:\\Music\\Song\\Song.als', t0 + 48 * hour),
      ],
      version: { name: 'Song v2.als', captureIds: ['b'] },
    },
    {
      name: 'one version for one set written with other separators and case, all its captures counted',
      captures: [
        capture('a', 'C:\\Music\\Song\\Song.als', t0),
        capture('b', 'c:/music/song/song.als', t0 + 5 * hour),
        capture('c', 'C:\\Music\\Song\\Song.als', t0 + 10 * hour),
      ],
      version: { name: 'Song.als', captureIds: ['a', 'b', 'c'] },
    },
    {
      name: 'a capture with no set is a version named after it, without a made-up file ending',
      captures: [capture('a', 'C:\\Music\\Song\\Song.als', t0), capture('b', null, t0 + 24 * hour, { display_name: 'Jam' })],
      version: { name: 'Jam', captureIds: ['b'] },
    },
  ];
  it.each(cases)('$name', ({ captures, version }) => {
    expect(latestPanelVersion(captures)).toEqual(version);
  });
});

describe("the notes panel's recent work", () => {
  const song = 'C:\\Music\\Song\\Song.als';
  const day = 24 * hour;
  // A count stored for each sitting as it stood before its newest events.
  const staleCounts = (captures: SavedSession[]) =>
    new Map<string, StoredCount>(groupSittings(captures).map((s) => [s.id, { stamp: `${stampOf(s)}-before`, count: 7 }]));
  const currentCounts = (captures: SavedSession[]) =>
    new Map<string, StoredCount>(groupSittings(captures).map((s) => [s.id, { stamp: stampOf(s), count: 4 }]));
  const cases: {
    name: string;
    captures: SavedSession[];
    counts: (c: SavedSession[]) => Map<string, StoredCount>;
    recent: [string, number | undefined][];
  }[] = [
    {
      name: 'the three sittings that ended last, newest first, with their counts',
      captures: [capture('a', song, t0), capture('b', song, t0 + day), capture('c', song, t0 + 2 * day), capture('d', song, t0 + 3 * day)],
      counts: currentCounts,
      recent: [['d', 4], ['c', 4], ['b', 4]],
    },
    {
      name: 'a sitting still being recorded keeps its last count',
      captures: [capture('a', song, t0), capture('b', song, t0 + day, { ended_at_ms: null })],
      counts: staleCounts,
      recent: [['b', 7], ['a', undefined]],
    },
    {
      name: 'a sitting is live when any of its captures is still open',
      captures: [capture('a', song, t0, { ended_at_ms: null }), capture('b', song, t0 + 2 * hour)],
      counts: staleCounts,
      recent: [['a', 7]],
    },
  ];
  it.each(cases)('$name', ({ captures, counts, recent }) => {
    expect(recentSittings(captures, counts(captures)).map((s) => [s.id, s.count])).toEqual(recent);
  });
});
