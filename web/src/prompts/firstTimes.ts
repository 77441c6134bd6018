// The first new song, new version and finished session an installation sees,
// found by comparing one session list with the next.
import type { ProjectSummary, SavedSession } from '../records';
import { firstTimeKinds, type FirstTimeKind } from './promptStorage';

export interface FirstTimeEvent {
  kind: FirstTimeKind;
  projectId: string;
  projectName: string;
  captureId: string;
  versions?: number;
}

const recorded = (s: SavedSession) => s.take_origin !== 'scanned';

function projectName(capture: SavedSession, projects: readonly ProjectSummary[]): string {
  const listed = projects.find((p) => p.id === capture.project_id)?.display_name?.trim();
  if (listed) return listed;
  const own = capture.project_name?.trim();
  return own ? own : 'this song';
}

function find(kind: FirstTimeKind, before: readonly SavedSession[], after: readonly SavedSession[]): { capture: SavedSession; versions?: number } | null {
  const oldIds = new Set(before.map((s) => s.id));
  const fresh = after.filter((s) => recorded(s) && s.project_id && !oldIds.has(s.id));
  const hadCaptures = (projectId: string) => before.some((s) => s.project_id === projectId);
  switch (kind) {
    case 'new-song': {
      const capture = fresh.find((s) => !hadCaptures(s.project_id as string));
      return capture ? { capture } : null;
    }
    case 'new-version': {
      const capture = fresh.find(
        (s) =>
          hadCaptures(s.project_id as string) &&
          s.als_path !== null &&
          !before.some((o) => o.project_id === s.project_id && o.als_path === s.als_path),
      );
      if (!capture) return null;
      const sets = new Set(after.filter((s) => s.project_id === capture.project_id && s.als_path !== null).map((s) => s.als_path));
      return { capture, versions: sets.size };
    }
    case 'session-done': {
      const capture = after.find(
        (s) =>
          recorded(s) &&
          s.project_id &&
          s.ended_at_ms !== null &&
          s.creative_event_count > 0 &&
          before.some((o) => o.id === s.id && o.ended_at_ms === null) &&
          !after.some((o) => o.project_id === s.project_id && o.ended_at_ms === null),
      );
      return capture ? { capture } : null;
    }
  }
}

// The first kind not yet announced that the new list shows, in the fixed order.
export function detectFirstTime(
  before: readonly SavedSession[],
  after: readonly SavedSession[],
  projects: readonly ProjectSummary[],
  announced: ReadonlySet<FirstTimeKind>,
): FirstTimeEvent | null {
  for (const kind of firstTimeKinds) {
    if (announced.has(kind)) continue;
    const found = find(kind, before, after);
    if (!found) continue;
    const event: FirstTimeEvent = {
      kind,
      projectId: found.capture.project_id as string,
      projectName: projectName(found.capture, projects),
      captureId: found.capture.id,
    };
    if (found.versions !== undefined) event.versions = found.versions;
    return event;
  }
  return null;
}
