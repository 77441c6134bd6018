import { describe, expect, it } from 'vitest';
import type { ProjectSummary, SavedSession } from '../src/records';
import {
  emptyRecognition,
  matchProject,
  nextRecognition,
  normalisePath,
  projectMemory,
  reflectionLabel,
  sittingLineOf,
  sittingLineText,
  type RecognitionInput,
  type ReportReflection,
} from '../src/recognition/recognition';

const project = (id: string, path: string | null, captures: Partial<SavedSession>[] = []): ProjectSummary => ({
  id,
  display_name: id,
  ableton_path: path,
  archived_at_ms: null,
  last_updated_at_ms: 0,
  captures: captures as SavedSession[],
});

describe('matching the open set to a project', () => {
  it('normalises slashes, case and trailing separators', () => {
    expect(normalisePath(' C:/Music/Song/ ')).toBe('c:\\music\\song');
  });

  it('takes the deepest project folder that holds the set', () => {
    const projects = [project('outer', 'C:\\Music'), project('inner', 'C:\\Music\\Song')];
    expect(matchProject('C:\\Music\\Song\\Song 2.als', projects)).toBe('inner');
    expect(matchProject('C:\\Music\\Other\\Other.als', projects)).toBe('outer');
    expect(matchProject('C:\\Musicals\\x.als', projects)).toBeNull();
  });

  it('matches nothing for two projects with the same folder, or a set claimed by two', () => {
    expect(matchProject('C:\\Music\\Song\\a.als', [project('a', 'C:\\Music\\Song'), project('b', 'c:/music/song/')])).toBeNull();
    expect(matchProject('C:\\x\\a.als', [project('a', 'C:\\x\\a.als'), project('b', null, [{ als_path: 'c:/X/A.als' }])])).toBeNull();
  });

  it('recognises a set by a capture whose path differs only in case and slashes', () => {
    expect(matchProject('C:/MUSIC/Night Drive.als', [project('p', null, [{ als_path: 'c:\\music\\night drive.als' }])])).toBe('p');
    expect(matchProject('C:\\Music\\Night Drive', [project('p', 'C:\\Music')])).toBeNull();
  });
});

describe('the recognition request', () => {
  const live = (over: Partial<RecognitionInput> = {}): RecognitionInput => ({
    entered: true,
    connected: true,
    openPath: 'C:\\Music\\A.als',
    matchedProjectId: 'p',
    ...over,
  });

  it('numbers each new request and keeps a set recognised once across a reconnect', () => {
    let m = nextRecognition(emptyRecognition, live());
    expect(m.request).toEqual({ projectId: 'p', alsPath: 'c:\\music\\a.als', sequence: 1 });
    m = nextRecognition(m, live({ connected: false }));
    expect(m.request).toBeNull();
    m = nextRecognition(m, live());
    expect(m.request).toBeNull();
    m = nextRecognition(m, live({ openPath: 'C:\\Music\\B.als' }));
    expect(m.request?.sequence).toBe(2);
    m = nextRecognition(m, live());
    expect(m.request?.sequence).toBe(3);
  });

  it('forgets the last set when none is open, so the same set shows again', () => {
    let m = nextRecognition(emptyRecognition, live());
    m = nextRecognition(m, live({ openPath: null }));
    expect(m).toMatchObject({ last: null, request: null });
    m = nextRecognition(m, live());
    expect(m.request?.sequence).toBe(2);
  });

  it('asks nothing for a set no project matches, and shows the project once it is known', () => {
    let m = nextRecognition(emptyRecognition, live({ matchedProjectId: null }));
    expect(m.request).toBeNull();
    m = nextRecognition(m, live());
    expect(m.request).toEqual({ projectId: 'p', alsPath: 'c:\\music\\a.als', sequence: 1 });
    expect(nextRecognition(emptyRecognition, live({ entered: false })).request).toBeNull();
  });
});

describe('the sitting line', () => {
  const now = new Date(2026, 5, 1, 22, 0).getTime();
  const request = { projectId: 'p', alsPath: 'c:\\music\\a.als', sequence: 1 };
  const sitting = (start: number, end: number, over: Partial<SavedSession> = {}): SavedSession => ({
    id: `c${start}`,
    project_id: 'p',
    als_path: 'C:/Music/A.als',
    take_origin: 'recorded',
    started_at_ms: start,
    ended_at_ms: end,
    last_updated_at_ms: end,
    event_count: 10,
    creative_event_count: 5,
    heartbeat_count: 5,
    ...over,
  });
  const h = 3_600_000;
  const m = 60_000;

  it('continues a sitting that ended 3 hours 59 minutes ago, and starts a new one at 4 hours', () => {
    const continuing = sittingLineOf(request, [sitting(now - 5 * h, now - (3 * h + 59 * m))], now);
    expect(continuing).toEqual({ kind: 'continuing', startedAtMs: now - 5 * h });
    expect(sittingLineText(continuing, now, undefined)).toMatch(/^Continuing the session from \d{1,2}:00\s?(PM)?\.$/);
    const fresh = sittingLineOf(request, [sitting(now - 5 * h - 30 * m, now - 4 * h)], now);
    expect(fresh.kind).toBe('new');
    expect(sittingLineText(fresh, now, undefined)).toMatch(/^New session\. The last one ended at .+, after 1h 30m\.$/);
    expect(sittingLineText(fresh, now, 1)).toMatch(/after 1h 30m and 1 edit\.$/);
    expect(sittingLineText(fresh, now, 1234)).toMatch(/after 1h 30m and 1,234 edits\.$/);
  });

  it('says a first session when the project has no sitting on this set', () => {
    const line = sittingLineOf(request, [sitting(now - h, now - h + m, { als_path: 'C:\\Music\\B.als' }), sitting(now - h, now, { project_id: 'q' })], now);
    expect(sittingLineText(line, now, undefined)).toBe("Your next edit starts this version's first session.");
  });

  it('names the date of a sitting on an earlier day', () => {
    const lastWeek = now - 7 * 24 * h;
    expect(sittingLineText(sittingLineOf(request, [sitting(lastWeek, lastWeek + 10 * m)], now), now, undefined)).toMatch(
      /^New session\. The last one ended May 25, after 10m\.$/,
    );
  });
});

describe('what the producer left for a project', () => {
  const reflection = (id: string, over: Partial<ReportReflection>): ReportReflection => ({
    id,
    scopeKey: 'x',
    scopeLabel: '',
    context: '',
    text: 'words',
    captureIds: [],
    evidenceIds: [],
    createdAtMs: 1,
    ...over,
  });

  it('puts the newest next-session reflection apart, keeps the others newest first and drops blank ones', () => {
    const memory = projectMemory(
      'p',
      new Set(['c1']),
      [
        { id: 'n1', title: '', body: '', project_id: 'p' },
        { id: 'n2', title: 'Mix', body: '', project_id: 'p', updated_at_ms: 5 },
        { id: 'n3', title: '', body: 'Try a pad', project_id: 'p' },
        { id: 'n4', title: 'Other', body: 'x', project_id: 'q', updated_at_ms: 9 },
      ],
      [
        reflection('next', { scopeKey: 'next-session:p', createdAtMs: 3 }),
        reflection('old-next', { scopeKey: 'next-session:p', createdAtMs: 1 }),
        reflection('by-scope', { scopeKey: '["p","v1"]', createdAtMs: 2 }),
        reflection('by-capture', { captureIds: ['c1'], createdAtMs: 4 }),
        reflection('blank', { captureIds: ['c1'], text: '  ' }),
        reflection('elsewhere', { scopeKey: '["q"]' }),
      ],
    );
    expect(memory.next?.id).toBe('next');
    expect(memory.reflections.map((r) => r.id)).toEqual(['by-capture', 'by-scope']);
    expect(memory.notes.map((n) => n.id)).toEqual(['n2', 'n3']);
  });

  it('takes the newest next-session reflection that has text, and never lists the older ones as saved reflections', () => {
    const next = (id: string, createdAtMs: number, text = 'words') => reflection(id, { scopeKey: 'next-session:p', createdAtMs, text });
    const cases: { name: string; given: ReportReflection[]; next: string | null; reflections: string[] }[] = [
      { name: 'one', given: [next('a', 1)], next: 'a', reflections: [] },
      { name: 'three', given: [next('old', 1), next('new', 3), next('mid', 2)], next: 'new', reflections: [] },
      { name: 'the newest is blank', given: [next('blank', 5, ' \n'), next('written', 2)], next: 'written', reflections: [] },
      { name: 'older ones beside another kind', given: [next('new', 3), next('old', 1), reflection('feel', { captureIds: ['c1'], createdAtMs: 2 })], next: 'new', reflections: ['feel'] },
      { name: 'all blank', given: [next('b1', 1, ''), next('b2', 2, '  ')], next: null, reflections: [] },
      {
        name: "another project's, on one of this project's captures",
        given: [next('ours', 1), reflection('theirs', { scopeKey: 'next-session:q', captureIds: ['c1'], createdAtMs: 2 })],
        next: 'ours',
        reflections: ['theirs'],
      },
    ];
    for (const c of cases) {
      const memory = projectMemory('p', new Set(['c1']), [], c.given);
      expect({ next: memory.next?.id ?? null, reflections: memory.reflections.map((r) => r.id) }, c.name).toEqual({ next: c.next, reflections: c.reflections });
    }
  });

  it('labels a reflection by its context, else its scope, and says session for sitting', () => {
    expect(reflectionLabel({ context: 'Sitting feeling: calm', scopeLabel: 'x' })).toBe('Session feeling: calm');
    expect(reflectionLabel({ context: '', scopeLabel: 'Next sitting: vocals' })).toBe('Next session: vocals');
    expect(reflectionLabel({ context: '', scopeLabel: '' })).toBe('Reflection');
  });
});
