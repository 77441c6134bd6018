// The Notes screen's reads and writes: loading the notebook (carrying the old
// page notebook in first), a store that sends only the notes that changed,
// one operation at a time, and the words for what went wrong.
import type { Failure } from '../errors/failure';
import type { CommandCall, NotebookCarryIn, NotebookNote, NotebookProblem, NotebookRead, NotebookStorage } from '../recognition/oldNotebook';
import { notebookKey, readOldNotebook, wireNote } from '../recognition/oldNotebook';

export type Note = NotebookNote;

export const newerCopyText = 'The library already has a newer copy of this note, so this edit was not saved.';

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message || error.name : typeof error === 'string' ? error : String(error);

function asNote(value: unknown): Note | null {
  if (!value || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  if (typeof r.id !== 'string' || typeof r.body !== 'string') return null;
  const ms = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    id: r.id,
    title: typeof r.title === 'string' ? r.title : '',
    body: r.body,
    project_id: typeof r.project_id === 'string' ? r.project_id : null,
    created_at_ms: ms(r.created_at_ms),
    updated_at_ms: ms(r.updated_at_ms),
  };
}

export async function loadScreenNotes(
  desktop: boolean,
  call: CommandCall,
  carryIn: NotebookCarryIn,
  storage: NotebookStorage,
  now: () => number,
): Promise<NotebookRead> {
  if (!desktop) return readOldNotebook(storage, true, now);
  const problem = await carryIn();
  try {
    const answer = await call<unknown[]>('list_producer_notes');
    const notes = (Array.isArray(answer) ? answer : []).map(asNote).filter((n): n is Note => n !== null);
    return { notes, problem };
  } catch (error) {
    return { notes: [], problem: { kind: 'unavailable', detail: messageOf(error) } };
  }
}

export type StoreResult = { ok: true } | { ok: false; error: string };

export interface NotesStore {
  save(notes: readonly Note[]): Promise<StoreResult>;
  remove(id: string, remaining: readonly Note[]): Promise<StoreResult>;
}

export function makeNotesStore(desktop: boolean, loaded: readonly Note[], call: CommandCall, storage: NotebookStorage): NotesStore {
  if (!desktop) {
    const write = (notes: readonly Note[]): StoreResult =>
      storage.write(notebookKey, JSON.stringify(notes)) ? { ok: true } : { ok: false, error: 'Page storage refused the notes.' };
    return { save: async (notes) => write(notes), remove: async (_id, remaining) => write(remaining) };
  }
  // What the library holds as far as this page knows: the record last seen saved.
  const seen = new Map<string, Note>(loaded.map((n) => [n.id, n]));
  let queue: Promise<unknown> = Promise.resolve();
  const inTurn = <T>(work: () => Promise<T>): Promise<T> => {
    const next = queue.then(work, work);
    queue = next.catch(() => {});
    return next;
  };
  return {
    save: (notes) =>
      inTurn(async () => {
        for (const note of notes) {
          if (seen.get(note.id) === note) continue;
          try {
            const stored = await call<boolean>('save_producer_note', { note: wireNote(note) });
            if (stored === false) return { ok: false, error: newerCopyText } as StoreResult;
          } catch (error) {
            return { ok: false, error: messageOf(error) } as StoreResult;
          }
          seen.set(note.id, note);
        }
        return { ok: true } as StoreResult;
      }),
    remove: (id) =>
      inTurn(async () => {
        try {
          await call('delete_producer_note', { id });
        } catch (error) {
          return { ok: false, error: messageOf(error) } as StoreResult;
        }
        seen.delete(id);
        return { ok: true } as StoreResult;
      }),
  };
}

// A note's time stamp grows with every edit, even two in one millisecond.
export const editedAt = (previous: number, nowMs: number) => Math.max(nowMs, previous + 1);

export function exportFileName(title: string): string {
  const base = title.trim() || 'note';
  return `${base.replace(/[\\/:*?"<>|]/g, '-')}.md`;
}

export function exportContent(note: Pick<Note, 'title' | 'body'>): string {
  const title = note.title.trim();
  return title ? `# ${title}\n\n${note.body}` : note.body;
}

export function matchesQuery(note: Pick<Note, 'title' | 'body'>, query: string): boolean {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return true;
  return `${note.title}\n${note.body}`.toLocaleLowerCase().includes(q);
}

export function wordCount(body: string): number {
  const t = body.trim();
  return t ? t.split(/\s+/).length : 0;
}

export function describeReadProblem(problem: NotebookProblem): Failure {
  if (problem.kind === 'unavailable') {
    return {
      title: "Couldn't open your saved notes",
      cause: problem.detail ? (/[.!?]$/.test(problem.detail) ? problem.detail : `${problem.detail}.`) : undefined,
      recovery: 'Notes written now stay on screen until Tarrow closes, but may not be saved. Export any note you need to keep.',
      detail: problem.detail,
    };
  }
  if (problem.kind === 'not-imported') {
    return {
      title: "Some earlier notes aren't here yet",
      cause: "Tarrow couldn't move the notes you wrote before this update into your library.",
      recovery: "They're still kept where they were, untouched. Tarrow tries again next time you open Notes. Notes you write now save normally.",
      detail: problem.detail,
    };
  }
  const c = problem.unreadCount;
  return {
    title: c === null ? "Couldn't read your saved notes" : `Couldn't read ${c} saved ${c === 1 ? 'note' : 'notes'}`,
    cause: c === null ? 'The saved copy is damaged.' : 'The saved copy is damaged. The notes listed here were read in full.',
    recovery: problem.keptAs
      ? "Tarrow set the original aside unchanged, so writing here won't overwrite it."
      : "Tarrow couldn't set the original aside, so it won't save over it: edits here aren't saved. Export any note you need to keep.",
    detail: problem.keptAs ? `${problem.detail} Kept as ${problem.keptAs}.` : problem.detail,
  };
}
