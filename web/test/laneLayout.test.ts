import { describe, expect, it } from 'vitest';
import { layoutLanes, type Basis, type Version, type VersionNode } from '../src/history/versionModel';

const node = (id: string, start: number, parentId: string | null = null, basis: Basis | null = null, updated = start): VersionNode => ({
  id,
  version: { id, name: id, alsPath: `/m/${id}.als`, sessions: [], recordedSessions: [], startedAtMs: start, predatesCapture: false, lastUpdatedAtMs: updated, creativeEventCount: 1 } as Version,
  parentId,
  basis,
  inferred: basis !== null && basis !== 'observed',
  reason: '',
});
const columns = (nodes: VersionNode[]) => {
  const out = layoutLanes(nodes);
  return Object.fromEntries(nodes.map((n) => [n.id, out.column.get(n.id)]));
};

describe('history lanes', () => {
  it.each([
    ['a straight line stays in one column', [node('a', 1), node('b', 2, 'a', 'observed'), node('c', 3, 'b', 'filename')], { a: 0, b: 0, c: 0 }],
    // b was watched, so it carries the line; c branches off beside it.
    ['a branch takes the next column', [node('a', 1), node('b', 2, 'a', 'observed'), node('c', 3, 'a', 'filename')], { a: 0, b: 0, c: 1 }],
    // Equal bases: the child whose line was worked in last carries it on.
    ['the child worked in last carries the line', [node('a', 1), node('b', 2, 'a', 'activity', 2), node('c', 3, 'a', 'activity', 3), node('d', 4, 'b', 'activity', 9)], { a: 0, b: 0, c: 1, d: 0 }],
    // The branch ended at c before f branched off d: f reuses column 1.
    ['a later branch reuses a free column', [node('a', 1), node('b', 2, 'a', 'observed'), node('c', 3, 'a', 'filename'), node('d', 4, 'b', 'observed'), node('e', 5, 'd', 'observed'), node('f', 6, 'd', 'filename')], { a: 0, b: 0, c: 1, d: 0, e: 0, f: 1 }],
    ['parents that name each other still get a place', [node('a', 1, 'b', 'filename'), node('b', 2, 'a', 'filename')], { a: 0, b: 0 }],
  ])('%s', (_, nodes, want) => {
    expect(columns(nodes)).toEqual(want);
  });

  it('draws an edge from each parent with the child\'s certainty, and a branch one step deeper', () => {
    const out = layoutLanes([node('a', 1), node('b', 2, 'a', 'observed'), node('c', 3, 'a', 'filename')]);
    expect(out.edges.map((e) => [e.from, e.to, e.fromLane === e.toLane, e.inferred])).toEqual([
      ['a', 'b', true, false],
      ['a', 'c', false, true],
    ]);
    expect(out.columnDepth).toEqual([0, 1]);
  });
});
