import { describe, expect, it } from 'vitest';
import { anchorAt, anchoredTop } from '../src/changelog/scrollAnchor';

// A sitting heading, a group heading, three rows and a marker, 10 px each but the rows 20.
const items = [
  { kind: 'sitting', key: 's' },
  { kind: 'group', key: 'g' },
  { kind: 'row', key: 'a' },
  { kind: 'row', key: 'b' },
  { kind: 'marker', key: 'm' },
  { kind: 'row', key: 'c' },
];
const offsetsOf = (list: { kind: string }[]) => list.reduce((tops, x) => [...tops, tops[tops.length - 1] + (x.kind === 'row' ? 20 : 10)], [0]);
const offsets = offsetsOf(items);

describe('the reader scroll anchor', () => {
  it.each([
    ['at the very top, the first movement below the headings', 0, { key: 'a', offset: -20 }],
    ['inside a movement', 25, { key: 'a', offset: 5 }],
    ['at a movement’s start', 40, { key: 'b', offset: 0 }],
    ['on a marker, the movement after it', 62, { key: 'c', offset: -8 }],
    ['past the end, the last item', 500, { key: 'c', offset: 430 }],
  ])('%s', (_, scrollTop, anchor) => {
    expect(anchorAt(items, offsets, scrollTop)).toEqual(anchor);
  });

  it('falls back to the top item when no movement follows', () => {
    const headings = [{ kind: 'sitting', key: 's1' }, { kind: 'sitting', key: 's2' }];
    expect(anchorAt(headings, [0, 10, 20], 12)).toEqual({ key: 's2', offset: 2 });
    expect(anchorAt([], [0], 0)).toBeNull();
  });

  it.each([
    ['rows added above keep the movement in place', [{ kind: 'row', key: 'new1' }, { kind: 'row', key: 'new2' }, ...items], 25 + 40],
    ['rows dropped above keep it too', items.filter((x) => x.key !== 'g'), 15],
    ['the same list gives the same position', items, 25],
  ])('%s', (_, after, top) => {
    const anchor = anchorAt(items, offsets, 25)!;
    expect(anchoredTop(after, offsetsOf(after), anchor)).toBe(top);
  });

  it('gives nothing once the movement is gone and never scrolls above the top', () => {
    expect(anchoredTop(items, offsets, { key: 'gone', offset: 0 })).toBeNull();
    expect(anchoredTop(items, offsets, { key: 'a', offset: -40 })).toBe(0);
  });
});
