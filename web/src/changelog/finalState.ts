// Where each track ended up in a version: the net result of every sitting,
// so a control moved away and back again says nothing, and a device added and
// then removed leaves no line.
import type { Decision } from '../history/grouping';
import { arrowSplit, logLine, stripNumber, type LogLine } from '../history/logLines';
import type { Meter, ParameterChange, SchemaTrack } from '../history/records';
import type { DetailSitting } from '../history/versionModel';
import { runAll, sliceRecords, sortSteps, type Steps } from '../shared/slices';
import { trackHeadings } from './trackNames';

export interface FinalLine {
  key: string;
  line: LogLine;
  // The movement this line comes from, opened in "By track" when the line is clicked.
  sittingId: string;
  decisionId: string;
}

export interface FinalTrack {
  key: string;
  name: string;
  wasName: string | null;
  lines: FinalLine[];
}

interface Source {
  sittingId: string;
  decision: Decision;
}

interface ParamRun {
  first: ParameterChange;
  last: ParameterChange;
  at: Source;
}

interface TrackAcc {
  key: string;
  name: string | null;
  order: number;
  params: Map<string, ParamRun>;
  devices: Map<string, { name: string; net: number; at: Source }>;
  firstOld: string | null;
  lastNew: string | null;
  renameAt: Source | null;
  created: Source | null;
  deleted: Source | null;
}

const createdTypes = new Set(['track_created', 'track_duplicated', 'return_track_added']);
const numbered = (t: string) => stripNumber(t.trim()).toLowerCase();
const textLine = (what: string, was: string | null = null, now: string | null = null): LogLine => ({ what: [{ text: what }], was: was !== null && now !== null && was.trim() === now.trim() ? null : was, now });

function sameEnd(first: ParameterChange, last: ParameterChange): boolean {
  const a = first.before_display_value?.trim();
  const b = last.after_display_value?.trim();
  if (a && b) return a === b;
  for (const [x, y] of [
    [first.before_value, last.after_value],
    [first.before_value_percent, last.after_value_percent],
  ]) {
    if (typeof x === 'number' && typeof y === 'number') return Math.abs(x - y) <= 0.000000001;
  }
  // Nothing comparable on both sides: a change only counts when one side is known.
  return [first.before_value, first.before_value_percent, a].every((v) => v == null || v === '') ===
    [last.after_value, last.after_value_percent, b].every((v) => v == null || v === '');
}

// A device name out of "Added {device} to {track}" / "Removed {device} from {track}".
function deviceName(d: Decision, verb: 'Added' | 'Removed', join: ' to ' | ' from '): string | null {
  const o = d.outcome.trim();
  if (!o.startsWith(`${verb} `)) return null;
  const rest = o.slice(verb.length + 1);
  const cut = rest.lastIndexOf(join);
  const name = (cut > 0 ? rest.slice(0, cut) : rest).trim();
  return name === '' ? null : name;
}

function schemaTrackFor(tracks: readonly SchemaTrack[], id: string | null): SchemaTrack | null {
  if (!id) return null;
  return tracks.find((t) => t.id === id || t.ableton_id === id) ?? null;
}

export function finalState(sittings: readonly DetailSitting[], meter: Meter | null, full: boolean): FinalTrack[] {
  return runAll(finalStateSteps(sittings, meter, full));
}

// The same tracks worked out a slice of records at a time (see shared/slices):
// a version of many long takes holds millions of decisions to go through.
export function* finalStateSteps(sittings: readonly DetailSitting[], meter: Meter | null, full: boolean): Steps<FinalTrack[]> {
  let done = 0;
  const due = () => ++done % sliceRecords === 0;
  const byStart = [...sittings].sort((a, b) => a.startedAtMs - b.startedAtMs);
  const latestSchema = [...byStart].reverse().find((s) => s.report.schema?.tracks?.length)?.report.schema ?? null;
  const schemaTracks = latestSchema?.tracks ?? [];
  const tracks = new Map<string, TrackAcc>();
  let seen = 0;

  const keyOf = (d: Decision): string => {
    if (!d.track && !d.trackId) return 'set';
    const st = schemaTrackFor(schemaTracks, d.trackId);
    if (st) return `schema:${st.id}`;
    if (d.trackId) return `id:${d.trackId}`;
    if (!d.track || d.track === 'Set') return 'set';
    return `name:${numbered(d.track)}`;
  };
  const accFor = (key: string): TrackAcc => {
    let acc = tracks.get(key);
    if (!acc) {
      acc = { key, name: null, order: seen++, params: new Map(), devices: new Map(), firstOld: null, lastNew: null, renameAt: null, created: null, deleted: null };
      tracks.set(key, acc);
    }
    return acc;
  };

  for (const s of byStart) {
    const decisions = [...s.report.decisions];
    yield* sortSteps(decisions, (a, b) => a.atMs - b.atMs);
    for (const d of decisions) {
      if (due()) yield;
      const acc = accFor(keyOf(d));
      if (d.track && d.track !== 'Set') acc.name = d.track;
      const at = { sittingId: s.sessionId, decision: d };
      const f = d.facts;
      if (f.of === 'control') {
        const pkey = `${(f.first.device_name ?? '').trim().toLowerCase()}\u001f${(f.last.parameter_name ?? f.first.parameter_name ?? '').trim().toLowerCase()}`;
        const run = acc.params.get(pkey);
        if (run) {
          run.last = f.last;
          run.at = at;
        } else acc.params.set(pkey, { first: f.first, last: f.last, at });
        continue;
      }
      if (f.of !== 'structure') continue;
      const type = f.eventType;
      if (type === 'device_added' || type === 'device_removed') {
        const name = type === 'device_added' ? deviceName(d, 'Added', ' to ') : deviceName(d, 'Removed', ' from ');
        if (!name) continue;
        const dk = name.toLowerCase();
        const cur = acc.devices.get(dk) ?? { name, net: 0, at };
        cur.net += type === 'device_added' ? 1 : -1;
        cur.at = at;
        acc.devices.set(dk, cur);
      } else if (type === 'track_name_changed' || type === 'track_renamed') {
        const pair = arrowSplit(d.outcome);
        if (!pair) continue;
        if (acc.firstOld === null) acc.firstOld = pair[0];
        acc.lastNew = pair[1];
        acc.renameAt = at;
      } else if (createdTypes.has(type)) {
        acc.created ??= at;
      } else if (type === 'track_deleted') {
        acc.deleted = at;
      }
    }
  }

  const out: FinalTrack[] = [];
  for (const acc of tracks.values()) {
    if (due()) yield;
    if (acc.created && acc.deleted) continue;
    const lines: FinalLine[] = [];
    const push = (key: string, line: LogLine, at: Source) => lines.push({ key: `${acc.key}:${key}`, line, sittingId: at.sittingId, decisionId: at.decision.id });
    if (acc.created) push('new', textLine('New track'), acc.created);
    if (!acc.deleted) {
      for (const [pk, run] of acc.params) {
        if (due()) yield;
        if (sameEnd(run.first, run.last)) continue;
        const net: Decision = { ...run.at.decision, facts: { of: 'control', first: run.first, last: run.last } };
        push(`p:${pk}`, logLine(net, { underTrack: true, meter }), run.at);
      }
    }
    for (const [dk, dev] of acc.devices) {
      if (dev.net !== 0) push(`d:${dk}`, textLine(`${dev.name} ${dev.net > 0 ? 'added' : 'removed'}`), dev.at);
    }
    const renamed = !acc.created && acc.firstOld !== null && acc.lastNew !== null && numbered(acc.firstOld) !== numbered(acc.lastNew);
    if (renamed && acc.renameAt) push('rename', textLine('Renamed', stripNumber(acc.firstOld!), stripNumber(acc.lastNew!)), acc.renameAt);
    if (acc.deleted) push('deleted', textLine('Deleted'), acc.deleted);
    out.push({ key: acc.key, name: acc.key === 'set' ? 'Set' : acc.lastNew ?? acc.name ?? 'Untitled track', wasName: renamed ? stripNumber(acc.firstOld!) : null, lines });
  }

  if (full) {
    for (const st of schemaTracks) {
      const key = `schema:${st.id}`;
      if (!tracks.has(key)) out.push({ key, name: st.name?.trim() || 'Untitled track', wasName: null, lines: [] });
    }
  }

  const schemaOrder = new Map(schemaTracks.map((t, i) => [`schema:${t.id}`, i]));
  const firstSeen = new Map([...tracks.values()].map((a) => [a.key, a.order]));
  const rank = (t: FinalTrack): [number, number] =>
    t.key === 'set' ? [0, 0] : schemaOrder.has(t.key) ? [1, schemaOrder.get(t.key)!] : [2, firstSeen.get(t.key) ?? 0];
  const shown = out
    .filter((t) => full || t.lines.length > 0)
    .sort((a, b) => {
      const [ra, ia] = rank(a);
      const [rb, ib] = rank(b);
      return ra - rb || ia - ib;
    });
  const names = trackHeadings(shown.map((t) => t.name));
  return shown.map((t, i) => ({ ...t, name: names[i] }));
}
