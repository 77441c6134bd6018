import { describe, expect, it } from 'vitest';
import { journeyKey, journeyReportLines, libraryKind, readJourney, recordJourneyEvent, type JourneyEntry } from '../src/journey/journey';

class MemoryStorage {
  values = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.values.set(key, value);
  }
}

const stored = (s: MemoryStorage): JourneyEntry[] => JSON.parse(s.getItem(journeyKey) ?? '[]');

describe('recording the journey', () => {
  it('keeps at most 200 entries, dropping the oldest', () => {
    const s = new MemoryStorage();
    for (let i = 0; i < 201; i++) recordJourneyEvent('screen_view', { screen: `s${i}` }, 1_000 * i, s);
    const entries = stored(s);
    expect(entries).toHaveLength(200);
    expect(entries[0].details).toEqual({ screen: 's1' });
    expect(entries.at(-1)).toEqual({ at_ms: 200_000, name: 'screen_view', details: { screen: 's200' } });
  });

  it('stores a repeat within a second once, and again after a second or with other details', () => {
    const s = new MemoryStorage();
    recordJourneyEvent('screen_view', { screen: 'notes' }, 10_000, s);
    recordJourneyEvent('screen_view', { screen: 'notes' }, 10_999, s);
    expect(stored(s)).toHaveLength(1);
    recordJourneyEvent('screen_view', { screen: 'notes' }, 11_000, s);
    recordJourneyEvent('screen_view', { screen: 'planner' }, 11_001, s);
    expect(stored(s).map((e) => e.at_ms)).toEqual([10_000, 11_000, 11_001]);

    const t = new MemoryStorage();
    recordJourneyEvent('setup_library_detected', { candidates: 2, existing_script: false, recommended_kind: 'custom_drive' }, 5, t);
    recordJourneyEvent('setup_library_detected', { candidates: 2, existing_script: false, recommended_kind: 'custom_drive' }, 6, t);
    recordJourneyEvent('setup_library_detected', { candidates: 3, existing_script: false, recommended_kind: 'custom_drive' }, 7, t);
    expect(stored(t).map((e) => e.details?.candidates)).toEqual([2, 3]);
  });

  it('leaves the details key out when an event has none', () => {
    const s = new MemoryStorage();
    recordJourneyEvent('setup_opened', undefined, 42, s);
    expect(s.getItem(journeyKey)).toBe('[{"at_ms":42,"name":"setup_opened"}]');
  });

  it('replaces an unreadable value with a fresh journey, and loses events silently when storage fails', () => {
    const s = new MemoryStorage();
    s.values.set(journeyKey, '{not json');
    expect(readJourney(s)).toEqual([]);
    recordJourneyEvent('setup_completed', undefined, 1, s);
    expect(stored(s)).toEqual([{ at_ms: 1, name: 'setup_completed' }]);
    s.values.set(journeyKey, '{"an":"object"}');
    expect(readJourney(s)).toEqual([]);
    s.failWrites = true;
    expect(() => recordJourneyEvent('setup_completed', undefined, 5_000, s)).not.toThrow();
    expect(() => recordJourneyEvent('setup_completed', undefined, 5_000, null)).not.toThrow();
  });
});

describe('the library kind of a path', () => {
  it.each([
    ['C:\\Users\\nova\\Documents\\Ableton\\User Library\\', 'windows_default'],
    ['c:/users/nova/documents/ableton/user library', 'windows_default'],
    ['D:\\Music\\Ableton\\User Library', 'custom_drive'],
    ['C:\\Music\\Ableton\\User Library', 'custom_folder'],
    ['C:\\Users\\nova\\OneDrive\\Documents\\Ableton\\User Library', 'onedrive'],
    ['/Users/nova/Music/Ableton/User Library', 'mac_default'],
    ['/home/nova/Music/Ableton/User Library', 'custom_folder'],
    ['   ', 'unknown'],
    ['', 'unknown'],
  ])('%s is %s', (path, kind) => {
    expect(libraryKind(path)).toBe(kind);
  });
});

describe('the journey in a problem report', () => {
  it('keeps every setup step and the last 15 surface switches, after the omission line', () => {
    const entries: JourneyEntry[] = [];
    let t = new Date(2026, 2, 15, 9, 5, 7).getTime();
    for (let i = 0; i < 40; i++) {
      entries.push({ at_ms: (t += 1_000), name: 'screen_view', details: { screen: i % 2 ? 'notes' : 'planner' } });
      if (i % 7 === 0 && i < 42) entries.push({ at_ms: (t += 1_000), name: 'setup_waiting_for_live' });
    }
    expect(entries.filter((e) => e.name !== 'screen_view')).toHaveLength(6);
    const lines = journeyReportLines(entries);
    expect(lines[0]).toBe('BETA JOURNEY (46)');
    expect(lines[1]).toBe('(25 earlier screen switches left out; every setup and update step is kept)');
    expect(lines.slice(2)).toHaveLength(21);
    expect(lines.filter((l) => l.includes('setup_waiting_for_live'))).toHaveLength(6);
    expect(lines[2]).toBe('[09:05:09] setup_waiting_for_live');
  });

  it('writes the details as pairs in their stored order', () => {
    const at = new Date(2026, 0, 2, 7, 8, 9).getTime();
    expect(
      journeyReportLines([{ at_ms: at, name: 'setup_install_succeeded', details: { version: 'unknown', library_kind: 'custom_drive', ok: true, n: 2 } }]),
    ).toEqual(['BETA JOURNEY (1)', '[07:08:09] setup_install_succeeded · version=unknown, library_kind=custom_drive, ok=true, n=2']);
  });

  it('says so when nothing was recorded', () => {
    expect(journeyReportLines([])).toEqual(['BETA JOURNEY (0)', '(no setup or screen steps recorded)']);
  });
});
