import { describe, expect, it } from 'vitest';
import type { BundleCapture, ClipChange, ParameterChange, TimelineEvent } from '../src/changes/records';
import { buildVersionReport, countChanges } from '../src/changes/grouping';

const minute = 60_000;
let next = 100;
const session = (events: TimelineEvent[] = [], over: object = {}) => ({
  id: 's1',
  project_id: null,
  als_path: '/m/Song.als',
  started_at_ms: 0,
  ended_at_ms: 10 * minute,
  last_updated_at_ms: 10 * minute,
  event_count: events.length,
  creative_event_count: events.length,
  heartbeat_count: 0,
  events,
  ...over,
});
const capture = (over: Partial<BundleCapture> & { events?: TimelineEvent[] }): BundleCapture => ({
  session: session(over.events ?? []),
  schema: null,
  changes: [],
  note_edits: [],
  clip_events: [],
  moments: [],
  ...over,
});
const move = (at: number, before: number, after: number, over: Partial<ParameterChange> = {}): ParameterChange => ({
  id: `pc::${next++}`,
  parameter_id: 'p1',
  track_id: 't1',
  track_name: 'Bass',
  device_name: 'Operator',
  parameter_name: 'Filter Freq',
  before_value_percent: before,
  after_value_percent: after,
  changed_at_ms: at,
  ...over,
});
const ev = (type: string, at: number, payload: object = {}, over: Partial<TimelineEvent> = {}): TimelineEvent => ({
  id: String(next++),
  type,
  timestamp_ms: at,
  payload: JSON.stringify(payload),
  ...over,
});
const clip = (id: string, type: string, at: number, start: number, end: number): ClipChange => ({
  id: `clip-event-${id}`,
  event_type: type,
  track_id: 't1',
  track_name: 'Bass',
  clip_name: 'Loop',
  arrangement_start_beats: start,
  arrangement_end_beats: end,
  changed_at_ms: at,
});
const decisionsOf = (c: BundleCapture) => buildVersionReport([c]).decisions.map((d) => [d.subject, d.outcome, d.count]);

describe('grouped edits', () => {
  it('groups moves of one control within two minutes and starts again after a longer gap', () => {
    const moves = Array.from({ length: 10 }, (_, i) => move(i * 10_000, 40 + i, 41 + i));
    moves.push(move(90_000 + 3 * minute, 50, 55));
    const report = buildVersionReport([capture({ changes: moves })]);
    expect(report.decisions.map((d) => d.count)).toEqual([10, 1]);
    expect(report.decisions[0].id).toBe('decision:control:id:t1:parameter:p1');
    expect(report.decisions[1].id).toBe(`${report.decisions[0].id}:${90_000 + 3 * minute}`);
    expect(countChanges([...report.evidence.keys()], report.evidence)).toBe(2);
  });

  // A record sent twice counts once; the same move at another instant, on
  // another track or to another value is a move of its own.
  it.each([
    ['the same move sent twice', [move(0, 40, 60), move(0, 40, 60)], 1],
    ['the same move a moment later', [move(0, 40, 60), move(1, 40, 60)], 2],
    ['the same instant on another track', [move(0, 40, 60), move(0, 40, 60, { track_id: 't2', track_name: 'Keys' })], 2],
    ['the same instant to another value', [move(0, 40, 60, { after_value: 0.6 }), move(0, 40, 60, { after_value: 0.7 })], 2],
    ['a duplicate among other moves of that instant', [move(0, 40, 60), move(0, 10, 20, { parameter_id: 'p2', parameter_name: 'Res' }), move(0, 40, 60), move(5_000, 60, 61)], 3],
  ])('counts %s by its records', (_, changes, evidence) => {
    const report = buildVersionReport([capture({ changes })]);
    expect(report.evidence.size).toBe(evidence);
  });

  it('reads a control moved away and back as returned', () => {
    expect(decisionsOf(capture({ changes: [move(0, 40, 60), move(20_000, 60, 40)] }))).toEqual([['Operator · Filter Freq', 'Returned to 40%', 2]]);
  });

  it('leaves nothing of a clip created and deleted again at the same place, or moved and moved back', () => {
    const created = clip('7', 'midi_clip_created', 1_000, 16, 32);
    const deleted = ev('clip_deleted', 4_000, { track_id: 't1', clip_name: 'Loop', arrangement_start_beats: 16, arrangement_end_beats: 32 }, { track: 'Bass' });
    const there = ev('clip_moved', 10_000, { track_id: 't1', clip_id: 'c', previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 4, arrangement_start_beats: 8, arrangement_end_beats: 12 });
    const back = ev('clip_moved', 15_000, { track_id: 't1', clip_id: 'c', previous_arrangement_start_beats: 8, previous_arrangement_end_beats: 12, arrangement_start_beats: 0, arrangement_end_beats: 4 });
    expect(decisionsOf(capture({ clip_events: [created], events: [deleted, there, back] }))).toEqual([]);
    // deleted six seconds later it is two edits
    const late = { ...deleted, id: String(next++), timestamp_ms: 7_000 };
    expect(decisionsOf(capture({ clip_events: [created], events: [late] })).length).toBe(2);
  });

  it('turns a recording pass without a clip into one edit', () => {
    const events = [ev('recording_started', 60_000), ev('recording_stopped', 72_000)];
    expect(decisionsOf(capture({ events }))).toEqual([['Recording pass', '12 s · no recorded clip captured', 2]]);
  });

  it('folds three track deletions within three seconds into one edit', () => {
    const events = ['Kick', 'Snare', 'Hats'].map((t, i) => ev('track_deleted', 60_000 + i * 1_000, {}, { track: t }));
    expect(decisionsOf(capture({ events }))).toEqual([['Removed 3 tracks', 'Kick, Snare, Hats', 3]]);
  });

  it('drops song state at the start of a capture from an older script and keeps it from 0.13.0 on', () => {
    const tempo = (version: string) => [ev('bridge_started', 0, { script_version: version }), ev('tempo_changed', 2_000, { previous_bpm: 120, bpm: 128 })];
    expect(decisionsOf(capture({ events: tempo('0.12.9') }))).toEqual([]);
    expect(decisionsOf(capture({ events: tempo('0.13.0') }))).toEqual([['Tempo changed', '120 BPM → 128 BPM', 1]]);
  });

  it('filters records by the action of their source event', () => {
    const events = [
      ev('parameter_changed', 1_000, {}, { id: '501', action_id: null }),
      ev('midi_clip_created', 2_000, {}, { id: '502', action_id: null }),
      ev('midi_clip_created', 3_000, {}, { id: '503', action_id: 'a1', action_cause: 'set_load' }),
      ev('parameter_changed', 4_000, {}, { id: '504', action_id: 'a2', action_cause: 'user' }),
    ];
    const c = capture({
      events,
      changes: [move(1_000, 1, 2, { id: 'pc::501', parameter_id: 'a' }), move(4_000, 1, 2, { id: 'pc::504', parameter_id: 'b' })],
      clip_events: [clip('502', 'midi_clip_created', 2_000, 0, 4), { ...clip('503', 'midi_clip_created', 3_000, 8, 12), clip_name: 'Loaded' }],
    });
    expect(buildVersionReport([c]).decisions.map((d) => d.id)).toEqual(['decision:clip:clip-event-502', 'decision:control:id:t1:parameter:b']);
  });

  it("reads the bundle's moves, whose events only name their change, as it reads whole events", () => {
    const whole = [
      ev('parameter_changed', 1_000, { value_percent: 20 }, { id: '601', track: 'Bass', action_id: '601', action_cause: 'unknown' }),
      ev('parameter_changed', 2_000, { value_percent: 30 }, { id: '602', track: 'Bass', action_id: '602', action_cause: 'set_load' }),
      ev('parameter_changed', 3_000, { value_percent: 40 }, { id: '603', track: 'Bass', action_id: null, action_cause: null }),
      ev('parameter_changed', 4_000, { value_percent: 50 }, { id: '604', track: 'Bass', action_id: '601', action_cause: 'unknown' }),
      ev('track_created', 5_000, { track_id: 't2' }, { id: '605', track: 'Keys', action_id: '605', action_cause: 'unknown' }),
    ];
    const changes = ['601', '602', '603', '604'].map((id, i) => move(1_000 * (i + 1), 10 * i, 10 * i + 10, { id: `pc::${id}`, parameter_id: `p${i % 3}` }));
    const lean = whole.map((e) => {
      const change = changes.findIndex((c) => c.id === `pc::${e.id}`);
      return change < 0 ? e : { id: e.id, type: e.type, timestamp_ms: e.timestamp_ms, action_id: e.action_id, action_cause: e.action_cause, change };
    });
    const read = (events: TimelineEvent[]) => buildVersionReport([capture({ events, changes })]);
    const summary = (r: ReturnType<typeof read>) => r.decisions.map((d) => [d.id, d.subject, d.outcome, d.count, d.evidenceIds]);
    expect(summary(read(lean))).toEqual(summary(read(whole)));
    // the set's load and the move of no action are left out, as from whole events
    expect(read(lean).decisions.map((d) => d.evidenceIds)).toEqual([['move:pc::601', 'move:pc::604'], ['memory:event-memory-605']]);
  });

  it('gives the same evidence whether an item was looked up before the whole map was read', () => {
    const changes = [move(1_000, 1, 2), move(2_000, 2, 3), move(200_000, 3, 4, { parameter_id: 'p2' }), move(201_000, 4, 5, { parameter_id: 'p2' })];
    const events = [ev('track_created', 3_000, {}, { track: 'Keys' })];
    const direct = buildVersionReport([capture({ events, changes })]);
    const looked = buildVersionReport([capture({ events, changes })]);
    const last = looked.decisions[looked.decisions.length - 1].evidenceIds[1];
    expect(looked.evidence.get(last)?.countsAsChange).toBe(false);
    expect(looked.evidence.get('move:nothing')).toBeUndefined();
    expect([...looked.evidence.entries()]).toEqual([...direct.evidence.entries()]);
    expect([...direct.evidence.values()].filter((e) => e.countsAsChange).map((e) => e.id)).toEqual(direct.decisions.map((d) => d.evidenceIds[0]));
    expect(looked.evidence.size).toBe(5);
  });

  it('puts a move on a name two schema tracks share into the shared row of that name', () => {
    const schema = { tracks: [{ id: 'a', name: 'Bass', number: 1 }, { id: 'b', name: 'Bass', number: 2 }] };
    const report = buildVersionReport([capture({ schema, changes: [move(0, 1, 2, { track_id: null })] })]);
    const row = report.tracks.find((t) => t.id === 'ambiguous:bass');
    expect(row?.ambiguousName).toBe(2);
    expect(row?.evidenceIds.length).toBe(1);
  });

  it('merges several captures into one session and refuses none', () => {
    const a = capture({ changes: [move(0, 1, 2)] });
    const b = { ...capture({ changes: [move(5 * minute, 2, 3, { id: 'pc::9001' })] }), session: { ...session(), id: 's2', started_at_ms: 4 * minute, ended_at_ms: null } };
    const report = buildVersionReport([b, a]);
    expect(report.session.started_at_ms).toBe(0);
    expect(report.session.ended_at_ms).toBeNull();
    expect(report.decisions.length).toBe(2);
    expect([...report.evidence.values()].map((e) => e.captureId).sort()).toEqual(['s1', 's2']);
    expect(() => buildVersionReport([])).toThrow('A version report needs at least one capture');
  });
});
