// The Report's model: which captures a scope covers, the stretches of
// recorded work inside each capture (split by 15-minute gaps), the work log,
// the per-day figures and streaks, the session rows and the work summary.
// Pure functions over captures and evidence items, so every figure the
// screen and the exports show is computed once, here.
import type { SavedSession } from '../records';
import type { ReportScope } from '../navigation/navigation';
import { groupSittings, type Sitting } from '../history/sittings';
import { buildVersions } from '../history/versionModel';
import { captureDisplayName, formatClockTime, formatMonthDay, formatShortDate, meaningfulName } from '../shared/format';
import { families, type FamilyId, type TrackRow } from '../history/grouping';
import { minOf, maxOf } from '../shared/extent';

export const stretchGapMs = 900_000;
export const shortSpanMs = 60_000;

export type WorkTypeId = 'writing' | 'arrangement' | 'sound' | 'mixing' | 'other';
export type ItemFamily = 'control' | 'notes' | 'clip' | 'structure' | 'moment';

// One evidence item of a report: one recorded change (or a moment, which is
// never counted as work).
export interface ReportItem {
  id: string;
  captureId: string | null;
  atMs: number;
  family: ItemFamily;
  eventType: string;
  track: string | null;
  trackId: string | null;
  device: string;
  // The ids the library gave the change's device and parameter, when known:
  // what tells two same-named devices or controls apart.
  deviceId?: string | null;
  parameter: string;
  parameterId?: string | null;
  subject: string;
  detail: string;
  workType: WorkTypeId;
  // The work family of the grouped edit the item belongs to.
  workFamily?: FamilyId;
  // False for an item that repeats an edit already counted (a later move of
  // the same control within one grouped edit); absent counts as true.
  countsAsChange?: boolean;
  position?: string | null;
  // The recording the item is part of (its start, the track's clip starting
  // and stopping, the clip it left, its stop): one edit the exports write as
  // one record.
  recording?: { id: string; subject: string; outcome: string };
  // The parameter change or note edit as the library gave it.
  source?: unknown;
  // Parameter moves: the values as recorded, for the exports.
  before?: string | null;
  after?: string | null;
  beforeValue?: number | null;
  afterValue?: number | null;
  unit?: string | null;
  quantized?: boolean;
  // The class name of the device the change was made on, when the layout
  // tells exactly one.
  deviceClass?: string;
}

export interface ReportDevice {
  name: string;
  className: string;
  // An instrument, which the chains show apart from the effects around it.
  instrument?: boolean;
  enabled: boolean;
  // A rack's chains, each with its devices' names in order.
  chains?: { name: string; devices: string[] }[];
}

export type TrackKind = 'midi' | 'audio' | 'group' | 'return' | 'master';

export interface ReportTrack {
  name: string;
  // Absent in records built before the layout said what each track is.
  kind?: TrackKind;
  number?: number | null;
  devices: ReportDevice[];
}

const trackKindLabels: Record<TrackKind, string> = { midi: 'MIDI', audio: 'Audio', group: 'Group', return: 'Return', master: 'Main' };

// "MIDI · 3", "Audio · 1", "Group · 5"; returns and the main track go by
// their kind alone.
export function trackTypeLabel(track: Pick<ReportTrack, 'kind' | 'number'>): string {
  const kind = track.kind ?? 'audio';
  const label = trackKindLabels[kind];
  if (kind === 'return' || kind === 'master' || typeof track.number !== 'number') return label;
  return `${label} · ${track.number}`;
}

export interface Report {
  captureIds: string[];
  items: ReportItem[];
  tracks: ReportTrack[];
  // Whether any capture saw the set's layout: a layout with no tracks reads
  // otherwise than one never captured.
  layoutCaptured?: boolean;
  // The grouped report's track rows, in its order: what the Log filters by.
  trackRows?: LogTrackRow[];
  // Tracks the producer selected while capture ran, when the record says.
  watchedTracks?: number | null;
  // Devices with more controls than capture watched, when focus was seen.
  limitedDevices?: number | null;
  // Times the set was seen saved during these captures, oldest first.
  saves?: number[];
}

export interface ReportSession {
  id: string;
  startedAtMs: number;
  endedAtMs: number | null;
}

export interface Stretch {
  id: string;
  startMs: number;
  endMs: number;
  evidenceIds: string[];
  // Its captured edits: the items that count as changes (a later move of a
  // control inside one grouped edit does not), as the Changelog counts them.
  edits?: number;
}

export interface SessionWork {
  sessionId: string;
  openedAtMs: number;
  closedAtMs: number | null;
  periods: Stretch[];
}

export type WorkLogEntry =
  | { kind: 'away'; fromMs: number; toMs: number }
  | { kind: 'opened'; atMs: number; sessionId: string }
  | { kind: 'quiet'; fromMs: number; toMs: number; sessionId: string }
  | { kind: 'worked'; fromMs: number; toMs: number; changes: number; evidenceIds: string[]; sessionId: string }
  | { kind: 'open-now'; sinceMs: number; sessionId: string }
  | { kind: 'closed'; atMs: number; sessionId: string };

export const scopeTexts: Record<ReportScope, { label: string; description: string }> = {
  sitting: { label: 'One session', description: 'One stretch of work on a version.' },
  version: { label: 'One version', description: 'Every session on one Ableton file.' },
  project: { label: 'Whole project', description: 'All versions and their sessions.' },
};

export function isChange(item: ReportItem): boolean {
  return item.family !== 'moment';
}

// Captured edits: every grouped edit counts once, by its first item.
export function countsAsEdit(item: ReportItem): boolean {
  return isChange(item) && item.countsAsChange !== false;
}

export function countChanges(items: readonly ReportItem[]): number {
  let n = 0;
  for (const item of items) if (countsAsEdit(item)) n++;
  return n;
}

// --- scope -------------------------------------------------------------------

export interface ScopeResult {
  captures: SavedSession[];
  label: string;
  setName: string;
  title: string;
}

export function projectCaptures(sessions: readonly SavedSession[], chosen: SavedSession): SavedSession[] {
  const same = chosen.project_id === null ? [chosen] : sessions.filter((s) => s.project_id === chosen.project_id);
  return [...same].sort((a, b) => a.started_at_ms - b.started_at_ms);
}

// Versions: the captures of one Ableton file (paths compared by their key,
// so one file written with other slashes or case stays one version), oldest
// first, in the order the Changelog shows them.
export function versionsOf(captures: readonly SavedSession[]): SavedSession[][] {
  return buildVersions(captures).map((v) => v.sessions);
}

export function setNameOf(captures: readonly SavedSession[], fallback = 'Unnamed set'): string {
  for (const c of captures) {
    const name = c.als_path ? captureDisplayName({ als_path: c.als_path, display_name: null, capture_name: null }) : undefined;
    if (name) return name;
  }
  for (const c of captures) {
    const name = meaningfulName(c.display_name) ?? meaningfulName(c.capture_name);
    if (name) return name;
  }
  for (const c of captures) if (c.project_name?.trim()) return c.project_name.trim();
  return fallback;
}

export function reportTitle(projectName: string | null | undefined, chosen: SavedSession): string {
  return projectName?.trim() || chosen.project_name?.trim() || 'Project';
}

function sittingHolding(sittings: readonly Sitting[], id: string): Sitting | undefined {
  return sittings.find((s) => s.captureIds.includes(id));
}

export function scopeCaptures(
  sessions: readonly SavedSession[],
  chosen: SavedSession,
  scope: ReportScope,
  projectName?: string | null,
): ScopeResult {
  const all = projectCaptures(sessions, chosen);
  const byId = new Map(all.map((c) => [c.id, c]));
  const sittings = groupSittings(all);
  let captures: SavedSession[] = [];
  if (scope === 'project') {
    captures = sittings.flatMap((s) => s.captureIds).map((id) => byId.get(id)!).filter(Boolean);
  } else if (scope === 'version') {
    const version = versionsOf(all).find((v) => v.some((c) => c.id === chosen.id)) ?? [chosen];
    const withEvents = version.filter((c) => c.event_count > 0);
    captures = withEvents.length > 0 ? withEvents : [version[0]];
  } else {
    const sitting = sittingHolding(sittings, chosen.id);
    captures = sitting ? sitting.captureIds.map((id) => byId.get(id)!).filter(Boolean) : [chosen];
  }
  if (captures.length === 0) captures = [chosen];
  captures.sort((a, b) => a.started_at_ms - b.started_at_ms);
  const title = reportTitle(projectName, chosen);
  const setName = setNameOf(captures);
  let label = `${scopeTexts[scope].label} · ${scope === 'project' ? title : setName}`;
  if (scope === 'sitting') label += ` · ${formatDateTime(captures[0].started_at_ms)}`;
  return { captures, label, setName, title };
}

export function reportSessionsOf(captures: readonly SavedSession[]): ReportSession[] {
  return captures.map((c) => ({ id: c.id, startedAtMs: c.started_at_ms, endedAtMs: c.ended_at_ms }));
}

// --- stretches ------------------------------------------------------------------

export function stretches(items: readonly ReportItem[], sessions: readonly ReportSession[]): SessionWork[] {
  const ordered = sessions.slice().sort((a, b) => a.startedAtMs - b.startedAtMs);
  const holds = (s: ReportSession, at: number) => at >= s.startedAtMs && (s.endedAtMs === null || at <= s.endedAtMs);
  const bySession = new Map<string, ReportItem[]>(ordered.map((s) => [s.id, []]));
  const timed = items.filter(isChange).slice().sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  for (const item of timed) {
    let owner: ReportSession | undefined;
    if (item.captureId) {
      const s = ordered.find((o) => o.id === item.captureId);
      if (s && holds(s, item.atMs)) owner = s;
    } else {
      owner = ordered.find((o) => holds(o, item.atMs));
    }
    if (owner) bySession.get(owner.id)!.push(item);
  }
  return ordered.map((s) => {
    const periods: Stretch[] = [];
    for (const item of bySession.get(s.id)!) {
      const last = periods[periods.length - 1];
      const edit = countsAsEdit(item) ? 1 : 0;
      if (last && item.atMs - last.endMs <= stretchGapMs) {
        last.endMs = Math.max(last.endMs, item.atMs);
        last.evidenceIds.push(item.id);
        last.edits = (last.edits ?? 0) + edit;
      } else {
        periods.push({ id: item.id, startMs: item.atMs, endMs: item.atMs, evidenceIds: [item.id], edits: edit });
      }
    }
    return { sessionId: s.id, openedAtMs: s.startedAtMs, closedAtMs: s.endedAtMs, periods };
  });
}

// The union of all stretches: overlapping time counts once.
export function timeLogged(works: readonly SessionWork[]): number {
  const spans = works.flatMap((w) => w.periods.map((p) => [p.startMs, p.endMs] as const)).sort((a, b) => a[0] - b[0]);
  let total = 0;
  let curStart = -Infinity;
  let curEnd = -Infinity;
  for (const [start, end] of spans) {
    if (start > curEnd) {
      if (curEnd > curStart) total += curEnd - curStart;
      curStart = start;
      curEnd = end;
    } else {
      curEnd = Math.max(curEnd, end);
    }
  }
  if (curEnd > curStart) total += curEnd - curStart;
  return total;
}

// --- work log -------------------------------------------------------------------

export interface WorkLog {
  entries: WorkLogEntry[];
  changes: number;
  runs: number;
  sessions: number;
}

export function workLog(works: readonly SessionWork[]): WorkLog {
  const entries: WorkLogEntry[] = [];
  const ordered = works.slice().sort((a, b) => a.openedAtMs - b.openedAtMs);
  let previousClose: number | null = null;
  let changes = 0;
  let runs = 0;
  for (const w of ordered) {
    if (previousClose !== null && w.openedAtMs - previousClose >= shortSpanMs)
      entries.push({ kind: 'away', fromMs: previousClose, toMs: w.openedAtMs });
    entries.push({ kind: 'opened', atMs: w.openedAtMs, sessionId: w.sessionId });
    let cursor = w.openedAtMs;
    for (const p of w.periods.slice().sort((a, b) => a.startMs - b.startMs)) {
      if (p.startMs - cursor >= shortSpanMs) entries.push({ kind: 'quiet', fromMs: cursor, toMs: p.startMs, sessionId: w.sessionId });
      entries.push({ kind: 'worked', fromMs: p.startMs, toMs: p.endMs, changes: p.evidenceIds.length, evidenceIds: p.evidenceIds, sessionId: w.sessionId });
      changes += p.evidenceIds.length;
      runs++;
      cursor = Math.max(cursor, p.endMs);
    }
    if (w.closedAtMs === null) {
      entries.push({ kind: 'open-now', sinceMs: w.openedAtMs, sessionId: w.sessionId });
      previousClose = null;
      continue;
    }
    if (w.closedAtMs - cursor >= shortSpanMs) entries.push({ kind: 'quiet', fromMs: cursor, toMs: w.closedAtMs, sessionId: w.sessionId });
    entries.push({ kind: 'closed', atMs: w.closedAtMs, sessionId: w.sessionId });
    previousClose = w.closedAtMs;
  }
  return { entries, changes, runs, sessions: ordered.length };
}

// --- days -----------------------------------------------------------------------

export interface DayBucket {
  dayMs: number;
  workedMs: number;
  changes: number;
  // The captured edits among its changes: what its tooltip counts, so the
  // chart's numbers are the Log's and the Changelog's.
  edits?: number;
  watched: boolean;
}

const editsOf = (p: Stretch) => p.edits ?? p.evidenceIds.length;

export function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function nextMidnight(dayMs: number): number {
  const d = new Date(dayMs);
  d.setDate(d.getDate() + 1);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function endOf(w: SessionWork, nowMs: number): number {
  const last = w.periods.reduce((m, p) => Math.max(m, p.endMs), -Infinity);
  return Math.max(w.closedAtMs ?? nowMs, last);
}

export function dayBuckets(works: readonly SessionWork[], nowMs: number): DayBucket[] {
  if (works.length === 0) return [];
  const first = minOf(works.map((w) => w.openedAtMs));
  const last = maxOf(works.map((w) => endOf(w, nowMs)));
  const buckets: DayBucket[] = [];
  const index = new Map<number, DayBucket>();
  for (let day = localMidnight(first); day <= last; day = nextMidnight(day)) {
    const bucket = { dayMs: day, workedMs: 0, changes: 0, edits: 0, watched: false };
    buckets.push(bucket);
    index.set(day, bucket);
  }
  for (const b of buckets) {
    const end = nextMidnight(b.dayMs);
    b.watched = works.some((w) => w.openedAtMs < end && endOf(w, nowMs) >= b.dayMs);
  }
  // Time already counted by an earlier stretch is not counted again.
  const periods = works.flatMap((w) => w.periods).sort((a, b) => a.startMs - b.startMs);
  let covered = -Infinity;
  for (const p of periods) {
    const start = localMidnight(p.startMs);
    const first = index.get(start)!;
    first.changes += p.evidenceIds.length;
    first.edits = (first.edits ?? 0) + editsOf(p);
    let from = Math.max(p.startMs, covered);
    while (from < p.endMs) {
      const day = localMidnight(from);
      const to = Math.min(p.endMs, nextMidnight(day));
      index.get(day)!.workedMs += to - from;
      from = to;
    }
    covered = Math.max(covered, p.endMs);
  }
  return buckets;
}

export interface DayFigures {
  daysWorked: number;
  bestRun: number;
  currentStreak: number;
  strip: DayBucket[];
}

export function dayFigures(buckets: readonly DayBucket[], nowMs: number): DayFigures {
  const today = localMidnight(nowMs);
  const changesOn = new Map(buckets.map((b) => [b.dayMs, b.changes]));
  const worked = (day: number) => (changesOn.get(day) ?? 0) > 0;
  let bestRun = 0;
  let run = 0;
  for (const b of buckets) {
    run = b.changes > 0 ? run + 1 : 0;
    bestRun = Math.max(bestRun, run);
  }
  const prevDay = (day: number) => localMidnight(day - 1);
  let streak = 0;
  let day = worked(today) ? today : prevDay(today);
  while (worked(day)) {
    streak++;
    day = prevDay(day);
  }
  const stripEnd = worked(today) ? today : prevDay(today);
  const strip: DayBucket[] = [];
  let d = stripEnd;
  for (let i = 0; i < 14; i++) {
    strip.unshift(buckets.find((b) => b.dayMs === d) ?? { dayMs: d, workedMs: 0, changes: 0, watched: false });
    d = prevDay(d);
  }
  return { daysWorked: buckets.filter((b) => b.changes > 0).length, bestRun, currentStreak: streak, strip };
}

// --- session rows ------------------------------------------------------------------

export interface SessionRow {
  sessionId: string;
  openedAtMs: number;
  closedAtMs: number | null;
  live: boolean;
  toMs: number;
  openMs: number;
  workedMs: number;
  changes: number;
  periods: Stretch[];
}

export interface SessionRows {
  rows: SessionRow[];
  // Every session, the short ones too: what "Open for" sums and counts.
  all: SessionRow[];
  short: number;
  longestId: string | null;
}

export function sessionRows(works: readonly SessionWork[], nowMs: number): SessionRows {
  const all = works.map((w): SessionRow => {
    const live = w.closedAtMs === null;
    const toMs = endOf(w, nowMs);
    return {
      sessionId: w.sessionId,
      openedAtMs: w.openedAtMs,
      closedAtMs: w.closedAtMs,
      live,
      toMs,
      openMs: toMs - w.openedAtMs,
      workedMs: w.periods.reduce((s, p) => s + (p.endMs - p.startMs), 0),
      changes: w.periods.reduce((s, p) => s + p.evidenceIds.length, 0),
      periods: w.periods,
    };
  });
  const rows = all.filter((r) => r.live || r.openMs >= shortSpanMs).sort((a, b) => b.openedAtMs - a.openedAtMs);
  let longestId: string | null = null;
  if (rows.length >= 2) {
    let best: SessionRow | null = null;
    for (const r of rows) {
      if (r.workedMs <= 0) continue;
      if (!best || r.workedMs > best.workedMs || (r.workedMs === best.workedMs && r.openedAtMs < best.openedAtMs)) best = r;
    }
    longestId = best?.sessionId ?? null;
  }
  return { rows, all, short: all.length - rows.length, longestId };
}

// --- work summary --------------------------------------------------------------------

export const workTypes: { id: WorkTypeId; label: string; rule: string }[] = [
  { id: 'writing', label: 'Writing', rule: 'MIDI note changes' },
  { id: 'arrangement', label: 'Arrangement', rule: 'Clip placement, creation, length, duplication and removal' },
  { id: 'sound', label: 'Sound design', rule: 'Identified instruments and device-chain changes' },
  { id: 'mixing', label: 'Mixing', rule: 'Volume, pan, sends and identified mixing devices' },
  { id: 'other', label: 'Other', rule: 'Activity without a reliable work category' },
];

export const mixingDevices = [
  'eq eight', 'eq8', 'eq three', 'filtereq3', 'compressor', 'compressor2', 'glue compressor', 'gluecompressor',
  'limiter', 'utility', 'stereogain',
];

export const mixerParameter = /\b(volume|pan|send|crossfade)\b/i;

export function structureWorkType(eventType: string): WorkTypeId {
  if (/^clip_(moved|resized|length_changed|duplicated|deleted|created)$/.test(eventType)) return 'arrangement';
  if (/^device_(added|removed|chain_changed|toggled|preset_changed)$/.test(eventType)) return 'sound';
  if (eventType === 'track_routing_changed') return 'mixing';
  return 'other';
}

export interface WorkSummary {
  title: string;
  description: string;
  supportingIds: string[];
}

export function workSummary(items: readonly ReportItem[], locale?: string): WorkSummary {
  const counted = items.filter(countsAsEdit);
  const byType = new Map<WorkTypeId, ReportItem[]>(workTypes.map((t) => [t.id, []]));
  for (const item of counted) byType.get(item.workType)!.push(item);
  const n = counted.length;
  let top = workTypes[0];
  for (const t of workTypes) {
    if (t.id === 'other') continue;
    if (byType.get(t.id)!.length > byType.get(top.id)!.length) top = t;
  }
  const c = byType.get(top.id)!.length;
  if (c === 0) {
    return n > 0
      ? { title: 'Work type unclear', description: 'Tarrow captured edits, but cannot reliably name the main kind of work in this selection.', supportingIds: [] }
      : { title: 'No edits captured yet', description: 'A work summary will appear after Tarrow captures edits.', supportingIds: [] };
  }
  const fmt = (x: number) => x.toLocaleString(locale);
  const s = Math.round((100 * c) / n);
  const o = byType.get('other')!.length;
  const label = top.label.toLowerCase();
  const title = s > 50 ? `Primarily ${label}` : o >= c ? `Most identifiable: ${label}` : `Most often ${label}`;
  let description = `${fmt(c)} of ${fmt(n)} captured edits (${s}%) were ${top.rule.toLowerCase()}.`;
  if (o > 0) description += ` ${fmt(o)} could not be reliably classified.`;
  description += ' This describes recorded edits, not all time spent in the session.';
  return { title, description, supportingIds: byType.get(top.id)!.map((i) => i.id) };
}

// --- texts of times -------------------------------------------------------------------

// "<1" below a minute (with the unit "m" beside it), "{m}m", else "{h}h {mm}m".
export function durationText(ms: number): string {
  const minutes = Math.floor(Math.max(0, ms) / 60_000);
  if (minutes < 1) return '<1m';
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, '0')}m`;
}

export function spanText(ms: number): string {
  if (ms <= 0) return '0 min';
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return '<1 min';
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ${minutes % 60}m`;
  return `${Math.floor(hours / 24)}d ${hours % 24}h`;
}

export { formatMonthDay };
export const formatDate = formatShortDate;
export const formatClock = formatClockTime;

export function formatDateTime(ms: number): string {
  return `${formatDate(ms)}, ${formatClock(ms)}`;
}

export function dateRange(items: readonly ReportItem[]): string {
  const times = items.filter(isChange).map((i) => i.atMs);
  if (times.length === 0) return 'No captured activity yet';
  const from = minOf(times);
  const to = maxOf(times);
  const a = new Date(from);
  const b = new Date(to);
  if (localMidnight(from) === localMidnight(to)) return formatDate(from);
  if (a.getFullYear() === b.getFullYear()) return `${formatMonthDay(from)} – ${formatMonthDay(to)}, ${b.getFullYear()}`;
  return `${formatDate(from)} – ${formatDate(to)}`;
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

// --- activity plot and chart -------------------------------------------------------

export interface PlotPoint {
  t: number;
  v: number | null;
}

// One capture's line: 0 at its opening and close, 1 over each stretch. A short
// stretch is drawn as a spike so a single edit still shows.
export function activityPlot(work: SessionWork, nowMs: number): PlotPoint[] {
  const from = work.openedAtMs;
  const to = Math.max(work.closedAtMs ?? nowMs, ...work.periods.map((p) => p.endMs));
  const u = Math.min(180_000, Math.max(30_000, (to - from) / 150));
  const raw: PlotPoint[] = [{ t: from, v: 0 }];
  for (const p of work.periods) {
    const length = p.endMs - p.startMs;
    if (length < 2 * u) {
      const mid = (p.startMs + p.endMs) / 2;
      raw.push({ t: mid - u, v: 0 }, { t: mid, v: 1 }, { t: mid + u, v: 0 });
    } else {
      const ramp = Math.min(180_000, length / 4);
      raw.push({ t: p.startMs, v: 0 }, { t: p.startMs + ramp, v: 1 }, { t: p.endMs - ramp, v: 1 }, { t: p.endMs, v: 0 });
    }
  }
  raw.push({ t: to, v: 0 });
  const clipped = raw.map((p) => ({ t: Math.min(to, Math.max(from, p.t)), v: p.v }));
  clipped.sort((a, b) => a.t - b.t);
  // Equal times keep the higher point.
  const points: PlotPoint[] = [];
  for (const p of clipped) {
    const last = points[points.length - 1];
    if (last && last.t === p.t) last.v = Math.max(last.v ?? 0, p.v ?? 0);
    else points.push({ ...p });
  }
  return points;
}

// What each stretch of a plot stands for, for its tooltips: drawn work,
// open time without recorded changes, and the time between captures.
export interface PlotRegion {
  fromMs: number;
  toMs: number;
  kind: 'worked' | 'quiet' | 'away';
}

export const plotRegionTexts: Record<PlotRegion['kind'], string> = {
  worked: 'Recorded work',
  quiet: 'No changes recorded',
  away: 'Tarrow not running',
};

export function plotRegions(works: readonly SessionWork[], nowMs: number): PlotRegion[] {
  const out: PlotRegion[] = [];
  const ordered = works.slice().sort((a, b) => a.openedAtMs - b.openedAtMs);
  let previousEnd: number | null = null;
  for (const w of ordered) {
    const line = activityPlot(w, nowMs);
    const from = line[0].t;
    const to = line[line.length - 1].t;
    if (previousEnd !== null && from > previousEnd) out.push({ fromMs: previousEnd, toMs: from, kind: 'away' });
    // The line is above 0 exactly where work is drawn.
    let cursor = from;
    let workFrom: number | null = null;
    for (let i = 1; i < line.length; i++) {
      const up = (line[i - 1].v ?? 0) > 0 || (line[i].v ?? 0) > 0;
      if (up && workFrom === null) {
        workFrom = line[i - 1].t;
        if (workFrom > cursor) out.push({ fromMs: cursor, toMs: workFrom, kind: 'quiet' });
      } else if (!up && workFrom !== null) {
        out.push({ fromMs: workFrom, toMs: line[i - 1].t, kind: 'worked' });
        cursor = line[i - 1].t;
        workFrom = null;
      }
    }
    if (workFrom !== null) {
      out.push({ fromMs: workFrom, toMs: to, kind: 'worked' });
      cursor = to;
    }
    if (to > cursor) out.push({ fromMs: cursor, toMs: to, kind: 'quiet' });
    previousEnd = Math.max(previousEnd ?? -Infinity, to);
  }
  return out;
}

// Every capture's line in order, with a break (no value) between captures.
export function allSessionsPlot(works: readonly SessionWork[], nowMs: number): PlotPoint[] {
  const out: PlotPoint[] = [];
  const ordered = works.slice().sort((a, b) => a.openedAtMs - b.openedAtMs);
  ordered.forEach((w, i) => {
    const line = activityPlot(w, nowMs);
    if (i > 0) out.push({ t: line[0].t, v: null });
    out.push(...line);
  });
  return out;
}

const tickSteps = [5, 10, 15, 30, 60, 120, 180, 240, 360, 720, 1440, 2880, 10080];

export function timeTicks(fromMs: number, toMs: number): number[] {
  const span = toMs - fromMs;
  if (!(span > 0)) return [];
  const stepMin = tickSteps.find((s) => span / (s * 60_000) <= 6) ?? tickSteps[tickSteps.length - 1];
  const step = stepMin * 60_000;
  const base = localMidnight(fromMs);
  const margin = Math.max(step / 2, span * 0.12);
  const ticks: number[] = [];
  for (let t = base + Math.ceil((fromMs - base) / step) * step; t <= toMs; t += step) {
    if (t - fromMs < margin || toMs - t < margin) continue;
    ticks.push(t);
  }
  return ticks;
}

export type ChartGranularity = 'day' | 'week' | 'month';

export interface ChartBucket {
  startMs: number;
  endMs: number;
  workedMs: number;
  changes: number;
  edits: number;
  watched: boolean;
}

function weekStart(dayMs: number): number {
  const d = new Date(dayMs);
  const back = (d.getDay() + 6) % 7;
  d.setDate(d.getDate() - back);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function monthStart(dayMs: number): number {
  const d = new Date(dayMs);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}

export function chartBuckets(days: readonly DayBucket[]): { granularity: ChartGranularity; buckets: ChartBucket[] } {
  const granularity: ChartGranularity = days.length <= 31 ? 'day' : days.length <= 182 ? 'week' : 'month';
  const keyOf = granularity === 'day' ? (d: number) => d : granularity === 'week' ? weekStart : monthStart;
  const buckets: ChartBucket[] = [];
  for (const d of days) {
    const key = keyOf(d.dayMs);
    let b = buckets[buckets.length - 1];
    if (!b || b.startMs !== key) {
      b = { startMs: key, endMs: nextMidnight(d.dayMs), workedMs: 0, changes: 0, edits: 0, watched: false };
      buckets.push(b);
    }
    b.endMs = nextMidnight(d.dayMs);
    b.workedMs += d.workedMs;
    b.changes += d.changes;
    b.edits += d.edits ?? d.changes;
    b.watched ||= d.watched;
  }
  return { granularity, buckets };
}

export function bucketName(b: ChartBucket, granularity: ChartGranularity): string {
  if (granularity === 'month') return new Date(b.startMs).toLocaleDateString(undefined, { month: 'short', year: 'numeric' });
  if (granularity === 'week') return `Week of ${formatMonthDay(b.startMs)}`;
  return formatDate(b.startMs);
}

// --- log filters -----------------------------------------------------------------------

export interface LogFilter {
  id: string;
  label: string;
  note?: string;
  ids: Set<string>;
}

// The track filters are the grouped report's own track rows, so the Log
// splits and names tracks exactly as the Changelog does: a schema track keeps
// its number, and a same-named track the record cannot place stays apart.
export type LogTrackRow = Pick<TrackRow, 'id' | 'name' | 'number' | 'ambiguousName' | 'evidenceIds'>;

const unresolvedNote = 'These edits could not be assigned to one of the same-named tracks.';

function numberedName(row: LogTrackRow): string {
  if (row.number === null) return row.name;
  // "2-Lead" already says its number; "12 Strings" on track 1 does not.
  return new RegExp(`^${row.number}(?!\\d)`).test(row.name.trim()) ? row.name : `${row.number}. ${row.name}`;
}

export function trackFilters(rows: readonly LogTrackRow[], items: readonly ReportItem[]): LogFilter[] {
  const atOf = new Map(items.map((i) => [i.id, i.atMs]));
  const taken = new Set<string>();
  const kept: { row: LogTrackRow; label: string; ids: Set<string>; first: number }[] = [];
  for (const row of rows) {
    const ids = new Set<string>();
    let first = Infinity;
    for (const id of row.evidenceIds) {
      const at = atOf.get(id);
      if (at === undefined || taken.has(id)) continue;
      taken.add(id);
      ids.add(id);
      first = Math.min(first, at);
    }
    if (ids.size > 0) kept.push({ row, label: numberedName(row), ids, first });
  }
  const sameLabel = new Map<string, number>();
  for (const k of kept) sameLabel.set(k.label.toLowerCase(), (sameLabel.get(k.label.toLowerCase()) ?? 0) + 1);
  const seen = new Map<string, number>();
  const filters: LogFilter[] = kept.map((k) => {
    const key = k.label.toLowerCase();
    let label = k.label;
    if ((sameLabel.get(key) ?? 0) > 1) {
      const i = (seen.get(key) ?? 0) + 1;
      seen.set(key, i);
      label += ` · Record ${i} · ${formatDate(k.first)}`;
    }
    if (k.row.ambiguousName !== null) return { id: `track:${k.row.id}`, label: `${label} · Identity unresolved`, note: unresolvedNote, ids: k.ids };
    return { id: `track:${k.row.id}`, label, ids: k.ids };
  });
  const leftover = new Set(items.filter((i) => isChange(i) && !taken.has(i.id)).map((i) => i.id));
  if (leftover.size > 0) {
    filters.push({ id: 'track:unassigned', label: 'Set-wide & unassigned', note: 'Changes without a single track attribution.', ids: leftover });
  }
  return filters;
}

// The seven work families of the grouped edits, each taking only the items no
// earlier family took; items of no family are the rest.
export function workTypeFilters(items: readonly ReportItem[]): LogFilter[] {
  const sets = new Map<FamilyId, Set<string>>();
  const taken = new Set<string>();
  for (const item of items) {
    if (!item.workFamily || taken.has(item.id)) continue;
    taken.add(item.id);
    if (!sets.has(item.workFamily)) sets.set(item.workFamily, new Set());
    sets.get(item.workFamily)!.add(item.id);
  }
  const rest = new Set(items.filter((i) => !taken.has(i.id)).map((i) => i.id));
  const filters: LogFilter[] = families
    .filter((f) => sets.has(f.id))
    .map((f) => ({ id: `type:${f.id}`, label: f.label, note: f.evidenceRule, ids: sets.get(f.id)! }));
  if (rest.size > 0) filters.push({ id: 'type:other', label: 'Other recorded items', note: 'Not assigned to an operation family', ids: rest });
  return filters;
}

// Whether an item matches the find text: its track, subject or detail,
// ignoring case.
export function matchesFind(item: ReportItem, find: string): boolean {
  const needle = find.trim().toLowerCase();
  if (!needle) return true;
  return [item.track ?? '', item.subject, item.detail].some((t) => t.toLowerCase().includes(needle));
}
