// The one short tip the Projects view offers a new producer at a time: from
// connecting a folder to reading their history. Dismissed tips are kept in
// the page's storage; one tip followed or dismissed per page load.
import { isArchived, type ProjectSummary } from '../records';
import { groupSittings } from '../history/sittings';
import { folderConnectedNudgeKey } from '../polling/libraryActions';
import { probeStorage, writeStorage } from '../shared/storage';
import { pathKey } from '../history/versionModel';
import { folderFactsOf } from './projectsModel';

export const dismissedTipsKey = 'tarrow-studio.nudges.dismissed.v1';
export const tipOrder = ['connect-folder', 'first-session', 'versions', 'sessions'] as const;
export type TipId = (typeof tipOrder)[number];

export type Tip =
  | { id: 'connect-folder'; text: string; action: string }
  | { id: 'first-session'; text: string; action: string; captureId: string }
  | { id: 'versions'; text: string; action: string; projectId: string }
  | { id: 'sessions'; text: string; action: string; captureId: string };

// The dismissed list as stored; a value that cannot be read hides every tip.
export function readDismissedTips(): ReadonlySet<TipId> {
  const stored = probeStorage(dismissedTipsKey);
  if (!stored.ok) return new Set(tipOrder);
  if (stored.value === null) return new Set();
  try {
    const list: unknown = JSON.parse(stored.value);
    if (!Array.isArray(list)) return new Set(tipOrder);
    return new Set(tipOrder.filter((id) => list.includes(id)));
  } catch {
    return new Set(tipOrder);
  }
}

export function dismissTip(id: TipId): void {
  const kept = probeStorage(dismissedTipsKey);
  let list: unknown[] = [];
  if (kept.ok && kept.value !== null) {
    try {
      const parsed: unknown = JSON.parse(kept.value);
      if (Array.isArray(parsed)) list = parsed;
    } catch {
      // an unreadable list is replaced by one that can be read
    }
  }
  if (!list.includes(id)) list.push(id);
  writeStorage(dismissedTipsKey, JSON.stringify(list));
}

// A storage that cannot be read counts as a folder connected already.
export function folderConnectedOnce(): boolean {
  const stored = probeStorage(folderConnectedNudgeKey);
  return !stored.ok || stored.value !== null;
}

// Set once a tip was followed or dismissed; lives as long as the page.
let tipHandledThisLoad = false;
export const tipHandled = () => tipHandledThisLoad;
export function markTipHandled(): void {
  tipHandledThisLoad = true;
}

// `severalSongs` holds the projects whose folder holds the sets of more than
// one song (loose sets, or a shared project folder): their sets are songs of
// their own, not versions of one. Null while that is not known yet (just
// after a folder was connected); no tip about versions shows until it is.
export function chooseTip(
  projects: readonly ProjectSummary[],
  dismissed: ReadonlySet<TipId>,
  folderConnected: boolean,
  severalSongs: ReadonlySet<string> | null = new Set(),
): Tip | null {
  const library = projects
    .filter((p) => !isArchived(p))
    .sort((a, b) => b.last_updated_at_ms - a.last_updated_at_ms)
    .map((p) => {
      const captures = p.captures ?? [];
      const ended = groupSittings(captures.filter((c) => c.ended_at_ms !== null)).sort((a, b) => a.endedAtMs - b.endedAtMs);
      const sets = new Set(captures.map((c) => pathKey(c.als_path)).filter((k): k is string => k !== null));
      return { p, captures, ended, sets: sets.size };
    });
  const lastCaptureOf = (ended: ReturnType<typeof groupSittings>) => {
    const latest = ended[ended.length - 1];
    return latest.captureIds[latest.captureIds.length - 1];
  };
  for (const id of tipOrder) {
    if (dismissed.has(id)) continue;
    if (id === 'connect-folder') {
      const anyFolder = library.some(({ p, captures }) => folderFactsOf(p) !== null || captures.some((c) => c.take_origin === 'scanned'));
      if (!anyFolder && !folderConnected)
        return {
          id,
          text: 'Connect the folder your Ableton projects live in, and Tarrow brings in every song and version already there.',
          action: 'Connect Folder',
        };
    } else if (id === 'first-session') {
      const first = library.find((x) => x.ended.length > 0);
      if (first) return { id, text: `Tarrow caught your session on ${first.p.display_name}.`, action: 'See it in the Changelog', captureId: lastCaptureOf(first.ended) };
    } else if (id === 'versions') {
      const first = library.find((x) => x.sets >= 2 && !severalSongs?.has(x.p.id));
      if (first && severalSongs === null) return null;
      if (first) return { id, text: `${first.p.display_name} has ${first.sets} versions.`, action: 'Step through them in the Changelog', projectId: first.p.id };
    } else {
      const first = library.find((x) => x.ended.length >= 3);
      if (first)
        return { id, text: `${first.ended.length} sessions on ${first.p.display_name} so far.`, action: 'See the time in the Log', captureId: lastCaptureOf(first.ended) };
    }
  }
  return null;
}
