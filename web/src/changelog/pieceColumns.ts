// A long take's piece carries its events and its changes as columns: each
// key once with its values in order, each text once in the piece's
// `strings`, ids that run on and whole numbers as the steps between them.
// Read back, they are the records the program writes one object at a time
// (the first look and a whole bundle still come that way): the same keys in
// the same order, a key a record leaves out left out, a null kept null.
// Every record's repeated texts are then the one string of the table, not a
// string of their own each.

// One key's values, one per record that has the key, in order.
export type PieceColumn =
  | { key: string; texts: (number | null)[] }
  // Each number the last one plus the step (the first: 0 plus it); with a
  // prefix, the text of the prefix followed by the number. A null leaves the
  // number where it was.
  | { key: string; prefix?: string; deltas: (number | null)[] }
  | { key: string; numbers: (number | null)[] }
  | { key: string; flags: (boolean | null)[] };

export interface PieceColumns {
  // Each distinct list of keys of a record, as places in `columns`.
  shapes: number[][];
  // The records in order: a shape's place and the number of records of it, by turns.
  runs: number[];
  columns: PieceColumn[];
}

export class PieceFormError extends Error {
  constructor(what: string) {
    super(`A piece of the version's record could not be read: ${what}`);
    this.name = 'PieceFormError';
  }
}

function valuesOf(column: PieceColumn, strings: readonly string[]): unknown[] {
  if ('texts' in column) {
    return column.texts.map((i) => {
      if (i === null) return null;
      const text = strings[i];
      if (typeof text !== 'string') throw new PieceFormError(`the column ${column.key} names a text it does not carry`);
      return text;
    });
  }
  if ('deltas' in column) {
    const prefix = column.prefix;
    let at = 0;
    return column.deltas.map((d) => {
      if (d === null) return null;
      at += d;
      return prefix === undefined ? at : prefix + at;
    });
  }
  if ('numbers' in column) return column.numbers;
  if ('flags' in column) return column.flags;
  throw new PieceFormError(`the column ${(column as { key?: unknown }).key} is of no known kind`);
}

// Appends the records of `list` to `into`, in order.
export function readPieceColumns<T>(list: PieceColumns, strings: readonly string[], into: T[]) {
  const { shapes, runs, columns } = list;
  if (!Array.isArray(shapes) || !Array.isArray(runs) || !Array.isArray(columns) || !Array.isArray(strings)) {
    throw new PieceFormError('its lists are missing');
  }
  const values = columns.map((c) => valuesOf(c, strings));
  const keys = columns.map((c) => c.key);
  const used = new Array<number>(columns.length).fill(0);
  // Each record is a copy of its shape's blank record, then filled in: a
  // copy keeps the keys' order and takes its size at once, where a record
  // grown key by key keeps spare room (a take's records are millions).
  const blanks = new Map<number, Record<string, unknown>>();
  for (let r = 0; r + 1 < runs.length; r += 2) {
    const shape = shapes[runs[r]];
    if (!Array.isArray(shape)) throw new PieceFormError('a run names no shape');
    for (const c of shape) {
      if (!(c >= 0 && c < columns.length)) throw new PieceFormError('a shape names no column');
      if (used[c] + runs[r + 1] > values[c].length) throw new PieceFormError(`the column ${keys[c]} is short`);
    }
    let blank = blanks.get(runs[r]);
    if (!blank) {
      blank = JSON.parse(`{${shape.map((c) => `${JSON.stringify(keys[c])}:null`).join(',')}}`) as Record<string, unknown>;
      blanks.set(runs[r], blank);
    }
    for (let n = runs[r + 1]; n > 0; n--) {
      const record = { ...blank };
      for (const c of shape) record[keys[c]] = values[c][used[c]++];
      into.push(record as T);
    }
  }
}
