// Work sessions as a producer would count them: recorded, creative captures on
// the same set that follow each other within four hours form one sitting.
import type { SavedSession } from '../records';

export const sittingGapMs = 14_400_000;

export interface Sitting {
  captureIds: string[];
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
      continue;
    }
    sittings.push({ captureIds: [c.id], startedAtMs: c.started_at_ms, endedAtMs: end, eventCount: c.event_count, alsPath: c.als_path });
  }
  return sittings;
}
