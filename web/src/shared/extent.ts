// Whole-list helpers for lists of any length. Spreading a long list into
// Math.min, Math.max or push puts every value on the stack and throws past
// about 120,000 of them, which a long session's edits or a mix's samples reach.
// Empty lists give what Math.min() and Math.max() give: Infinity and -Infinity.

export function minOf(values: ArrayLike<number>): number {
  let low = Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v < low || Number.isNaN(v)) low = v;
    if (Number.isNaN(low)) return NaN;
  }
  return low;
}

export function maxOf(values: ArrayLike<number>): number {
  let high = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v > high || Number.isNaN(v)) high = v;
    if (Number.isNaN(high)) return NaN;
  }
  return high;
}

// Appends every item of `more` to `list`. push(...more) passes each item as
// an argument and throws for a list as long as a long take's rows.
export function appendAll<T>(list: T[], more: readonly T[]): void {
  for (let i = 0; i < more.length; i++) list.push(more[i]);
}
