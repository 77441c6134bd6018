// The Project history's geometry: every evidence item of a project is a move,
// oldest first, on the lane of its track. Two layouts share the lanes: the map
// squeezes every move into the width and gathers nearby moves into one mark,
// the explore view spaces moves evenly and scrolls. Pure, so the screen only
// draws what is computed here.
import type { ItemFamily, ReportItem } from './reportModel';

export const setWideLane = 'set-wide';
export const otherTracksLane = 'other-tracks';

export interface HistoryLane {
  id: string;
  label: string;
  count: number;
}

export interface HistoryMove {
  item: ReportItem;
  index: number;
  laneId: string;
}

export interface HistoryLanes {
  moves: HistoryMove[];
  // Track lanes first, busiest first; the set-wide lane last.
  lanes: HistoryLane[];
}

const laneName = (name: string) => name.normalize('NFKC').replace(/\s+/g, ' ').trim().toLowerCase();

const byNumericName = (a: string, b: string) => a.localeCompare(b, 'en', { numeric: true, sensitivity: 'base' });

export function historyLanes(items: readonly ReportItem[]): HistoryLanes {
  const ordered = items.slice().sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  // A name that names two or more tracks within one capture is two tracks.
  const idsOf = new Map<string, Set<string>>();
  for (const item of ordered) {
    const name = item.track ? laneName(item.track) : '';
    if (!name || name === 'whole set' || !item.trackId) continue;
    const key = `${item.captureId ?? ''}\u0000${name}`;
    const ids = idsOf.get(key) ?? new Set<string>();
    ids.add(item.trackId);
    idsOf.set(key, ids);
  }
  const split = new Set<string>();
  for (const [key, ids] of idsOf) if (ids.size > 1) split.add(key.slice(key.indexOf('\u0000') + 1));

  const lanes = new Map<string, { id: string; name: string; label: string; count: number }>();
  const moves: HistoryMove[] = ordered.map((item, index) => {
    const name = item.track ? laneName(item.track) : '';
    let id: string;
    if (!name || name === 'whole set') id = setWideLane;
    else if (!split.has(name)) id = `track:${name}`;
    else id = item.trackId ? `track:${name}\u0000${item.trackId}` : `track:${name}\u0000move:${item.id}`;
    let lane = lanes.get(id);
    if (!lane) {
      lane = { id, name, label: id === setWideLane ? 'Set-wide' : item.track!.replace(/\s+/g, ' ').trim(), count: 0 };
      lanes.set(id, lane);
    }
    lane.count++;
    return { item, index, laneId: id };
  });
  const list = [...lanes.values()].sort((a, b) => {
    if (a.id === setWideLane || b.id === setWideLane) return a.id === setWideLane ? 1 : -1;
    return b.count - a.count || byNumericName(a.name, b.name) || (a.id < b.id ? -1 : 1);
  });
  // Lanes that read the same are told apart by their place.
  const sameLabel = new Map<string, number>();
  for (const l of list) sameLabel.set(l.label.toLowerCase(), (sameLabel.get(l.label.toLowerCase()) ?? 0) + 1);
  const seen = new Map<string, number>();
  for (const l of list) {
    const k = l.label.toLowerCase();
    if ((sameLabel.get(k) ?? 0) < 2) continue;
    const i = (seen.get(k) ?? 0) + 1;
    seen.set(k, i);
    l.label = `${l.label} · ${i}`;
  }
  return { moves, lanes: list.map(({ id, label, count }) => ({ id, label, count })) };
}

// --- the map ------------------------------------------------------------------

export const mapGeometry = { margin: 24, laneGap: 28, firstLane: 58, gatherPx: 16, keyTrackLimit: 12, keyTracks: 10 } as const;

export interface MapMark {
  laneId: string;
  x: number;
  // The moves the mark stands for, oldest first.
  moves: HistoryMove[];
}

export interface MapLayout {
  lanes: HistoryLane[];
  // Track lanes in the record, before any folding into "Other tracks".
  trackCount: number;
  folded: boolean;
  laneY: Map<string, number>;
  xOf: (index: number) => number;
  marks: MapMark[];
  height: number;
}

// With more than twelve track lanes the map keeps the ten busiest and folds
// the rest into one lane, unless every track is asked for.
export function mapLayout(history: HistoryLanes, width: number, showAll: boolean): MapLayout {
  const g = mapGeometry;
  const tracks = history.lanes.filter((l) => l.id !== setWideLane);
  const setWide = history.lanes.find((l) => l.id === setWideLane);
  const folded = !showAll && tracks.length > g.keyTrackLimit;
  let lanes: HistoryLane[] = tracks;
  const laneOf = new Map<string, string>();
  if (folded) {
    const kept = tracks.slice(0, g.keyTracks);
    const rest = tracks.slice(g.keyTracks);
    for (const l of rest) laneOf.set(l.id, otherTracksLane);
    lanes = [...kept, { id: otherTracksLane, label: 'Other tracks', count: rest.reduce((n, l) => n + l.count, 0) }];
  }
  if (setWide) lanes = [...lanes, setWide];
  const laneY = new Map(lanes.map((l, i) => [l.id, g.firstLane + i * g.laneGap]));
  const n = history.moves.length;
  const inner = Math.max(0, width - 2 * g.margin);
  const xOf = (index: number) => (n <= 1 ? width / 2 : g.margin + (inner * index) / (n - 1));
  const marks: MapMark[] = [];
  const open = new Map<string, MapMark>();
  for (const move of history.moves) {
    const laneId = laneOf.get(move.laneId) ?? move.laneId;
    const x = xOf(move.index);
    const mark = open.get(laneId);
    if (mark && x - mark.x < g.gatherPx) {
      mark.moves.push(move);
      continue;
    }
    const next = { laneId, x, moves: [move] };
    marks.push(next);
    open.set(laneId, next);
  }
  // A gathered mark sits at the middle of the moves it stands for.
  for (const m of marks) if (m.moves.length > 1) m.x = (xOf(m.moves[0].index) + xOf(m.moves[m.moves.length - 1].index)) / 2;
  return { lanes, trackCount: tracks.length, folded, laneY, xOf, marks, height: g.firstLane + Math.max(0, lanes.length - 1) * g.laneGap + 40 };
}

export function middleMove(mark: MapMark): HistoryMove {
  return mark.moves[Math.floor((mark.moves.length - 1) / 2)];
}

// --- the explore view ------------------------------------------------------------

export const exploreGeometry = { margin: 64, minStep: 28, maxStep: 64, evenUpTo: 32, laneGap: 48, firstLane: 82 } as const;

export function exploreStep(count: number, width: number): number {
  const g = exploreGeometry;
  if (count > g.evenUpTo) return g.maxStep;
  if (count <= 1) return g.maxStep;
  return Math.min(g.maxStep, Math.max(g.minStep, (width - 2 * g.margin) / (count - 1)));
}

export function exploreX(index: number, step: number): number {
  return exploreGeometry.margin + index * step;
}

export function exploreWidth(count: number, step: number): number {
  return 2 * exploreGeometry.margin + Math.max(0, count - 1) * step;
}

// The moves whose marks fall inside the scrolled window (with a step to spare
// each side), so a long project draws only what can be seen.
export function visibleRange(count: number, step: number, scrollLeft: number, viewWidth: number): [number, number] {
  if (count === 0) return [0, -1];
  const first = Math.floor((scrollLeft - exploreGeometry.margin) / step) - 1;
  const last = Math.ceil((scrollLeft + viewWidth - exploreGeometry.margin) / step) + 1;
  return [Math.max(0, first), Math.min(count - 1, last)];
}

// --- marks of captures and saves ------------------------------------------------

// The index of each capture's first move.
export function captureStarts(moves: readonly HistoryMove[]): { index: number; captureId: string; atMs: number }[] {
  const out: { index: number; captureId: string; atMs: number }[] = [];
  const seen = new Set<string>();
  for (const m of moves) {
    const id = m.item.captureId ?? '';
    if (seen.has(id)) continue;
    seen.add(id);
    out.push({ index: m.index, captureId: id, atMs: m.item.atMs });
  }
  return out;
}

// Each capture's first and last move, for the shaded bands of the map.
export function captureBands(moves: readonly HistoryMove[]): { captureId: string; from: number; to: number; atMs: number }[] {
  const bands = new Map<string, { captureId: string; from: number; to: number; atMs: number }>();
  for (const m of moves) {
    const id = m.item.captureId ?? '';
    const band = bands.get(id);
    if (band) band.to = m.index;
    else bands.set(id, { captureId: id, from: m.index, to: m.index, atMs: m.item.atMs });
  }
  return [...bands.values()];
}

// A save is shown at the first move at or after it; saves after the last move
// have no move to stand by.
export function saveMarks(moves: readonly HistoryMove[], saves: readonly number[]): number[] {
  const at = new Set<number>();
  for (const s of saves) {
    const m = moves.find((x) => x.item.atMs >= s);
    if (m) at.add(m.index);
  }
  return [...at].sort((a, b) => a - b);
}

export const kindLabels: Record<ItemFamily, string> = {
  control: 'Control',
  notes: 'MIDI',
  clip: 'Clip',
  structure: 'Structure',
  moment: 'Moment',
};
