import { describe, expect, it } from 'vitest';
import type { SavedSession } from '../src/records';
import { groupSittings } from '../src/history/sittings';
import { afterFailure, countCandidates, countText, failureText, projectCount, sittingsCount, stampOf, type StoredCount } from '../src/history/editCountModel';

const capture = (id: string, start: number, over: Partial<SavedSession> = {}): SavedSession => ({
  id,
  project_id: 'p',
  als_path: '/m/S.als',
  started_at_ms: start,
  ended_at_ms: start + 1_000,
  last_updated_at_ms: start + 1_000,
  event_count: 60,
  creative_event_count: 3,
  heartbeat_count: 0,
  ...over,
});
const day = 86_400_000;

describe('edit counts', () => {
  const a = capture('a', 0);
  const b = capture('b', 2_000);
  const later = capture('z', 2 * day, { als_path: '/m/T.als' });

  it('stamps a sitting with its captures and event total, so a new event makes its count stale', () => {
    const [s] = groupSittings([a, b]);
    expect(stampOf(s)).toBe('r1:a,b:120');
    const counts = new Map<string, StoredCount>([['a', { stamp: 'r1:a,b:120', count: 7 }]]);
    expect(sittingsCount(['b'], [a, b], counts)).toBe(7);
    expect(sittingsCount(['b'], [a, { ...b, event_count: 61 }], counts)).toBeUndefined();
    // an open sitting keeps showing its last count
    expect(sittingsCount(['b'], [a, { ...b, event_count: 61, ended_at_ms: null }], counts)).toBe(7);
  });

  it('knows a project total only when every sitting is counted', () => {
    const counts = new Map<string, StoredCount>([['a', { stamp: 'r1:a,b:120', count: 7 }]]);
    expect(projectCount([a, b, later], counts)).toBeUndefined();
    counts.set('z', { stamp: 'r1:z:60', count: 5 });
    expect(projectCount([a, b, later], counts)).toBe(12);
  });

  it('counts the missing and stale sittings newest first, an open one at most every 15 s', () => {
    const open = capture('o', 3 * day, { ended_at_ms: null, als_path: '/m/U.als' });
    const counts = new Map<string, StoredCount>([
      ['a', { stamp: 'r1:a,b:120', count: 7 }],
      ['o', { stamp: 'r1:o:1', count: 2 }],
    ]);
    const ids = (now: number, counted: Map<string, number>) => countCandidates([a, b, later, open], counts, new Map(), counted, now).map((s) => s.id);
    expect(ids(10_000, new Map())).toEqual(['o', 'z']);
    expect(ids(10_000, new Map([['o', 0]]))).toEqual(['z']);
    expect(ids(15_000, new Map([['o', 0]]))).toEqual(['o', 'z']);
  });

  it('retries a failing sitting after 30 s and 60 s and then leaves it alone', () => {
    const first = afterFailure(undefined, 0);
    const second = afterFailure(first.record, 30_000);
    const third = afterFailure(second.record, 90_000);
    expect([first.retryInMs, second.retryInMs, third.retryInMs]).toEqual([30_000, 60_000, null]);
    expect(failureText('a', third.record.attempts)).toBe('Could not count edits for session a (attempt 3 of 3):');
    const retries = new Map([[stampOf(groupSittings([later])[0]), third.record]]);
    expect(countCandidates([later], new Map(), retries, new Map(), 10 * day)).toEqual([]);
  });

  it.each([
    [undefined, 'Counting edits'],
    [1, '1 edit'],
    [1204, '1,204 edits'],
  ])('%s reads %s', (n, want) => expect(countText(n)).toBe(want));
});
