// Versions of a project: one per set file its captures were made in, each
// linked to the version it most likely came from. Without observed saves and
// file ages the parent is read from the file names and from which set was
// being worked on when the version first appeared.
import { pathKey } from '../shared/format';
import type { SavedSession } from '../records';

export const activityWindowMs = 259_200_000;

export interface Version {
  id: string;
  name: string;
  path: string | null;
  startedAtMs: number;
  captures: SavedSession[];
}

export type ParentBasis = 'filename' | 'activity' | 'chronological';

export interface VersionNode extends Version {
  parentId: string | null;
  basis: ParentBasis | null;
}

function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

const stripAls = (name: string) => name.replace(/\.als$/i, '');

export function buildVersions(captures: readonly SavedSession[]): Version[] {
  const byKey = new Map<string, SavedSession[]>();
  for (const c of captures) {
    const key = c.als_path ? pathKey(c.als_path) : `session:${c.id}`;
    const list = byKey.get(key);
    if (list) list.push(c);
    else byKey.set(key, [c]);
  }
  const versions: Version[] = [];
  for (const [key, list] of byKey) {
    const sorted = [...list].sort((a, b) => a.started_at_ms - b.started_at_ms);
    const withPath = sorted.find((c) => c.als_path);
    const named = sorted.find((c) => (c.display_name ?? c.name ?? '').trim() !== '');
    const name = withPath ? stripAls(fileName(withPath.als_path!)) : ((named?.display_name || named?.name) ?? 'Untitled version');
    versions.push({ id: key, name, path: withPath?.als_path ?? null, startedAtMs: sorted[0].started_at_ms, captures: sorted });
  }
  return versions.sort((a, b) => a.startedAtMs - b.startedAtMs);
}

interface NameParts {
  stem: string;
  ordinal: number | null;
}

export function nameParts(name: string): NameParts {
  const plain = stripAls(name.toLowerCase()).replace(/[_\-\s]+/g, ' ').trim();
  const words = plain.split(' ');
  const v = words.findIndex((w) => /^v\d+$/.test(w));
  if (v >= 0) return { stem: words.filter((_, i) => i !== v).join(' ').trim(), ordinal: Number(words[v].slice(1)) };
  const trailing = /^(.*?)(\d+)$/.exec(plain);
  if (trailing) return { stem: trailing[1].trim(), ordinal: Number(trailing[2]) };
  return { stem: plain, ordinal: null };
}

// The latest start of a non-scanned capture of `v` not after `atMs`.
function workStart(v: Version, atMs: number): number | null {
  let best: number | null = null;
  for (const c of v.captures) {
    if (c.take_origin === 'scanned' || c.started_at_ms > atMs) continue;
    if (best === null || c.started_at_ms > best) best = c.started_at_ms;
  }
  return best;
}

function fileNameParent(version: Version, earlier: readonly Version[]): Version | null {
  const own = nameParts(version.name);
  if (own.ordinal === null) return null;
  let best: { v: Version; ordinal: number; work: number } | null = null;
  for (const v of earlier) {
    const theirs = nameParts(v.name);
    const fits =
      theirs.ordinal === null ? own.stem.startsWith(`${theirs.stem} `) : theirs.ordinal < own.ordinal && theirs.stem === own.stem;
    if (!fits) continue;
    const ordinal = theirs.ordinal ?? 0;
    const work = workStart(v, version.startedAtMs) ?? v.startedAtMs;
    if (!best || ordinal > best.ordinal || (ordinal === best.ordinal && (work > best.work || (work === best.work && v.startedAtMs > best.v.startedAtMs)))) {
      best = { v, ordinal, work };
    }
  }
  return best?.v ?? null;
}

function activityParent(version: Version, earlier: readonly Version[]): Version | null {
  let best: { v: Version; at: number } | null = null;
  for (const v of earlier) {
    const at = workStart(v, version.startedAtMs);
    if (at === null || version.startedAtMs - at > activityWindowMs) continue;
    if (!best || at > best.at) best = { v, at };
  }
  return best?.v ?? null;
}

export function linkVersions(versions: readonly Version[]): VersionNode[] {
  const sorted = [...versions].sort((a, b) => a.startedAtMs - b.startedAtMs);
  return sorted.map((version, i) => {
    const earlier = sorted.slice(0, i);
    if (earlier.length === 0) return { ...version, parentId: null, basis: null };
    const byName = fileNameParent(version, earlier);
    const byWork = activityParent(version, earlier);
    if (byName && byWork) return { ...version, parentId: byWork.id, basis: byName === byWork ? 'filename' : 'activity' };
    if (byName) return { ...version, parentId: byName.id, basis: 'filename' };
    if (byWork) return { ...version, parentId: byWork.id, basis: 'activity' };
    return { ...version, parentId: earlier[earlier.length - 1].id, basis: 'chronological' };
  });
}
