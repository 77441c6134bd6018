import { describe, expect, it } from 'vitest';
import type { ProjectSummary, SavedSession } from '../src/records';
import { captureWork, switcherRows } from '../src/changelog/switcherModel';

const hour = 3_600_000;
const capture = (id: string, start: number, over: Partial<SavedSession> = {}): SavedSession =>
  ({ id, project_id: 'p', als_path: '/m/Song.als', take_origin: 'recorded', started_at_ms: start, ended_at_ms: start + hour, last_updated_at_ms: start + hour, event_count: 5, creative_event_count: 5, heartbeat_count: 0, ...over }) as SavedSession;
const project = (id: string, name: string, updated: number, captures: SavedSession[] = []): ProjectSummary => ({ id, display_name: name, ableton_path: null, archived_at_ms: null, last_updated_at_ms: updated, captures });

// Ten projects updated an hour apart, two of them at the same time.
const projects = [
  ...Array.from({ length: 8 }, (_, i) => project(`p${i}`, `Song ${i}`, i * hour)),
  project('tie-b', 'Beta', 20 * hour, [capture('a', 0), capture('b', 2 * hour), capture('c', 10 * hour)]),
  project('tie-a', 'Alpha', 20 * hour),
];

describe('project switcher', () => {
  it.each([
    ['recent: the eight last updated, ties by name', '', 'recent', ['Alpha', 'Beta', 'Song 7', 'Song 6', 'Song 5', 'Song 4', 'Song 3', 'Song 2']],
    ['all projects', '', 'all', ['Alpha', 'Beta', 'Song 7', 'Song 6', 'Song 5', 'Song 4', 'Song 3', 'Song 2', 'Song 1', 'Song 0']],
    ['a search looks through all, in any case', 'SONG 1', 'recent', ['Song 1']],
    ['a search past the recent ones', 'song 0', 'recent', ['Song 0']],
    ['a blank search is no search', '   ', 'recent', ['Alpha', 'Beta', 'Song 7', 'Song 6', 'Song 5', 'Song 4', 'Song 3', 'Song 2']],
    ['nothing found', 'zzz', 'all', []],
  ] as const)('%s', (_, query, tab, names) => {
    expect(switcherRows(projects, query, tab).map((r) => r.name)).toEqual(names);
  });

  it('counts work sessions, not captures', () => {
    // Captures within four hours of each other on one set are one session.
    expect(switcherRows(projects, 'beta', 'all')[0].sittings).toBe(2);
  });
});

describe('a capture in the inspector', () => {
  const joined = [capture('a', 0), capture('b', 2 * hour)];
  it.each([
    ['found on disk', capture('s', 0, { take_origin: 'scanned', creative_event_count: 0 }), [], 'scanned'],
    ['part of a longer session', joined[1], joined, 'part'],
    ['a session of its own', capture('x', 0), [capture('x', 0)], 'count'],
    ['no creative work', capture('q', 0, { creative_event_count: 0 }), [capture('q', 0, { creative_event_count: 0 })], 'none'],
  ] as const)('%s', (_, c, all, kind) => {
    expect(captureWork(c, all).kind).toBe(kind);
  });
});
