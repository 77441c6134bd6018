// What the project switcher lists, and how one capture of a version reads in
// the inspector's list of captures.
import type { ProjectSummary, SavedSession } from '../records';
import { groupSittings } from '../history/sittings';

export const recentCount = 8;

export interface SwitcherRow {
  id: string;
  name: string;
  sittings: number;
  updatedAtMs: number;
}

export type SwitcherTab = 'recent' | 'all';

const byUpdate = (a: SwitcherRow, b: SwitcherRow) => b.updatedAtMs - a.updatedAtMs || a.name.localeCompare(b.name);

// Newest update first, then name; "Recent" keeps the first eight, and a
// search always looks through every project.
export function switcherRows(projects: readonly ProjectSummary[], query: string, tab: SwitcherTab): SwitcherRow[] {
  const rows = projects
    .map((p) => ({ id: p.id, name: p.display_name || 'Project', sittings: groupSittings(p.captures ?? []).length, updatedAtMs: p.last_updated_at_ms }))
    .sort(byUpdate);
  const q = query.trim().toLowerCase();
  if (q) return rows.filter((r) => r.name.toLowerCase().includes(q));
  return tab === 'recent' ? rows.slice(0, recentCount) : rows;
}

// The edit text after a capture's date: what is known of its work.
export type CaptureWork =
  | { kind: 'scanned' }
  | { kind: 'part' }
  | { kind: 'count'; captureIds: string[] }
  | { kind: 'none' };

export function captureWork(capture: SavedSession, versionCaptures: readonly SavedSession[]): CaptureWork {
  if (capture.take_origin === 'scanned') return { kind: 'scanned' };
  const sitting = groupSittings(versionCaptures).find((s) => s.captureIds.includes(capture.id));
  if (!sitting) return { kind: 'none' };
  return sitting.captureIds.length > 1 ? { kind: 'part' } : { kind: 'count', captureIds: sitting.captureIds };
}

export const newestFirst = (captures: readonly SavedSession[]) => [...captures].sort((a, b) => b.started_at_ms - a.started_at_ms);
