// What the notes panel says about the linked project's newest version: the
// version that appeared last among its captures, and the captures whose
// edits it counts.
import type { SavedSession } from '../records';
import { buildVersions, displayName } from '../versions/versionModel';

export interface PanelVersion {
  name: string;
  captureIds: string[];
}

export function latestPanelVersion(captures: readonly SavedSession[]): PanelVersion | null {
  const versions = buildVersions(captures);
  const last = versions[versions.length - 1];
  return last ? { name: displayName(last), captureIds: last.sessions.map((s) => s.id) } : null;
}
