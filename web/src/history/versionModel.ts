// A project as a history of saved sets: versions from captures, their parents
// and how the program knows them, the save state of a sitting's work, the
// gaps between versions, and one version's detail read from its bundle.
import type { SavedSession } from '../records';
import { groupSittings, type Sitting } from './sittings';
import type { BundleCapture, Meter, ObservedSave, VersionBundle } from './records';
import { compareVersions, versionReportSteps, type Decision, type ReportOptions, type VersionReport } from './grouping';
import { runAll, type Steps } from '../shared/slices';
import { maxOf } from '../shared/extent';

export function pathKey(path: string | null | undefined): string | null {
  if (typeof path !== 'string') return null;
  const k = path.replace(/\\/g, '/').trim().toLowerCase();
  return k === '' || k === '0' ? null : k;
}

export interface FileAge {
  path: string;
  created_ms?: number | null;
  modified_ms?: number | null;
}

export interface Version {
  id: string;
  name: string;
  alsPath: string | null;
  sessions: SavedSession[];
  recordedSessions: SavedSession[];
  startedAtMs: number;
  predatesCapture: boolean;
  lastUpdatedAtMs: number;
  creativeEventCount: number;
}

export type Basis = 'observed' | 'filename' | 'activity' | 'chronological';

export interface VersionNode {
  id: string;
  version: Version;
  parentId: string | null;
  basis: Basis | null;
  inferred: boolean;
  reason: string;
}

const baseName = (path: string) => path.replace(/\\/g, '/').split('/').pop()!.replace(/\.als$/i, '');

export function buildVersions(captures: readonly SavedSession[], fileAges: readonly FileAge[] = []): Version[] {
  const ages = new Map<string, FileAge>();
  for (const a of fileAges) {
    const k = pathKey(a.path);
    if (k) ages.set(k, a);
  }
  const groups = new Map<string, SavedSession[]>();
  for (const c of [...captures].sort((a, b) => a.started_at_ms - b.started_at_ms)) {
    const id = pathKey(c.als_path) ?? `session:${c.id}`;
    groups.set(id, [...(groups.get(id) ?? []), c]);
  }
  const versions: Version[] = [];
  for (const [id, sessions] of groups) {
    const withPath = sessions.find((s) => pathKey(s.als_path));
    const named = sessions.map((s) => s.display_name?.trim() || s.name?.trim()).find((n) => n);
    const name = withPath ? baseName(withPath.als_path!.trim()) : named || 'Untitled version';
    const key = pathKey(withPath?.als_path);
    const age = key ? ages.get(key) : undefined;
    const fileMs = age?.created_ms ?? age?.modified_ms ?? null;
    const first = sessions[0].started_at_ms;
    const predates = typeof fileMs === 'number' && fileMs < first;
    versions.push({
      id,
      name,
      alsPath: key,
      sessions,
      recordedSessions: sessions.filter((s) => s.event_count > 0),
      startedAtMs: predates ? fileMs : first,
      predatesCapture: predates,
      lastUpdatedAtMs: maxOf(sessions.map((s) => s.last_updated_at_ms)),
      creativeEventCount: sessions.reduce((n, s) => n + s.creative_event_count, 0),
    });
  }
  return versions.sort((a, b) => a.startedAtMs - b.startedAtMs);
}

interface NameParts {
  stem: string;
  ordinal: number | null;
}

export function nameParts(name: string): NameParts {
  const words = name.toLowerCase().replace(/\.als$/, '').replace(/[_\-\s]+/g, ' ').trim();
  const v = /(^|\s)v(\d+)(?=\s|$)/.exec(words);
  if (v) return { ordinal: Number(v[2]), stem: (words.slice(0, v.index) + words.slice(v.index + v[0].length)).replace(/\s+/g, ' ').trim() };
  const t = /(\d+)$/.exec(words);
  if (t) return { ordinal: Number(t[1]), stem: words.slice(0, t.index).trim() };
  return { ordinal: null, stem: words };
}

const workStart = (v: Version, before: number) => {
  const starts = v.sessions.filter((s) => s.take_origin !== 'scanned' && s.started_at_ms <= before).map((s) => s.started_at_ms);
  return starts.length ? maxOf(starts) : null;
};

function fileNameParent(v: Version, earlier: Version[]): Version | null {
  const me = nameParts(v.name);
  if (me.ordinal === null) return null;
  let best: { c: Version; ord: number; work: number } | null = null;
  for (const c of earlier) {
    const p = nameParts(c.name);
    // A numbered name follows a smaller number of the same name; a name
    // without a number leads only a longer name that begins with it, so Song
    // is not read as the parent of Song v2 (that link comes from the work
    // or the file order).
    const fits = p.ordinal !== null ? p.ordinal < me.ordinal && p.stem === me.stem : p.stem !== '' && me.stem.startsWith(`${p.stem} `);
    if (!fits) continue;
    const ord = p.ordinal ?? 0;
    const work = workStart(c, v.startedAtMs) ?? c.startedAtMs;
    if (!best || ord > best.ord || (ord === best.ord && (work > best.work || (work === best.work && c.startedAtMs > best.c.startedAtMs)))) best = { c, ord, work };
  }
  return best?.c ?? null;
}

const threeDaysMs = 259_200_000;

export function linkVersions(versions: readonly Version[], saves: readonly ObservedSave[]): VersionNode[] {
  const sorted = [...versions].sort((a, b) => a.startedAtMs - b.startedAtMs);
  const byPath = new Map(sorted.filter((v) => v.alsPath).map((v) => [v.alsPath!, v]));
  const orderedSaves = [...saves].sort((a, b) => a.saved_at_ms - b.saved_at_ms);
  return sorted.map((v, i) => {
    const node = (parent: Version | null, basis: Basis | null, reason: string): VersionNode => ({
      id: v.id,
      version: v,
      parentId: parent?.id ?? null,
      basis,
      inferred: basis !== null && basis !== 'observed',
      reason,
    });
    if (i === 0) return node(null, null, 'The first version Tarrow knows about.');
    const earlier = sorted.slice(0, i);
    const reasons: Record<Basis, (p: Version) => string> = {
      observed: (p) => `Saved from ${p.name} while Tarrow was capturing.`,
      filename: (p) => `${v.name} follows ${p.name} — read from the file names, not observed.`,
      activity: (p) => `You were working in ${p.name} when ${v.name} appeared — inferred from when each was open, not observed.`,
      chronological: () => 'Shown after the previous version by file date. Tarrow cannot confirm a connection.',
    };
    const make = (p: Version, b: Basis) => node(p, b, reasons[b](p));
    const latest = earlier[earlier.length - 1];
    if (v.alsPath) {
      const first = orderedSaves.find((s) => pathKey(s.als_path) === v.alsPath);
      if (first) {
        const before = orderedSaves.filter((s) => s.saved_at_ms < first.saved_at_ms && pathKey(s.als_path) && pathKey(s.als_path) !== v.alsPath);
        const from = before.length ? byPath.get(pathKey(before[before.length - 1].als_path)!) : undefined;
        if (from && earlier.includes(from)) return make(from, 'observed');
        // A Save As is filed under the capture whose work it saved: the
        // version that capture worked in is the one it was saved from, seen
        // even when that version was never saved under its own name first.
        const holder = earlier.find((e) => e.sessions.some((s) => s.id === first.session_id));
        if (holder) return make(holder, 'observed');
      }
    }
    const byName = fileNameParent(v, earlier);
    if (v.predatesCapture) return byName ? make(byName, 'filename') : make(latest, 'chronological');
    let activity: Version | null = null;
    let activityStart = -Infinity;
    for (const c of earlier) {
      const s = workStart(c, v.startedAtMs);
      if (s !== null && s > activityStart && v.startedAtMs - s <= threeDaysMs) {
        activity = c;
        activityStart = s;
      }
    }
    if (activity && byName) return activity === byName ? make(byName, 'filename') : make(activity, 'activity');
    if (byName) return make(byName, 'filename');
    if (activity) return make(activity, 'activity');
    return make(latest, 'chronological');
  });
}

// Keeps the versions Tarrow captured work in, linking each to its nearest
// kept ancestor.
export function capturedOnly(nodes: readonly VersionNode[]): VersionNode[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const keep = (n: VersionNode) => n.version.sessions.some((s) => s.take_origin !== 'scanned');
  const kept = nodes.filter(keep);
  return kept.map((n) => {
    if (!n.parentId || keep(byId.get(n.parentId) ?? n)) return n;
    const seen = new Set<string>([n.id]);
    let at = n.parentId ? byId.get(n.parentId) : undefined;
    while (at && !seen.has(at.id)) {
      if (keep(at)) return { ...n, parentId: at.id, inferred: true, reason: 'Comes from this version through files Tarrow only found on disk' };
      seen.add(at.id);
      at = at.parentId ? byId.get(at.parentId) : undefined;
    }
    return { ...n, parentId: null };
  });
}

export function watchedCaptures(rows: readonly { session_id: string; script_version: string | null }[] | null): Set<string> | null {
  if (rows === null) return null;
  const by = new Map<string, boolean>();
  for (const r of rows) by.set(r.session_id, (by.get(r.session_id) ?? true) && compareVersions(r.script_version ?? '', '0.13.3') >= 0);
  return new Set([...by].filter(([, ok]) => ok).map(([id]) => id));
}

export type SaveState =
  | { state: 'live' }
  | { state: 'saved' }
  | { state: 'unsaved'; movements: number }
  | { state: 'partly-unsaved'; movements: number; lastSaveMs: number };

export function saveState(decisions: readonly Decision[], saves: readonly ObservedSave[], live: boolean, watched: boolean, fileModifiedMs: number | null): SaveState {
  if (live) return { state: 'live' };
  if (decisions.length === 0 || !watched) return { state: 'saved' };
  // A loop, not a spread: a long sitting has more edits than a call takes arguments.
  let lastWork = -Infinity;
  for (const d of decisions) if (d.atMs > lastWork) lastWork = d.atMs;
  if (fileModifiedMs !== null && fileModifiedMs >= lastWork) return { state: 'saved' };
  if (saves.length === 0) return { state: 'unsaved', movements: decisions.length };
  const lastSaveMs = maxOf(saves.map((s) => s.saved_at_ms));
  const after = decisions.filter((d) => d.atMs > lastSaveMs).length;
  return after > 0 ? { state: 'partly-unsaved', movements: after, lastSaveMs } : { state: 'saved' };
}

export interface UnsavedEvidence {
  // Captures whose control-surface script reports saves, or null when unknown.
  watched: ReadonlySet<string> | null;
  // When the version's set file was last written, when known.
  fileModifiedMs: number | null;
}

// Whether the last sitting with work in a version never reached its file:
// only said when the captures could have seen a save and none came.
// Saves that are unknown (null: their read failed or has not finished) never
// mark a version: a failed read is not the same as no save.
export function versionUnsaved(version: Version, saves: readonly ObservedSave[] | null, evidence: UnsavedEvidence): boolean {
  if (saves === null) return false;
  const sittings = groupSittings(version.sessions);
  const last = sittings[sittings.length - 1];
  if (!last) return false;
  const captures = version.sessions.filter((c) => last.captureIds.includes(c.id));
  if (captures.some((c) => c.ended_at_ms === null || c.ended_at_ms === undefined)) return false;
  const { watched, fileModifiedMs } = evidence;
  if (watched === null || !last.captureIds.every((id) => watched.has(id))) return false;
  if (fileModifiedMs !== null && fileModifiedMs >= last.startedAtMs) return false;
  const ids = new Set(last.captureIds);
  return !saves.some((s) => ids.has(s.session_id));
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const localMidnight = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const dayDiff = (a: number, b: number) => Math.round((localMidnight(b) - localMidnight(a)) / 86_400_000);

export type GapWeight = 'short' | 'overnight' | 'days' | 'long';

export function versionGap(earlierMs: number, laterMs: number): { text: string; weight: GapWeight; spoken: string } | null {
  const ms = laterMs - earlierMs;
  if (ms < 4 * 3_600_000) return null;
  const h = Math.floor(ms / 3_600_000);
  const d = dayDiff(earlierMs, laterMs);
  const at = (text: string, weight: GapWeight) => ({ text, weight, spoken: `${text}. ${h < 48 ? plural(h, 'hour') : plural(d, 'day')} after the previous version.` });
  if (d === 0) return at(`${plural(h, 'hour')} later`, 'short');
  if (d === 1) return new Date(laterMs).getHours() < 12 && h < 20 ? at('Next morning', 'overnight') : at('The next day', 'overnight');
  if (d < 7) return at(`${d} days later`, 'days');
  if (d < 14) return at('1 week later', 'days');
  if (d < 60) return at(`${plural(Math.round(d / 7), 'week')} later`, 'long');
  if (Math.round(d / 30) < 12) return at(`Returned after ${plural(Math.round(d / 30), 'month')}`, 'long');
  return at(`Returned after ${plural(Math.round(d / 365), 'year')}`, 'long');
}

export function breakText(ms: number): string | null {
  if (ms <= 12 * 3_600_000) return null;
  const hours = ms / 3_600_000;
  if (hours < 24) return plural(Math.max(1, Math.round(hours)), 'hour');
  const days = Math.floor(hours / 24);
  if (days >= 60) return plural(Math.round(days / 30), 'month');
  if (days >= 14) return plural(Math.round(days / 7), 'week');
  if (days >= 7) return '1 week';
  return plural(days, 'day');
}

export interface DetailSitting {
  sessionId: string;
  captureIds: string[];
  saves: ObservedSave[];
  startedAtMs: number;
  endedAtMs: number;
  merged: boolean;
  report: VersionReport;
}

export interface VersionDetail {
  sittings: DetailSitting[];
  meter: Meter | null;
}

export function versionDetail(bundle: VersionBundle, options: ReportOptions = {}): VersionDetail {
  return runAll(versionDetailSteps(bundle, options));
}

// The same detail, worked out a slice at a time (see shared/slices).
export function* versionDetailSteps(bundle: VersionBundle, options: ReportOptions = {}): Steps<VersionDetail> {
  const sessions = bundle.captures.map((c) => c.session);
  const byId = new Map<string, BundleCapture>(bundle.captures.map((c) => [c.session.id, c]));
  const sittings: DetailSitting[] = [];
  for (const s of groupSittings(sessions) as Sitting[]) {
    const captures = s.captureIds.map((id) => byId.get(id)!).filter(Boolean);
    sittings.push({
      sessionId: s.id,
      captureIds: s.captureIds,
      saves: bundle.saves.filter((v) => s.captureIds.includes(v.session_id)).sort((a, b) => a.saved_at_ms - b.saved_at_ms),
      startedAtMs: s.startedAtMs,
      endedAtMs: s.endedAtMs,
      merged: s.merged,
      report: yield* versionReportSteps(captures, options),
    });
  }
  sittings.sort((a, b) => b.startedAtMs - a.startedAtMs);
  const newestFirst = [...bundle.captures].sort((a, b) => b.session.started_at_ms - a.session.started_at_ms).map((c) => c.schema).filter((s) => s);
  let meter: Meter | null = null;
  if (newestFirst.length) {
    const full = newestFirst.find((s) => typeof s!.signature_numerator === 'number' && typeof s!.signature_denominator === 'number') ?? newestFirst[0];
    meter = { signatureNumerator: full!.signature_numerator, signatureDenominator: full!.signature_denominator, meterChanged: newestFirst.some((s) => s!.meter_changed === true) };
  }
  return { sittings, meter };
}

export const latestVersion = (versions: readonly Version[]) =>
  versions.reduce<Version | null>((best, v) => (!best || v.lastUpdatedAtMs > best.lastUpdatedAtMs ? v : best), null);
export const displayName = (v: Version) => (v.alsPath ? `${v.name}.als` : v.name);
export const versionPath = (v: Version) => [...v.sessions].reverse().find((s) => s.als_path && s.als_path.trim() !== '')?.als_path ?? null;
export interface RowTick {
  kind: 'sitting' | 'save';
  atMs: number;
  // Where the tick sits down the version's row, 0 at its top and 1 at its
  // bottom: the ticks are spread evenly in time order, not by their times.
  at: number;
}

// The marks inside one version's row of the graph: where each of its
// sittings began and each observed save of its file, oldest first.
export function rowTicks(v: Version, saves: readonly ObservedSave[]): RowTick[] {
  const marks: Omit<RowTick, 'at'>[] = [
    ...groupSittings(v.sessions).map((s) => ({ kind: 'sitting' as const, atMs: s.startedAtMs })),
    ...(v.alsPath ? saves.filter((s) => pathKey(s.als_path) === v.alsPath).map((s) => ({ kind: 'save' as const, atMs: s.saved_at_ms })) : []),
  ].sort((a, b) => a.atMs - b.atMs || (a.kind === b.kind ? 0 : a.kind === 'sitting' ? -1 : 1));
  return marks.map((m, i) => ({ ...m, at: (i + 1) / (marks.length + 1) }));
}

// The set file's own name, as its newest capture stored it, when it reads
// otherwise than the version's display name (another case of the same file,
// or a version named by its capture rather than its file); else null.
export function ownFileName(v: Version): string | null {
  const path = versionPath(v);
  const name = path ? path.replace(/\\/g, '/').split('/').filter(Boolean).pop() ?? null : null;
  return name && name !== displayName(v) ? name : null;
}
export function reportSession(v: Version): string | null {
  const sittings = groupSittings(v.sessions);
  const last = sittings[sittings.length - 1];
  return last ? last.captureIds[last.captureIds.length - 1] : v.sessions[v.sessions.length - 1]?.id ?? null;
}

// Lanes of the history graph: each root opens a lane, a version's main child
// carries its lane on and every other child opens one a step deeper; lanes
// that never overlap share a column.
export interface LaneEdge {
  from: string;
  to: string;
  fromLane: number;
  toLane: number;
  inferred: boolean;
}

export interface LaneLayout {
  lane: Map<string, number>;
  column: Map<string, number>;
  laneDepth: number[];
  columnDepth: number[];
  edges: LaneEdge[];
}

const basisRank = (b: Basis | null) => (b === 'observed' ? 3 : b === 'filename' ? 2 : b === 'activity' ? 1 : 0);

export function layoutLanes(nodes: readonly VersionNode[]): LaneLayout {
  const ordered = [...nodes].sort((a, b) => a.version.startedAtMs - b.version.startedAtMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const index = new Map(ordered.map((n, i) => [n.id, i]));
  const children = new Map<string, VersionNode[]>();
  for (const n of ordered) if (n.parentId && index.has(n.parentId) && n.parentId !== n.id) children.set(n.parentId, [...(children.get(n.parentId) ?? []), n]);
  // The latest update anywhere below a version, cycles cut.
  const latestBelow = new Map<string, number>();
  const latestOf = (n: VersionNode, seen: Set<string>): number => {
    const known = latestBelow.get(n.id);
    if (known !== undefined) return known;
    seen.add(n.id);
    let latest = n.version.lastUpdatedAtMs;
    for (const c of children.get(n.id) ?? []) if (!seen.has(c.id)) latest = Math.max(latest, latestOf(c, seen));
    latestBelow.set(n.id, latest);
    return latest;
  };
  const lane = new Map<string, number>();
  const laneDepth: number[] = [];
  const edges: LaneEdge[] = [];
  const place = (root: VersionNode, rootLane: number) => {
    const stack: [VersionNode, number][] = [[root, rootLane]];
    lane.set(root.id, rootLane);
    while (stack.length) {
      const [n, l] = stack.pop()!;
      const kids = (children.get(n.id) ?? []).filter((c) => !lane.has(c.id));
      if (kids.length === 0) continue;
      const main = [...kids].sort(
        (a, b) => basisRank(b.basis) - basisRank(a.basis) || latestOf(b, new Set()) - latestOf(a, new Set()) || a.version.startedAtMs - b.version.startedAtMs,
      )[0];
      const next: [VersionNode, number][] = [];
      for (const c of kids) {
        let cl = l;
        if (c !== main) {
          cl = laneDepth.length;
          laneDepth.push(laneDepth[l] + 1);
        }
        lane.set(c.id, cl);
        edges.push({ from: n.id, to: c.id, fromLane: l, toLane: cl, inferred: c.inferred });
        next.push([c, cl]);
      }
      for (let i = next.length - 1; i >= 0; i--) stack.push(next[i]);
    }
  };
  for (const n of ordered) {
    const isRoot = !n.parentId || !index.has(n.parentId) || n.parentId === n.id;
    if (!isRoot || lane.has(n.id)) continue;
    laneDepth.push(0);
    place(n, laneDepth.length - 1);
  }
  // A version left out by a cycle of parents starts a lane of its own.
  for (const n of ordered) {
    if (lane.has(n.id)) continue;
    laneDepth.push(0);
    place(n, laneDepth.length - 1);
  }

  const spans = laneDepth.map(() => ({ start: Infinity, end: -Infinity }));
  for (const [id, l] of lane) {
    const i = index.get(id)!;
    spans[l].start = Math.min(spans[l].start, i);
    spans[l].end = Math.max(spans[l].end, i);
  }
  for (const e of edges) if (e.fromLane !== e.toLane) spans[e.toLane].start = Math.min(spans[e.toLane].start, index.get(e.from)!);
  const laneColumn: number[] = [];
  const columnEnd: number[] = [];
  const columnDepth: number[] = [];
  const byStart = laneDepth.map((_, l) => l).sort((a, b) => spans[a].start - spans[b].start || a - b);
  for (const l of byStart) {
    let c = columnEnd.findIndex((end) => end < spans[l].start);
    if (c < 0) {
      c = columnEnd.length;
      columnEnd.push(spans[l].end);
      columnDepth.push(laneDepth[l]);
    } else {
      columnEnd[c] = spans[l].end;
      columnDepth[c] = Math.min(columnDepth[c], laneDepth[l]);
    }
    laneColumn[l] = c;
  }
  const column = new Map([...lane].map(([id, l]) => [id, laneColumn[l]]));
  return { lane, column, laneDepth, columnDepth, edges };
}
