// The notebook that older pages kept in page storage, and carrying it into
// the library once. A damaged notebook is carried in too, with whatever could
// be read (nothing at all when the text is not a list): the library then
// records the carry-in, so the damage is reported once instead of on every
// load. Nothing is lost by that: the raw text is set aside under a key of its
// own, and the old notebook key itself is never rewritten.
import type { CommandArgs } from '../bridge/bridge';

export const notebookKey = 'tarrow-studio.notes.v1';
const setAsidePrefix = `${notebookKey}.unreadable-`;

export interface NotebookNote {
  id: string;
  title: string;
  body: string;
  project_id: string | null;
  created_at_ms: number;
  updated_at_ms: number;
}

export type NotebookProblem =
  | { kind: 'unavailable'; detail: string }
  | { kind: 'unreadable'; unreadCount: number | null; keptAs: string | null; detail: string }
  | { kind: 'not-imported'; detail: string };

export interface NotebookRead {
  notes: NotebookNote[];
  problem: NotebookProblem | null;
}

// Page storage as the notebook needs it: a read that may throw (so a refusal
// is told from a missing key), a write that answers whether it stored, and
// the stored keys.
export interface NotebookStorage {
  read(key: string): string | null;
  write(key: string, value: string): boolean;
  keys(): string[];
}

export function browserNotebookStorage(): NotebookStorage {
  return {
    read: (key) => {
      const storage = globalThis.localStorage;
      if (!storage) throw new Error('Page storage is not available.');
      return storage.getItem(key);
    },
    write: (key, value) => {
      try {
        if (!globalThis.localStorage) return false;
        globalThis.localStorage.setItem(key, value);
        return true;
      } catch {
        return false;
      }
    },
    keys: () => {
      try {
        const storage = globalThis.localStorage;
        if (!storage) return [];
        return Array.from({ length: storage.length }, (_, i) => storage.key(i)).filter((k): k is string => k !== null);
      } catch {
        return [];
      }
    },
  };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

const isText = (v: unknown): v is string => typeof v === 'string';
const stamp = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function asNote(value: unknown): NotebookNote | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const project = v.project_id;
  if (!isText(v.id) || !isText(v.body) || !(project === undefined || project === null || isText(project))) return null;
  return {
    id: v.id,
    title: isText(v.title) ? v.title : '',
    body: v.body,
    project_id: isText(project) ? project : null,
    created_at_ms: stamp(v.created_at_ms),
    updated_at_ms: stamp(v.updated_at_ms),
  };
}

// Keeps the raw text under a set-aside key (reusing one that already holds
// exactly this text); answers the key, or null when storage refused.
function setAside(storage: NotebookStorage, raw: string, now: number): string | null {
  for (const key of storage.keys()) {
    if (!key.startsWith(setAsidePrefix)) continue;
    try {
      if (storage.read(key) === raw) return key;
    } catch {
      // an unreadable set-aside copy is simply not reused
    }
  }
  const key = `${setAsidePrefix}${now}`;
  return storage.write(key, raw) ? key : null;
}

// Reads the old notebook; never fails. With `setAsideDamaged`, a damaged
// copy is first kept under a key of its own; the notebook key itself is never
// rewritten.
export function readOldNotebook(storage: NotebookStorage, setAsideDamaged: boolean, now: () => number): NotebookRead {
  let raw: string | null;
  try {
    raw = storage.read(notebookKey);
  } catch (error) {
    return { notes: [], problem: { kind: 'unavailable', detail: messageOf(error) } };
  }
  if (raw === null) return { notes: [], problem: null };
  const text = raw;
  const unreadable = (unreadCount: number | null, detail: string): NotebookProblem => ({
    kind: 'unreadable',
    unreadCount,
    keptAs: setAsideDamaged ? setAside(storage, text, now()) : null,
    detail,
  });
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { notes: [], problem: unreadable(null, messageOf(error)) };
  }
  if (!Array.isArray(value)) return { notes: [], problem: unreadable(null, 'The saved notes are not a list.') };
  const notes = value.map(asNote).filter((n): n is NotebookNote => n !== null);
  const dropped = value.length - notes.length;
  if (dropped === 0) return { notes, problem: null };
  return {
    notes,
    problem: unreadable(dropped, `${dropped} of ${value.length} saved entries are not notes Tarrow can read.`),
  };
}

// The form the library takes: whole, non-negative milliseconds.
export function wireNote(note: NotebookNote): NotebookNote {
  const ms = (v: number) => (Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0);
  return { ...note, created_at_ms: ms(note.created_at_ms), updated_at_ms: ms(note.updated_at_ms) };
}

export type CommandCall = <T = unknown>(cmd: string, args?: CommandArgs) => Promise<T>;

// One attempt at a time: callers meanwhile share it. Its outcome stands for
// the page's life unless it asks to be tried again.
export type NotebookCarryIn = () => Promise<NotebookProblem | null>;

export function createNotebookCarryIn(call: CommandCall, storage: NotebookStorage, now: () => number): NotebookCarryIn {
  let attempt: Promise<NotebookProblem | null> | null = null;
  const run = async (): Promise<{ problem: NotebookProblem | null; retry: boolean }> => {
    const local = readOldNotebook(storage, true, now);
    const problem = local.problem;
    if (problem?.kind === 'unavailable') return { problem: null, retry: true };
    try {
      const carried = await call<boolean>('import_producer_notes', { notes: local.notes.map(wireNote) });
      return { problem: carried === true ? problem : null, retry: false };
    } catch (error) {
      return { problem: { kind: 'not-imported', detail: messageOf(error) }, retry: true };
    }
  };
  return () => {
    if (!attempt) {
      attempt = run().then(({ problem, retry }) => {
        if (retry) attempt = null;
        return problem;
      });
    }
    return attempt;
  };
}
