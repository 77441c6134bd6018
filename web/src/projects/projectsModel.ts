// The Projects view's list worked out from the library: labels, sittings per
// project, filtering, the ten orders, sizes and the path comparisons. Pure
// functions, so the view stays a thin layer over them.
import type { ProjectSummary, SavedSession } from '../records';
import { groupSittings, type Sitting } from '../history/sittings';
import { meaningfulName, setNameFromPath } from '../shared/format';

export type SortKey = 'name' | 'takes' | 'changes' | 'updated' | 'created';
export type SortDirection = 'asc' | 'desc';

export const pageStep = 8;

export const sortChoices: readonly { label: string; key: SortKey; direction: SortDirection }[] = [
  { label: 'Recently updated', key: 'updated', direction: 'desc' },
  { label: 'Least recently updated', key: 'updated', direction: 'asc' },
  { label: 'Newest added', key: 'created', direction: 'desc' },
  { label: 'Oldest added', key: 'created', direction: 'asc' },
  { label: 'Name A–Z', key: 'name', direction: 'asc' },
  { label: 'Name Z–A', key: 'name', direction: 'desc' },
  { label: 'Most sessions', key: 'takes', direction: 'desc' },
  { label: 'Fewest sessions', key: 'takes', direction: 'asc' },
  { label: 'Most edits', key: 'changes', direction: 'desc' },
  { label: 'Fewest edits', key: 'changes', direction: 'asc' },
];

export const defaultDirection = (key: SortKey): SortDirection => (key === 'name' ? 'asc' : 'desc');

// The head of a sortable column: the same key again turns the order round.
export function nextSort(current: { key: SortKey; direction: SortDirection }, chosen: SortKey) {
  if (current.key === chosen) return { key: chosen, direction: current.direction === 'asc' ? 'desc' : 'asc' } as const;
  return { key: chosen, direction: defaultDirection(chosen) } as const;
}

// The name a capture goes by on screen: its set's file name, else a name
// the producer or Live gave it (automatic "session 12345678" names skipped).
export function sessionLabel(s: Pick<SavedSession, 'als_path' | 'display_name' | 'capture_name'>): string {
  return setNameFromPath(s.als_path) ?? meaningfulName(s.display_name) ?? meaningfulName(s.capture_name) ?? 'Untitled capture';
}

export const capturesOf = (p: ProjectSummary): SavedSession[] => p.captures ?? [];

export interface ProjectFigures {
  sittings: Sitting[];
  captureIds: string[];
}

export function figuresOf(p: ProjectSummary): ProjectFigures {
  const captures = capturesOf(p);
  return { sittings: groupSittings(captures), captureIds: captures.map((c) => c.id) };
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function filterProjects(projects: readonly ProjectSummary[], filter: string): ProjectSummary[] {
  const q = filter.trim().toLowerCase();
  if (!q) return [...projects];
  return projects.filter(
    (p) =>
      p.display_name.toLowerCase().includes(q) ||
      (p.ableton_name ?? '').toLowerCase().includes(q) ||
      capturesOf(p).some((c) => sessionLabel(c).toLowerCase().includes(q)),
  );
}

export function sortProjects(
  projects: readonly ProjectSummary[],
  key: SortKey,
  direction: SortDirection,
  figures: (p: ProjectSummary) => ProjectFigures,
  editCount: (captureIds: readonly string[]) => number | undefined,
): ProjectSummary[] {
  const measure = (p: ProjectSummary): number => {
    switch (key) {
      case 'takes':
        return figures(p).sittings.length;
      case 'changes':
        return editCount(figures(p).captureIds) ?? 0;
      case 'created':
        return p.created_at_ms ?? 0;
      default:
        return p.last_updated_at_ms;
    }
  };
  const sign = direction === 'asc' ? 1 : -1;
  return [...projects].sort((a, b) => {
    let c = key === 'name' ? collator.compare(a.display_name, b.display_name) : measure(a) - measure(b);
    if (c === 0) c = a.last_updated_at_ms - b.last_updated_at_ms;
    return sign * c;
  });
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value).toFixed(0)} ${units[unit]}`;
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export interface FolderFacts {
  fileCount: number;
  alsCount: number;
  audioCount: number;
  totalBytes: number;
  latestModifiedMs: number | null;
}

// The folder facts of a project as the library keeps them; anything that is
// not a set of numbers counts as not scanned.
export function folderFactsOf(p: ProjectSummary): FolderFacts | null {
  const m = p.folder_metadata;
  if (!m || typeof m !== 'object') return null;
  const r = m as Record<string, unknown>;
  const num = (k: string) => (typeof r[k] === 'number' && Number.isFinite(r[k]) ? (r[k] as number) : null);
  const alsCount = num('als_file_count');
  const totalBytes = num('total_size_bytes');
  if (alsCount === null || totalBytes === null) return null;
  return {
    fileCount: num('file_count') ?? 0,
    alsCount,
    audioCount: num('audio_file_count') ?? 0,
    totalBytes,
    latestModifiedMs: num('latest_file_modified_at_ms'),
  };
}

const missing = (text: string | null | undefined) => {
  const t = (text ?? '').trim();
  return t === '' || t === '0' ? null : t;
};

// A folder as the open-set notice compares it: a set path stands for its folder.
export function folderKey(path: string | null | undefined): string | null {
  let p = (path ?? '').trim().replace(/\\/g, '/');
  if (/\.als$/i.test(p)) p = p.slice(0, p.lastIndexOf('/') < 0 ? 0 : p.lastIndexOf('/'));
  p = p.replace(/\/+$/, '').toLowerCase();
  return p === '' ? null : p;
}

// Whether the open capture records into another project than the set Live has open.
export function openSetMismatch(session: SavedSession, project: ProjectSummary): { open: string; bound: string } | null {
  const a = folderKey(session.project_path);
  const b = folderKey(project.ableton_path);
  let differs: boolean;
  if (a !== null && b !== null) differs = a !== b;
  else {
    const x = missing(session.project_name);
    const y = missing(project.ableton_name);
    if (x === null || y === null) return null;
    differs = x.toLowerCase() !== y.toLowerCase();
  }
  if (!differs) return null;
  return {
    open: missing(session.project_name) ?? missing(session.project_path) ?? 'another set',
    bound: missing(project.display_name) ?? missing(project.ableton_name) ?? 'another project',
  };
}

// Paths of connected folders compared the way Windows would see them.
export function connectKey(path: string): string {
  let p = path.trim().replace(/\\/g, '/');
  if (p.startsWith('//?/UNC/')) p = '//' + p.slice(8);
  else if (p.startsWith('//?/')) p = p.slice(4);
  return p.replace(/\/+$/, '').toLowerCase();
}

export function liesInFolder(path: string, folder: string): boolean {
  const p = connectKey(path);
  const f = connectKey(folder);
  return p === f || p.startsWith(f + '/');
}

// A set path compared for "latest version": trimmed, '/' for '\', no trailing '/', any case.
export const samePath = (a: string | null | undefined, b: string | null | undefined) =>
  !!a && !!b && a.trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase() === b.trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

// The capture the project's report opens: creative work first, then any
// events, then the newest activity, then the newest start.
export function reportCaptureOf(p: ProjectSummary): SavedSession | undefined {
  const rank = (s: SavedSession) => (s.creative_event_count > 0 ? 2 : s.event_count > 0 ? 1 : 0);
  return [...capturesOf(p)].sort(
    (a, b) => rank(b) - rank(a) || b.last_updated_at_ms - a.last_updated_at_ms || b.started_at_ms - a.started_at_ms,
  )[0];
}

export function latestSetOf(captures: readonly SavedSession[]): string | null {
  let best: SavedSession | undefined;
  for (const c of captures) if (c.als_path && (!best || c.last_updated_at_ms > best.last_updated_at_ms)) best = c;
  return best?.als_path ?? null;
}

export const fileNameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;

// One row inside an opened project: a scanned take alone, or a sitting shown
// through its first capture.
export interface SessionRowModel {
  capture: SavedSession;
  sitting: Sitting | null;
  startMs: number;
  runMs: number;
}

export function runningTime(c: SavedSession, sitting: Sitting | null, nowMs: number): number {
  if (c.take_origin === 'scanned') return 0;
  if (c.ended_at_ms !== null && sitting) return Math.max(0, sitting.endedAtMs - sitting.startedAtMs);
  return Math.max(0, (c.ended_at_ms ?? nowMs) - c.started_at_ms);
}

export function projectSessionRows(captures: readonly SavedSession[], nowMs: number): SessionRowModel[] {
  const byId = new Map(captures.map((c) => [c.id, c]));
  const rows: SessionRowModel[] = [];
  for (const c of captures) if (c.take_origin === 'scanned') rows.push({ capture: c, sitting: null, startMs: c.started_at_ms, runMs: 0 });
  for (const s of groupSittings(captures)) {
    const first = byId.get(s.captureIds[0]);
    if (first) rows.push({ capture: first, sitting: s, startMs: s.startedAtMs, runMs: runningTime(first, s, nowMs) });
  }
  return rows.sort((a, b) => b.startMs - a.startMs);
}

// Captures that were open on the set but recorded nothing the producer did.
export const recordedNothing = (captures: readonly SavedSession[]) =>
  captures.filter((c) => c.take_origin !== 'scanned' && c.creative_event_count === 0 && c.ended_at_ms !== null).length;

export function unfiledRows(sessions: readonly SavedSession[], filter: string, nowMs: number): SessionRowModel[] {
  const q = filter.trim().toLowerCase();
  const sittings = groupSittings(sessions);
  return sessions
    .filter((s) => !q || sessionLabel(s).toLowerCase().includes(q))
    .sort((a, b) => b.started_at_ms - a.started_at_ms)
    .map((c) => {
      const sitting = sittings.find((s) => s.captureIds[0] === c.id) ?? null;
      return { capture: c, sitting, startMs: c.started_at_ms, runMs: runningTime(c, sitting, nowMs) };
    });
}

// The order in which a sitting's captures are deleted: this one last, so a
// failure part-way leaves the row the producer chose.
export function deletionOrder(captureId: string, sittings: readonly Pick<Sitting, 'captureIds'>[]): string[] {
  const sitting = sittings.find((s) => s.captureIds.includes(captureId));
  if (!sitting) return [captureId];
  return [...sitting.captureIds.filter((id) => id !== captureId), captureId];
}

export function partialDeleteText(done: number, total: number, error: string): string {
  return `${done} of ${total} captures in this session were already deleted. ${error.trim()}`;
}
