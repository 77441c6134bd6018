// The Project history's lanes and the geometry of its map and explore views.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import {
  captureStarts,
  exploreStep,
  historyLanes,
  mapLayout,
  middleMove,
  saveMarks,
  setWideLane,
  visibleRange,
} from '../src/report/historyModel';
import type { ReportItem } from '../src/report/reportModel';

const t0 = new Date(2026, 2, 3, 10).getTime();
let serial = 0;
function move(track: string | null, trackId: string | null, over: Partial<ReportItem> = {}): ReportItem {
  serial++;
  return {
    id: `e${String(serial).padStart(4, '0')}`, captureId: 'c1', atMs: t0 + serial * 1000, family: 'control', eventType: 'parameter_changed',
    track, trackId, device: 'Filter', parameter: 'Cutoff', subject: 'Filter · Cutoff', detail: '', workType: 'sound', ...over,
  };
}
const labels = (items: ReportItem[]) => historyLanes(items).lanes.map((l) => [l.label, l.count]);

describe('history lanes', () => {
  it('orders lanes by moves, then by name with numbers as numbers, and puts the set-wide lane last', () => {
    const items = [
      move('Track 10', 'a'), move('Track 9', 'b'), move(null, null), move('Whole set', null),
      move('Lead', 'c'), move('Lead', 'c'), move('Lead', 'c'), move('Track 10', 'a'), move('Track 9', 'b'),
    ];
    expect(labels(items)).toEqual([['Lead', 3], ['Track 9', 2], ['Track 10', 2], ['Set-wide', 2]]);
  });

  it('joins a name across case, width and blanks, so one track keeps one lane', () => {
    const items = [move('Bass  Line', 't1'), move('bass line', 't1'), move('Ｂass Line', 't1')];
    expect(labels(items)).toEqual([['Bass Line', 3]]);
  });

  it('splits a name that two tracks share in one capture, with an own lane for a move without id', () => {
    const items = [move('Bass', 't1'), move('Bass', 't2'), move('Bass', 't1'), move('Bass', null), move('Drums', 't3', { captureId: 'c2' })];
    expect(labels(items)).toEqual([['Bass · 1', 2], ['Bass · 2', 1], ['Bass · 3', 1], ['Drums', 1]]);
  });

  it('keeps one lane when the same name had different ids in different captures', () => {
    const items = [move('Bass', 't1', { captureId: 'c1' }), move('Bass', 't9', { captureId: 'c2' })];
    expect(labels(items)).toEqual([['Bass', 2]]);
  });

  it('puts moves in time order, id breaking ties', () => {
    const a = move('A', 'a', { atMs: t0 + 5000, id: 'z' });
    const b = move('A', 'a', { atMs: t0 + 5000, id: 'y' });
    const c = move('A', 'a', { atMs: t0 });
    expect(historyLanes([a, b, c]).moves.map((m) => m.item.id)).toEqual([c.id, 'y', 'z']);
  });
});

describe('project map', () => {
  const thirteen = () => {
    const items: ReportItem[] = [];
    for (let t = 1; t <= 13; t++) for (let k = 0; k < 14 - t; k++) items.push(move(`Track ${t}`, `t${t}`));
    items.push(move(null, null));
    return historyLanes(items);
  };

  it('with thirteen track lanes shows the ten busiest, other tracks and set-wide, unless all are asked for', () => {
    const folded = mapLayout(thirteen(), 900, false);
    expect(folded.folded).toBe(true);
    expect(folded.trackCount).toBe(13);
    expect(folded.lanes.map((l) => l.label)).toEqual([...Array.from({ length: 10 }, (_, i) => `Track ${i + 1}`), 'Other tracks', 'Set-wide']);
    expect(folded.lanes[10].count).toBe(3 + 2 + 1);
    const all = mapLayout(thirteen(), 900, true);
    expect(all.folded).toBe(false);
    expect(all.lanes).toHaveLength(14);
    expect(all.laneY.get(all.lanes[0].id)).toBe(58);
    expect(all.laneY.get(all.lanes[13].id)).toBe(58 + 13 * 28);
  });

  it('twelve track lanes are all shown', () => {
    const items: ReportItem[] = [];
    for (let t = 1; t <= 12; t++) items.push(move(`Track ${t}`, `t${t}`));
    expect(mapLayout(historyLanes(items), 900, false).folded).toBe(false);
  });

  it('squeezes moves into the width inside 24 px margins', () => {
    const history = historyLanes([move('A', 'a'), move('B', 'b'), move('A', 'a')]);
    const layout = mapLayout(history, 448, false);
    expect([0, 1, 2].map(layout.xOf)).toEqual([24, 224, 424]);
    expect(mapLayout(historyLanes([move('A', 'a')]), 448, false).xOf(0)).toBe(224);
  });

  it('gathers moves closer than 16 px on one lane into one mark at their middle, picking the middle move', () => {
    // Nine moves 6 px apart: 0, 6 and 12 px from a mark's first move join it, 18 px starts the next.
    const items = Array.from({ length: 9 }, () => move('Dense', 'd'));
    const layout = mapLayout(historyLanes(items), 48 + 48, false);
    expect(layout.marks.map((m) => [m.moves.length, m.x])).toEqual([[3, 30], [3, 48], [3, 66]]);
    expect(middleMove(layout.marks[0]).index).toBe(1);
    // Wide enough, every move is its own mark.
    expect(mapLayout(historyLanes(items), 48 + 8 * 16, false).marks).toHaveLength(9);
  });

  it('gathers per lane: a move on another lane in between does not keep two close moves apart', () => {
    const items = [move('A', 'a'), move('B', 'b'), move('A', 'a')];
    const marks = mapLayout(historyLanes(items), 48 + 14, false).marks;
    expect(marks.map((m) => [m.laneId, m.moves.length])).toEqual([['track:a', 2], ['track:b', 1]]);
  });
});

describe('explore view', () => {
  const cases = [
    { count: 2, width: 928, step: 64 },
    { count: 10, width: 928, step: 64 },
    { count: 20, width: 928, step: 800 / 19 },
    { count: 32, width: 400, step: 28 },
    { count: 33, width: 928, step: 64 },
  ];
  for (const c of cases) {
    it(`${c.count} moves in ${c.width} px step ${c.step.toFixed(1)} px`, () => {
      expect(exploreStep(c.count, c.width)).toBeCloseTo(c.step, 6);
    });
  }

  it('draws only the moves in the scrolled window, a step to spare each side', () => {
    expect(visibleRange(1000, 64, 0, 640)).toEqual([0, 10]);
    expect(visibleRange(1000, 64, 6400, 640)).toEqual([98, 110]);
    expect(visibleRange(1000, 64, 64 * 995, 640)).toEqual([993, 999]);
    expect(visibleRange(0, 64, 0, 640)).toEqual([0, -1]);
  });
});

describe('capture and save marks', () => {
  it('marks each capture at its first move and each save at the first move at or after it', () => {
    const a = move('A', 'a', { captureId: 'c1', atMs: t0 });
    const b = move('A', 'a', { captureId: 'c1', atMs: t0 + 60_000 });
    const c = move('A', 'a', { captureId: 'c2', atMs: t0 + 3_600_000 });
    const moves = historyLanes([a, b, c]).moves;
    expect(captureStarts(moves).map((s) => [s.captureId, s.index])).toEqual([['c1', 0], ['c2', 2]]);
    expect(saveMarks(moves, [t0 + 30_000, t0 + 60_000, t0 + 9e9])).toEqual([1]);
    expect(saveMarks(moves, [t0 - 5, t0 + 61_000])).toEqual([0, 2]);
  });

  it('names the set-wide lane for moves without a track', () => {
    expect(historyLanes([move(null, null)]).moves[0].laneId).toBe(setWideLane);
  });
});
