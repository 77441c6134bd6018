import { describe, expect, it } from 'vitest';
import { captureDisplayName, formatDuration, formatSessionLength, meaningfulName, pickRepresentativeSession, setNameFromPath } from '../src/shared/format';
import { isMacPlatform } from '../src/shared/platform';
import { keyDigit, shortcutLabel } from '../src/shared/shortcuts';
import type { SavedSession } from '../src/records';

describe('formatDuration', () => {
  const cases: [number, string][] = [
    [59_999, '< 1m'],
    [60_000, '1m'],
    [3_599_999, '59m'],
    [3_600_000, '1h 0m'],
    [3_660_000, '1h 1m'],
    [-5_000, '< 1m'],
  ];
  for (const [ms, want] of cases) it(`${ms} ms reads ${want}`, () => expect(formatDuration(0, ms)).toBe(want));
  it('says In progress for an open session', () => {
    expect(formatSessionLength({ started_at_ms: 0, ended_at_ms: null })).toBe('In progress');
  });
});

describe('names', () => {
  it('takes the set name from either kind of path', () => {
    expect(setNameFromPath('C:\\Music\\Night Drive.ALS')).toBe('Night Drive');
    expect(setNameFromPath('/music/Loop 3.als')).toBe('Loop 3');
    expect(setNameFromPath('/music/0.als')).toBeUndefined();
    expect(setNameFromPath(null)).toBeUndefined();
  });

  it('treats automatic session names as no name', () => {
    expect(meaningfulName('Session_12345678')).toBeUndefined();
    expect(meaningfulName('session - 123456')).toBeUndefined();
    expect(meaningfulName('Session 12345')).toBe('Session 12345');
    expect(meaningfulName(' Vocals ')).toBe('Vocals');
  });

  it('falls back from set path to display name to capture name', () => {
    expect(captureDisplayName({ als_path: '', display_name: 'Session_12345678', capture_name: 'Late take' })).toBe('Late take');
  });
});

describe('representative session', () => {
  const s = (id: string, creative: number, events: number, updated: number): SavedSession => ({
    id, project_id: null, als_path: null, started_at_ms: 0, ended_at_ms: 1, last_updated_at_ms: updated,
    event_count: events, creative_event_count: creative, heartbeat_count: 0,
  });
  it('prefers creative work, then any events, then the latest update', () => {
    expect(pickRepresentativeSession([s('a', 0, 9, 9), s('b', 1, 1, 1), s('c', 1, 1, 2)])?.id).toBe('c');
    expect(pickRepresentativeSession([s('a', 0, 0, 9), s('b', 0, 1, 1)])?.id).toBe('b');
    expect(pickRepresentativeSession([])).toBeUndefined();
  });
});

describe('platform words', () => {
  it('writes shortcuts for a Mac and for Windows', () => {
    expect(shortcutLabel(4, true)).toBe('⌥4');
    expect(shortcutLabel(4, false)).toBe('Alt+4');
  });
  it('tells a Mac from the navigator', () => {
    expect(isMacPlatform({ userAgentData: { platform: 'macOS' } })).toBe(true);
    expect(isMacPlatform({ platform: 'MacIntel' })).toBe(true);
    expect(isMacPlatform({ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' })).toBe(false);
    expect(isMacPlatform({ platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' })).toBe(true);
    expect(isMacPlatform(undefined)).toBe(false);
  });
  it('reads the digit of the physical key first', () => {
    expect(keyDigit({ code: 'Numpad5', key: '5' })).toBe(5);
    expect(keyDigit({ code: 'Digit3', key: '#' })).toBe(3);
    expect(keyDigit({ code: 'KeyA', key: '7' })).toBe(7);
    expect(keyDigit({ code: 'KeyA', key: 'a' })).toBeUndefined();
  });
});
