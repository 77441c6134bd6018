import { describe, expect, it } from 'vitest';
import { createNotebookCarryIn, notebookKey, readOldNotebook, type NotebookStorage } from '../src/recognition/oldNotebook';
import { memoryLoaders } from '../src/recognition/memoryLoaders';

function memoryStorage(initial: Record<string, string> = {}, options: { refuseWrites?: boolean; refuseReads?: boolean } = {}) {
  const data = new Map(Object.entries(initial));
  const storage: NotebookStorage = {
    read: (key) => {
      if (options.refuseReads) throw new Error('SecurityError: storage refused');
      return data.get(key) ?? null;
    },
    write: (key, value) => {
      if (options.refuseWrites) return false;
      data.set(key, value);
      return true;
    },
    keys: () => [...data.keys()],
  };
  return { storage, data };
}

interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

function fakeShell(answers: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  const call = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) throw new Error(`command ${cmd} not found`);
    return (await answer(args)) as T;
  };
  return { call, calls };
}

const note = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: 'T',
  body: 'words',
  project_id: null,
  created_at_ms: 1,
  updated_at_ms: 2,
  ...extra,
});

describe('reading the old notebook', () => {
  it('keeps readable entries and tells how many were not notes', () => {
    const raw = JSON.stringify([note('a'), { id: 'b' }, note('c', { title: 5, updated_at_ms: 'x' }), 7, note('d', { project_id: 3 })]);
    const { storage, data } = memoryStorage({ [notebookKey]: raw });
    const read = readOldNotebook(storage, true, () => 1000);
    expect(read.notes.map((n) => n.id)).toEqual(['a', 'c']);
    expect(read.notes[1]).toMatchObject({ title: '', updated_at_ms: 0 });
    expect(read.problem).toEqual({
      kind: 'unreadable',
      unreadCount: 3,
      keptAs: `${notebookKey}.unreadable-1000`,
      detail: '3 of 5 saved entries are not notes Tarrow can read.',
    });
    // Reading again reuses the copy already set aside.
    expect(readOldNotebook(storage, true, () => 2000).problem).toMatchObject({ keptAs: `${notebookKey}.unreadable-1000` });
    expect(data.get(notebookKey)).toBe(raw);
    expect([...data.keys()].length).toBe(2);
  });

  it.each([
    ['{not json', null],
    ['{"id":"a"}', 'The saved notes are not a list.'],
  ])('finds nothing readable in %s', (raw, detail) => {
    const { storage } = memoryStorage({ [notebookKey]: raw });
    const read = readOldNotebook(storage, false, () => 1);
    expect(read.notes).toEqual([]);
    expect(read.problem).toMatchObject({ kind: 'unreadable', unreadCount: null, keptAs: null });
    if (detail) expect(read.problem).toMatchObject({ detail });
  });
});

describe('carrying the old notebook into the library', () => {
  it('sends the readable notes once and keeps the outcome for the page', async () => {
    const { storage } = memoryStorage({ [notebookKey]: JSON.stringify([note('a', { created_at_ms: -5, updated_at_ms: 9.7 })]) });
    const shell = fakeShell({ import_producer_notes: () => true });
    const carry = createNotebookCarryIn(shell.call, storage, () => 1);
    const [first, second] = await Promise.all([carry(), carry()]);
    expect(first).toBeNull();
    expect(second).toBeNull();
    expect(await carry()).toBeNull();
    expect(shell.calls).toEqual([
      { cmd: 'import_producer_notes', args: { notes: [note('a', { created_at_ms: 0, updated_at_ms: 9 })] } },
    ]);
  });

  it.each([
    ['text that is not JSON', '{not json', [], { unreadCount: null, keptAs: `${notebookKey}.unreadable-1` }, {}],
    ['a partly damaged list', JSON.stringify([note('a'), { id: 'b' }]), ['a'], { unreadCount: 1, keptAs: `${notebookKey}.unreadable-1` }, {}],
    ['a damaged copy that cannot be set aside', JSON.stringify([note('a'), { id: 'b' }]), ['a'], { unreadCount: 1, keptAs: null }, { refuseWrites: true }],
  ])('carries in %s once, reporting the damage only that time', async (_what, raw, carried, problem, options) => {
    const { storage, data } = memoryStorage({ [notebookKey]: raw }, options);
    let imported = false;
    const shell = fakeShell({
      import_producer_notes: () => {
        const first = !imported;
        imported = true;
        return first;
      },
    });
    expect(await createNotebookCarryIn(shell.call, storage, () => 1)()).toMatchObject({ kind: 'unreadable', ...problem });
    expect(shell.calls.map((c) => (c.args?.notes as { id: string }[]).map((n) => n.id))).toEqual([carried]);
    // The raw copy is kept whatever happened.
    expect(data.get(notebookKey)).toBe(raw);
    if (problem.keptAs) expect(data.get(problem.keptAs)).toBe(raw);
    // A later page finds it carried in and has nothing to report.
    expect(await createNotebookCarryIn(shell.call, storage, () => 2)()).toBeNull();
  });

  it('does not mark storage that refuses to be read as carried in and tries again next time', async () => {
    const { storage } = memoryStorage({ [notebookKey]: '[]' }, { refuseReads: true });
    const shell = fakeShell({ import_producer_notes: () => true });
    const carry = createNotebookCarryIn(shell.call, storage, () => 1);
    expect(await carry()).toBeNull();
    await carry();
    expect(shell.calls).toEqual([]);
  });

  it('reports a failed carry-in and tries again on the next load', async () => {
    const { storage } = memoryStorage({ [notebookKey]: JSON.stringify([note('a')]) });
    let fail = true;
    const shell = fakeShell({
      import_producer_notes: () => {
        if (fail) throw '[NOTES_IMPORT] Moving your notes into the library: database is locked';
        return true;
      },
    });
    const carry = createNotebookCarryIn(shell.call, storage, () => 1);
    expect(await carry()).toEqual({
      kind: 'not-imported',
      detail: '[NOTES_IMPORT] Moving your notes into the library: database is locked',
    });
    fail = false;
    expect(await carry()).toBeNull();
    expect(await carry()).toBeNull();
    expect(shell.calls.length).toBe(2);
  });

  it('is what the notes loader does before it lists the library', async () => {
    const { storage } = memoryStorage({ [notebookKey]: JSON.stringify([note('old')]) });
    const shell = fakeShell({
      import_producer_notes: () => true,
      list_producer_notes: () => [note('old'), note('new')],
    });
    const loaders = memoryLoaders(true, shell.call, createNotebookCarryIn(shell.call, storage, () => 1));
    const listed = await loaders.notes();
    expect(listed.map((n) => n.id)).toEqual(['old', 'new']);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['import_producer_notes', 'list_producer_notes']);
    await loaders.notes();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['import_producer_notes', 'list_producer_notes', 'list_producer_notes']);
  });
});
