import { describe, expect, it } from 'vitest';
import type { PlannerTask } from '../src/preview/plannerPreviewStore';
import type { ProjectSummary } from '../src/records';
import { captureSources, doThisNext, entriesOfDay, formOf, gridDays, releaseEntries, taskArgs, visibleEntries } from '../src/planner/plannerModel';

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
