// Ableton numbers tracks ("1-Bass"); the number changes whenever a track
// moves, so a heading drops it unless it is what tells two tracks apart.
import { stripNumber } from '../history/logLines';

const restOf = (name: string) => stripNumber(name.trim()).trim().toLowerCase();

// The heading of each name, in the order given: without its leading number
// unless another name in the list has the same rest.
export function trackHeadings(names: readonly string[]): string[] {
  const counts = new Map<string, number>();
  for (const n of names) counts.set(restOf(n), (counts.get(restOf(n)) ?? 0) + 1);
  return names.map((n) => {
    const rest = stripNumber(n.trim()).trim();
    return rest === '' || (counts.get(restOf(n)) ?? 0) > 1 ? n : rest;
  });
}

// One track's heading among the tracks of its sitting.
export function trackHeadingOf(name: string, names: readonly string[]): string {
  const list = [...new Set([name, ...names])];
  return trackHeadings(list)[0];
}
