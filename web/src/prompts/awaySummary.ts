// What was recorded while the producer was away, and what is new to each
// project since they last looked at it, worked out from the lists the polls
// keep current.
import type { ProjectSummary, SavedSession } from '../records';
import { groupSittings } from '../history/sittings';
import type { VisitWindow } from '../polling/usePageData';

export interface AwayProject {
  id: string;
  name: string;
  latestCaptureId: string;
}

export interface AwaySummary {
  sinceMs: number;
  sittings: number;
  projects: AwayProject[];
  captureIds: string[];
}

export interface NewSinceWindow {
  fromMs: number;
  untilMs: number;
}

export type SeenMap = Readonly<Record<string, number>>;

const recordedCreativeEnded = (s: SavedSession) =>
  s.take_origin !== 'scanned' && s.creative_event_count > 0 && s.ended_at_ms !== null;

const within = (ms: number, from: number, until: number) => ms > from && ms < until;

export function awaySummary(
  sessions: readonly SavedSession[],
  projects: readonly ProjectSummary[],
  visit: VisitWindow,
): AwaySummary | null {
  const { leftAtMs, returnedAtMs } = visit;
  if (leftAtMs === null || leftAtMs >= returnedAtMs) return null;
  const away = sessions.filter((s) => recordedCreativeEnded(s) && within(s.started_at_ms, leftAtMs, returnedAtMs));
  if (away.length === 0) return null;
  const names = new Map(projects.map((p) => [p.id, p.display_name]));
  const latest = new Map<string, SavedSession>();
  const order: string[] = [];
  for (const capture of away) {
    const id = capture.project_id;
    if (!id || !names.has(id)) continue;
    const best = latest.get(id);
    if (!best) order.push(id);
    if (!best || capture.started_at_ms > best.started_at_ms) latest.set(id, capture);
  }
  return {
    sinceMs: leftAtMs,
    sittings: groupSittings(away).length,
    projects: order.map((id) => ({ id, name: names.get(id) ?? '', latestCaptureId: latest.get(id)!.id })),
    captureIds: away.map((s) => s.id),
  };
}

// Sittings new to each project since it was last looked at (else since the
// producer left); only counts above 0 are kept.
export function newSessionCounts(
  projects: readonly ProjectSummary[],
  seen: SeenMap,
  visit: VisitWindow,
): Map<string, number> {
  const counts = new Map<string, number>();
  for (const project of projects) {
    const seenAt = Object.prototype.hasOwnProperty.call(seen, project.id) ? seen[project.id] : visit.leftAtMs;
    if (seenAt === null || seenAt >= visit.returnedAtMs) continue;
    // Sittings are formed from all the project's work first: a sitting that
    // was under way at the last look is not new, even when captures of it
    // began after that look.
    const ended = (project.captures ?? []).filter(recordedCreativeEnded);
    const count = groupSittings(ended).filter((sitting) => within(sitting.startedAtMs, seenAt, visit.returnedAtMs)).length;
    if (count > 0) counts.set(project.id, count);
  }
  return counts;
}

// The Report's window of new work, from the project's entry in the seen map
// as it stood when this visit began.
export function newSinceWindow(
  projectId: string | null,
  seenAtVisitStart: SeenMap,
  visit: VisitWindow,
): NewSinceWindow | null {
  if (!projectId) return null;
  const own = Object.prototype.hasOwnProperty.call(seenAtVisitStart, projectId) ? seenAtVisitStart[projectId] : undefined;
  const fromMs = own ?? visit.leftAtMs;
  if (fromMs === null) return null;
  return { fromMs, untilMs: visit.returnedAtMs };
}
