// Grouped edits: from the captured records of one or more captures, the
// version report whose decisions are the edits every view counts and lists.
// Pure; callers load the records and pass them in.
import type { BundleCapture, ClipChange, CreativeMoment, Meter, MidiClipChange, ParameterChange, SessionDetail, SessionSchema, SchemaTrack, TimelineEvent } from './records';
import {
  afterText,
  barRange,
  beforeText,
  clipOutcome,
  clipSubject,
  controlSubject,
  describeEvents,
  describeValueChange,
  lengthText,
  midiSubject,
  momentOutcome,
  momentSubject,
  noteEditLine,
  parsePayload,
  placementOutcome,
  type MemoryClip,
  type MemoryEvent,
} from './catalogue';
import { runAll, sliceRecords, sortSteps, type Steps } from '../shared/slices';

export type FamilyId = 'writing' | 'recording' | 'sound' | 'arrangement' | 'mixing' | 'project' | 'moment';

export const families: readonly { id: FamilyId; label: string; evidenceRule: string }[] = [
  { id: 'writing', label: 'Writing', evidenceRule: 'MIDI notes were added, removed, repitched, or edited.' },
  { id: 'recording', label: 'Recording & performance', evidenceRule: 'Recording, capture, comping, or a performed clip or scene was observed.' },
  { id: 'sound', label: 'Sound & samples', evidenceRule: 'A device, preset, non-mixer control, sample, pitch, warp, or sound process changed.' },
  { id: 'arrangement', label: 'Arrangement', evidenceRule: 'A clip, scene, loop, named song section, tempo, key, meter, groove, or swing changed.' },
  { id: 'mixing', label: 'Mixing', evidenceRule: 'A mixer level, pan, send, crossfade, routing, or captured mix value changed.' },
  { id: 'project', label: 'Project changes', evidenceRule: 'A track or group was added, removed, renamed, frozen, flattened, or the project version was saved.' },
  { id: 'moment', label: 'Marked moments', evidenceRule: 'The producer created a Tarrow moment or keeper note.' },
];

export type Capture = BundleCapture;

interface Base {
  id: string;
  atMs: number;
  sourceId: string | null;
  trackId: string | null;
  trackName: string | null;
}
export type Activity =
  | (Base & { kind: 'move'; change: ParameterChange; deviceName: string | null; parameterName: string | null })
  | (Base & { kind: 'midi'; edit: MidiClipChange; clipId: string | null; clipName: string | null })
  | (Base & { kind: 'clip'; event: ClipChange; clipName: string | null; sampleName: string | null })
  | (Base & { kind: 'memory'; event: MemoryEvent; eventType: string })
  | (Base & { kind: 'moment'; moment: CreativeMoment; title: string; note: string | null });

export type DecisionFacts =
  | { of: 'control'; first: ParameterChange; last: ParameterChange }
  | { of: 'midi'; edit: MidiClipChange }
  | { of: 'clip'; event: ClipChange; placements: ClipChange[] }
  | { of: 'moment' }
  | { of: 'structure'; eventType: string; event: MemoryEvent };

export interface Decision {
  id: string;
  key: string;
  kind: 'control' | 'midi' | 'clip' | 'moment' | 'structure';
  workKind: FamilyId;
  atMs: number;
  endMs: number;
  track: string | null;
  trackId: string | null;
  trackKey: string;
  subject: string;
  outcome: string;
  count: number;
  evidenceIds: string[];
  facts: DecisionFacts;
}

export interface EvidenceItem {
  id: string;
  sourceId: string;
  captureId: string;
  atMs: number;
  track: string | null;
  trackId: string | null;
  position: string | null;
  kind: 'move' | 'midi' | 'clip' | 'moment' | 'structure';
  subject: string;
  detail: string;
  control: ParameterChange | null;
  midi: MidiClipChange | null;
  countsAsChange: boolean;
}

export interface TrackRow {
  id: string;
  name: string;
  number: number | null;
  ambiguousName: number | null;
  // Whether the control surface was watching the track: true, false, or null
  // when the capture says nothing about it.
  watched: boolean | null;
  evidenceIds: string[];
  actionCount: number;
}

// What the capture could see: the tracks the producer had selected (their
// devices are the ones the control surface watches) and the devices whose
// controls it could only watch in part.
export interface Coverage {
  observed: boolean;
  watchedTrackNames: ReadonlySet<string>;
  truncatedDevices: { deviceName: string; watched: number; available: number }[];
  partial: boolean;
}

export interface WorkSection {
  kind: FamilyId;
  label: string;
  evidenceRule: string;
  evidenceIds: string[];
}

export interface VersionReport {
  session: SessionDetail;
  schema: SessionSchema | null;
  decisions: Decision[];
  evidence: Map<string, EvidenceItem>;
  tracks: TrackRow[];
  workSections: WorkSection[];
  coverage: Coverage;
}

const clean = (t: string | null | undefined): string | null => {
  if (typeof t !== 'string') return null;
  const s = t.trim();
  return s === '' || s === '0' ? null : s;
};
// Where the decimal id a record's id ends with begins (the id's length when
// it ends with none); scanned by hand, as it runs once for each of a long
// take's records.
const digitsFrom = (id: string): number => {
  let at = id.length;
  while (at > 0) {
    const c = id.charCodeAt(at - 1);
    if (c < 48 || c > 57) break;
    at--;
  }
  return at;
};

// The number that the digits of `text` from `from` to `to` write, when they
// write it the one way a number is written (no leading zero, at most fifteen
// digits, so the number is exact); else null. Each such text stands for one
// number and each number for one text, so a map keyed by these numbers holds
// what one keyed by the texts would, and is far quicker to fill and read.
function plainNumber(text: string, from: number, to: number): number | null {
  const n = to - from;
  if (n === 0 || n > 15 || (n > 1 && text.charCodeAt(from) === 48)) return null;
  let v = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c < 48 || c > 57) return null;
    v = v * 10 + (c - 48);
  }
  return v;
}

export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.split('.').slice(0, 3).map((x) => (/^\d+$/.test(x) ? Number(x) : 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < 3; i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

// A parameter change as the grouping reads it. A long take holds a hundred
// thousand, and the report keeps each for its records: so only the change
// and its capture are held, the rest read from the change when asked.
class MoveRecord {
  constructor(
    readonly change: ParameterChange,
    readonly sourceId: string | null,
  ) {}
  get kind(): 'move' {
    return 'move';
  }
  get id(): string {
    return this.change.id;
  }
  get atMs(): number {
    return this.change.changed_at_ms;
  }
  get trackId(): string | null {
    return clean(this.change.track_id);
  }
  get trackName(): string | null {
    return clean(this.change.track_name);
  }
  get deviceName(): string | null {
    return clean(this.change.device_name);
  }
  get parameterName(): string | null {
    return clean(this.change.parameter_name);
  }
}

type ActionFilter = (id: string, dropUnattributed: boolean) => boolean;

// What an event's action says of the records it made, in actionFilter's tables.
const absent = 0;
const unattributed = 1;
const counts = 2;
const doesNotCount = 3;

function* actionFilter(session: SessionDetail): Steps<ActionFilter> {
  // Each event's action, by the event's id: by its number when the id is a
  // plainly written number (as every id the library gives is), else by its
  // text. Numbers close together (a take's ids run on one after another)
  // are looked up in a table by their distance from the lowest; others in a
  // map.
  const events = session.events ?? [];
  const numbers = new Float64Array(events.length);
  const codes = new Int8Array(events.length);
  let count = 0;
  let low = Infinity;
  let high = -Infinity;
  let byText: Map<string, number> | null = null;
  for (let i = 0; i < events.length; i++) {
    if (i % sliceRecords === sliceRecords - 1) yield;
    const e = events[i];
    if (!('action_id' in e)) continue;
    const code = e.action_id === null || e.action_id === undefined ? unattributed : e.action_cause !== 'set_load' ? counts : doesNotCount;
    const id: unknown = e.id;
    const n = typeof id === 'number' && Number.isSafeInteger(id) && id >= 0 && id < 1e15 ? id : typeof id === 'string' ? plainNumber(id, 0, id.length) : null;
    if (n === null) {
      (byText ??= new Map()).set(String(id), code);
      continue;
    }
    numbers[count] = n;
    codes[count++] = code;
    if (n < low) low = n;
    if (n > high) high = n;
  }
  yield;
  // A later event of the same id wins, as it would in a map filled in order.
  let table: Int8Array | null = null;
  let byNumber: Map<number, number> | null = null;
  if (count > 0 && high - low < 4 * count + 4_096) {
    table = new Int8Array(high - low + 1);
    for (let i = 0; i < count; i++) table[numbers[i] - low] = codes[i];
  } else {
    byNumber = new Map();
    for (let i = 0; i < count; i++) byNumber.set(numbers[i], codes[i]);
  }
  return (id, dropUnattributed) => {
    const from = digitsFrom(id);
    if (from === id.length) return true;
    const n = plainNumber(id, from, id.length);
    const code = n === null ? byText?.get(id.slice(from)) : table !== null ? (n >= low && n <= high ? table[n - low] : absent) : byNumber!.get(n);
    if (code === undefined || code === absent) return true;
    if (code === unattributed) return !dropUnattributed;
    return code === counts;
  };
}


const trackIdentity = (id: string | null | undefined, name: string | null | undefined) =>
  clean(id) ? `id:${clean(id)}` : clean(name) ? `name:${clean(name)!.toLowerCase()}` : '';
const sameBeat = (a: number | null | undefined, b: number | null | undefined) =>
  typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) <= 0.01;

const createTypes = new Set(['sample_added', 'audio_clip_added', 'midi_clip_created', 'clip_created']);
const moveTypes = new Set(['clip_moved', 'clip_resized']);

function removeUndoPairs(clips: ClipChange[], memories: MemoryEvent[]): { clips: ClipChange[]; memories: MemoryEvent[] } {
  const droppedClips = new Set<ClipChange>();
  const droppedMemories = new Set<MemoryEvent>();
  const byTime = [...memories].sort((a, b) => a.atMs - b.atMs);
  for (const c of [...clips].sort((a, b) => a.changed_at_ms - b.changed_at_ms)) {
    if (!createTypes.has(c.event_type)) continue;
    const who = trackIdentity(c.track_id, c.track_name);
    const del = byTime.find(
      (m) =>
        !droppedMemories.has(m) &&
        m.eventType === 'clip_deleted' &&
        m.atMs >= c.changed_at_ms &&
        m.atMs - c.changed_at_ms <= 5_000 &&
        trackIdentity(m.trackId, m.trackName) === who &&
        sameBeat(m.clip?.startBeats, c.arrangement_start_beats) &&
        sameBeat(m.clip?.endBeats, c.arrangement_end_beats),
    );
    if (del) {
      droppedClips.add(c);
      droppedMemories.add(del);
    }
  }
  for (let i = 0; i < byTime.length; i++) {
    const m = byTime[i];
    if (droppedMemories.has(m) || !moveTypes.has(m.eventType) || !m.clip) continue;
    const who = trackIdentity(m.trackId, m.trackName);
    for (let j = i + 1; j < byTime.length; j++) {
      const n = byTime[j];
      if (n.atMs - m.atMs > 10_000) break;
      if (droppedMemories.has(n) || !moveTypes.has(n.eventType) || !n.clip || n.atMs < m.atMs) continue;
      if (trackIdentity(n.trackId, n.trackName) !== who) continue;
      if (m.clip.id && n.clip.id && m.clip.id !== n.clip.id) continue;
      if (
        sameBeat(n.clip.previousStartBeats, m.clip.startBeats) &&
        sameBeat(n.clip.previousEndBeats, m.clip.endBeats) &&
        sameBeat(n.clip.startBeats, m.clip.previousStartBeats) &&
        sameBeat(n.clip.endBeats, m.clip.previousEndBeats)
      ) {
        droppedMemories.add(m);
        droppedMemories.add(n);
        break;
      }
    }
  }
  return { clips: clips.filter((c) => !droppedClips.has(c)), memories: memories.filter((m) => !droppedMemories.has(m)) };
}

const songLevel = new Set(['track_routing_changed', 'tempo_changed', 'signature_changed', 'time_signature_changed', 'scale_changed', 'key_changed', 'groove_changed', 'swing_changed']);
const kindOrder = { move: 0, midi: 1, clip: 2, memory: 3, moment: 4 };
const textOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

const activityOrder = (a: Activity, b: Activity) =>
  a.atMs - b.atMs || textOrder(a.sourceId ?? '', b.sourceId ?? '') || textOrder(a.id, b.id) || kindOrder[a.kind] - kindOrder[b.kind];

function duplicateKey(a: Activity): string {
  const us = '\u001f';
  const track = a.trackId ?? a.trackName?.toLowerCase() ?? '';
  const head = [a.kind, a.atMs, track];
  switch (a.kind) {
    case 'move': {
      const c = a.change;
      return [...head, c.parameter_id, a.deviceName, a.parameterName, c.before_value, c.after_value, c.before_display_value, c.after_display_value].join(us);
    }
    case 'midi': {
      const e = a.edit;
      return [...head, a.clipId ?? a.clipName?.toLowerCase(), e.change_kind, e.previous_note_count, e.note_count, e.previous_pitch_range, e.pitch_range, e.summary].join(us);
    }
    case 'clip':
      return [...head, a.event.event_type, a.clipName?.toLowerCase(), a.sampleName?.toLowerCase(), a.event.arrangement_start_beats, a.event.arrangement_end_beats].join(us);
    case 'moment':
      return [...head, a.title, a.note, a.moment.type].join(us);
    case 'memory':
      return [...head, a.eventType, a.event.title, a.event.summary, a.event.clip?.id, a.event.clip?.startBeats, a.event.clip?.endBeats].join(us);
  }
}

// Keeps the items of `list` that `keep` passes, a slice at a time.
// The list itself when every item passes: the lists filtered here are made
// by this module, and a long take's list is copied only when it loses items.
function* filterSteps<T>(list: T[], keep: (x: T) => boolean): Steps<T[]> {
  let out: T[] | null = null;
  for (let i = 0; i < list.length; i++) {
    if (i % sliceRecords === sliceRecords - 1) yield;
    if (keep(list[i])) out?.push(list[i]);
    else out ??= list.slice(0, i);
  }
  return out ?? list;
}

function* capturesActivities(capture: Capture, sourceId: string | null): Steps<Activity[]> {
  const session = capture.session;
  const passes = yield* actionFilter(session);
  const kept = new Map<string, MidiClipChange>();
  const edits: MidiClipChange[] = [];
  for (const e of (capture.note_edits ?? []).filter((n) => passes(n.id, false))) {
    const key = [e.clip_id ?? `${e.track_id ?? e.track_name}/${e.clip_name}`, e.previous_note_count, e.note_count, JSON.stringify(e.midi_notes ?? null)].join('\u001f');
    const last = kept.get(key);
    if (last && Math.abs(last.changed_at_ms - e.changed_at_ms) <= 250) continue;
    kept.set(key, e);
    edits.push(e);
  }
  const described = describeEvents(session.events ?? []);
  yield;
  const memoryAll = yield* filterSteps(described, (m) => passes(m.id, m.eventType === 'tempo_changed' || m.eventType === 'groove_changed'));
  const { clips, memories } = removeUndoPairs((capture.clip_events ?? []).filter((c) => passes(c.id, false)), memoryAll);

  // Each kind is written out as one literal: spreading a shared head into
  // 100,000 records leaves them slow to build and slow to read. A record
  // whose time is not a number is left out as it is met.
  const out: Activity[] = [];
  const changes = capture.changes ?? [];
  for (let i = 0; i < changes.length; i++) {
    if (i % sliceRecords === sliceRecords - 1) yield;
    const c = changes[i];
    if (!Number.isFinite(c.changed_at_ms) || !passes(c.id, true)) continue;
    out.push(new MoveRecord(c, sourceId));
  }
  for (const e of edits) {
    if (!Number.isFinite(e.changed_at_ms)) continue;
    out.push({ id: e.id, atMs: e.changed_at_ms, sourceId, trackId: clean(e.track_id), trackName: clean(e.track_name), kind: 'midi', edit: e, clipId: clean(e.clip_id), clipName: clean(e.clip_name) });
  }
  for (const c of clips) {
    if (!Number.isFinite(c.changed_at_ms)) continue;
    out.push({ id: c.id, atMs: c.changed_at_ms, sourceId, trackId: clean(c.track_id), trackName: clean(c.track_name), kind: 'clip', event: c, clipName: clean(c.clip_name), sampleName: clean(c.sample_name) });
  }
  for (const m of memories) {
    if (!Number.isFinite(m.atMs)) continue;
    out.push({ id: m.id, atMs: m.atMs, sourceId, trackId: clean(m.trackId), trackName: clean(m.trackName), kind: 'memory', event: m, eventType: m.eventType });
  }
  for (const m of capture.moments ?? []) {
    const atMs = m.timeline_start_ms ?? m.created_at_ms ?? NaN;
    if (!Number.isFinite(atMs)) continue;
    const target = (m.targets ?? []).find((t) => t.target_type === 'track');
    out.push({ id: m.id, atMs, sourceId, trackId: clean(target?.target_id), trackName: null, kind: 'moment', moment: m, title: momentSubject(m), note: clean(m.note) });
  }
  yield* sortSteps(out, activityOrder);
  // A duplicate shares its instant, and sorted records sharing one sit side
  // by side: only such runs need their keys worked out. Without any, the
  // sorted list is kept as it is.
  let unique: Activity[] | null = null;
  for (let i = 0, slice = 0; i < out.length; ) {
    if (i - slice >= sliceRecords) {
      slice = i;
      yield;
    }
    let end = i + 1;
    while (end < out.length && out[end].atMs === out[i].atMs) end++;
    if (end - i === 1) unique?.push(out[i]);
    else {
      const seen = new Set<string>();
      for (let j = i; j < end; j++) {
        const k = duplicateKey(out[j]);
        if (seen.has(k)) {
          if (!unique) {
            unique = out.slice(0, j);
          }
          continue;
        }
        seen.add(k);
        unique?.push(out[j]);
      }
    }
    i = end;
  }
  const all = unique ?? out;
  const events = session.events ?? [];
  let bridges = 0;
  let arrivals = true;
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    if (e.type !== 'bridge_started') continue;
    bridges++;
    if (arrivals && compareVersions(String(parsePayload(e.payload).script_version ?? ''), '0.13.0') < 0) arrivals = false;
  }
  if (bridges > 0 && arrivals) return all;
  const start = session.started_at_ms;
  return yield* filterSteps(all, (a) => !(a.kind === 'memory' && songLevel.has(a.eventType) && a.atMs >= start - 1_000 && a.atMs <= start + 5_000));
}

const mixerWords = /\b(volume|pan|send|crossfade|cue volume|track volume)\b/;

export function familyOf(a: Activity): FamilyId {
  switch (a.kind) {
    case 'moment':
      return 'moment';
    case 'midi':
      return 'writing';
    case 'clip': {
      const t = a.event.event_type.toLowerCase();
      if (t.includes('recorded') || t.includes('capture')) return 'recording';
      if (t === 'sample_added' || t === 'audio_clip_added') return 'sound';
      return 'arrangement';
    }
    case 'move':
      return (a.deviceName ?? '').trim().toLowerCase() === 'mixer' && mixerWords.test((a.parameterName ?? '').toLowerCase()) ? 'mixing' : 'sound';
    case 'memory': {
      const { category } = a.event;
      const t = a.eventType;
      if (category === 'recording' || category === 'performance') return 'recording';
      if (t === 'notes_quantized' || t === 'quantize_applied') return 'writing';
      if (category === 'mix' || t === 'crossfade_assignment_changed' || t === 'mix_energy_summary' || t === 'track_routing_changed') return 'mixing';
      if (category === 'sound' || category === 'automation') return 'sound';
      if (category === 'song') return 'arrangement';
      if (category === 'project') return 'project';
      if (t.startsWith('cue_point_') || t.startsWith('scene_') || t.startsWith('clip_')) return 'arrangement';
      return 'project';
    }
  }
}

// The captures as one session; its events left out unless `keepEvents`.
function mergeSessions(captures: Capture[], keepEvents: boolean): SessionDetail {
  if (captures.length === 1) return keepEvents ? captures[0].session : { ...captures[0].session, events: [] };
  const latest = captures[captures.length - 1].session;
  const open = captures.some((c) => c.session.ended_at_ms === null || c.session.ended_at_ms === undefined);
  const events = keepEvents ? ([] as TimelineEvent[]).concat(...captures.map((c) => c.session.events ?? [])) : [];
  return {
    ...latest,
    started_at_ms: captures[0].session.started_at_ms,
    ended_at_ms: open ? null : Math.max(...captures.map((c) => c.session.ended_at_ms ?? 0)),
    event_count: keepEvents ? events.length : captures.reduce((n, c) => n + (c.session.events ?? []).length, 0),
    creative_event_count: captures.reduce((s, c) => s + (c.session.creative_event_count ?? 0), 0),
    heartbeat_count: captures.reduce((s, c) => s + (c.session.heartbeat_count ?? 0), 0),
    events,
  };
}

interface TrackLookup {
  byId: Map<string, SchemaTrack>;
  byName: Map<string, SchemaTrack[]>;
}

function trackLookup(schema: SessionSchema | null): TrackLookup {
  const byId = new Map<string, SchemaTrack>();
  const byName = new Map<string, SchemaTrack[]>();
  for (const t of schema?.tracks ?? []) {
    byId.set(String(t.id), t);
    if (clean(t.ableton_id)) byId.set(String(t.ableton_id), t);
    const n = clean(t.name)?.toLowerCase();
    if (n) byName.set(n, [...(byName.get(n) ?? []), t]);
  }
  return { byId, byName };
}

function trackKeyOf(a: Activity, look: TrackLookup): string | null {
  const name = a.trackName?.toLowerCase() ?? null;
  if (!a.trackId && name && (look.byName.get(name)?.length ?? 0) >= 2) return `ambiguous:${name}:${a.id}`;
  const schemaTrack = (a.trackId ? look.byId.get(a.trackId) : undefined) ?? (name ? look.byName.get(name)?.[0] : undefined);
  if (schemaTrack) return `schema:${schemaTrack.id}`;
  if (a.trackId) return `id:${a.trackId}`;
  if (name) return `name:${name}`;
  return null;
}

const windowMs = 120_000;

function evidenceOf(a: Activity, captureId: string, track: string | null): EvidenceItem {
  const item = (kind: EvidenceItem['kind'], subject: string, detail: string, position: string | null, control: ParameterChange | null, midi: MidiClipChange | null): EvidenceItem => ({
    id: `${a.kind}:${a.id}`,
    sourceId: a.id,
    captureId: a.sourceId ?? captureId,
    atMs: a.atMs,
    track,
    trackId: a.trackId,
    position,
    kind,
    subject,
    detail,
    control,
    midi,
    countsAsChange: false,
  });
  switch (a.kind) {
    case 'move':
      return item('move', controlSubject(a.deviceName, a.parameterName), describeValueChange(beforeText(a.change), afterText(a.change)), clean(a.change.observed_arrangement_position) ?? clean(a.change.automation_start_position), a.change, null);
    case 'midi':
      return item('midi', midiSubject(a.edit, a.trackName), noteEditLine(a.edit), clean(a.edit.observed_arrangement_position), null, a.edit);
    case 'clip':
      return item('clip', clipSubject(a.event), clipOutcome(a.event), clean(a.event.observed_arrangement_position), null, null);
    case 'moment':
      return item('moment', a.title, momentOutcome(a.moment), null, null, null);
    case 'memory':
      return item('structure', a.event.title, a.event.summary, a.event.observedArrangementPosition, null, null);
  }
}

// The keys of controls named by their parameter id (or by their device id and
// name), made once per track and control rather than once per move.
type ParameterKeys = Map<string, Map<string, string>>;
type DeviceKeys = Map<string, Map<string, Map<string | null, string>>>;

function controlKey(a: Activity & { kind: 'move' }, trackKey: string, duplicateDevices: Set<string>, made: ParameterKeys, byDevice: DeviceKeys): string {
  const c = a.change;
  if (clean(c.parameter_id)) {
    const id = c.parameter_id!;
    let ofTrack = made.get(trackKey);
    if (!ofTrack) made.set(trackKey, (ofTrack = new Map()));
    let key = ofTrack.get(id);
    if (key === undefined) ofTrack.set(id, (key = `control:${trackKey}:parameter:${id}`));
    return key;
  }
  if (clean(c.device_id)) {
    const device = c.device_id!;
    let ofTrack = byDevice.get(trackKey);
    if (!ofTrack) byDevice.set(trackKey, (ofTrack = new Map()));
    let ofDevice = ofTrack.get(device);
    if (!ofDevice) ofTrack.set(device, (ofDevice = new Map()));
    let key = ofDevice.get(a.parameterName);
    if (key === undefined) ofDevice.set(a.parameterName, (key = `control:${trackKey}:device:${device}:parameter:${a.parameterName?.toLowerCase() ?? 'unlabelled'}`));
    return key;
  }
  if (a.deviceName && duplicateDevices.has(a.deviceName.toLowerCase())) return `control:${trackKey}:legacy:${a.id}`;
  return `control:${trackKey}:label:${controlSubject(a.deviceName, a.parameterName).toLowerCase()}`;
}

function* buildDecisions(activities: Activity[], look: TrackLookup, displayName: (a: Activity) => string | null, keyOf: (a: Activity) => string): Steps<Decision[]> {
  const done: Decision[] = [];
  const open = new Map<string, Decision>();
  const parameterKeys: ParameterKeys = new Map();
  const deviceKeys: DeviceKeys = new Map();
  // A control's first edit is named by its key, a later one by its time too.
  const usedKeys = new Set<string>();
  const idFor = (key: string, atMs: number) => {
    if (!usedKeys.has(key)) {
      usedKeys.add(key);
      return `decision:${key}`;
    }
    return `decision:${key}:${atMs}`;
  };
  const duplicatesByTrack = new Map<string, Set<string>>();
  const duplicateDevices = (trackKey: string) => {
    let found = duplicatesByTrack.get(trackKey);
    if (found) return found;
    const t = trackKey.startsWith('schema:') ? look.byId.get(trackKey.slice(7)) : undefined;
    const names = (t?.devices ?? []).map((d) => clean(d.name)?.toLowerCase()).filter((x): x is string => !!x);
    found = new Set(names.filter((n, i) => names.indexOf(n) !== i));
    duplicatesByTrack.set(trackKey, found);
    return found;
  };
  const make = (a: Activity, trackKey: string, id: string, key: string, kind: Decision['kind'], subject: string, outcome: string, facts: DecisionFacts): Decision => ({
    id,
    key,
    kind,
    workKind: familyOf(a),
    atMs: a.atMs,
    endMs: a.atMs,
    track: displayName(a),
    trackId: a.trackId,
    trackKey,
    subject,
    outcome,
    count: 1,
    evidenceIds: [`${a.kind}:${a.id}`],
    facts,
  });
  for (let i = 0; i < activities.length; i++) {
    if (i % sliceRecords === sliceRecords - 1) yield;
    const a = activities[i];
    const trackKey = keyOf(a);
    if (a.kind === 'move') {
      const key = controlKey(a, trackKey, duplicateDevices(trackKey), parameterKeys, deviceKeys);
      const d = open.get(key);
      if (d && d.facts.of === 'control' && a.atMs - d.endMs <= windowMs) {
        d.endMs = a.atMs;
        d.count += 1;
        d.evidenceIds.push(`move:${a.id}`);
        d.facts.last = a.change;
        continue;
      }
      if (d) done.push(d);
      open.set(key, make(a, trackKey, idFor(key, a.atMs), key, 'control', controlSubject(a.deviceName, a.parameterName), describeValueChange(beforeText(a.change), afterText(a.change)), { of: 'control', first: a.change, last: a.change }));
    } else if (a.kind === 'clip') {
      const key = `clip:${trackKey}:${a.event.event_type}:${a.sampleName?.toLowerCase() ?? a.clipName?.toLowerCase() ?? a.id}`;
      const d = open.get(key);
      if (d && d.facts.of === 'clip' && a.atMs - d.endMs <= windowMs) {
        d.endMs = a.atMs;
        d.count += 1;
        d.evidenceIds.push(`clip:${a.id}`);
        d.facts.placements.push(a.event);
        d.outcome = placementOutcome;
        continue;
      }
      if (d) done.push(d);
      open.set(key, make(a, trackKey, `decision:clip:${a.id}`, key, 'clip', clipSubject(a.event), clipOutcome(a.event), { of: 'clip', event: a.event, placements: [a.event] }));
    } else if (a.kind === 'midi') {
      const key = `midi:${trackKey}:${a.clipId ?? a.clipName ?? a.id}`;
      done.push(make(a, trackKey, `decision:midi:${a.id}`, key, 'midi', midiSubject(a.edit, displayName(a)), noteEditLine(a.edit), { of: 'midi', edit: a.edit }));
    } else if (a.kind === 'moment') {
      done.push(make(a, trackKey, `decision:moment:${a.id}`, `moment:${a.id}`, 'moment', a.title, momentOutcome(a.moment), { of: 'moment' }));
    } else {
      const key = `structure:${trackKey}:${a.eventType}:${a.event.summary.toLowerCase()}`;
      done.push(make(a, trackKey, `decision:structure:${a.id}`, key, 'structure', a.event.title, a.event.summary, { of: 'structure', eventType: a.eventType, event: a.event }));
    }
  }
  const all = [...done, ...open.values()];
  // A run of moves reads from its first value to its last: worded once, when
  // the run is complete. Only a run grows past one move.
  for (const d of all) {
    if (d.facts.of !== 'control' || d.count === 1) continue;
    const first = beforeText(d.facts.first);
    const last = afterText(d.facts.last);
    d.outcome = first === last && first !== '—' ? `Returned to ${first}` : describeValueChange(first, last);
  }
  yield* sortSteps(all, decisionOrder);
  return all;
}

const decisionOrder = (a: Decision, b: Decision) => a.atMs - b.atMs || a.subject.localeCompare(b.subject);
const sortDecisions = (ds: Decision[]) => ds.sort(decisionOrder);

const eventTypeOf = (d: Decision): string => (d.facts.of === 'structure' ? d.facts.eventType : d.facts.of === 'clip' ? d.facts.event.event_type : '');
const identityOf = (d: Decision): string => {
  if (d.facts.of === 'clip') return trackIdentity(d.facts.event.track_id, d.facts.event.track_name);
  if (d.facts.of === 'structure') return trackIdentity(d.facts.event.trackId, d.facts.event.trackName);
  return '';
};

function burst(type: string, parts: Decision[], subject: string, outcome: string, over: Partial<Decision> = {}, eventType?: string): Decision {
  const first = parts[0];
  const family = over.workKind ?? first.workKind;
  const event: MemoryEvent = {
    id: `${first.id}:${type}`,
    eventType: eventType ?? `burst:${type}`,
    atMs: Math.min(...parts.map((p) => p.atMs)),
    trackId: first.trackId,
    trackName: first.track,
    title: subject,
    summary: outcome,
    category: family === 'recording' ? 'recording' : 'structure',
    observedArrangementPosition: null,
  };
  return {
    id: `${first.id}:${type}`,
    key: `burst:${type}:${first.key}`,
    kind: 'structure',
    workKind: family,
    atMs: event.atMs,
    endMs: Math.max(...parts.map((p) => p.endMs)),
    track: first.track,
    trackId: first.trackId,
    trackKey: first.trackKey,
    subject,
    outcome,
    count: parts.reduce((s, p) => s + p.count, 0),
    evidenceIds: parts.flatMap((p) => p.evidenceIds),
    facts: { of: 'structure', eventType: event.eventType, event },
    ...over,
  };
}

function secondsText(ms: number): string {
  const s = Math.round(ms / 1000);
  return s >= 60 ? `${Math.floor(s / 60)} min ${s % 60} s` : `${s} s`;
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

interface ClipSpan {
  start: number | null;
  end: number | null;
  previousStart: number | null;
  previousEnd: number | null;
}
const isBeat = (n: number | null | undefined): n is number => typeof n === 'number' && Number.isFinite(n);

function applyBursts(decisions: Decision[], meter: Meter | null): Decision[] {
  const free = new Set(decisions.filter((d) => d.kind === 'clip' || d.kind === 'structure'));
  const made: Decision[] = [];
  const take = (ds: Decision[]) => ds.forEach((d) => free.delete(d));
  const atoms = () => decisions.filter((d) => free.has(d));
  // The decisions come in time order. Those of a few types are kept apart in
  // that order, so that the ones near a time are found by a search rather
  // than a walk through every decision: a long version holds thousands of
  // recording passes.
  const ofTypes = (types: ReadonlySet<string>) => [...free].filter((d) => types.has(eventTypeOf(d)));
  const firstFrom = (list: readonly Decision[], atMs: number) => {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].atMs < atMs) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };

  // Recording passes.
  const passTypes = new Set(['midi_clip_recorded', 'audio_clip_recorded', 'clip_created', 'midi_clip_created', 'clip_deleted', 'clip_renamed', 'clip_moved', 'clip_resized']);
  const passing = ofTypes(passTypes);
  const stops = ofTypes(new Set(['recording_stopped']));
  // A track's own start and stop of its clip within the pass are that one
  // recording too, not edits of their own.
  const trackMarks = ofTypes(new Set(['clip_recording_started', 'clip_recording_stopped']));
  for (const start of ofTypes(new Set(['recording_started']))) {
    if (!free.has(start)) continue;
    let stop: Decision | undefined;
    for (let i = firstFrom(stops, start.atMs); i < stops.length && !stop; i++) if (free.has(stops[i])) stop = stops[i];
    if (!stop) continue;
    const inside: Decision[] = [];
    for (let i = firstFrom(passing, start.atMs); i < passing.length && passing[i].atMs <= stop.atMs + 3_000; i++) if (free.has(passing[i])) inside.push(passing[i]);
    const marks: Decision[] = [];
    for (let i = firstFrom(trackMarks, start.atMs); i < trackMarks.length && trackMarks[i].atMs <= stop.atMs + 3_000; i++) if (free.has(trackMarks[i])) marks.push(trackMarks[i]);
    const byTrack = new Map<string, Decision[]>();
    for (const d of inside) byTrack.set(identityOf(d), [...(byTrack.get(identityOf(d)) ?? []), d]);
    const recordedGroups = [...byTrack.values()].filter((g) => g.some((d) => ['midi_clip_recorded', 'audio_clip_recorded'].includes(eventTypeOf(d))));
    if (recordedGroups.length === 0) {
      const parts = [start, ...marks, stop].sort((a, b) => a.atMs - b.atMs);
      take(parts);
      made.push(burst('recording-pass', parts, 'Recording pass', `${secondsText(stop.atMs - start.atMs)} · no recorded clip captured`, { track: null, trackId: null, workKind: 'recording' }));
      continue;
    }
    recordedGroups.forEach((g, i) => {
      const recorded = g.filter((d) => ['midi_clip_recorded', 'audio_clip_recorded'].includes(eventTypeOf(d)));
      const named = g.filter((d) => ['midi_clip_recorded', 'audio_clip_recorded', 'clip_renamed'].includes(eventTypeOf(d)));
      const nameOf = (d: Decision) => (d.facts.of === 'clip' ? clean(d.facts.event.clip_name) ?? clean(d.facts.event.sample_name) : d.facts.of === 'structure' ? d.facts.event.clip?.name ?? null : null);
      const lastName = [...named].reverse().map(nameOf).find((n) => n);
      const subject = recorded.some((d) => eventTypeOf(d) === 'audio_clip_recorded') ? 'Recorded audio' : 'Recorded MIDI';
      const outcome = named.length > 1 ? `Loop-recorded ${plural(named.length, 'pass', 'passes')}${lastName ? ` · kept ${lastName}` : ''}` : lastName ? `Recorded ${lastName}` : 'Recorded a clip';
      const own = marks.filter((m) => identityOf(m) === identityOf(g[0]) || (i === 0 && !recordedGroups.some((o) => identityOf(o[0]) === identityOf(m))));
      const parts = (i === 0 ? [start, ...g, ...own, stop] : [...g, ...own]).sort((a, b) => a.atMs - b.atMs);
      take(parts);
      made.push(burst('recording', parts, subject, outcome, { workKind: recorded[0].workKind, track: recorded[0].track, trackId: recorded[0].trackId, trackKey: recorded[0].trackKey }));
    });
  }

  // A track replaced by another at once.
  const createdTracks = ofTypes(new Set(['track_created']));
  const deletedTracks = ofTypes(new Set(['track_deleted']));
  for (const created of createdTracks.filter((d) => free.has(d))) {
    // Searched a millisecond wider than the half second, then held to it.
    const near = (list: readonly Decision[]) => {
      const found: Decision[] = [];
      for (let i = firstFrom(list, created.atMs - 501); i < list.length && list[i].atMs <= created.atMs + 501; i++) {
        const d = list[i];
        if (d !== created && free.has(d) && Math.abs(d.atMs - created.atMs) <= 500) found.push(d);
      }
      return found;
    };
    const deleted = near(deletedTracks);
    if (deleted.length === 1 && near(createdTracks).length === 0) {
      take([created, deleted[0]]);
      made.push(burst('track-swapped', [created, deleted[0]].sort((a, b) => a.atMs - b.atMs), created.subject, created.outcome, { track: created.track, trackId: created.trackId }, 'track_created'));
    }
  }

  // A clip dragged or trimmed several times in a row is one edit: each step
  // starts where the last one left the clip.
  const spanOf = (d: Decision): ClipSpan => {
    if (d.facts.of === 'clip') {
      const starts = d.facts.placements.map((c) => c.arrangement_start_beats).filter(isBeat);
      const ends = d.facts.placements.map((c) => c.arrangement_end_beats).filter(isBeat);
      return { start: starts.length ? Math.min(...starts) : null, end: ends.length ? Math.max(...ends) : null, previousStart: null, previousEnd: null };
    }
    const c = d.facts.of === 'structure' ? d.facts.event.clip : undefined;
    return { start: c?.startBeats ?? null, end: c?.endBeats ?? null, previousStart: c?.previousStartBeats ?? null, previousEnd: c?.previousEndBeats ?? null };
  };
  const clipOf = (d: Decision) => (d.facts.of === 'structure' ? d.facts.event.clip : undefined);
  const chains = new Map<string, Decision[][]>();
  for (const d of atoms().filter((x) => moveTypes.has(eventTypeOf(x)) && clipOf(x))) {
    const c = clipOf(d)!;
    const who = `${identityOf(d)}|${c.id ?? c.name ?? ''}`;
    const list = chains.get(who) ?? [];
    const chain = list[list.length - 1];
    const last = chain?.[chain.length - 1];
    const lastClip = last ? clipOf(last)! : null;
    if (chain && lastClip && d.atMs - last!.atMs <= 10_000 && sameBeat(c.previousStartBeats, lastClip.startBeats) && sameBeat(c.previousEndBeats, lastClip.endBeats)) chain.push(d);
    else list.push([d]);
    chains.set(who, list);
  }
  for (const chain of [...chains.values()].flat().filter((ch) => ch.length >= 2)) {
    const first = clipOf(chain[0])!;
    const last = clipOf(chain[chain.length - 1])!;
    const span: MemoryClip = { id: first.id ?? last.id, name: last.name ?? first.name, startBeats: last.startBeats, endBeats: last.endBeats, previousStartBeats: first.previousStartBeats, previousEndBeats: first.previousEndBeats };
    const words = clipPositionWords(span, meter) ?? { subject: 'Clip resized', outcome: '' };
    take(chain);
    const b = burst('clip-edits', chain, words.subject, words.outcome, {}, eventTypeOf(chain[0]));
    if (b.facts.of === 'structure') b.facts.event.clip = span;
    made.push(b);
  }

  // Clips made, removed and trimmed together on one track: a consolidation,
  // a split, or a handful of clip edits read as one.
  const clipGroups = new Map<string, { list: Decision[]; end: number }[]>();
  for (const d of atoms().filter((x) => createTypes.has(eventTypeOf(x)) || eventTypeOf(x) === 'clip_deleted' || moveTypes.has(eventTypeOf(x)))) {
    const who = identityOf(d);
    const groups = clipGroups.get(who) ?? [];
    const g = groups[groups.length - 1];
    if (g && d.atMs - g.end <= 2_000) {
      g.list.push(d);
      g.end = Math.max(g.end, d.atMs, d.endMs);
    } else groups.push({ list: [d], end: Math.max(d.atMs, d.endMs) });
    clipGroups.set(who, groups);
  }
  for (const { list } of [...clipGroups.values()].flat().filter((g) => g.list.length >= 2)) {
    const created = list.filter((d) => createTypes.has(eventTypeOf(d)));
    const deleted = list.filter((d) => eventTypeOf(d) === 'clip_deleted');
    const moved = list.filter((d) => moveTypes.has(eventTypeOf(d)));
    const clipsOf = (ds: Decision[]) => ds.reduce((n, d) => n + (d.facts.of === 'clip' ? d.facts.placements.length : 1), 0);
    const rowsOf = (ds: Decision[]) => ds.reduce((n, d) => n + d.evidenceIds.length, 0);
    const createdClips = clipsOf(created);
    const deletedRows = rowsOf(deleted);
    const movedRows = rowsOf(moved);
    const made1 = createdClips === 1 ? spanOf(created[0]) : null;
    const within = (inner: ClipSpan, outer: ClipSpan) =>
      isBeat(inner.start) && isBeat(inner.end) && isBeat(outer.start) && isBeat(outer.end) && inner.start >= outer.start - 0.01 && inner.end <= outer.end + 0.01;
    let type = 'clips';
    let subject: string;
    let chosen: Decision = list[0];
    if (made1 && deletedRows >= 2 && moved.length === 0 && deleted.every((d) => within(spanOf(d), made1))) {
      type = 'consolidated';
      subject = `Consolidated ${plural(deletedRows, 'clip')} into one`;
      chosen = created[0];
    } else if (made1 && deleted.length === 0 && movedRows === 1) {
      const row = spanOf(moved[0]);
      const before = { start: row.previousStart, end: row.previousEnd, previousStart: null, previousEnd: null };
      if (within(made1, before) && (sameBeat(made1.start, row.end) || sameBeat(made1.end, row.start))) {
        type = 'split';
        chosen = created[0];
      }
      subject = type === 'split' ? 'Split a clip' : '';
    } else subject = '';
    if (type === 'clips') {
      const parts = [
        createdClips > 0 ? ['added', createdClips] : null,
        deletedRows > 0 ? ['removed', deletedRows] : null,
        movedRows > 0 ? ['resized', movedRows] : null,
      ].filter((x): x is [string, number] => x !== null);
      const text = parts.map(([verb, n], i) => (i === 0 ? `${verb} ${plural(n, 'clip')}` : `${verb} ${n}`)).join(', ');
      subject = text.charAt(0).toUpperCase() + text.slice(1);
    }
    const spans = list.map(spanOf);
    const lows = spans.flatMap((x) => [x.start, x.previousStart]).filter(isBeat);
    const highs = spans.flatMap((x) => [x.end, x.previousEnd]).filter(isBeat);
    const range = lows.length ? barRange(Math.min(...lows), highs.length ? Math.max(...highs) : null, meter) : null;
    const createdName = type === 'consolidated' && created[0].facts.of === 'clip' ? clean(created[0].facts.event.clip_name) ?? clean(created[0].facts.event.sample_name) : null;
    const parts = [...list].sort((a, b) => a.atMs - b.atMs);
    take(parts);
    const eventType = type === 'clips' && created.length === 0 && moved.length === 0 ? 'clip_deleted' : undefined;
    made.push(burst(type, parts, subject, range ?? createdName ?? '', { workKind: chosen.workKind }, eventType));
  }

  // Track bursts: deletions first, then groupings and their renames.
  const runs = (types: Set<string>) => {
    const list = atoms().filter((d) => types.has(eventTypeOf(d)));
    const out: Decision[][] = [];
    for (const d of list) {
      const run = out[out.length - 1];
      if (run && d.atMs - run[run.length - 1].atMs <= 3_000) run.push(d);
      else out.push([d]);
    }
    return out.filter((r) => r.length >= 2);
  };
  for (const run of runs(new Set(['track_deleted']))) {
    const names = run.map((d) => d.track ?? 'Untitled track');
    const listed = names.length > 3 ? `${names.slice(0, 3).join(', ')} and ${names.length - 3} more` : names.join(', ');
    take(run);
    made.push(burst('tracks-removed', run, `Removed ${plural(run.reduce((s, d) => s + d.evidenceIds.length, 0), 'track')}`, listed, { track: null, trackId: null, trackKey: 'project' }, 'track_deleted'));
  }
  for (const run of runs(new Set(['tracks_grouped', 'track_routing_changed', 'track_name_changed', 'track_renamed', 'track_created']))) {
    const groupings = run.filter((d) => eventTypeOf(d) === 'tracks_grouped');
    if (groupings.length === 0) continue;
    const renames = new Map<string, string>();
    for (const d of run.filter((x) => eventTypeOf(x) === 'track_name_changed')) {
      const [a, b] = d.outcome.split(' → ');
      if (a && b) renames.set(a, b);
    }
    const groups = [...new Set(groupings.map((d) => /into (.+)$/.exec(d.outcome)?.[1]).filter((x): x is string => !!x).map((g) => renames.get(g) ?? g))];
    const names = groupings.map((d) => d.track ?? 'Untitled track');
    take(run);
    made.push(burst('tracks-grouped', run, `Grouped ${plural(groupings.length, 'track')}${groups.length ? ` into ${groups.join(' and ')}` : ''}`, names.join(', '), groups.length === 1 ? { track: groups[0] } : {}));
  }

  // What stayed alone; a clip move reads by its positions.
  const kept = decisions.filter((d) => (d.kind !== 'clip' && d.kind !== 'structure') || free.has(d));
  for (const d of kept) {
    if (d.facts.of !== 'structure' || !moveTypes.has(d.facts.eventType) || !d.facts.event.clip) continue;
    const words = clipPositionWords(d.facts.event.clip, meter);
    if (words) {
      d.subject = words.subject;
      d.outcome = words.outcome;
    }
  }
  return sortDecisions([...kept, ...made]);
}

export function clipPositionWords(
  clip: { name: string | null; startBeats: number | null; endBeats: number | null; previousStartBeats: number | null; previousEndBeats: number | null },
  meter: Parameters<typeof barRange>[2],
): { subject: string; outcome: string } | null {
  const { startBeats: s, endBeats: e, previousStartBeats: ps, previousEndBeats: pe } = clip;
  if (s === null || e === null || ps === null || pe === null) return null;
  const lengthChanged = Math.abs(e - s - (pe - ps)) > 0.01;
  const moved = Math.abs(s - ps) > 0.01 && Math.abs(e - pe) > 0.01;
  if (!lengthChanged && !moved) return null;
  const beats = (n: number) => `${Number((Math.round(n * 100) / 100).toFixed(2))} ${n === 1 ? 'beat' : 'beats'}`;
  const len = (a: number, b: number) => lengthText(0, b - a, meter) ?? beats(b - a);
  const pos = (n: number) => barRange(n, null, meter) ?? `beat ${Number(n.toFixed(2))}`;
  const texts = [clip.name, lengthChanged ? `${len(ps, pe)} → ${len(s, e)}` : null, moved ? `${pos(ps)} → ${pos(s)}` : null].filter((x): x is string => !!x);
  return { subject: lengthChanged && moved ? 'Clip moved and resized' : moved ? 'Clip moved' : 'Clip resized', outcome: texts.join(' · ') };
}

const wholePositive = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null);

export function sessionCoverage(session: SessionDetail): Coverage {
  return coverageOf([session.events ?? []]);
}

// The coverage of the events of several lists, read one list after another.
function coverageOf(lists: readonly (readonly TimelineEvent[])[]): Coverage {
  const names = new Set<string>();
  const devices = new Map<string, { deviceName: string; watched: number; available: number }>();
  let observed = false;
  for (const list of lists) for (const e of list) {
    if (e.type !== 'focus_changed') continue;
    observed = true;
    const p = parsePayload(e.payload);
    const name = clean(typeof p.track_name === 'string' ? p.track_name : null) ?? clean(e.track);
    if (name) names.add(name.toLowerCase());
    for (const entry of Array.isArray(p.truncated_devices) ? p.truncated_devices : []) {
      const d = (entry ?? {}) as { device_name?: unknown; watched?: unknown; available?: unknown };
      const watched = wholePositive(d.watched);
      const available = wholePositive(d.available);
      if (watched === null || available === null || available <= watched) continue;
      const deviceName = (typeof d.device_name === 'string' && d.device_name.trim()) || 'Unnamed device';
      const known = devices.get(deviceName);
      if (!known || available - watched > known.available - known.watched) devices.set(deviceName, { deviceName, watched, available });
    }
  }
  return { observed, watchedTrackNames: names, truncatedDevices: [...devices.values()], partial: devices.size > 0 };
}

// The bar grid of a report's clip texts: the schema's time signature, when it
// has one that held for the whole capture.
function schemaMeter(schema: SessionSchema | null): Meter | null {
  if (!schema) return null;
  return { signatureNumerator: schema.signature_numerator, signatureDenominator: schema.signature_denominator, meterChanged: schema.meter_changed };
}

const evidenceKey = (a: Activity) => `${a.kind}:${a.id}`;

// The evidence map of a report whose items are made on demand. A lookup
// makes one item; anything that walks the whole map makes them all first,
// in the order of the records.
class ReportEvidence extends Map<string, EvidenceItem> {
  private sources: Map<string, Activity> | null = null;
  private firsts: Set<string> | null = null;
  private complete = false;

  constructor(
    private readonly activities: readonly Activity[],
    private readonly decisions: readonly Decision[],
    private readonly make: (a: Activity) => EvidenceItem,
  ) {
    super();
  }

  private sourceMap(): Map<string, Activity> {
    if (this.sources) return this.sources;
    const sources = new Map<string, Activity>();
    // A record met twice is the later one, as a map filled in order keeps it.
    for (const a of this.activities) sources.set(evidenceKey(a), a);
    return (this.sources = sources);
  }

  // The earliest record of each edit is the one that counts as a change.
  private firstIds(): Set<string> {
    if (this.firsts) return this.firsts;
    const sources = this.sourceMap();
    const firsts = new Set<string>();
    for (const d of this.decisions) {
      const best = this.firstOf(d, sources);
      if (best !== null) firsts.add(best);
    }
    return (this.firsts = firsts);
  }

  // Works out, a slice at a time, what the first lookup would otherwise work
  // out at once for every record: the records by id and the earliest of each
  // edit.
  *prepare(): Steps<void> {
    if (this.complete || (this.sources && this.firsts)) return;
    if (!this.sources) {
      const sources = new Map<string, Activity>();
      for (let i = 0; i < this.activities.length; i++) {
        if (i % sliceRecords === sliceRecords - 1) yield;
        sources.set(evidenceKey(this.activities[i]), this.activities[i]);
      }
      if (this.complete) return;
      this.sources ??= sources;
    }
    if (this.firsts) return;
    const firsts = new Set<string>();
    let seen = 0;
    for (const d of this.decisions) {
      if (seen >= sliceRecords) {
        seen = 0;
        yield;
        if (this.complete || this.firsts || !this.sources) return;
      }
      seen += d.evidenceIds.length;
      const best = this.firstOf(d, this.sources);
      if (best !== null) firsts.add(best);
    }
    this.firsts = firsts;
  }

  private firstOf(d: Decision, sources: Map<string, Activity>): string | null {
    let best: string | null = null;
    let bestAt = 0;
    for (const id of d.evidenceIds) {
      const a = sources.get(id);
      if (!a) continue;
      if (best === null || a.atMs < bestAt || (a.atMs === bestAt && id < best)) {
        best = id;
        bestAt = a.atMs;
      }
    }
    return best;
  }

  private itemOf(a: Activity): EvidenceItem {
    const item = this.make(a);
    if (this.firstIds().has(item.id)) item.countsAsChange = true;
    return item;
  }

  override get(id: string): EvidenceItem | undefined {
    const made = super.get(id);
    if (made || this.complete) return made;
    const a = this.sourceMap().get(id);
    if (!a) return undefined;
    const item = this.itemOf(a);
    super.set(id, item);
    return item;
  }

  override has(id: string): boolean {
    return this.complete ? super.has(id) : this.sourceMap().has(id);
  }

  private fill(): void {
    if (this.complete) return;
    // Rebuilt in record order, whatever single lookups made before.
    const made = new Map(super.entries());
    const sources = this.sourceMap();
    super.clear();
    for (const a of this.activities) {
      const id = evidenceKey(a);
      if (super.has(id)) continue;
      super.set(id, made.get(id) ?? this.itemOf(sources.get(id)!));
    }
    this.complete = true;
    this.sources = null;
  }

  override get size(): number {
    this.fill();
    return super.size;
  }
  override keys(): MapIterator<string> {
    this.fill();
    return super.keys();
  }
  override values(): MapIterator<EvidenceItem> {
    this.fill();
    return super.values();
  }
  override entries(): MapIterator<[string, EvidenceItem]> {
    this.fill();
    return super.entries();
  }
  override [Symbol.iterator](): MapIterator<[string, EvidenceItem]> {
    return this.entries();
  }
  override forEach(run: (value: EvidenceItem, key: string, map: Map<string, EvidenceItem>) => void, self?: unknown): void {
    this.fill();
    super.forEach(run, self);
  }
}

export interface ReportOptions {
  // Whether the report's session holds the captures' events (it does unless
  // told otherwise). A long version's events are much of what the page
  // holds, and the Changelog reads none of them once its report is made:
  // without them, what the report reads from them is worked out at once.
  keepEvents?: boolean;
}

export function buildVersionReport(input: readonly Capture[], options: ReportOptions = {}): VersionReport {
  return runAll(versionReportSteps(input, options));
}

// The same report, built a slice at a time (see shared/slices).
export function* versionReportSteps(input: readonly Capture[], options: ReportOptions = {}): Steps<VersionReport> {
  if (input.length === 0) throw new Error('A version report needs at least one capture');
  const captures = [...input].sort((a, b) => a.session.started_at_ms - b.session.started_at_ms);
  const several = captures.length > 1;
  const keepEvents = options.keepEvents ?? true;
  const session = mergeSessions(captures, keepEvents);
  const schema = [...captures].reverse().find((c) => c.schema)?.schema ?? null;
  const lists: Activity[][] = [];
  for (const c of captures) lists.push(yield* capturesActivities(c, several ? c.session.id : null));
  // concat copies whole lists at once, far quicker than a push per record.
  const activities = lists.length === 1 ? lists[0] : ([] as Activity[]).concat(...lists);
  yield* sortSteps(activities, activityOrder);
  const look = trackLookup(schema);

  const newestName = new Map<string, string>();
  for (const a of activities) if (a.trackId && a.trackName) newestName.set(a.trackId, a.trackName);
  yield;
  const displayName = (a: Activity): string | null => {
    const n = (a.trackId ? newestName.get(a.trackId) : undefined) ?? a.trackName ?? (a.trackId ? clean(look.byId.get(a.trackId)?.name) : null);
    if (n) return n;
    return a.kind === 'memory' || a.kind === 'moment' ? 'Set' : null;
  };
  // A track id the schema knows keys every record that names it alike, so its
  // key is worked out once; any other record is keyed by its own fields.
  const schemaKeys = new Map<string, string>();
  const keyOf = (a: Activity) => {
    if (a.trackId && look.byId.has(a.trackId)) {
      let k = schemaKeys.get(a.trackId);
      if (k === undefined) schemaKeys.set(a.trackId, (k = trackKeyOf(a, look) ?? 'project'));
      return k;
    }
    return trackKeyOf(a, look) ?? 'project';
  };
  const dd = yield* buildDecisions(activities, look, displayName, keyOf);
  const decisions = applyBursts(dd, schemaMeter(schema));
  yield;
  // A long take holds a hundred thousand records: each evidence item is worked
  // out when first asked for, and the track rows and sections when first
  // read, as a version's first view needs none of them.
  const evidence = new ReportEvidence(activities, decisions, (a) => evidenceOf(a, session.id, displayName(a)));
  const trackRows = (): TrackRow[] => {
    // The layout names a track as it was when last read; a rename since is
    // in the newest records that name it.
    const renamed = new Map<string, string>();
    for (const a of activities) {
      const t = a.trackId && a.trackName ? look.byId.get(a.trackId) : undefined;
      if (t) renamed.set(String(t.id), a.trackName!);
    }
    const rows = new Map<string, TrackRow>();
    for (const t of schema?.tracks ?? []) {
      const name = renamed.get(String(t.id)) ?? clean(t.name) ?? 'Untitled track';
      rows.set(`schema:${t.id}`, { id: `schema:${t.id}`, name, number: typeof t.number === 'number' ? t.number : null, ambiguousName: null, watched: null, evidenceIds: [], actionCount: 0 });
    }
    const namesById = new Map<string, Set<string>>();
    for (const a of activities) {
      if (!a.trackId || !a.trackName) continue;
      const seen = namesById.get(a.trackId) ?? new Set<string>();
      seen.add(a.trackName.toLowerCase());
      namesById.set(a.trackId, seen);
    }
    const rowNames = new Map<string, Set<string>>();
    for (const a of activities) {
      let k = keyOf(a);
      if (k === 'project') continue;
      let ambiguous: number | null = null;
      if (k.startsWith('ambiguous:')) {
        const name = a.trackName!.toLowerCase();
        k = `ambiguous:${name}`;
        ambiguous = look.byName.get(name)?.length ?? null;
      }
      let row = rows.get(k);
      if (!row) {
        row = { id: k, name: displayName(a) ?? 'Untitled track', number: null, ambiguousName: ambiguous, watched: null, evidenceIds: [], actionCount: 0 };
        rows.set(k, row);
      }
      if (a.trackId) {
        const names = rowNames.get(k) ?? new Set<string>();
        for (const n of namesById.get(a.trackId) ?? []) names.add(n);
        rowNames.set(k, names);
      }
      row.evidenceIds.push(`${a.kind}:${a.id}`);
      if (a.kind === 'move' || a.kind === 'midi' || a.kind === 'clip') row.actionCount += 1;
    }
    const seen = coverage();
    for (const row of rows.values()) {
      if (row.ambiguousName !== null || !seen.observed) continue;
      const names = new Set([row.name.toLowerCase(), ...(rowNames.get(row.id) ?? [])]);
      row.watched = [...names].some((n) => seen.watchedTrackNames.has(n));
    }
    return [...rows.values()].sort(
      (a, b) => (a.number === null ? 1 : 0) - (b.number === null ? 1 : 0) || (a.number ?? 0) - (b.number ?? 0) || b.actionCount - a.actionCount || a.name.localeCompare(b.name),
    );
  };
  let covered: Coverage | null = keepEvents ? null : coverageOf(captures.map((c) => c.session.events ?? []));
  const coverage = () => (covered ??= sessionCoverage(session));
  let tracks: TrackRow[] | null = null;
  let workSections: WorkSection[] | null = null;
  return {
    session,
    schema,
    decisions,
    evidence,
    get tracks() {
      return (tracks ??= trackRows());
    },
    get coverage() {
      return coverage();
    },
    get workSections() {
      return (workSections ??= families.map((f) => ({ kind: f.id, label: f.label, evidenceRule: f.evidenceRule, evidenceIds: decisions.filter((d) => d.workKind === f.id).flatMap((d) => d.evidenceIds) })));
    },
  };
}

export const editCount = (report: VersionReport) => report.decisions.length;

// Readies a report's evidence for lookups a slice at a time, so that the
// first lookup does not work out every record's at once.
export function* prepareEvidence(evidence: ReadonlyMap<string, EvidenceItem>): Steps<void> {
  if (evidence instanceof ReportEvidence) yield* evidence.prepare();
}

export function countChanges(evidenceIds: readonly string[], evidence: ReadonlyMap<string, EvidenceItem>): number {
  return evidenceIds.filter((id) => evidence.get(id)?.countsAsChange !== false).length;
}
