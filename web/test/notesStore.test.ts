import { describe, expect, it } from 'vitest';
import { describeReadProblem, editedAt, exportContent, exportFileName, makeNotesStore, newerCopyText, type Note } from '../src/notes/notesStore';

const note = (id: string, body = ''): Note => ({ id, title: '', body, project_id: null, created_at_ms: 1, updated_at_ms: 1 });
const memory = () => ({ read: () => null, write: () => true, keys: () => [] });

describe('notes store in the library', () => {
  it('sends only the notes whose record changed since last saved', async () => {
    const a = note('a');
    const b = note('b');
    const sent: string[] = [];
    const store = makeNotesStore(true, [a, b], async (cmd, args) => {
      sent.push(`${cmd}:${(args as { note: Note }).note.id}`);
      return true as never;
    }, memory());
    const edited = { ...b, body: 'new', updated_at_ms: 2 };
    expect(await store.save([a, edited])).toEqual({ ok: true });
    expect(await store.save([a, edited])).toEqual({ ok: true });
    expect(sent).toEqual(['save_producer_note:b']);
  });
  it('stops at a note the library holds a newer copy of', async () => {
    const store = makeNotesStore(true, [], async () => false as never, memory());
    expect(await store.save([note('a', 'x')])).toEqual({ ok: false, error: newerCopyText });
  });
  it('runs its operations one after another in call order', async () => {
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const store = makeNotesStore(true, [], async (cmd) => {
      order.push(`start ${cmd}`);
      if (cmd === 'save_producer_note') await gate;
      order.push(`end ${cmd}`);
      return true as never;
    }, memory());
    const saving = store.save([note('a', 'x')]);
    const removing = store.remove('a', []);
    await Promise.resolve();
    release();
    await Promise.all([saving, removing]);
    expect(order).toEqual(['start save_producer_note', 'end save_producer_note', 'start delete_producer_note', 'end delete_producer_note']);
  });
});

describe('note words', () => {
  it('grows the time stamp with every edit, even within one millisecond', () => {
    expect(editedAt(100, 100)).toBe(101);
    expect(editedAt(100, 50)).toBe(101);
    expect(editedAt(100, 500)).toBe(500);
  });
  it('names and fills an exported note', () => {
    expect(exportFileName('A/B: mix?')).toBe('A-B- mix-.md');
    expect(exportFileName('   ')).toBe('note.md');
    expect(exportContent({ title: ' Hook ', body: 'la la' })).toBe('# Hook\n\nla la');
    expect(exportContent({ title: '', body: 'la la' })).toBe('la la');
  });
  it('counts the unreadable notes in the notice and says where the copy is kept', () => {
    const f = describeReadProblem({ kind: 'unreadable', unreadCount: 2, keptAs: 'tarrow-studio.notes.v1.unreadable-5', detail: '2 of 5 saved entries are not notes Tarrow can read.' });
    expect(f.title).toBe("Couldn't read 2 saved notes");
    expect(f.detail).toBe('2 of 5 saved entries are not notes Tarrow can read. Kept as tarrow-studio.notes.v1.unreadable-5.');
  });
});
