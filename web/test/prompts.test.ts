import { describe, expect, it } from 'vitest';
import type { ProjectSummary, SavedSession } from '../src/records';
import { awaySummary, newSessionCounts, newSinceWindow } from '../src/prompts/awaySummary';
import { detectFirstTime } from '../src/prompts/firstTimes';
import { parseAnnounced, parseSeenMap } from '../src/prompts/promptStorage';
import { saveReminder } from '../src/prompts/saveReminder';

const at = (h: number, m = 0) => new Date(2026, 5, 1, h, m).getTime();
const minute = 60_000;

function capture(id: string, over: Partial<SavedSession> = {}): SavedSession {
  const started = over.started_at_ms ?? at(20, 30);
  return {
    id,
    project_id: 'p1',
    project_name: 'Night Drive',
    als_path: 'C:\\Music\\Night Drive.als',
    take_origin: 'recorded',
    capture_status: 'complete',
    started_at_ms: started,
    ended_at_ms: started + 20 * minute,
    last_updated_at_ms: started + 20 * minute,
    event_count: 40,
    creative_event_count: 30,
    heartbeat_count: 10,
    ...over,
  };
}

function project(id: string, name: string, captures: SavedSession[] = []): ProjectSummary {
  return { id, display_name: name, ableton_path: null, archived_at_ms: null, last_updated_at_ms: 0, captures };
}

const visit = { leftAtMs: at(20), returnedAtMs: at(23) };

describe('the away summary', () => {
  it('counts two sessions on one set as one sitting in one project, latest capture last', () => {
    const sessions = [capture('b', { started_at_ms: at(21) }), capture('a', { started_at_ms: at(20, 30) })];
    const summary = awaySummary(sessions, [project('p1', 'Night Drive')], visit);
    expect(summary).toEqual({
      sinceMs: at(20),
      sittings: 1,
      projects: [{ id: 'p1', name: 'Night Drive', latestCaptureId: 'b' }],
      captureIds: ['b', 'a'],
    });
  });

  it('lists three projects in the order the session list shows them, and counts projects missing from the list only as sittings', () => {
    const sessions = [
      capture('c', { project_id: 'p3', als_path: 'C:\\c.als', started_at_ms: at(22) }),
      capture('a', { project_id: 'p1', started_at_ms: at(21) }),
      capture('b', { project_id: 'p2', als_path: 'C:\\b.als', started_at_ms: at(21, 30) }),
      capture('x', { project_id: 'gone', als_path: 'C:\\x.als', started_at_ms: at(21, 40) }),
      capture('n', { project_id: null, als_path: 'C:\\n.als', started_at_ms: at(21, 50) }),
    ];
    const summary = awaySummary(sessions, [project('p1', 'One'), project('p2', 'Two'), project('p3', 'Three')], visit)!;
    expect(summary.projects.map((p) => p.id)).toEqual(['p3', 'p1', 'p2']);
    expect(summary.sittings).toBe(5);
  });

  it('leaves out an open session, a scanned take, one without creative events, and work outside the window', () => {
    const sessions = [
      capture('open', { ended_at_ms: null }),
      capture('scanned', { take_origin: 'scanned' }),
      capture('idle', { creative_event_count: 0 }),
      capture('before', { started_at_ms: at(19) }),
      capture('edge', { started_at_ms: at(20) }),
    ];
    expect(awaySummary(sessions, [project('p1', 'Night Drive')], visit)).toBeNull();
    expect(awaySummary([capture('a')], [project('p1', 'x')], { leftAtMs: null, returnedAtMs: at(23) })).toBeNull();
    expect(awaySummary([capture('a')], [project('p1', 'x')], { leftAtMs: at(23), returnedAtMs: at(23) })).toBeNull();
  });
});

describe('new sessions per project and the Report window', () => {
  const captures = [capture('a', { started_at_ms: at(20, 30) }), capture('b', { started_at_ms: at(21, 0), als_path: 'C:\\Other.als' })];
  const projects = [project('p1', 'Night Drive', captures), project('p2', 'Empty')];

  it('counts sittings since the project was last looked at, else since the producer left', () => {
    expect(newSessionCounts(projects, {}, visit)).toEqual(new Map([['p1', 2]]));
    expect(newSessionCounts(projects, { p1: at(20, 45) }, visit)).toEqual(new Map([['p1', 1]]));
    // looked at during this visit: drops out at once
    expect(newSessionCounts(projects, { p1: at(23, 5) }, visit)).toEqual(new Map());
    expect(newSessionCounts(projects, {}, { leftAtMs: null, returnedAtMs: at(23) })).toEqual(new Map());
  });

  it('does not count a sitting that was under way at the last look as new', () => {
    // Three captures of one set an hour apart form one sitting from 20:10.
    const straddling = [10, 40, 70].map((m, n) => capture(`s${n}`, { started_at_ms: at(20, m), ended_at_ms: at(20, m + 10), last_updated_at_ms: at(20, m + 10) }));
    const cases: { name: string; seen: number; count: number }[] = [
      { name: 'looked at before it began', seen: at(20, 5), count: 1 },
      { name: 'looked at while it ran', seen: at(20, 45), count: 0 },
      { name: 'looked at after it ended', seen: at(21, 30), count: 0 },
    ];
    for (const c of cases) {
      const counts = newSessionCounts([project('p1', 'Night Drive', straddling)], { p1: c.seen }, { leftAtMs: at(20), returnedAtMs: at(23) });
      expect(counts.get('p1') ?? 0, c.name).toBe(c.count);
    }
  });

  it('gives the Report the window from the look stored at the visit start, else from when the producer left', () => {
    expect(newSinceWindow('p1', { p1: at(18) }, visit)).toEqual({ fromMs: at(18), untilMs: at(23) });
    expect(newSinceWindow('p1', {}, visit)).toEqual({ fromMs: at(20), untilMs: at(23) });
    expect(newSinceWindow('p1', {}, { leftAtMs: null, returnedAtMs: at(23) })).toBeNull();
    expect(newSinceWindow(null, {}, visit)).toBeNull();
  });
});

describe('page storage of the prompts', () => {
  it('keeps only positive finite times in the seen map, and an object only', () => {
    expect(parseSeenMap('{"a":5,"b":0,"c":-1,"d":"7","e":null}')).toEqual({ a: 5 });
    expect(parseSeenMap('[1,2]')).toEqual({});
    expect(parseSeenMap('oops')).toEqual({});
    expect(parseSeenMap(null)).toEqual({});
  });

  it('reads announced kinds, dropping others, and counts an unreadable value as all three', () => {
    expect(parseAnnounced('["new-song","bogus"]')).toEqual(new Set(['new-song']));
    expect(parseAnnounced(null)).toEqual(new Set());
    expect(parseAnnounced('not json')).toEqual(new Set(['new-song', 'new-version', 'session-done']));
    expect(parseAnnounced(undefined)).toEqual(new Set(['new-song', 'new-version', 'session-done']));
  });
});

describe('first-time detection', () => {
  const none = new Set<never>();
  const projects = [project('p1', 'Night Drive'), project('p2', 'Low Orbit')];

  it('finds a new song before a finished session in the same list', () => {
    const before = [capture('a', { ended_at_ms: null })];
    const after = [capture('a'), capture('b', { project_id: 'p2', als_path: 'C:\\Low Orbit.als', ended_at_ms: null })];
    expect(detectFirstTime(before, after, projects, none)).toEqual({ kind: 'new-song', projectId: 'p2', projectName: 'Low Orbit', captureId: 'b' });
    expect(detectFirstTime(before, after, projects, new Set(['new-song'] as const))).toEqual({
      kind: 'session-done',
      projectId: 'p1',
      projectName: 'Night Drive',
      captureId: 'a',
    });
  });

  it('counts the versions of a project on a new set', () => {
    const before = [capture('a')];
    const after = [capture('c', { als_path: 'C:\\Music\\Night Drive 2.als', ended_at_ms: null }), capture('a')];
    expect(detectFirstTime(before, after, projects, none)).toEqual({ kind: 'new-version', projectId: 'p1', projectName: 'Night Drive', captureId: 'c', versions: 2 });
    // the same set again is no new version
    expect(detectFirstTime(before, [capture('d', { ended_at_ms: null }), capture('a')], projects, none)).toBeNull();
  });

  it('needs the project to have no open capture left for a finished session, and ignores scanned takes', () => {
    const before = [capture('a', { ended_at_ms: null })];
    expect(detectFirstTime(before, [capture('b', { ended_at_ms: null }), capture('a')], projects, new Set(['new-version'] as const))).toBeNull();
    expect(detectFirstTime([], [capture('s', { take_origin: 'scanned', project_id: 'p2' })], projects, none)).toBeNull();
  });

  it('names the song from the project list, else the capture, else "this song"', () => {
    expect(detectFirstTime([], [capture('a', { project_id: 'p9', project_name: ' Set Name ' })], projects, none)?.projectName).toBe('Set Name');
    expect(detectFirstTime([], [capture('a', { project_id: 'p9', project_name: '' })], projects, none)?.projectName).toBe('this song');
  });
});

describe('the save reminder rule', () => {
  const now = at(21);
  const base = { now, lastActivityMs: now - minute, startedAtMs: now - 60 * minute, lastReminderMs: null, setName: 'Night Drive' };

  it('reminds after 25 minutes since the last save, then not again for 20 minutes', () => {
    expect(saveReminder({ ...base, lastSaveMs: now - 25 * minute })).toEqual({ title: 'Worth saving', body: '25 minutes of work since you last saved Night Drive.' });
    expect(saveReminder({ ...base, now: now + 5 * minute, lastActivityMs: now + 4 * minute, lastSaveMs: now - 25 * minute, lastReminderMs: now })).toBeNull();
    expect(saveReminder({ ...base, now: now + 20 * minute, lastActivityMs: now + 19 * minute, lastSaveMs: now - 25 * minute, lastReminderMs: now })?.body).toBe(
      '45 minutes of work since you last saved Night Drive.',
    );
  });

  it('counts from the start without a save, with or without a set name', () => {
    expect(saveReminder({ ...base, lastSaveMs: null, startedAtMs: now - 30 * minute })?.body).toBe('30 minutes of work and Tarrow has not seen a save in Night Drive yet.');
    expect(saveReminder({ ...base, lastSaveMs: null, startedAtMs: now - 30 * minute, setName: undefined })?.body).toBe('30 minutes of work and Tarrow has not seen a save yet.');
  });

  it('stays quiet when idle for 6 minutes, before 20 minutes, and when nothing happened since the save', () => {
    expect(saveReminder({ ...base, lastSaveMs: now - 90 * minute, lastActivityMs: now - 6 * minute })).toBeNull();
    expect(saveReminder({ ...base, lastSaveMs: now - 19 * minute })).toBeNull();
    expect(saveReminder({ ...base, lastSaveMs: now - 25 * minute, lastActivityMs: now - 25 * minute - 1 })).toBeNull();
    expect(saveReminder({ ...base, lastSaveMs: null, startedAtMs: null })).toBeNull();
    expect(saveReminder({ ...base, lastSaveMs: now - 25 * minute, lastActivityMs: null })).toBeNull();
  });

  it('starts the clock again from a save made after the last reminder', () => {
    expect(saveReminder({ ...base, lastSaveMs: now - 21 * minute, lastReminderMs: now - 22 * minute })?.body).toBe('21 minutes of work since you last saved Night Drive.');
  });
});
