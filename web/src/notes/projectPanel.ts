// What the notes panel says about the linked project: its newest version (the
// version that appeared last among its captures, and the captures whose edits
// it counts) and its latest sittings.
import type { SavedSession } from '../records';
import { buildVersions, displayName } from '../history/versionModel';
import { groupSittings } from '../history/sittings';
import { isLive, sittingCount, type CountMap } from '../history/editCountModel';

export interface PanelVersion {
  name: string;
  captureIds: string[];
}

export function latestPanelVersion(captures: readonly SavedSession[]): PanelVersion | null {
  const versions = buildVersions(captures);
  const last = versions[versions.length - 1];
  return last ? { name: displayName(last), captureIds: last.sessions.map((s) => s.id) } : null;
}

export interface RecentSitting {
  id: string;
  endedAtMs: number;
  // Undefined while the edits are still being counted.
  count: number | undefined;
}

// The three sittings that ended last, newest first. A sitting whose capture is
// still open keeps showing its last count while Live goes on recording, rather
// than falling back to "Counting edits" on every new event.
export function recentSittings(captures: readonly SavedSession[], counts: CountMap): RecentSitting[] {
  const byId = new Map(captures.map((c) => [c.id, c]));
  return groupSittings(captures)
    .sort((a, b) => b.endedAtMs - a.endedAtMs)
    .slice(0, 3)
    .map((s) => ({ id: s.id, endedAtMs: s.endedAtMs, count: sittingCount(s, counts, isLive(s, byId)) }));
}
