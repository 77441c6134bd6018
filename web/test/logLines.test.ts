import { describe, expect, it } from 'vitest';
import type { ParameterChange } from '../src/history/records';
import { buildVersionReport, type Decision } from '../src/history/grouping';
import { actionType, foldLines, logLine, matches, movementShape, oneLine, searchText } from '../src/history/logLines';
import type { TimelineEvent } from '../src/history/records';

let next = 1;
const move = (over: Partial<ParameterChange>, at = 0): ParameterChange => ({
  id: `pc::${next++}`,
  parameter_id: `p${next}`,
  track_id: 't1',
  track_name: '1-Bass',
  device_name: 'Operator',
  parameter_name: 'Filter Freq',
  changed_at_ms: at,
  ...over,
});
const ev = (type: string, payload: object, over: Partial<TimelineEvent> = {}): TimelineEvent => ({ id: String(next++), type, timestamp_ms: 0, payload: JSON.stringify(payload), ...over });
const report = (changes: ParameterChange[] = [], events: TimelineEvent[] = []) =>
  buildVersionReport([
    {
      session: { id: 's', project_id: null, als_path: null, started_at_ms: -60_000, ended_at_ms: 0, last_updated_at_ms: 0, event_count: 0, creative_event_count: 0, heartbeat_count: 0, events },
      schema: null,
      changes,
      note_edits: [],
      clip_events: [],
      moments: [],
    },
  ]);
const one = (c: ParameterChange) => report([c]).decisions[0];

describe('log lines', () => {
  it.each([
    ['device switched off', move({ device_name: 'EQ Eight', parameter_name: 'Device On', before_display_value: 'On', after_display_value: 'Off' }), 'Bypassed EQ Eight', 'switched'],
    ['mute switched on', move({ device_name: 'Mixer', parameter_name: 'Mute', before_value: 0, after_value: 1 }), 'Turned on Mute', 'switched'],
    ['knob turned', move({ before_value_percent: 18, after_value_percent: 42 }), 'Turned Operator Filter Freq 18% → 42%', 'turned'],
    ['quantised without names', move({ parameter_name: 'Mode', is_quantized: true, before_value: 1, after_value: 2 }), 'Set Operator Mode 1 → 2', 'set'],
  ])('%s', (_n, change, want, type) => {
    const d = one(change);
    const l = logLine(d, { underTrack: true });
    expect(oneLine(l)).toBe(want);
    expect(actionType(d, l)).toBe(type);
  });

  // A plain save keeps the set's name; a Save As or a first save gives one.
  it.each([
    ['save', 'Saved Night Drive'],
    ['save_as', 'Saved as Night Drive'],
    ['first_save', 'Saved as Night Drive'],
  ])('a %s is worded by its kind', (kind, want) => {
    const d = report([], [ev('project_saved', { set_name: 'Night Drive', file_path: '/m/Night Drive.als', save_kind: kind })]).decisions[0];
    expect(oneLine(logLine(d, { underTrack: false }))).toBe(want);
  });

  // A clip resized in place reads by how its length went, in bars of the
  // meter or in beats; an unreadable or equal length stays "Resized".
  const fourFour = { signatureNumerator: 4, signatureDenominator: 4, meterChanged: false };
  const threeFour = { signatureNumerator: 3, signatureDenominator: 4, meterChanged: false };
  const resized = (outcome: string) => {
    const d = report([], [ev('clip_resized', { clip_name: 'Riff', track_id: 't1' }, { track: '1-Bass', clip_name: 'Riff' })]).decisions[0];
    return { ...d, subject: 'Clip resized', outcome } as Decision;
  };
  it.each([
    ['shorter in bars', 'Riff · 4 bars → 2 bars', fourFour, 'Shortened clip Riff 4 bars → 2 bars', 'resized'],
    ['longer in bars and beats', 'Riff · 1 bar → 1 bar 2 beats', fourFour, 'Lengthened clip Riff 1 bar → 1 bar 2 beats', 'resized'],
    ['longer in beats without a meter', 'Riff · 3 beats → 7.5 beats', null, 'Lengthened clip Riff 3 beats → 7.5 beats', 'resized'],
    ['bars against beats in three-four', 'Riff · 1 bar → 4 beats', threeFour, 'Lengthened clip Riff 1 bar → 4 beats', 'resized'],
    ['the same length in other words', 'Riff · 1 bar → 4 beats', fourFour, 'Resized clip Riff 1 bar → 4 beats', 'resized'],
    ['bars without a meter', 'Riff · 2 bars → 1 bar', null, 'Resized clip Riff 2 bars → 1 bar', 'resized'],
    ['no length change written', 'Riff', fourFour, 'Resized clip Riff', 'resized'],
  ])('a resized clip, %s', (_n, outcome, meter, want, type) => {
    const d = resized(outcome);
    const l = logLine(d, { underTrack: true, meter });
    expect(oneLine(l)).toBe(want);
    expect(actionType(d, l)).toBe(type);
  });

  it('draws a quantised change without display values as a mode with a note', () => {
    expect(movementShape(one(move({ parameter_name: 'Mode', is_quantized: true, before_value: 1, after_value: 2 })))).toMatchObject({ shape: 'enum', note: 'Option names were not captured by Live.' });
  });

  it('reads a frequency move in hertz', () => {
    const shape = movementShape(one(move({ before_display_value: '780 Hz', after_display_value: '2.1 kHz', before_value_percent: 30, after_value_percent: 55 })));
    expect(shape).toMatchObject({ shape: 'scalar', rose: true, frequency: { from: 780, to: 2100 } });
  });

  it('reads a renamed track without its number', () => {
    const d = report([], [ev('track_name_changed', { previous_track_name: '1-Bass', track_id: 't1' }, { track: '1-Sub' })]).decisions[0];
    expect(logLine(d)).toMatchObject({ what: [{ text: 'Renamed track' }], was: 'Bass', now: 'Sub' });
  });

  it('says a launched clip was played once, and a sample loaded on a pad is no clip', () => {
    const launched = report([], [ev('clip_launched', { clip_name: 'Riff', track_id: 't1' }, { track: '2-Bass', clip_name: 'Riff' })]).decisions[0];
    expect(oneLine(logLine(launched, { underTrack: true }))).toBe('Played clip Riff');
    const clips = (event_type: string, over: object) =>
      buildVersionReport([
        {
          session: { id: 's', project_id: null, als_path: null, started_at_ms: -60_000, ended_at_ms: 0, last_updated_at_ms: 0, event_count: 0, creative_event_count: 0, heartbeat_count: 0, events: [] },
          schema: null,
          changes: [],
          note_edits: [],
          clip_events: [{ id: `clip-${next++}`, event_type, track_name: '1-Drums', track_id: 't2', changed_at_ms: 0, ...over }],
          moments: [],
        },
      ]).decisions[0];
    expect(oneLine(logLine(clips('sample_added', { sample_name: 'Kick 808.wav' }), { underTrack: true }))).toBe('Added sample Kick 808.wav');
    expect(oneLine(logLine(clips('clip_created', { clip_name: 'Bassline' }), { underTrack: true }))).toBe('Added clip Bassline');
  });

  it('finds a query with a typographic minus in a plain one', () => {
    const d = one(move({ device_name: 'EQ Eight', parameter_name: 'Gain', before_display_value: '0.0 dB', after_display_value: '-3.0 dB' }));
    const text = searchText(d, report().evidence);
    expect(matches(text, 'eq −3')).toBe(true);
    expect(matches(text, 'eq −4')).toBe(false);
  });

  it('folds repeated lines on one track within ten minutes', () => {
    const ds: Decision[] = Array.from({ length: 5 }, (_, i) => ({ ...one(move({ parameter_name: 'Volume', device_name: 'Mixer' })), atMs: i * 100_000, id: `d${i}` }));
    const lines = ds.map(() => ({ what: [{ text: 'Turned Volume' }], was: null, now: null }));
    const folds = foldLines(ds, lines);
    expect(folds.length).toBe(1);
    expect(folds[0].title).toBe('Turned Volume · 5 edits');
    const apart = ds.map((d, i) => ({ ...d, atMs: i * 700_000 }));
    expect(foldLines(apart, lines).length).toBe(5);
  });
});
