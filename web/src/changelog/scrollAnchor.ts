// Where the reader stands in its list, kept as the top-most visible movement
// and how far the list is scrolled past its top. A re-read that adds or drops
// rows above it moves every pixel offset; the movement itself stays put.

export interface ScrollAnchor {
  key: string;
  offset: number;
}

interface Keyed {
  kind: string;
  key: string;
}

// `offsets[i]` is where item i starts and `offsets[items.length]` the list's end.
export function anchorAt(items: readonly Keyed[], offsets: readonly number[], scrollTop: number): ScrollAnchor | null {
  if (items.length === 0) return null;
  // The first item not wholly above the top of the view.
  let lo = 0;
  let hi = items.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= scrollTop) lo = mid + 1;
    else hi = mid;
  }
  // Headings and markers are rebuilt with every reading; a movement's row keeps its key.
  for (let i = lo; i < items.length; i++) if (items[i].kind === 'row') return { key: items[i].key, offset: scrollTop - offsets[i] };
  return { key: items[lo].key, offset: scrollTop - offsets[lo] };
}

// The scroll position that puts the anchored item back where it stood, or
// null when the list no longer holds it.
export function anchoredTop(items: readonly Keyed[], offsets: readonly number[], anchor: ScrollAnchor): number | null {
  const i = items.findIndex((x) => x.key === anchor.key);
  if (i < 0) return null;
  return Math.max(0, offsets[i] + anchor.offset);
}
