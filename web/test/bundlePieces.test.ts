import { describe, expect, it, vi } from 'vitest';

const answers: unknown[] = [];
const asked: { cmd: string; args: unknown }[] = [];
vi.mock('../src/bridge/bridge', () => ({
  invokeCommand: (cmd: string, args: unknown) => {
    asked.push({ cmd, args });
    return Promise.resolve(answers.shift());
  },
}));

const { readVersionBundle } = await import('../src/changelog/bundlePieces');

const record = (id: string) => ({ id, name: id, started_at_ms: 0, event_count: 3 });
const capture = (id: string, events: string[], changes: string[]) => ({
  session: { ...record(id), events: events.map((e) => ({ id: e })) },
  schema: { tracks: [] },
  changes: changes.map((c) => ({ id: c })),
  note_edits: [],
  clip_events: [],
  moments: [],
});
const saves = [{ session_id: 'a', als_path: null, saved_at_ms: 1 }];

// A piece's events and changes as the program sends them: as columns, here
// with each record's one key its own shape and every text in the table.
function asColumns(rows: Record<string, string>[], strings: string[]) {
  const columns: { key: string; texts: number[] }[] = [];
  const shapes: number[][] = [];
  const runs: number[] = [];
  for (const row of rows) {
    const shape = Object.entries(row).map(([key, text]) => {
      const c = columns.findIndex((column) => column.key === key);
      const column = c >= 0 ? columns[c] : columns[columns.push({ key, texts: [] }) - 1];
      column.texts.push(strings.push(text) - 1);
      return columns.indexOf(column);
    });
    runs.push(shapes.push(shape) - 1, 1);
  }
  return { shapes, runs, columns };
}
const lists = (events: { id: string }[], changes: { id: string }[]) => {
  const strings: string[] = [];
  return { events: asColumns(events, strings), changes: asColumns(changes, strings), strings };
};

describe('readVersionBundle', () => {
  it('answers a bundle that is whole in its first answer as it is, without a first look', async () => {
    const whole = { captures: [capture('a', ['1'], [])], saves };
    answers.push(whole);
    const first = vi.fn();
    expect(await readVersionBundle(['a'], first, () => false)).toEqual(whole);
    expect(first).not.toHaveBeenCalled();
  });

  it('shows the first look, then folds the pieces into their places and drops a take left out since', async () => {
    asked.length = 0;
    const look = { captures: [capture('a', ['1'], []), capture('c', ['9'], ['pc::9'])], saves, places: [0, 2], pending: [1, 2, 3], bundle: 'bundle-7' };
    const head = (index: number, id: string, events: string[], changes: string[]) => {
      const { session, ...rest } = capture(id, events, changes);
      const { events: e, ...fields } = session;
      const { changes: c, ...short } = rest;
      return { capture: { index, session: fields, ...short, ...lists(e, c) }, more: true };
    };
    answers.push(
      look,
      head(1, 'b', ['2'], ['pc::2']),
      { capture: { index: 1, ...lists([{ id: '3' }], [{ id: 'pc::3' }]) }, more: true },
      head(2, 'c', ['8', '9'], ['pc::8', 'pc::9']),
      { capture: { index: 3, skipped: true }, more: false },
    );
    const first = vi.fn();
    const whole = await readVersionBundle(['a', 'b', 'c', 'd'], first, () => false);
    expect(first).toHaveBeenCalledWith({ captures: look.captures, saves });
    expect(whole).toEqual({ captures: [capture('a', ['1'], []), capture('b', ['2', '3'], ['pc::2', 'pc::3']), capture('c', ['8', '9'], ['pc::8', 'pc::9'])], saves });
    expect(asked.map((a) => a.args)).toEqual([
      { sessionIds: ['a', 'b', 'c', 'd'], inPieces: true },
      ...[0, 1, 2, 3].map((piece) => ({ bundle: 'bundle-7', piece })),
    ]);
  });

  it('stops asking for pieces once the reading is no longer wanted', async () => {
    asked.length = 0;
    answers.push({ captures: [], saves, places: [], pending: [0], bundle: 'bundle-8' });
    expect(await readVersionBundle(['a'], () => {}, () => true)).toBeNull();
    expect(asked).toHaveLength(1);
  });
});
