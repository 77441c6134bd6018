// The reader's record of one version as a flat list of rows, so the view can
// draw only the rows on screen. Lines, shapes and search texts are worked out
// once per reading; the list is rebuilt from them when a mode changes.
import type { Decision, EvidenceItem } from '../history/grouping';
import { actionType, actionTypes, foldLinesSteps, logLines, matches, movementShape, oneLine, searchText, type ActionTypeId, type LogLine, type MovementShape } from '../history/logLines';
import type { Meter } from '../history/records';
import type { DetailSitting, VersionDetail } from '../history/versionModel';
import { finalStateSteps, type FinalLine, type FinalTrack } from './finalState';
import { trackHeadings } from './trackNames';
import { appendAll } from '../shared/extent';
import { formatClockTime } from '../shared/format';
import { nextTask, runAll, sliceRecords, sortSteps, type Steps } from '../shared/slices';
import { prepareEvidence } from '../history/grouping';

// Movements worked out per slice: each is two log lines and a shape.
const readSlice = 1_000;

export type ReadMode = 'time' | 'track' | 'type' | 'final';
export type Order = 'newest' | 'oldest';

export interface Movement {
  decision: Decision;
  sittingId: string;
  shape: MovementShape;
  line: LogLine;
  trackLine: LogLine;
  type: ActionTypeId;
  readonly search: string;
}

export interface Reading {
  sittings: DetailSitting[];
  movements: Map<string, Movement[]>;
  total: number;
  meter: Meter | null;
}

export function readDetail(detail: VersionDetail): Reading {
  return runAll(readDetailSteps(detail));
}

// A movement of the reading. Its search text reads every record of the edit:
// worked out when first searched (or by warmSearch while the reader is idle),
// not before the first rows are drawn. A class rather than a literal with a
// getter: a long version holds hundreds of thousands of movements, and a
// literal's getter gives each its own closure and property dictionary.
class ReadMovement implements Movement {
  private searched: string | null = null;
  constructor(
    readonly decision: Decision,
    readonly sittingId: string,
    readonly shape: MovementShape,
    readonly line: LogLine,
    readonly trackLine: LogLine,
    readonly type: ActionTypeId,
    private readonly evidence: ReadonlyMap<string, EvidenceItem>,
    private readonly meter: Meter | null,
  ) {}
  get search(): string {
    return (this.searched ??= searchText(this.decision, this.evidence, this.meter, { shape: this.shape, trackLine: this.trackLine }));
  }
}

// The same reading, worked out a slice at a time (see shared/slices).
export function* readDetailSteps(detail: VersionDetail): Steps<Reading> {
  const movements = new Map<string, Movement[]>();
  const meter = detail.meter;
  let total = 0;
  for (const s of detail.sittings) {
    const list: Movement[] = [];
    const evidence = s.report.evidence;
    for (const d of s.report.decisions) {
      if (list.length % readSlice === readSlice - 1) yield;
      const shape = movementShape(d);
      const { line, trackLine } = logLines(d, meter, shape);
      list.push(new ReadMovement(d, s.sessionId, shape, line, trackLine, actionType(d, trackLine), evidence, meter));
    }
    total += list.length;
    movements.set(s.sessionId, list);
  }
  return { sittings: detail.sittings, movements, total, meter };
}

// Readings whose every search text is worked out.
const warmed = new WeakSet<Reading>();

// Works out the search texts of a reading a slice at a time, leaving the page
// free between slices; the returned function stops it.
// The evidence of each sitting is readied first, itself a slice at a time.
// A slice of a hundred texts: each reads every record of its edit, and four
// hundred took well over 100 ms on a loaded machine with a large record.
export function warmSearch(reading: Reading, later: (run: () => void) => unknown = (run) => void nextTask().then(run), slice = 100): () => void {
  const all = [...reading.movements.values()].flat();
  const ready = (function* () {
    for (const s of reading.sittings) yield* prepareEvidence(s.report.evidence);
  })();
  let at = 0;
  let stopped = false;
  const step = () => {
    if (stopped) return;
    if (!ready.next().done) {
      later(step);
      return;
    }
    const end = Math.min(all.length, at + slice);
    for (; at < end; at++) void all[at].search;
    if (at < all.length) later(step);
    else warmed.add(reading);
  };
  later(step);
  return () => {
    stopped = true;
  };
}

export type Item =
  | { kind: 'sitting'; key: string; sitting: DetailSitting; index: number; latest: boolean; open: boolean; count: number; shown: number | null }
  | { kind: 'group'; key: string; sittingId: string; label: string; count: number; open: boolean; removed?: boolean; type?: ActionTypeId }
  | { kind: 'heading'; key: string; text: string }
  | { kind: 'marker'; key: string; text: string; atMs: number; tone: MarkerTone; note?: string; title?: string; time?: string }
  | { kind: 'row'; key: string; movement: Movement; underTrack: boolean; hit: boolean; run?: RunPlace; fold?: FoldPlace; inFold?: boolean; repeatTime?: boolean }
  | { kind: 'empty'; key: string; text: string }
  | { kind: 'finalBar'; key: string; changed: number; full: boolean }
  | { kind: 'finalTrack'; key: string; track: FinalTrack }
  | { kind: 'finalLine'; key: string; line: FinalLine };

export type MarkerTone = 'save' | 'gap' | 'capture' | 'between';
// Where a row sits in a run of movements on one track ("In order" only).
export interface RunPlace {
  first: boolean;
  last: boolean;
  size: number;
}

// A row standing for several repeated lines on one track; it opens into
// the rows it folds.
export interface FoldPlace {
  size: number;
  line: LogLine;
  title: string;
  open: boolean;
  atMs: number;
}

export interface ReaderState {
  mode: ReadMode;
  order: Order;
  query: string;
  matchesOnly: boolean;
  openSittings: ReadonlySet<string>;
  closedSittings: ReadonlySet<string>;
  closedGroups: ReadonlySet<string>;
  expanded: string | null;
  finalFull: boolean;
  openFolds?: ReadonlySet<string>;
}

export const rowId = (sittingId: string, decisionId: string) => `vt-log-${encodeURIComponent(sittingId)}--${encodeURIComponent(decisionId)}`;
const gapMs = 5 * 60_000;
const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
const clock = formatClockTime;

// Something elsewhere (a report, a move in the project history) asks the
// reader to show one capture's sitting, or one piece of evidence inside it.
export interface ReaderTarget {
  captureId: string;
  evidenceId?: string | null;
}

// The state that shows a target: its sitting opened, and when a movement holds
// the evidence, that movement's group opened and its card expanded. `top` is
// the item to bring to the top of the list: the movement, else the sitting's
// start. Null when no sitting of this reading holds the capture.
export function showTarget(reading: Reading, state: ReaderState, target: ReaderTarget): { change: Partial<ReaderState>; top: string } | null {
  const sitting = reading.sittings.find((x) => x.captureIds.includes(target.captureId)) ?? reading.sittings.find((x) => x.sessionId === target.captureId);
  if (!sitting) return null;
  const id = sitting.sessionId;
  const opened = {
    openSittings: new Set([...state.openSittings, id]),
    closedSittings: new Set([...state.closedSittings].filter((x) => x !== id)),
  };
  const evidence = target.evidenceId;
  const m = evidence ? reading.movements.get(id)?.find((x) => x.decision.evidenceIds.includes(evidence)) : undefined;
  if (!m) return { change: opened, top: `s:${id}` };
  // Final shows no movements: the target is read by track.
  const mode = state.mode === 'final' ? 'track' : state.mode;
  const group = `${id}:${mode}:${mode === 'type' ? m.type : trackKeyOfRow(m)}`;
  const query = state.query.trim();
  const hidden = state.matchesOnly && query !== '' && !matches(m.search, query);
  const key = rowId(id, m.decision.id);
  return {
    change: { ...opened, mode, expanded: key, closedGroups: new Set([...state.closedGroups].filter((g) => g !== group)), matchesOnly: hidden ? false : state.matchesOnly },
    top: key,
  };
}

export function sittingIsOpen(s: ReaderState, sittingId: string, newest: boolean, unsaved: boolean): boolean {
  if (s.closedSittings.has(sittingId)) return false;
  return s.openSittings.has(sittingId) || (newest && !unsaved);
}

// What the time line needs beyond the reading: the captures of the version
// (for where each began and ended) and the sittings whose work after their
// last save never reached the file.
export interface TimelineContext {
  captures?: ReadonlyMap<string, CaptureSpan>;
  partlyUnsaved?: ReadonlySet<string>;
}
export interface CaptureSpan {
  id: string;
  started_at_ms: number;
  ended_at_ms: number | null;
  take_origin?: string | null;
}

export interface ReaderItems {
  items: Item[];
  hits: string[];
  shown: number;
}

export function buildItems(reading: Reading, state: ReaderState, unsavedSittings: ReadonlySet<string> = new Set(), context: TimelineContext = {}): ReaderItems {
  return runAll(buildItemsSteps(reading, state, unsavedSittings, context));
}

// A count of records gone through, for the loops below: every `sliceRecords`
// of them the work may hand the page back.
class Tally {
  private n = 0;
  due(): boolean {
    return ++this.n % sliceRecords === 0;
  }
}

const byTime = (a: Movement, b: Movement) => a.decision.atMs - b.decision.atMs;

// The movements of `list` in time order, then in the order chosen.
function* rowsSteps(list: readonly Movement[], order: Order): Steps<Movement[]> {
  const sorted = [...list];
  yield* sortSteps(sorted, byTime);
  if (order === 'newest') sorted.reverse();
  return sorted;
}

function* keepSteps<T>(list: readonly T[], keep: (x: T) => boolean, tally: Tally): Steps<T[]> {
  const out: T[] = [];
  for (const x of list) {
    if (tally.due()) yield;
    if (keep(x)) out.push(x);
  }
  return out;
}

// The ids of a sitting's movements matching `query`, gathered as they are
// found: a search matching most of a long version's edits holds hundreds of
// thousands of them, too many to gather in one stretch after. Until the warm-up is through,
// a search text may be made here, reading every record of its edit: a slice
// is then a hundred of them (as a warm-up step is), and the sitting's records
// are readied for lookups a slice at a time first (else the first lookup
// readies them all at once). Once every text is made, a slice is the usual
// few thousand records: a hundred would only multiply the hand-backs.
const coldSlice = 100;
function* matchSteps(reading: Reading, s: DetailSitting, all: readonly Movement[], query: string): Steps<Set<string>> {
  const slice = warmed.has(reading) ? sliceRecords : coldSlice;
  if (slice === coldSlice) yield* prepareEvidence(s.report.evidence);
  const out = new Set<string>();
  for (let i = 0; i < all.length; i++) {
    if (i % slice === slice - 1) yield;
    if (matches(all[i].search, query)) out.add(all[i].decision.id);
  }
  return out;
}

// The same list laid out a slice of records at a time (see shared/slices): a
// version of many long takes holds hundreds of thousands of edits, and laid
// out in one stretch the page could not draw or answer meanwhile.
export function* buildItemsSteps(
  reading: Reading,
  state: ReaderState,
  unsavedSittings: ReadonlySet<string> = new Set(),
  context: TimelineContext = {},
): Steps<ReaderItems> {
  const tally = new Tally();
  const items: Item[] = [];
  const hits: string[] = [];
  const query = state.query.trim();
  if (state.mode === 'final') return { items: yield* finalItemsSteps(reading, state.finalFull), hits, shown: reading.total };
  let shown = 0;
  const byStart = [...reading.sittings].sort((a, b) => a.startedAtMs - b.startedAtMs);
  const ordered = state.order === 'newest' ? [...byStart].reverse() : byStart;
  const newestId = byStart[byStart.length - 1]?.sessionId;
  for (const s of ordered) {
    const all = reading.movements.get(s.sessionId) ?? [];
    const hitSet = query ? yield* matchSteps(reading, s, all, query) : null;
    if (hitSet && state.matchesOnly && hitSet.size === 0) continue;
    const visible = hitSet && state.matchesOnly ? yield* keepSteps(all, (m) => hitSet.has(m.decision.id), tally) : all;
    shown += visible.length;
    // During a search a sitting holding matches opens, so what the status
    // counts is on screen; one the producer closed stays closed.
    const holdsMatches = hitSet !== null && hitSet.size > 0 && !state.closedSittings.has(s.sessionId);
    const open = holdsMatches || sittingIsOpen(state, s.sessionId, s.sessionId === newestId, unsavedSittings.has(s.sessionId));
    items.push({ kind: 'sitting', key: `s:${s.sessionId}`, sitting: s, index: byStart.indexOf(s) + 1, latest: s.sessionId === newestId, open, count: all.length, shown: hitSet ? visible.length : null });
    const grouped = state.mode !== 'time' && (open || (hitSet !== null && hitSet.size > 0)) ? yield* sittingGroupsSteps(s, visible, all, state.mode, tally) : null;
    // Matches are gone through in the order they stand on screen.
    if (hitSet && hitSet.size > 0) {
      const isHit = (m: Movement) => hitSet.has(m.decision.id);
      const lists = grouped ? grouped.sortedGroups.map(([, g]) => g.list) : [all];
      for (const list of lists) {
        for (const m of yield* rowsSteps(yield* keepSteps(list, isHit, tally), state.order)) {
          if (tally.due()) yield;
          hits.push(rowId(s.sessionId, m.decision.id));
        }
      }
    }
    if (!open) continue;
    if (visible.length === 0 && s.saves.length === 0) {
      items.push({ kind: 'empty', key: `e:${s.sessionId}`, text: 'No edits or saves captured.' });
      continue;
    }
    if (!grouped) {
      appendAll(items, yield* timelineSteps(s, yield* rowsSteps(visible, state.order), hitSet, state, context, tally));
      continue;
    }
    const { sortedGroups, deleted, groupTracks } = grouped;
    // By track, a heading drops the track's number unless two groups share the rest of the name.
    const labels = state.mode === 'track' ? trackHeadings(sortedGroups.map(([, g]) => g.label)) : sortedGroups.map(([, g]) => g.label);
    let headed = false;
    for (const [index, [key, g]] of sortedGroups.entries()) {
      const groupKey = `${s.sessionId}:${state.mode}:${key}`;
      const groupOpen = !state.closedGroups.has(groupKey);
      if (groupTracks.has(key) && !headed) {
        headed = true;
        items.push({ kind: 'heading', key: `h:${s.sessionId}:group-tracks`, text: 'Group tracks' });
      }
      items.push({ kind: 'group', key: `g:${groupKey}`, sittingId: s.sessionId, label: labels[index], count: g.list.length, open: groupOpen, removed: deleted.has(key), type: state.mode === 'type' ? (key as ActionTypeId) : undefined });
      if (groupOpen) appendAll(items, yield* foldedRowsSteps(s.sessionId, g.list, state.mode === 'track', hitSet, state, tally));
    }
  }
  yield* markRepeatedTimesSteps(items, tally);
  if (!items.some((i) => i.kind === 'sitting')) {
    items.push({ kind: 'empty', key: 'none', text: query ? 'No edits match this search. Clear search or show full history to return to the record.' : 'Tarrow captured no work to retrace in this version.' });
  }
  return { items, hits, shown };
}

const runLimit = 8;
const hourMinute = (ms: number) => {
  const d = new Date(ms);
  return `${d.getHours() % 12 || 12}:${String(d.getMinutes()).padStart(2, '0')}`;
};
// The track a decision is read under: the schema track the grouping found
// for it (by id, else by its name), so an edit whose event named the track
// only by name heads the same group as one that carried its id; else the
// id, else the name; '' for the set.
const trackKeyOfDecision = (d: Movement['decision']) => {
  if (!d.track || d.track === 'Set') return '';
  if (d.trackKey.startsWith('schema:')) return d.trackKey.slice('schema:'.length);
  return d.trackId ?? d.track;
};
const trackKeyOfRow = (m: Movement) => trackKeyOfDecision(m.decision);

// One sitting read in time order: its movements with the saves between them,
// the quiet stretches, where each capture began and ended, and runs of
// movements on one track gathered at most eight at a time.
function* timelineSteps(s: DetailSitting, movements: Movement[], hitSet: ReadonlySet<string> | null, state: ReaderState, context: TimelineContext, tally: Tally): Steps<Item[]> {
  const order = state.order;
  // At one instant: a pause between captures, then a capture's start, a
  // save, a quiet stretch, the movement, and last a capture's end.
  type Entry = { at: number; rank: number; item: Item };
  const entries: Entry[] = [];
  const chrono = [...movements];
  yield* sortSteps(chrono, byTime);
  const saves = [...s.saves].sort((a, b) => a.saved_at_ms - b.saved_at_ms);
  const partly = context.partlyUnsaved?.has(s.sessionId) ?? false;
  saves.forEach((v, i) => {
    const last = partly && i === saves.length - 1;
    entries.push({
      at: v.saved_at_ms,
      rank: 2,
      item: { kind: 'marker', key: `v:${s.sessionId}:${i}`, tone: 'save', text: `${last ? 'Last save' : 'Saved'} · ${clock(v.saved_at_ms)}`, atMs: v.saved_at_ms, note: last ? "Edits after this weren't saved" : undefined },
    });
  });
  let si = 0;
  let lastEnd: number | null = null;
  for (const m of chrono) {
    if (tally.due()) yield;
    for (; si < saves.length && saves[si].saved_at_ms <= m.decision.atMs; si++) lastEnd = Math.max(lastEnd ?? -Infinity, saves[si].saved_at_ms);
    if (lastEnd !== null && m.decision.atMs - lastEnd >= gapMs) {
      const minutes = Math.round((m.decision.atMs - lastEnd) / 60_000);
      const text = minutes < 60 ? `No edits captured for ${plural(minutes, 'minute')}` : `No edits captured for ${plural(Math.round(minutes / 60), 'hour')}`;
      entries.push({ at: m.decision.atMs, rank: 3, item: { kind: 'marker', key: `g:${m.decision.id}`, tone: 'gap', text, title: `${clock(lastEnd)}–${clock(m.decision.atMs)}`, atMs: m.decision.atMs } });
    }
    entries.push({ at: m.decision.atMs, rank: 4, item: { kind: 'row', key: rowId(s.sessionId, m.decision.id), movement: m, underTrack: false, hit: hitSet?.has(m.decision.id) ?? false } });
    lastEnd = Math.max(lastEnd ?? -Infinity, m.decision.endMs);
  }
  const captures = s.captureIds
    .map((id) => context.captures?.get(id))
    .filter((c): c is CaptureSpan => !!c && c.take_origin !== 'scanned')
    .sort((a, b) => a.started_at_ms - b.started_at_ms);
  let endedBy: number | null = null;
  for (const c of captures) {
    if (endedBy !== null && c.started_at_ms > endedBy) {
      entries.push({
        at: c.started_at_ms,
        rank: 0,
        item: { kind: 'marker', key: `b:${c.id}`, tone: 'between', text: `Between captures · ${hourMinute(endedBy)}–${hourMinute(c.started_at_ms)} · coverage unknown`, atMs: c.started_at_ms },
      });
    }
    entries.push({ at: c.started_at_ms, rank: 1, item: { kind: 'marker', key: `c:${c.id}:start`, tone: 'capture', text: 'Capture started', time: clock(c.started_at_ms), atMs: c.started_at_ms } });
    if (typeof c.ended_at_ms === 'number') {
      entries.push({ at: c.ended_at_ms, rank: 5, item: { kind: 'marker', key: `c:${c.id}:end`, tone: 'capture', text: 'Capture ended', time: clock(c.ended_at_ms), atMs: c.ended_at_ms } });
      endedBy = Math.max(endedBy ?? -Infinity, c.ended_at_ms);
    } else endedBy = Infinity;
  }
  yield* sortSteps(entries, (a, b) => a.at - b.at || a.rank - b.rank);
  // Repeated lines fold only between markers: a save or a pause between two
  // edits keeps them apart.
  const units: Item[][] = [];
  for (let i = 0; i < entries.length; ) {
    if (tally.due()) yield;
    const e = entries[i];
    if (e.item.kind !== 'row') {
      units.push([e.item]);
      i++;
      continue;
    }
    let end = i;
    while (end < entries.length && entries[end].item.kind === 'row') end++;
    const segment = entries.slice(i, end).map((x) => (x.item as Item & { kind: 'row' }).movement);
    appendAll(units, yield* foldUnitsSteps(s.sessionId, segment, false, hitSet, state, tally));
    i = end;
  }
  if (order === 'newest') units.reverse();
  const out = yield* flatSteps(units, tally);
  // Runs: neighbouring rows of one track, never across a marker.
  for (let i = 0; i < out.length; ) {
    if (tally.due()) yield;
    const head = out[i];
    if (head.kind !== 'row') {
      i++;
      continue;
    }
    const key = trackKeyOfRow(head.movement);
    let end = i + 1;
    while (end < out.length && end - i < runLimit) {
      const next = out[end];
      if (next.kind !== 'row' || trackKeyOfRow(next.movement) !== key) break;
      end++;
    }
    for (let j = i; j < end; j++) {
      const row = out[j] as Item & { kind: 'row' };
      out[j] = { ...row, run: { first: j === i, last: j === end - 1, size: end - i } };
    }
    i = end;
  }
  return out;
}

// The groups of one sitting read by track or by type, in the order they are
// shown: by type in the order of the types; by track the no-track group
// first, then by latest activity, group tracks after all others.
type SittingGroup = { label: string; list: Movement[]; latest: number; order: number };
function* sittingGroupsSteps(s: DetailSitting, visible: readonly Movement[], all: readonly Movement[], mode: 'track' | 'type', tally: Tally) {
  const groups = new Map<string, SittingGroup>();
  for (const m of visible) {
    if (tally.due()) yield;
    const d = m.decision;
    const key = mode === 'track' ? trackKeyOfDecision(d) : m.type;
    const label = mode === 'track' ? (key === '' ? 'Set' : d.track ?? 'Set') : actionTypes.find((t) => t.id === m.type)!.label;
    const g = groups.get(key) ?? { label, list: [], latest: 0, order: mode === 'type' ? actionTypes.findIndex((t) => t.id === m.type) : 0 };
    g.list.push(m);
    if (d.atMs >= g.latest) {
      g.latest = d.atMs;
      if (mode === 'track') g.label = label;
    }
    groups.set(key, g);
  }
  // By track: tracks deleted in this sitting are marked, and group tracks
  // come after every other track under their own heading.
  const deleted = new Set<string>();
  const groupTracks = new Set<string>();
  if (mode === 'track') {
    for (const m of all) {
      if (tally.due()) yield;
      if (m.decision.facts.of === 'structure' && m.decision.facts.eventType === 'track_deleted') deleted.add(trackKeyOfRow(m));
    }
    for (const [key, g] of groups) if (key !== '' && isGroupTrack(s, key, g.label)) groupTracks.add(key);
  }
  const sortedGroups = [...groups.entries()].sort(([ka, a], [kb, b]) =>
    mode === 'type'
      ? a.order - b.order
      : Number(groupTracks.has(ka)) - Number(groupTracks.has(kb)) || (ka === '' ? -1 : 0) - (kb === '' ? -1 : 0) || b.latest - a.latest,
  );
  return { sortedGroups, deleted, groupTracks };
}

// The rows of one group: repeated lines folded in time order, then laid out
// in the order chosen.
function* foldedRowsSteps(sittingId: string, list: Movement[], underTrack: boolean, hitSet: ReadonlySet<string> | null, state: ReaderState, tally: Tally): Steps<Item[]> {
  const chrono = [...list];
  yield* sortSteps(chrono, byTime);
  const units = yield* foldUnitsSteps(sittingId, chrono, underTrack, hitSet, state, tally);
  if (state.order === 'newest') units.reverse();
  return yield* flatSteps(units, tally);
}

// units.flat(), a slice at a time.
function* flatSteps(units: readonly Item[][], tally: Tally): Steps<Item[]> {
  const out: Item[] = [];
  for (const unit of units) {
    if (tally.due()) yield;
    appendAll(out, unit);
  }
  return out;
}

// Each unit is one row, or a fold's row followed by its rows when it is
// open; rows inside a unit follow the chosen order.
function* foldUnitsSteps(sittingId: string, chrono: Movement[], underTrack: boolean, hitSet: ReadonlySet<string> | null, state: ReaderState, tally: Tally): Steps<Item[][]> {
  const lines = chrono.map((m) => (underTrack ? m.trackLine : m.line));
  const folds = yield* foldLinesSteps(
    chrono.map((m) => m.decision),
    lines,
  );
  const units: Item[][] = [];
  let at = 0;
  for (const f of folds) {
    if (tally.due()) yield;
    const members = chrono.slice(at, at + f.decisions.length);
    at += f.decisions.length;
    const rowsOf = members.map((m): Item => ({ kind: 'row', key: rowId(sittingId, m.decision.id), movement: m, underTrack, hit: hitSet?.has(m.decision.id) ?? false }));
    if (members.length === 1) {
      units.push(rowsOf);
      continue;
    }
    if (state.order === 'newest') rowsOf.reverse();
    const key = `fold:${rowId(sittingId, members[0].decision.id)}`;
    // A fold opens when asked, and whenever one of its rows is the open card
    // (going to a search match inside it, or a target from elsewhere).
    const open = (state.openFolds?.has(key) ?? false) || rowsOf.some((r) => r.key === state.expanded);
    const last = members[members.length - 1];
    const head: Item = {
      kind: 'row',
      key,
      movement: last,
      underTrack,
      hit: rowsOf.some((r) => r.kind === 'row' && r.hit),
      fold: { size: members.length, line: f.line, title: f.title, open, atMs: (rowsOf[0] as Item & { kind: 'row' }).movement.decision.atMs },
    };
    units.push(open ? [head, ...rowsOf.map((r) => ({ ...r, inFold: true }) as Item)] : [head]);
  }
  return units;
}

// Whether the sitting's schema knows the group's track as a group track,
// matched by id, else by name.
function isGroupTrack(s: DetailSitting, key: string, name: string): boolean {
  const tracks = s.report.schema?.tracks ?? [];
  const track = tracks.find((t) => t.id === key || t.ableton_id === key) ?? tracks.find((t) => t.name === name);
  return (track?.type ?? '').toLowerCase() === 'group';
}

// A row whose clock time reads the same as the row above it under the same
// heading shows its time faintly.
function* markRepeatedTimesSteps(items: Item[], tally: Tally): Steps<void> {
  let previous: string | null = null;
  for (let i = 0; i < items.length; i++) {
    if (tally.due()) yield;
    const item = items[i];
    if (item.kind === 'sitting' || item.kind === 'group' || item.kind === 'heading') previous = null;
    if (item.kind !== 'row') continue;
    const time = clock(item.fold ? item.fold.atMs : item.movement.decision.atMs);
    if (time === previous) items[i] = { ...item, repeatTime: true };
    previous = time;
  }
}

function* finalItemsSteps(reading: Reading, full: boolean): Steps<Item[]> {
  const tracks = yield* finalStateSteps(reading.sittings, reading.meter, full);
  const changed = tracks.filter((t) => t.lines.length > 0).length;
  const items: Item[] = [{ kind: 'finalBar', key: 'final:bar', changed, full }];
  if (changed === 0 && !full) {
    items.push({ kind: 'empty', key: 'final:none', text: 'Nothing ended different from how it started.' });
    return items;
  }
  for (const track of tracks) {
    items.push({ kind: 'finalTrack', key: `final:t:${track.key}`, track });
    for (const line of track.lines) items.push({ kind: 'finalLine', key: `final:l:${line.key}`, line });
  }
  return items;
}

// A track name too long for its heading is shown cut short, with a way to
// read it whole; null when it fits.
export const longNameLimit = 32;
export function clippedName(name: string, limit = longNameLimit): string | null {
  const chars = [...name];
  if (chars.length <= limit) return null;
  return `${chars.slice(0, limit - 1).join('').trimEnd()}…`;
}

// The count on a sitting's heading: its edits, and during a search how many
// of them are shown.
export function sittingCount(count: number, shown: number | null): string {
  return shown === null ? plural(count, 'edit') : `${plural(count, 'edit')} · ${shown.toLocaleString('en-US')} shown`;
}

// The tool bar's button over the groups on screen: "Expand all" while any is
// closed, "Collapse all" while all are open, and none when no group is on
// screen (every sitting folded, say), where either would do nothing.
export function groupsButton(items: readonly Item[]): 'Expand all' | 'Collapse all' | null {
  const groups = items.filter((x) => x.kind === 'group');
  if (groups.length === 0) return null;
  return groups.some((g) => g.kind === 'group' && !g.open) ? 'Expand all' : 'Collapse all';
}

export function searchStatus(shown: number, total: number, hits: number, current: number | null): string {
  const found = hits === 0 ? 'No matches' : current === null ? plural(hits, 'match', 'matches') : `Match ${current + 1} of ${hits}`;
  return `${shown.toLocaleString('en-US')} of ${plural(total, 'edit')} shown · ${found}`;
}

export const lineText = oneLine;
