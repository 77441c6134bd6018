import { describe, expect, it } from 'vitest';
import type { PlannerTask } from '../src/preview/plannerPreviewStore';
import type { ProjectSummary } from '../src/records';
import {
  captureSources,
  doThisNext,
  entriesOfDay,
  formOf,
  gridDays,
  looseName,
  pastTasks,
  releaseEntries,
  sittingMarks,
  taskArgs,
  visibleEntries,
  weekCover,
  weekSentence,
  type CaptureSource,
  type Entry,
} from '../src/planner/plannerModel';

const task = (over: Partial<PlannerTask>): PlannerTask => ({
  id: 't',
  title: 'T',
  due_date: '2026-03-10',
  due_time: null,
  task_type: 'artist',
  project_id: null,
  notes: null,
  completed: false,
  created_at_ms: 0,
  updated_at_ms: 0,
  ...over,
});

describe('month grid', () => {
  it('always holds 42 days from the Sunday on or before the first', () => {
    const march = gridDays(new Date(2026, 2, 1)); // 1 March 2026 is a Sunday
    expect(march).toHaveLength(42);
    expect(march[0]).toBe('2026-03-01');
    expect(march[41]).toBe('2026-04-11');
    expect(gridDays(new Date(2026, 3, 1))[0]).toBe('2026-03-29');
  });
});

describe('entries of a day', () => {
  it('orders open tasks by time, untimed last, then the completed ones', () => {
    const tasks = [
      task({ id: 'done', due_time: '08:00', completed: true }),
      task({ id: 'untimed' }),
      task({ id: 'late', due_time: '18:00' }),
      task({ id: 'early', due_time: '09:30' }),
    ];
    expect(entriesOfDay('2026-03-10', tasks, [], []).map((e) => e.id)).toEqual(['early', 'late', 'untimed', 'done']);
  });
  it('shows two of five and counts three more', () => {
    const tasks = Array.from({ length: 5 }, (_, i) => task({ id: String(i), created_at_ms: i }));
    const { shown, more } = visibleEntries(entriesOfDay('2026-03-10', tasks, [], []));
    expect([shown.length, more]).toEqual([2, 3]);
  });
  it('puts a sitting across midnight on the day it ends', () => {
    const start = new Date(2026, 2, 10, 23, 0).getTime();
    const end = new Date(2026, 2, 11, 0, 40).getTime();
    const project: ProjectSummary = {
      id: 'p', display_name: 'Night', ableton_path: null, archived_at_ms: null, last_updated_at_ms: end,
      captures: [{ id: 'c', project_id: 'p', als_path: 'x.als', started_at_ms: start, ended_at_ms: end, last_updated_at_ms: end, event_count: 4, creative_event_count: 3, heartbeat_count: 0 }],
    };
    expect(captureSources([project]).map((c) => c.date)).toEqual(['2026-03-11']);
  });
  it('leaves out releases whose date is not a real day', () => {
    const dates = ['2025-02-30', '2025-2-03', ' 2025-03-01 '];
    expect(releaseEntries(dates.map((d, i) => ({ id: String(i), name: 'R', releaseDate: d }))).map((r) => r.date)).toEqual(['2025-03-01']);
  });
});

describe('do this next', () => {
  it('puts an open task of yesterday first even when tasks are due today', () => {
    const next = doThisNext([task({ id: 'today', due_date: '2026-03-10' }), task({ id: 'yesterday', due_date: '2026-03-09' })], '2026-03-10');
    expect(next).toEqual({ task: expect.objectContaining({ id: 'yesterday' }), overdue: true });
    expect(doThisNext([task({ completed: true })], '2026-03-10')).toBeNull();
  });
});

describe('saving an edited task', () => {
  it('keeps the link to a project that is archived unless the producer changes it', () => {
    const linked = task({ project_id: 'archived-song', notes: 'bring the stems' });
    expect(taskArgs(formOf(linked), linked.id, false)).toMatchObject({ projectId: 'archived-song', notes: 'bring the stems' });
    expect(taskArgs({ ...formOf(linked), projectId: '' }, linked.id, false).projectId).toBeNull();
  });
});

describe('past tasks', () => {
  it('takes every task dated before today, open and done, and none from today on', () => {
    const tasks = [
      task({ id: 'old-open', due_date: '2026-03-01' }),
      task({ id: 'old-done', due_date: '2026-03-09', completed: true }),
      task({ id: 'yesterday', due_date: '2026-03-09' }),
      task({ id: 'today', due_date: '2026-03-10' }),
      task({ id: 'later', due_date: '2026-04-01', completed: true }),
    ];
    const past = pastTasks(tasks, '2026-03-10');
    expect(past.all.map((t) => t.id)).toEqual(['old-open', 'old-done', 'yesterday']);
    expect(past.open.map((t) => t.id)).toEqual(['old-open', 'yesterday']);
    expect(past.done).toBe(1);
  });
});

describe('the week sentence', () => {
  // Sunday 8 March to Saturday 14 March 2026.
  const week = ['2026-03-08', '2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13', '2026-03-14'];
  const names = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
  const weekday = (key: string) => names[week.indexOf(key)];
  const release = (date: string): { date: string; entry: Entry } =>
    releaseEntries([{ id: date, name: 'EP', releaseDate: date, releaseType: 'ep' }])[0];
  const cases: { name: string; tasks: PlannerTask[]; releases: { date: string; entry: Entry }[]; text: string }[] = [
    {
      name: 'an empty week',
      tasks: [],
      releases: [],
      text: '0 unfinished tasks · 7 days with no entries',
    },
    {
      name: 'the earliest of two equally busy days, a done task not counted',
      tasks: [
        task({ id: 'a', due_date: '2026-03-10' }),
        task({ id: 'b', due_date: '2026-03-10' }),
        task({ id: 'c', due_date: '2026-03-12' }),
        task({ id: 'd', due_date: '2026-03-12' }),
        task({ id: 'e', due_date: '2026-03-12', completed: true }),
        task({ id: 'f', due_date: '2026-03-15' }),
      ],
      releases: [],
      text: '4 unfinished tasks · 5 days with no entries · most open tasks on Tuesday',
    },
    {
      name: 'one of everything in the singular',
      tasks: [task({ id: 'a', due_date: '2026-03-09' }), ...week.slice(2).map((k) => task({ id: k, due_date: k, completed: true }))],
      releases: [release('2026-03-08'), release('2026-03-20')],
      text: '1 unfinished task · most open tasks on Monday · 1 release',
    },
    {
      name: 'every day filled with done work',
      tasks: week.map((k) => task({ id: k, due_date: k, completed: true })),
      releases: [release('2026-03-14'), release('2026-03-14')],
      text: '0 unfinished tasks · 2 releases',
    },
  ];
  it.each(cases)('$name', ({ tasks, releases, text }) => {
    expect(weekSentence(week, tasks, (k) => entriesOfDay(k, tasks, [], releases), weekday)).toBe(text);
  });
});

describe('the week cover', () => {
  const sitting = (projectId: string, n: number): CaptureSource => ({
    id: `capture:${projectId}-${n}`,
    date: '2026-03-10',
    title: projectId,
    detail: '',
    timestampMs: n,
    sessionId: `${projectId}-${n}`,
    durationMs: 0,
    projectId,
  });
  const projects = [
    { id: 'p1', display_name: 'Café Nights!' },
    { id: 'p2', display_name: 'Other' },
  ];
  const cover = 'data:image/png;base64,AAAA';
  const cases: { name: string; sittings: CaptureSource[]; releases: { id: string; name: string; coverImageDataUrl: string | null }[]; shown: string | null }[] = [
    { name: 'two of three sittings and a release named the same loosely', sittings: [sitting('p1', 1), sitting('p1', 2), sitting('p2', 3)], releases: [{ id: 'r', name: 'cafe  nights', coverImageDataUrl: cover }], shown: cover },
    { name: 'less than 66% of the week', sittings: [sitting('p1', 1), sitting('p2', 2)], releases: [{ id: 'r', name: 'Cafe Nights', coverImageDataUrl: cover }], shown: null },
    { name: 'a release of that name without a cover', sittings: [sitting('p1', 1)], releases: [{ id: 'r', name: 'Cafe Nights', coverImageDataUrl: null }], shown: null },
    {
      name: 'two releases of that name with covers',
      sittings: [sitting('p1', 1)],
      releases: [
        { id: 'r1', name: 'Cafe Nights', coverImageDataUrl: cover },
        { id: 'r2', name: 'CAFÉ NIGHTS', coverImageDataUrl: 'data:image/png;base64,BBBB' },
      ],
      shown: null,
    },
    { name: 'no sittings this week', sittings: [], releases: [{ id: 'r', name: 'Cafe Nights', coverImageDataUrl: cover }], shown: null },
  ];
  it.each(cases)('$name', ({ sittings, releases, shown }) => {
    expect(weekCover(sittings, projects, releases)).toBe(shown);
  });
  it('compares names without case, accents or punctuation', () => {
    expect(looseName('  Ｓｏｎｇ – Été (Mix 2)  ')).toBe('song ete mix 2');
  });
});

describe("the agenda's sitting marks", () => {
  const src = (id: string, timestampMs: number, durationMs: number): CaptureSource => ({
    id,
    date: '2026-03-10',
    title: 'Song',
    detail: '',
    timestampMs,
    sessionId: id,
    durationMs,
    projectId: 'p',
  });
  const cases: { name: string; items: CaptureSource[]; marks: [string, number][] }[] = [
    {
      name: 'widths scale to the longest sitting, newest first',
      items: [src('a', 1, 60_000), src('b', 3, 240_000), src('c', 2, 120_000)],
      marks: [['b', 14], ['c', 9], ['a', 6]],
    },
    {
      name: 'sittings of no length all get the narrowest mark',
      items: [src('a', 1, 0), src('b', 2, 0)],
      marks: [['b', 3], ['a', 3]],
    },
    {
      name: 'only the ten latest are marked, and the longest among them sets the scale',
      items: [src('old', 0, 10_000_000), ...Array.from({ length: 10 }, (_, i) => src(`s${i}`, 100 + i, (i + 1) * 1000))],
      marks: Array.from({ length: 10 }, (_, i): [string, number] => [`s${9 - i}`, Math.round(3 + (11 * (10 - i)) / 10)]),
    },
  ];
  it.each(cases)('$name', ({ items, marks }) => {
    expect(sittingMarks(items).map((m) => [m.item.id, m.widthPx])).toEqual(marks);
  });
});
