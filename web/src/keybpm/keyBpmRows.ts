// The Key & BPM list, kept at module level while the page lives so it
// survives leaving and reopening the screen.
import type { Octave } from './keyBpmModel';
import type { SampleReading } from './reading';

export type RowStatus = 'waiting' | 'reading' | 'done' | 'failed';

export interface SampleRow {
  id: number;
  fileName: string;
  file: File | null;
  path: string | null;
  group: string | null;
  status: RowStatus;
  reading?: SampleReading;
  problem?: string;
  octave: Octave;
}

let rows: SampleRow[] = [];
let lastId = 0;
const listeners = new Set<() => void>();

export const nextRowId = () => ++lastId;

export function keptRows(): SampleRow[] {
  return rows;
}

export function setKeptRows(update: (rows: SampleRow[]) => SampleRow[]) {
  rows = update(rows);
  for (const listener of listeners) listener();
}

export function subscribeRows(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// A reading that was under way when the screen closed starts again next time.
export function resumeRows() {
  if (rows.some((r) => r.status === 'reading')) {
    setKeptRows((list) => list.map((r) => (r.status === 'reading' ? { ...r, status: 'waiting' } : r)));
  }
}

export function resetKeyBpmSession() {
  setKeptRows(() => []);
}

// The rows of one set's group replace an earlier read of the same group,
// except a row being read right now; the new rows go on top.
export function replaceGroup(list: SampleRow[], group: string, fresh: SampleRow[]): SampleRow[] {
  return [...fresh, ...list.filter((r) => r.group !== group || r.status === 'reading')];
}
