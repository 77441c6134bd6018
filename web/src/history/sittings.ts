// Work sessions as a producer would count them: recorded, creative captures on
// the same set that follow each other within four hours form one sitting.
import type { SavedSession } from '../records';

export const sittingGapMs = 14_400_000;

export interface Sitting {
  // Its first capture's id.
  id: string;
  captureIds: string[];
  first: SavedSession;
  setName: string | null;
  work: number;
  merged: boolean;
  startedAtMs: number;
  endedAtMs: number;
  eventCount: number;
  alsPath: string | null;
}

export function groupSittings(captures: readonly SavedSession[]): Sitting[] {
  const creative = captures
    .filter((c) => c.take_origin !== 'scanned' && c.creative_event_count > 0)
    .sort((a, b) => a.started_at_ms - b.started_at_ms);
  const sittings: Sitting[] = [];
  for (const c of creative) {
    const end = Math.max(c.started_at_ms, c.last_updated_at_ms);
    const last = sittings[sittings.length - 1];
    if (last && c.als_path !== null && last.alsPath === c.als_path && c.started_at_ms - last.endedAtMs < sittingGapMs) {
      last.captureIds.push(c.id);
      last.endedAtMs = Math.max(last.endedAtMs, end);
      last.eventCount += c.event_count;
      last.work += c.creative_event_count;
      last.merged = true;
      continue;
    }
    sittings.push({
      id: c.id,
      captureIds: [c.id],
      first: c,
      setName: c.project_name || c.display_name || null,
      work: c.creative_event_count,
      merged: false,
      startedAtMs: c.started_at_ms,
      endedAtMs: end,
      eventCount: c.event_count,
      alsPath: c.als_path,
    });
  }
  return sittings;
}

// The capture ids of the sitting that holds the capture, else just that id.
export function sittingCaptureIds(captures: readonly SavedSession[], captureId: string): string[] {
  return groupSittings(captures).find((s) => s.captureIds.includes(captureId))?.captureIds ?? [captureId];
}

export function allSittingCaptureIds(captures: readonly SavedSession[]): string[] {
  return groupSittings(captures).flatMap((s) => s.captureIds);
}
