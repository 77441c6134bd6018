// Recognising the set open in Live as one of the library's projects, and what
// the notice says about the last work on it. Paths are compared in one
// normalised form (backslashes, lower case), whatever system wrote them.
import type { ProjectSummary, SavedSession } from '../records';
import { groupSittings, sittingGapMs } from '../history/sittings';
import { formatDuration } from '../shared/format';
import { fillPlaceholders } from '../i18n/languages';
import { recognitionTexts as T } from './texts';

export interface RecognitionRequest {
  projectId: string;
  alsPath: string;
  sequence: number;
}

export function normalisePath(path: string): string {
  return path.trim().replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
}

// The project the set belongs to: exactly one that claims the set, else the
// deepest project folder holding it; anything ambiguous matches nothing.
export function matchProject(openPath: string | null | undefined, projects: readonly ProjectSummary[]): string | null {
  if (!openPath) return null;
  const path = normalisePath(openPath);
  if (!path.endsWith('.als')) return null;
  const exact = projects.filter(
    (p) =>
      (p.ableton_path && normalisePath(p.ableton_path) === path) ||
      (p.captures ?? []).some((c) => c.als_path && normalisePath(c.als_path) === path),
  );
  if (exact.length === 1) return exact[0].id;
  if (exact.length > 1) return null;
  const holders = projects
    .map((p) => ({ id: p.id, folder: p.ableton_path ? normalisePath(p.ableton_path) : '' }))
    .filter((p) => p.folder !== '' && !p.folder.endsWith('.als') && path.startsWith(p.folder + '\\'))
    .sort((a, b) => b.folder.length - a.folder.length);
  if (holders.length === 0) return null;
  if (holders.length > 1 && holders[0].folder === holders[1].folder) return null;
  return holders[0].id;
}

export interface RecognitionMemory {
  last: { path: string; projectId: string | null } | null;
  sequence: number;
  request: RecognitionRequest | null;
}

export const emptyRecognition: RecognitionMemory = { last: null, sequence: 0, request: null };

// The set last seen, kept for the page's tab: reloading the page is not
// opening a set, so the set open before the reload is not greeted again.
const lastSeenKey = 'tarrow-studio.recognition.last-seen.v1';

export function recognitionAfterReload(): RecognitionMemory {
  try {
    const stored = JSON.parse(globalThis.sessionStorage?.getItem(lastSeenKey) ?? 'null') as unknown;
    if (!stored || typeof stored !== 'object') return emptyRecognition;
    const { path, projectId } = stored as { path?: unknown; projectId?: unknown };
    if (typeof path !== 'string' || (projectId !== null && typeof projectId !== 'string')) return emptyRecognition;
    return { ...emptyRecognition, last: { path, projectId } };
  } catch {
    return emptyRecognition;
  }
}

export function keepLastSeen(last: RecognitionMemory['last']): void {
  try {
    if (last) globalThis.sessionStorage?.setItem(lastSeenKey, JSON.stringify(last));
    else globalThis.sessionStorage?.removeItem(lastSeenKey);
  } catch {
    // a storage the browser refuses: a reload greets the set again
  }
}

export interface RecognitionInput {
  entered: boolean;
  connected: boolean;
  openPath: string | null;
  matchedProjectId: string | null;
}

// One evaluation of the request rule; a set stays recognised once, also
// across a disconnect and reconnect, until another set or no set is open.
export function nextRecognition(memory: RecognitionMemory, input: RecognitionInput): RecognitionMemory {
  if (!input.entered || !input.connected) return memory.request ? { ...memory, request: null } : memory;
  if (!input.openPath) return memory.last || memory.request ? { ...memory, last: null, request: null } : memory;
  const path = normalisePath(input.openPath);
  const projectId = input.matchedProjectId;
  if (memory.last && memory.last.path === path && memory.last.projectId === projectId) return memory;
  if (!projectId) return { ...memory, last: { path, projectId }, request: null };
  const sequence = memory.sequence + 1;
  return { last: { path, projectId }, sequence, request: { projectId, alsPath: path, sequence } };
}

export type SittingLine =
  | { kind: 'first' }
  | { kind: 'continuing'; startedAtMs: number }
  | { kind: 'new'; startedAtMs: number; endedAtMs: number; captureIds: string[] };

export function sittingLineOf(request: RecognitionRequest, sessions: readonly SavedSession[], now: number): SittingLine {
  const own = sessions.filter(
    (s) => s.project_id === request.projectId && s.als_path !== null && normalisePath(s.als_path) === request.alsPath,
  );
  let latest: ReturnType<typeof groupSittings>[number] | undefined;
  for (const sitting of groupSittings(own)) if (!latest || sitting.endedAtMs > latest.endedAtMs) latest = sitting;
  if (!latest) return { kind: 'first' };
  if (now - latest.endedAtMs < sittingGapMs) return { kind: 'continuing', startedAtMs: latest.startedAtMs };
  return { kind: 'new', startedAtMs: latest.startedAtMs, endedAtMs: latest.endedAtMs, captureIds: latest.captureIds };
}

const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();

export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

export function shortDate(ms: number, now: number): string {
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  return new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', ...(sameYear ? {} : { year: 'numeric' }) });
}

export function sittingLineText(line: SittingLine, now: number, editCount: number | undefined): string {
  if (line.kind === 'first') return T.first;
  if (line.kind === 'continuing') {
    const time = clockTime(line.startedAtMs);
    return sameDay(line.startedAtMs, now)
      ? fillPlaceholders(T.continuingToday, { time })
      : fillPlaceholders(T.continuing, { date: shortDate(line.startedAtMs, now), time });
  }
  const when = sameDay(line.endedAtMs, now) ? fillPlaceholders(T.atTime, { time: clockTime(line.endedAtMs) }) : shortDate(line.endedAtMs, now);
  const length = formatDuration(line.startedAtMs, line.endedAtMs);
  if (editCount === undefined) return fillPlaceholders(T.newSession, { when, length });
  const count = editCount.toLocaleString();
  return fillPlaceholders(editCount === 1 ? T.newSessionEdit : T.newSessionEdits, { when, length, count });
}

export interface ProducerNote {
  id: string;
  title: string;
  body: string;
  project_id: string | null;
  created_at_ms?: number;
  updated_at_ms?: number;
}

export interface ReportReflection {
  id: string;
  scopeKey: string;
  scopeLabel: string;
  context: string;
  text: string;
  captureIds: string[];
  evidenceIds: string[];
  createdAtMs: number;
}

export interface ProjectMemory {
  next: ReportReflection | null;
  reflections: ReportReflection[];
  notes: ProducerNote[];
}

export const emptyMemory: ProjectMemory = { next: null, reflections: [], notes: [] };

export function memoryIsEmpty(memory: ProjectMemory): boolean {
  return memory.next === null && memory.reflections.length === 0 && memory.notes.length === 0;
}

function firstOfJsonArray(text: string): unknown {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value[0] : undefined;
  } catch {
    return undefined;
  }
}

const blank = (text: string | null | undefined) => (text ?? '').trim() === '';

// What the producer left for a project: its newest next-session reflection
// with text, its reflections that are not for the next session, and its
// notes, newest first.
export function projectMemory(
  projectId: string,
  captureIds: ReadonlySet<string>,
  notes: readonly ProducerNote[],
  reflections: readonly ReportReflection[],
): ProjectMemory {
  const nextKey = `next-session:${projectId}`;
  const own = reflections
    .filter(
      (r) =>
        r.scopeKey === nextKey ||
        firstOfJsonArray(r.scopeKey) === projectId ||
        r.captureIds.some((id) => captureIds.has(id)),
    )
    .filter((r) => !blank(r.text))
    .sort((a, b) => b.createdAtMs - a.createdAtMs);
  // The newest note for the next session leads. Older ones were overtaken by
  // it: they are not offered again as saved reflections.
  const next = own.find((r) => r.scopeKey === nextKey) ?? null;
  return {
    next,
    reflections: own.filter((r) => r.scopeKey !== nextKey),
    notes: notes
      .filter((n) => n.project_id === projectId && !(blank(n.body) && blank(n.title)))
      .sort((a, b) => (b.updated_at_ms ?? 0) - (a.updated_at_ms ?? 0)),
  };
}

export function reflectionLabel(reflection: Pick<ReportReflection, 'context' | 'scopeLabel'>): string {
  const label = reflection.context || reflection.scopeLabel || T.reflection;
  if (label.startsWith('Sitting feeling:')) return 'Session feeling:' + label.slice('Sitting feeling:'.length);
  if (label.startsWith('Next sitting:')) return 'Next session:' + label.slice('Next sitting:'.length);
  return label;
}
