import { describe, expect, it } from 'vitest';
import { appendAll, maxOf, minOf } from '../src/shared/extent';

describe('whole-list helpers', () => {
  it.each([
    { values: [], low: Infinity, high: -Infinity },
    { values: [3], low: 3, high: 3 },
    { values: [2, -7, 5, 0], low: -7, high: 5 },
    { values: [1, NaN, 2], low: NaN, high: NaN },
  ])('agree with Math.min and Math.max on $values', ({ values, low, high }) => {
    expect(minOf(values)).toBe(low);
    expect(maxOf(values)).toBe(high);
    expect(minOf(values)).toBe(Math.min(...values));
    expect(maxOf(values)).toBe(Math.max(...values));
  });

  it('read lists too long to spread into Math.min', () => {
    const many = new Float32Array(200_000);
    many[123_456] = 4;
    many[199_999] = -2;
    expect(() => Math.max(...many)).toThrow(RangeError);
    expect(maxOf(many)).toBe(4);
    expect(minOf(many)).toBe(-2);
  });

  it('append lists too long to spread into push', () => {
    const list = [1, 2];
    const more = Array.from({ length: 200_000 }, (_, i) => i);
    expect(() => [0].push(...more)).toThrow(RangeError);
    appendAll(list, more);
    expect(list.length).toBe(200_002);
    expect(list[2]).toBe(0);
    expect(list[200_001]).toBe(199_999);
  });
});
