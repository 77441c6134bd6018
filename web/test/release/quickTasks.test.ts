import { describe, expect, it } from 'vitest';
import { normalizeProject } from '../../src/release/model';
import { quickTaskArgs, quickTaskDate, quickTasks } from '../../src/release/quickTasks';
import { moveTrackTo } from '../../src/release/trackOrder';
import type { Release } from '../../src/release/records';

function release(name: string, titles: string[], releaseDate = ''): Release {
  return normalizeProject({ id: 'org-1', name, releaseDate, tracks: titles.map((title, i) => ({ id: `t${i}`, title })) })!;
}

describe('quick planner tasks', () => {
  it('offers mastering and a mix task for each of the first three tracks', () => {
    expect(quickTasks(release('Night Walks', ['Harbour', '', 'Tunnel', 'Fourth']))).toEqual([
      { label: 'Add mastering task', title: 'Master Night Walks', taskType: 'master' },
      { label: 'Add mix task · Harbour', title: 'Mix Harbour', taskType: 'mix' },
      { label: 'Add mix task · Track 2', title: 'Mix Track 2', taskType: 'mix' },
      { label: 'Add mix task · Tunnel', title: 'Mix Tunnel', taskType: 'mix' },
    ]);
    expect(quickTasks(release('  ', []))).toEqual([{ label: 'Add mastering task', title: 'Master this release', taskType: 'master' }]);
  });

  it.each([
    ['Night Walks', 'Added from Organizer · Night Walks'],
    ['   ', 'Added from Organizer'],
  ])('notes a task from %j as %j, due on the release date or today', (name, notes) => {
    const r = release(name, ['A'], '2027-03-05');
    const args = quickTaskArgs(r, { title: 'x'.repeat(200), taskType: 'admin', dueDate: quickTaskDate(r, '2026-12-16') }, 'task-1');
    expect(args).toEqual({ id: 'task-1', title: 'x'.repeat(160), dueDate: '2027-03-05', dueTime: null, taskType: 'admin', projectId: null, notes, completed: false });
    expect(quickTaskDate(release(name, []), '2026-12-16')).toBe('2026-12-16');
  });
});

describe('dragging a track', () => {
  const ids = (list: { id: string }[] | null) => list?.map((t) => t.id) ?? null;
  const tracks = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
  it.each([
    ['a', 'c', ['b', 'c', 'a', 'd']],
    ['d', 'a', ['d', 'a', 'b', 'c']],
    ['b', 'c', ['a', 'c', 'b', 'd']],
    ['b', 'b', null],
    ['gone', 'a', null],
  ])('%s over %s gives %j', (dragged, over, want) => {
    expect(ids(moveTrackTo(tracks, dragged, over))).toEqual(want);
  });
});
