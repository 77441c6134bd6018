import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { PieceFormError, readPieceColumns, type PieceColumns } from '../src/changelog/pieceColumns';

// Pieces of an awkward take as the program writes them, beside the take's
// events and changes as it writes them one object each (its own test checks
// both against its writers).
const fixture = JSON.parse(readFileSync(path.resolve(__dirname, '../../tests/data/changes/bundle_piece_columns.json'), 'utf8')) as {
  pieces: { events: PieceColumns; changes: PieceColumns; strings: string[] }[];
  events: Record<string, unknown>[];
  changes: Record<string, unknown>[];
};

describe('readPieceColumns', () => {
  it("gives a piece's records exactly as the program writes them one object each", () => {
    const events: Record<string, unknown>[] = [];
    const changes: Record<string, unknown>[] = [];
    for (const p of fixture.pieces) {
      readPieceColumns(p.events, p.strings, events);
      readPieceColumns(p.changes, p.strings, changes);
    }
    expect(fixture.pieces.length).toBeGreaterThan(1);
    // Deep-equal, a key left out not even there as undefined, -0 as -0...
    expect(events).toStrictEqual(fixture.events);
    expect(changes).toStrictEqual(fixture.changes);
    // ... and every record's keys in the order the program wrote them.
    expect(events.map((e) => Object.keys(e))).toEqual(fixture.events.map((e) => Object.keys(e)));
    expect(changes.map((c) => Object.keys(c))).toEqual(fixture.changes.map((c) => Object.keys(c)));
    const moveWithoutAction = events.find((e) => e.action_id === null && 'change' in e);
    expect(moveWithoutAction).toBeDefined();
    expect('action_cause' in moveWithoutAction!).toBe(false);
    expect(events.some((e) => Object.is(e.parameter_value_percent, -0))).toBe(true);
  });

  it('appends to what the list already holds', () => {
    const into: unknown[] = ['before'];
    readPieceColumns({ shapes: [[0]], runs: [0, 2], columns: [{ key: 'id', prefix: 'pc::', deltas: [7, 1] }] }, [], into);
    expect(into).toStrictEqual(['before', { id: 'pc::7' }, { id: 'pc::8' }]);
  });

  it('refuses a piece it cannot read with a clear error', () => {
    const cases: [string, unknown, string[]][] = [
      ['its lists are missing', { runs: [], columns: [] }, []],
      ['the column id names a text it does not carry', { shapes: [[0]], runs: [0, 1], columns: [{ key: 'id', texts: [3] }] }, ['a']],
      ['the column id is of no known kind', { shapes: [[0]], runs: [0, 1], columns: [{ key: 'id', words: ['a'] }] }, []],
      ['a run names no shape', { shapes: [], runs: [0, 1], columns: [] }, []],
      ['a shape names no column', { shapes: [[1]], runs: [0, 1], columns: [{ key: 'id', numbers: [1] }] }, []],
      ['the column id is short', { shapes: [[0]], runs: [0, 2], columns: [{ key: 'id', numbers: [1] }] }, []],
    ];
    for (const [what, list, strings] of cases) {
      const into: unknown[] = [];
      expect(() => readPieceColumns(list as PieceColumns, strings, into), what).toThrow(new PieceFormError(what));
      expect(() => readPieceColumns(list as PieceColumns, strings, into)).toThrow(`A piece of the version's record could not be read: ${what}`);
    }
  });
});
