// Reads the producer's notes and saved reflections for the recognition
// notice. Inside the desktop program the notes older pages kept in page
// storage are carried into the library first (once per page, through
// pageNotebookCarryIn), then the library's notes are listed. Reflections older
// pages kept are carried in by the Report, so here they are merged in as
// they stand and nothing is written.
import { invokeCommand } from '../bridge/bridge';
import { browserNotebookStorage, createNotebookCarryIn, type NotebookCarryIn } from './oldNotebook';
import { readStorage } from '../shared/storage';
import type { ProducerNote, ReportReflection } from './recognition';
import { recognitionTexts as T } from './texts';

export const pageNotesKey = 'tarrow-studio.notes.v1';
export const pageReflectionsKey = 'tarrow-studio.report-reflections.v1';

export interface MemoryLoaders {
  notes(): Promise<ProducerNote[]>;
  reflections(): Promise<ReportReflection[]>;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const textList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);

function asNote(value: unknown): ProducerNote | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (!isText(v.id)) return null;
  return {
    id: v.id,
    title: isText(v.title) ? v.title : '',
    body: isText(v.body) ? v.body : '',
    project_id: isText(v.project_id) ? v.project_id : null,
    created_at_ms: typeof v.created_at_ms === 'number' ? v.created_at_ms : undefined,
    updated_at_ms: typeof v.updated_at_ms === 'number' ? v.updated_at_ms : undefined,
  };
}

function pageNotes(): ProducerNote[] {
  const text = readStorage(pageNotesKey);
  if (text === null) return [];
  const value: unknown = JSON.parse(text);
  if (!Array.isArray(value)) throw new Error('The saved notes could not be read.');
  return value.map(asNote).filter((n): n is ProducerNote => n !== null);
}

function isPageReflection(v: unknown): v is ReportReflection {
  if (!v || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  return (
    isText(r.id) &&
    isText(r.scopeKey) &&
    isText(r.scopeLabel) &&
    isText(r.context) &&
    isText(r.text) &&
    typeof r.createdAtMs === 'number' &&
    Number.isFinite(r.createdAtMs) &&
    textList(r.captureIds) &&
    textList(r.evidenceIds)
  );
}

// Stored reflections of older pages; data that is not a list of valid items
// gives null, so it is left alone.
export function readPageReflections(text: string | null): ReportReflection[] | null {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.every(isPageReflection) ? value : null;
  } catch {
    return null;
  }
}

function jsonTextList(text: unknown): string[] {
  if (!isText(text)) return [];
  try {
    const value: unknown = JSON.parse(text);
    return textList(value) ? value : [];
  } catch {
    return [];
  }
}

function fromLibrary(row: unknown): ReportReflection | null {
  if (!row || typeof row !== 'object') return null;
  const r = row as Record<string, unknown>;
  if (!isText(r.id)) return null;
  return {
    id: r.id,
    scopeKey: isText(r.scope_key) ? r.scope_key : '',
    scopeLabel: isText(r.scope_label) ? r.scope_label : '',
    context: isText(r.context) ? r.context : '',
    text: isText(r.text) ? r.text : '',
    captureIds: jsonTextList(r.capture_ids),
    evidenceIds: jsonTextList(r.evidence_ids),
    createdAtMs: typeof r.created_at_ms === 'number' ? r.created_at_ms : 0,
  };
}

let sharedCarryIn: NotebookCarryIn | null = null;

// The page's one carry-in of the old notebook over the shell.
export function pageNotebookCarryIn(): NotebookCarryIn {
  sharedCarryIn ??= createNotebookCarryIn(invokeCommand, browserNotebookStorage(), () => Date.now());
  return sharedCarryIn;
}

export function memoryLoaders(
  desktop: boolean,
  call = invokeCommand,
  carryIn: NotebookCarryIn = call === invokeCommand
    ? pageNotebookCarryIn()
    : createNotebookCarryIn(call, browserNotebookStorage(), () => Date.now()),
): MemoryLoaders {
  if (!desktop) {
    return {
      notes: async () => pageNotes(),
      reflections: async () => {
        const stored = readPageReflections(readStorage(pageReflectionsKey));
        if (stored === null) throw new Error(T.reflectionsUnreadable);
        return stored;
      },
    };
  }
  return {
    notes: async () => {
      // A carry-in that failed is told by the Notes screen and tried again
      // next time; the library's notes are listed either way.
      await carryIn();
      const answer = await call<unknown[]>('list_producer_notes');
      return (Array.isArray(answer) ? answer : []).map(asNote).filter((n): n is ProducerNote => n !== null);
    },
    reflections: async () => {
      const answer = await call<unknown[]>('list_report_reflections');
      const listed = (Array.isArray(answer) ? answer : []).map(fromLibrary).filter((r): r is ReportReflection => r !== null);
      const ids = new Set(listed.map((r) => r.id));
      const leftOver = (readPageReflections(readStorage(pageReflectionsKey)) ?? []).filter((r) => !ids.has(r.id));
      return [...listed, ...leftOver].sort((a, b) => a.createdAtMs - b.createdAtMs);
    },
  };
}
