import { describe, expect, it } from 'vitest';
import type { BundleCapture, ClipChange, ParameterChange, TimelineEvent } from '../src/history/records';
import { buildVersionReport, countChanges } from '../src/history/grouping';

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

  // Moves and trims of one clip in a row, each starting where the last left
  // it, read as one edit from the first position to the last.
  const shift = (type: string, at: number, from: [number, number], to: [number, number], over: object = {}) =>
    ev(type, at, { track_id: 't1', clip_id: 'c', clip_name: 'Loop', previous_arrangement_start_beats: from[0], previous_arrangement_end_beats: from[1], arrangement_start_beats: to[0], arrangement_end_beats: to[1], ...over });
  const inFour = { signature_numerator: 4, signature_denominator: 4 };
  it.each([
    ['three drags in a row', [shift('clip_moved', 0, [0, 16], [16, 32]), shift('clip_moved', 4_000, [16, 32], [32, 48]), shift('clip_moved', 9_000, [32, 48], [64, 80])], [['Clip moved', 'Loop · Bar 1 → Bar 17', 3]]],
    ['a trim and then a longer trim', [shift('clip_resized', 0, [0, 16], [0, 12]), shift('clip_resized', 3_000, [0, 12], [0, 8])], [['Clip resized', 'Loop · 4 bars → 2 bars', 2]]],
    ['a drag then a trim', [shift('clip_moved', 0, [0, 16], [16, 32]), shift('clip_resized', 3_000, [16, 32], [16, 24])], [['Clip moved and resized', 'Loop · 4 bars → 2 bars · Bar 1 → Bar 5', 2]]],
    ['two drags more than ten seconds apart', [shift('clip_moved', 0, [0, 16], [16, 32]), shift('clip_moved', 12_000, [16, 32], [32, 48])], [['Clip moved', 'Loop · Bar 1 → Bar 5', 1], ['Clip moved', 'Loop · Bar 5 → Bar 9', 1]]],
    ['two drags of two clips', [shift('clip_moved', 0, [0, 16], [16, 32]), shift('clip_moved', 3_000, [16, 32], [32, 48], { clip_id: 'd', clip_name: 'Hook' })], [['Clip moved', 'Loop · Bar 1 → Bar 5', 1], ['Clip moved', 'Hook · Bar 5 → Bar 9', 1]]],
  ])('chains %s', (_, events, expected) => {
    const report = buildVersionReport([capture({ events: events as TimelineEvent[], schema: inFour })]);
    expect(report.decisions.map((d) => [d.subject, d.outcome, d.count])).toEqual(expected);
  });

  it('keeps the chain under the first edit and its clip positions', () => {
    const report = buildVersionReport([capture({ events: [shift('clip_resized', 0, [0, 16], [0, 12]), shift('clip_moved', 3_000, [0, 12], [8, 20])], schema: inFour })]);
    const [chain] = report.decisions;
    expect(chain.facts.of === 'structure' && chain.facts.eventType).toBe('clip_resized');
    expect(chain.facts.of === 'structure' && chain.facts.event.clip).toMatchObject({ previousStartBeats: 0, previousEndBeats: 16, startBeats: 8, endBeats: 20 });
    expect(chain.id.endsWith(':clip-edits')).toBe(true);
  });

  // Clips made, removed and trimmed together on one track.
  const removed = (at: number, start: number, end: number, name = 'Part') =>
    ev('clip_deleted', at, { track_id: 't1', clip_name: name, arrangement_start_beats: start, arrangement_end_beats: end }, { track: 'Bass' });
  const made = (id: string, at: number, start: number, end: number) => ({ ...clip(id, 'midi_clip_created', at, start, end), clip_name: 'Joined' });
  it.each([
    ['three clips joined into one', [made('1', 1_000, 0, 48)], [removed(1_000, 0, 16), removed(1_000, 16, 32, 'Part 2'), removed(1_200, 32, 48, 'Part 3')], ['Consolidated 3 clips into one', 'Bar 1–12', 4, 'burst:consolidated']],
    ['a clip cut in two', [made('2', 2_000, 8, 16)], [shift('clip_resized', 2_000, [0, 16], [0, 8])], ['Split a clip', 'Bar 1–4', 2, 'burst:split']],
    ['a clip added and two removed elsewhere', [made('3', 1_000, 64, 80)], [removed(1_500, 0, 16), removed(2_500, 16, 32, 'Part 2')], ['Added 1 clip, removed 2', 'Bar 1–20', 3, 'burst:clips']],
    ['three clips removed', [], [removed(0, 0, 16), removed(1_500, 16, 32, 'Part 2'), removed(3_000, 32, 48, 'Part 3')], ['Removed 3 clips', 'Bar 1–12', 3, 'clip_deleted']],
    ['two clips trimmed together', [], [shift('clip_resized', 0, [0, 16], [0, 12]), shift('clip_resized', 1_000, [16, 32], [16, 24], { clip_id: 'd', clip_name: 'Hook' })], ['Resized 2 clips', 'Bar 1–8', 2, 'burst:clips']],
  ])('reads %s as one edit', (_, clips, events, [subject, outcome, count, eventType]) => {
    const report = buildVersionReport([capture({ clip_events: clips, events: events as TimelineEvent[], schema: inFour })]);
    expect(report.decisions.map((d) => [d.subject, d.outcome, d.count, d.facts.of === 'structure' ? d.facts.eventType : d.kind])).toEqual([[subject, outcome, count, eventType]]);
  });

  it('keeps clip edits apart that are more than two seconds apart or on other tracks', () => {
    const apart = [removed(0, 0, 16), removed(2_500, 16, 32, 'Part 2')];
    expect(buildVersionReport([capture({ events: apart })]).decisions.map((d) => d.subject)).toEqual(['Clip removed', 'Clip removed']);
    const elsewhere = [removed(0, 0, 16), ev('clip_deleted', 500, { track_id: 't2', clip_name: 'Hat', arrangement_start_beats: 0, arrangement_end_beats: 4 }, { track: 'Drums' })];
    expect(buildVersionReport([capture({ events: elsewhere })]).decisions.length).toBe(2);
    // without a time signature the group has no bar range; a consolidation names its clip
    const joined = buildVersionReport([capture({ clip_events: [made('4', 0, 0, 32)], events: [removed(0, 0, 16), removed(0, 16, 32, 'Part 2')] })]);
    expect(joined.decisions.map((d) => [d.subject, d.outcome])).toEqual([['Consolidated 2 clips into one', 'Joined']]);
  });

  it('turns a recording pass without a clip into one edit', () => {
    const events = [ev('recording_started', 60_000), ev('recording_stopped', 72_000)];
    expect(decisionsOf(capture({ events }))).toEqual([['Recording pass', '12 s · no recorded clip captured', 2]]);
  });

  // Passes and swaps found among other edits: each pass takes the first stop
  // after its start still free and the clips up to three seconds after it; a
  // new track swaps with the one track removed within half a second of it,
  // unless another is added then too (Lead 2 comes 501 ms after Lead).
  it('finds each of several recording passes and track swaps among other edits', () => {
    const events = [
      ev('recording_started', 60_000, {}, { track: 'Keys' }),
      ev('recording_stopped', 64_000, {}, { track: 'Keys' }),
      ev('recording_started', 70_000),
      ev('recording_stopped', 71_000),
      ev('recording_started', 90_000, {}, { track: 'Keys' }),
      ev('recording_stopped', 95_000, {}, { track: 'Keys' }),
      ev('track_created', 120_000, {}, { track: 'Pad' }),
      ev('track_deleted', 120_400, {}, { track: 'Old Pad' }),
      ev('track_created', 130_000, {}, { track: 'Lead' }),
      ev('track_deleted', 130_500, {}, { track: 'Old Lead' }),
      ev('track_created', 130_501, {}, { track: 'Lead 2' }),
      ev('track_created', 140_000, {}, { track: 'Bass' }),
      ev('track_deleted', 140_501, {}, { track: 'Old Bass' }),
    ];
    const clipOn = (id: string, type: string, at: number) => ({ ...clip(id, type, at, 0, 4), track_id: null, track_name: 'Keys', clip_name: `Take ${id}` });
    const clip_events = [clipOn('81', 'midi_clip_recorded', 62_000), clipOn('82', 'midi_clip_recorded', 97_000), clipOn('83', 'midi_clip_recorded', 99_000)];
    expect(decisionsOf(capture({ events, clip_events }))).toEqual([
      ['Recorded MIDI', 'Recorded Take 81', 3],
      ['Recording pass', '1 s · no recorded clip captured', 2],
      ['Recorded MIDI', 'Recorded Take 82', 3],
      ['Take 83', 'Recorded MIDI · Take 83', 1],
      ['Track added', 'Added Pad', 2],
      ['Track added', 'Added Lead', 2],
      ['Track added', 'Added Lead 2', 1],
      ['Track added', 'Added Bass', 1],
      ['Track removed', 'Removed Old Bass', 1],
    ]);
  });

  // The track's own start and stop of its clip are the same recording: one
  // edit, not a recording and two more of the clip starting and stopping.
  it('counts one recording with its track\'s clip start and stop as one edit', () => {
    const events = [
      ev('recording_started', 60_000),
      ev('clip_recording_started', 60_200, {}, { track: 'Keys' }),
      ev('clip_recording_stopped', 71_800, {}, { track: 'Keys' }),
      ev('recording_stopped', 72_000),
    ];
    const clip_events = [{ ...clip('91', 'audio_clip_recorded', 72_500, 0, 8), track_id: null, track_name: 'Keys', clip_name: 'Vocal' }];
    const report = buildVersionReport([capture({ events, clip_events })]);
    expect(report.decisions.map((d) => [d.subject, d.outcome, d.count])).toEqual([['Recorded audio', 'Recorded Vocal', 5]]);
    expect(countChanges(report.decisions[0].evidenceIds, report.evidence)).toBe(1);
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

  // However an event's id is written, a record is filtered by the event whose
  // id its own ends with, read as text: a number, a text, leading zeros, more
  // digits than a number holds exactly, ids close together or far apart.
  it.each([
    ['ids close together', false],
    ['ids far apart', true],
  ])('filters records by the action of the event their id ends with, %s', (_, farApart) => {
    const cases: [id: string | number, change: string, action: string | null, cause: string | null, kept: boolean][] = [
      [701, 'pc::701', 'a', 'set_load', false],
      ['702', 'pc::702', null, null, false],
      ['0703', 'pc::703', 'a', 'set_load', true],
      ['0704', 'pc::0704', 'a', 'set_load', false],
      ['12345678901234567', 'pc::12345678901234567', 'a', 'set_load', false],
      ['x705', 'pc::705', 'a', 'set_load', true],
      ['706', 'pc::706', 'a', 'unknown', true],
      ['0', 'pc::0', null, null, false],
      ...(farApart ? [[9_000_000_000, 'pc::9000000000', null, null, false] as [number, string, null, null, boolean]] : []),
    ];
    const events = cases.map(([id, , action, cause], i) => ev('parameter_changed', 1_000 * (i + 1), {}, { id: id as string, action_id: action, action_cause: cause }));
    const changes = cases.map(([, id], i) => move(1_000 * (i + 1), 1, 2, { id, parameter_id: `p${i}` }));
    const kept = buildVersionReport([capture({ events, changes })]).decisions.flatMap((d) => d.evidenceIds);
    expect(kept).toEqual(cases.filter((c) => c[4]).map((c) => `move:${c[1]}`));
  });

  // The Changelog's report lets the captures' events go: everything else is
  // what the report with them holds.
  it.each([
    ['one capture', 1],
    ['several captures', 3],
  ])('makes the report without the events of %s, the rest as with them', (_, n) => {
    const captures = Array.from({ length: n }, (_, i) => {
      const at = i * 20 * minute;
      const events = [
        ev('focus_changed', at, { track_name: 'Bass', truncated_devices: [{ device_name: 'Wavetable', watched: 8, available: 40 + i }] }),
        ev('track_created', at + 1_000, { track_id: 't2' }, { track: 'Keys', action_id: 'a', action_cause: 'unknown' }),
      ];
      return { ...capture({ events, changes: [move(at + 2_000, 1, 2), move(at + 3_000, 2, 3)] }), session: session(events, { id: `s${i + 1}`, started_at_ms: at, ended_at_ms: at + 10 * minute }) };
    });
    const whole = buildVersionReport(captures);
    const lean = buildVersionReport(captures, { keepEvents: false });
    expect(lean.session.events).toEqual([]);
    expect({ ...lean.session, events: null }).toEqual({ ...whole.session, events: null });
    expect(lean.decisions).toEqual(whole.decisions);
    expect([...lean.evidence.entries()]).toEqual([...whole.evidence.entries()]);
    expect(lean.coverage).toEqual(whole.coverage);
    expect(lean.tracks).toEqual(whole.tracks);
    expect(lean.workSections).toEqual(whole.workSections);
    expect(whole.session.events?.length).toBe(2 * n);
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

  // A track counts as watched when the producer selected it under any name
  // it had during the capture; without selection events nothing is known.
  const focus = (at: number, payload: object, over: Partial<TimelineEvent> = {}) => ev('focus_changed', at, payload, over);
  it.each([
    ['selected by its name', [focus(0, { track_name: 'Bass' })], true],
    ['selected under its old name', [focus(0, { track_name: 'OLD BASS' })], true],
    ['selected by the event track only', [focus(0, {}, { track: 'bass' })], true],
    ['another track selected', [focus(0, { track_name: 'Keys' })], false],
    ['no selection seen', [], null],
  ])('marks a track row watched when %s', (_, events, watched) => {
    const changes = [move(1_000, 1, 2, { track_name: 'Old Bass' }), move(2_000, 2, 3)];
    const report = buildVersionReport([capture({ events: events as TimelineEvent[], changes })]);
    expect(report.tracks.map((t) => [t.id, t.watched])).toEqual([['id:t1', watched]]);
  });

  it('leaves the shared row of a name unknown and keeps the largest shortfall of each device', () => {
    const schema = { tracks: [{ id: 'a', name: 'Bass', number: 1 }, { id: 'b', name: 'Bass', number: 2 }] };
    const events = [
      focus(0, { track_name: 'Bass', truncated_devices: [{ device_name: 'Wavetable', watched: 8, available: 90 }, { watched: 8, available: 8 }, { device_name: 'Echo', watched: 0, available: 30 }] }),
      focus(1_000, { track_name: 'Bass', truncated_devices: [{ device_name: 'Wavetable', watched: 16, available: 90 }, { watched: 4, available: 12 }] }),
    ];
    const report = buildVersionReport([capture({ schema, events, changes: [move(2_000, 1, 2, { track_id: null })] })]);
    expect(report.tracks.map((t) => [t.id, t.watched])).toEqual([['schema:a', true], ['schema:b', true], ['ambiguous:bass', null]]);
    expect(report.coverage).toMatchObject({
      observed: true,
      partial: true,
      truncatedDevices: [{ deviceName: 'Wavetable', watched: 8, available: 90 }, { deviceName: 'Unnamed device', watched: 4, available: 12 }],
    });
    expect(buildVersionReport([capture({})]).coverage).toMatchObject({ observed: false, partial: false, truncatedDevices: [] });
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
