// Smallest and largest of a list. Spreading a long list into Math.min or
// Math.max puts every value on the stack and throws past about 120,000 of
// them, which a long session's edits or a mix's samples reach easily.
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
