// When the program has no window to show a file chooser in (its page is open
// in a browser), the chooser's call answers "ask the page": the page then
// asks for the path in a dialog of its own. This module hands that question
// from the bridge to the dialog drawn by PathDialogHost, one at a time.
import type { FileFilter } from './bridge';

export type PathDialogKind = 'file' | 'folder' | 'save';

export interface AskPage {
  kind: PathDialogKind;
  suggested: string;
}

export interface PathRequest extends AskPage {
  id: number;
  title?: string;
  filters: FileFilter[];
  multiple: boolean;
  // The whole paths chosen, or null when the producer cancelled.
  answer(paths: string[] | null): void;
}

export function askedOfPage(answer: unknown): AskPage | null {
  if (!answer || typeof answer !== 'object' || !('askPage' in answer)) return null;
  const asked = (answer as { askPage: unknown }).askPage;
  if (!asked || typeof asked !== 'object') return null;
  const { kind, suggested } = asked as Partial<AskPage>;
  if ((kind !== 'file' && kind !== 'folder' && kind !== 'save') || typeof suggested !== 'string') return null;
  return { kind, suggested };
}

type Watcher = (request: PathRequest | null) => void;
let watcher: Watcher | null = null;
let current: PathRequest | null = null;
const waiting: PathRequest[] = [];

function showNext() {
  current = waiting.shift() ?? null;
  watcher?.(current);
}

let asked = 0;

export function askPageForPaths(request: Omit<PathRequest, 'answer' | 'id'>): Promise<string[] | null> {
  // Without a dialog on the page nothing could ever answer: a chooser that
  // cannot be shown is a cancelled one.
  if (!watcher) return Promise.resolve(null);
  return new Promise((resolve) => {
    waiting.push({
      ...request,
      id: ++asked,
      answer(paths) {
        resolve(paths);
        showNext();
      },
    });
    if (!current) showNext();
  });
}

export function watchPathRequests(fn: Watcher): () => void {
  watcher = fn;
  fn(current);
  return () => {
    if (watcher === fn) watcher = null;
  };
}

// The file name's extension, without the dot and in lower case.
function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

// The extensions a file chooser with these filters would let through; none
// when any file would do.
export function acceptedExtensions(filters: FileFilter[]): string[] {
  const all = filters.flatMap((f) => f.extensions.map((e) => e.toLowerCase()));
  return all.length === 0 || all.includes('*') ? [] : [...new Set(all)];
}

export function passesFilters(path: string, filters: FileFilter[]): boolean {
  const accepted = acceptedExtensions(filters);
  return accepted.length === 0 || accepted.includes(extensionOf(path));
}
