import { describe, expect, it } from 'vitest';
import { previewTracks } from '../../src/release/exportContents';
import { newRelease } from '../../src/release/model';
import type { SavedSession } from '../../src/records';
import { timeCredit } from '../../src/release/timeCredit';

const min = 60_000;
let n = 0;
const session = (startMin: number, lengthMin: number, extra: Partial<SavedSession> = {}): SavedSession => ({
  id: `s${++n}`, project_id: null, als_path: 'C:\\Music\\Night Drive.als', take_origin: 'live',
  started_at_ms: startMin * min, ended_at_ms: null, last_updated_at_ms: (startMin + lengthMin) * min,
  event_count: 10, creative_event_count: 4, heartbeat_count: 0, ...extra,
});

describe('the time credit of a linked set', () => {
  it.each([
    ['one sitting under an hour', [session(0, 42)], '1 session · 42m'],
    ['sessions within four hours make one sitting', [session(0, 30), session(60, 45)], '1 session · 1h'],
    ['a day apart they are two', [session(0, 90), session(24 * 60, 60)], '2 sessions · 2h'],
    ['scanned and idle sessions do not count', [session(0, 20), session(600, 300, { take_origin: 'scanned' }), session(2000, 300, { creative_event_count: 0 })], '1 session · 20m'],
    ['only scanned sessions give no credit', [session(0, 20, { take_origin: 'scanned' })], null],
    ['another set gives no credit', [session(0, 20, { als_path: '/other.als' })], null],
    ['the path matches whatever its slashes and case', [session(0, 5, { als_path: 'c:/music/NIGHT DRIVE.als' })], '1 session · 5m'],
    ['overlapping sittings on two paths count their time once', [
      session(0, 120, { project_id: 'p' }),
      session(60, 120, { project_id: 'p', als_path: '/Old/Night Drive.als' }),
    ], '2 sessions · 3h'],
    ['a project brings in sessions recorded under its old path', [
      session(0, 30, { project_id: 'p' }),
      session(-10 * 24 * 60, 90, { project_id: 'p', als_path: '/Old/Night Drive.als' }),
      session(-20 * 24 * 60, 600, { project_id: 'q', als_path: '/Other.als' }),
    ], '2 sessions · 2h'],
  ])('%s', (_, sessions, credit) => {
    expect(timeCredit('C:\\Music\\Night Drive.als', sessions)).toBe(credit);
  });

  it('groups the count as the locale does', () => {
    const many = Array.from({ length: 1200 }, (_, i) => session(i * 24 * 60, 1));
    expect(timeCredit('C:\\Music\\Night Drive.als', many, 'en-US')).toBe(`1,200 sessions · ${Math.floor(1200 / 60)}h`);
  });
});

describe('credits in the release preview', () => {
  const mix = { id: 'm', fileName: 'a.wav', durationSec: 1, peaks: [], volume: 1, timedComments: [], added_at_ms: 0 } as never;
  const release = (shareShowTime: boolean) => {
    const r = newRelease(0);
    return {
      ...r,
      shareShowTime,
      tracks: [
        { ...r.tracks[0], title: 'Linked', alsFile: { id: 'l', path: 'C:\\Music\\Night Drive.als', name: 'Night Drive' }, bounces: [mix], finalBounceId: 'm' },
        { ...r.tracks[0], id: 't2', title: 'Unlinked', alsFile: null, bounces: [{ ...(mix as object), id: 'm2' } as never], finalBounceId: 'm2' },
      ],
    };
  };
  it.each([
    [true, ['1 session · 42m', undefined]],
    [false, [undefined, undefined]],
  ])('with the time shown: %s', (show, credits) => {
    expect(previewTracks(release(show), [session(0, 42)]).map((t) => t.credit)).toEqual(credits);
  });
});
