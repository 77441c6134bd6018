import { describe, expect, it } from 'vitest';
import { buildVersionReport } from '../src/history/grouping';
import { oneLine } from '../src/history/logLines';
import type { ParameterChange, SessionSchema, TimelineEvent } from '../src/history/records';
import { finalState } from '../src/changelog/finalState';
import type { DetailSitting } from '../src/history/versionModel';

const min = 60_000;
let next = 1;
const move = (at: number, before: number, after: number, over: Partial<ParameterChange> = {}): ParameterChange => ({
  id: `pc::${next++}`,
  parameter_id: 'cutoff',
  track_id: 't1',
  track_name: '1-Bass',
  device_name: 'Operator',
  parameter_name: 'Filter Freq',
  before_value_percent: before,
  after_value_percent: after,
  changed_at_ms: at,
  ...over,
});
const ev = (type: string, at: number, track: string | null, payload: object = {}, over: Partial<TimelineEvent> = {}): TimelineEvent => ({
  id: String(next++),
  type,
  timestamp_ms: at,
  track,
  payload: JSON.stringify({ track_id: track ? `t-${track}` : undefined, ...payload }),
  ...over,
});
const sitting = (id: string, start: number, changes: ParameterChange[], events: TimelineEvent[] = [], schema: SessionSchema | null = null): DetailSitting => ({
  sessionId: id,
  captureIds: [id],
  saves: [],
  startedAtMs: start,
  endedAtMs: start + 60 * min,
  merged: false,
  report: buildVersionReport([
    {
      session: { id, project_id: null, als_path: null, started_at_ms: start - 10 * min, ended_at_ms: start + 60 * min, last_updated_at_ms: start, event_count: events.length, creative_event_count: 1, heartbeat_count: 0, events },
      schema,
      changes,
      note_edits: [],
      clip_events: [],
      moments: [],
    },
  ]),
});
const read = (sittings: DetailSitting[], full = false) =>
  finalState(sittings, null, full).map((t) => ({ name: t.name, was: t.wasName, lines: t.lines.map((l) => oneLine(l.line)) }));

describe('where each track ended up', () => {
  it.each([
    ['a control moved away and back says nothing', [sitting('a', 0, [move(0, 40, 70)]), sitting('b', 5 * 60 * min, [move(5 * 60 * min, 70, 40)])], []],
    [
      'a control moved over two sittings reads from its first value to its last',
      [sitting('a', 0, [move(0, 18, 30)]), sitting('b', 5 * 60 * min, [move(5 * 60 * min, 30, 42)])],
      [{ name: 'Bass', was: null, lines: ['Turned Operator Filter Freq 18% → 42%'] }],
    ],
    [
      'display values are compared as text before the numbers',
      [sitting('a', 0, [move(0, 1, 2, { before_display_value: '-6 dB', after_display_value: '-6 dB' }), move(1 * min, 3, 3, { parameter_id: 'v', parameter_name: 'Volume', before_value: 0.5, after_value: 0.5 + 1e-12 })])],
      [],
    ],
    [
      'a device added then removed leaves no line, one only added does',
      [
        sitting('a', 0, [], [
          ev('device_added', 1 * min, 'Keys', {}, { device: 'Reverb' }),
          ev('device_removed', 2 * min, 'Keys', {}, { device: 'Reverb' }),
          ev('device_added', 3 * min, 'Keys', {}, { device: 'Echo' }),
        ]),
      ],
      [{ name: 'Keys', was: null, lines: ['Echo added'] }],
    ],
    [
      'renames keep the first old name and the last new one',
      [
        sitting('a', 0, [], [
          ev('track_name_changed', 1 * min, '2-Sub', { previous_track_name: '2-Bass', track_id: 't2' }),
          ev('track_name_changed', 9 * min, '2-Low', { previous_track_name: '2-Sub', track_id: 't2' }),
        ]),
      ],
      [{ name: 'Low', was: 'Bass', lines: ['Renamed Bass → Low'] }],
    ],
    [
      'a track created and deleted in the version is left out; a deleted one reads Deleted last',
      [
        sitting('a', 0, [], [
          ev('track_created', 1 * min, 'Temp', { track_id: 't9' }),
          ev('track_deleted', 8 * min, 'Temp', { track_id: 't9' }),
          ev('device_added', 9 * min, 'Old Pad', { track_id: 't7' }, { device: 'Chorus' }),
          ev('track_deleted', 20 * min, 'Old Pad', { track_id: 't7' }),
        ]),
      ],
      [{ name: 'Old Pad', was: null, lines: ['Chorus added', 'Deleted'] }],
    ],
    [
      'two tracks that share a name past their numbers keep them',
      [sitting('a', 0, [move(0, 10, 20), move(1 * min, 10, 30, { track_id: 't6', track_name: '6-Bass' }), move(2 * min, 10, 40, { track_id: 't7', track_name: '7-Pad' })])],
      [
        { name: '1-Bass', was: null, lines: ['Turned Operator Filter Freq 10% → 20%'] },
        { name: '6-Bass', was: null, lines: ['Turned Operator Filter Freq 10% → 30%'] },
        { name: 'Pad', was: null, lines: ['Turned Operator Filter Freq 10% → 40%'] },
      ],
    ],
    [
      'a new track reads New track first and no rename',
      [
        sitting('a', 0, [move(4 * min, 0, 50, { track_id: 't5', track_name: 'Lead' })], [
          ev('track_created', 1 * min, 'Audio', { track_id: 't5' }),
          ev('track_name_changed', 2 * min, 'Lead', { previous_track_name: 'Audio', track_id: 't5' }),
        ]),
      ],
      [{ name: 'Lead', was: null, lines: ['New track', 'Turned Operator Filter Freq 0% → 50%'] }],
    ],
  ])('%s', (_name, sittings, want) => {
    expect(read(sittings)).toEqual(want);
  });

  it('orders tracks as the latest set does, lists unchanged ones only for the full set', () => {
    const schema: SessionSchema = { tracks: [{ id: 'Drums', ableton_id: 't-Drums', name: 'Drums' }, { id: 'Keys', ableton_id: 't-Keys', name: 'Keys' }, { id: 'Bass', ableton_id: 't1', name: '1-Bass' }] };
    const s = sitting('a', 0, [move(0, 10, 20)], [ev('device_added', 1 * min, 'Keys', {}, { device: 'Echo' }), ], schema);
    s.report.decisions.push(...sitting('x', 0, [move(30 * min, 20, 30, { track_id: null, track_name: null, device_name: 'Song', parameter_name: 'Groove', parameter_id: 'g' })]).report.decisions);
    expect(read([s]).map((t) => t.name)).toEqual(['Set', 'Keys', 'Bass']);
    expect(read([s], true).map((t) => [t.name, t.lines.length])).toEqual([
      ['Set', 1],
      ['Drums', 0],
      ['Keys', 1],
      ['Bass', 1],
    ]);
  });
});
