import { describe, expect, it } from 'vitest';
import type { TimelineEvent } from '../src/history/records';
import {
  barLabel,
  barRange,
  beatPattern,
  describeEvent,
  describeEvents,
  describeNoteEdit,
  describeValueChange,
  lengthText,
  valueText,
} from '../src/history/catalogue';

let next = 1;
const event = (type: string, payload: Record<string, unknown> = {}, over: Partial<TimelineEvent> = {}): TimelineEvent => ({
  id: String(next++),
  type,
  timestamp_ms: 1_000,
  payload: JSON.stringify(payload),
  ...over,
});
const meter = { signatureNumerator: 4, signatureDenominator: 4, meterChanged: false };

describe('event catalogue', () => {
  it.each([
    ['renumbered track', event('track_name_changed', { previous_track_name: '3-Bass' }, { track: '4-Bass' }), null],
    ['renamed track', event('track_name_changed', { previous_track_name: '3-Bass' }, { track: '3-Sub' }), ['Track renamed', '3-Bass → 3-Sub']],
    ['output from no output to Master', event('track_routing_changed', { previous_output_routing_type: 'No Output', output_routing_type: 'Master' }, { track: 'Bass' }), null],
    ['input change', event('track_routing_changed', { previous_input_routing_type: 'Ext. In', input_routing_type: 'Resampling' }, { track: 'Bass' }), ['Input source updated', 'Bass now listens to Resampling instead of Ext. In']],
    ['routing to an object address only', event('track_routing_changed', { previous_output_routing_type: '<Track object at 0x7f00ab>', output_routing_type: 'Master' }), null],
    ['groove reset to nothing', event('groove_changed', { previous_groove_amount: 1, groove_amount: 0 }), null],
    ['device switched off by enabled 0', event('device_toggled', { enabled: 0 }, { device: 'EQ Eight', track: 'Bass' }), ['Device bypassed', 'EQ Eight on Bass']],
    ['device without either switch', event('device_toggled', {}, { device: 'EQ Eight', track: 'Bass' }), ['Device enabled', 'EQ Eight on Bass']],
    ['tempo from payload', event('tempo_changed', { previous_bpm: 120, bpm: 124.5 }), ['Tempo changed', '120 BPM → 124.5 BPM']],
    ['blank and "0" payload texts do not count', event('device_preset_changed', { preset_name: ' 0 ' }, { device: 'Operator' }), ['Preset changed', 'Operator: a new preset']],
    ['unparsable payload', event('chain_added', {}, { payload: '{oops', track: 'Drums' }), ['Rack chain added', 'Chain on Drums']],
    ['bookkeeping type', event('transport_play'), null],
    ['heartbeat flag', event('track_created', {}, { is_heartbeat: true }), null],
    ['locator added', event('cue_point_added', { cue_name: 'Drop', cue_time: 64.5 }), ['Locator added: Drop', 'Marked at beat 64.5']],
    ['saved version from its path', event('project_saved', { file_path: '/m/Song v2.als' }), ['Version saved', 'Song v2']],
  ])('%s', (_name, e, want) => {
    const got = describeEvent(e);
    expect(got === null ? null : [got.title, got.summary]).toEqual(want);
  });

  it('chains key changes within ten seconds and drops a chain that comes back', () => {
    const key = (at: number, from: [string, string], to: [string, string]) =>
      event('key_changed', { previous_root_note_name: from[0], previous_scale_name: from[1], root_note_name: to[0], scale_name: to[1] }, { timestamp_ms: at });
    const chained = describeEvents([key(0, ['C', 'major'], ['D', 'minor']), key(4_000, ['D', 'minor'], ['E', 'minor'])]);
    expect(chained.map((e) => e.summary)).toEqual(['C major → E minor']);
    const back = describeEvents([key(0, ['C', 'major'], ['D', 'minor']), key(4_000, ['D', 'minor'], ['C', 'major'])]);
    expect(back).toEqual([]);
    const apart = describeEvents([key(0, ['C', 'major'], ['D', 'minor']), key(20_000, ['D', 'minor'], ['E', 'minor'])]);
    expect(apart.map((e) => e.summary)).toEqual(['C major → D minor', 'D minor → E minor']);
  });
});

describe('parameter values', () => {
  it.each([
    ['—', '—', 'Adjusted — values were not captured'],
    ['40%', '—', 'Started at 40% — final value was not captured'],
    ['—', '40%', 'Set to 40%'],
    ['40%', '40%', 'Set to 40%'],
    ['40%', '42.5%', '40% → 42.5%'],
  ])('%s to %s', (a, b, want) => expect(describeValueChange(a, b)).toBe(want));
  it.each([
    ['display wins', ['-3.0 dB', 50, 0.5, 'dB'], '-3.0 dB'],
    ['percent to one decimal', [null, 42.04, 0.42, null], '42%'],
    ['percent with a decimal', [null, 42.25, 0.42, null], '42.3%'],
    ['value with unit', [null, null, 0.123, 'Hz'], '0.12 Hz'],
    ['nothing', [null, null, null, null], '—'],
  ] as const)('%s', (_n, [d, p, v, u], want) => expect(valueText(d, p, v, u)).toBe(want));
});

describe('note edits', () => {
  const edit = (over: object) => ({ id: 'note-edit-1', changed_at_ms: 0, ...over });
  it.each([
    ['cleared', { previous_note_count: 4, note_count: 0 }, ['Cleared the part', '4 notes removed']],
    ['new part', { note_count: 3, pitch_range: 'C3-G3' }, ['Wrote a new part', '3 notes · C3-G3']],
    ['down 14', { note_count: 4, previous_note_count: 4, pitch_min: 46, pitch_max: 58, previous_pitch_min: 60, previous_pitch_max: 72 }, ['Transposed down 1 octave and 2 semitones', null]],
    ['up an octave', { note_count: 4, previous_note_count: 4, pitch_min: 72, pitch_max: 76, previous_pitch_min: 60, previous_pitch_max: 64 }, ['Moved up 1 octave', null]],
    ['added', { note_count: 6, previous_note_count: 4 }, ['Added 2 notes', '4 → 6 notes']],
    ['summary kept', { note_count: 6, previous_note_count: 4, clip_name: 'Hook', summary: 'Hook velocity raised C3 to E3' }, ['Velocity raised C3 → E3', null]],
    ['summary beginning with a count', { note_count: 6, previous_note_count: 6, summary: '6 notes, edited' }, ['Rewrote the part', '6 notes']],
  ])('%s', (_n, over, [headline, detail]) => expect(describeNoteEdit(edit(over))).toEqual({ headline, detail }));
});

describe('musical time', () => {
  it('reads bars in the meter and nothing at all when the meter changed', () => {
    expect(barLabel(16, meter)).toBe('Bar 5');
    expect(barRange(16, 32, meter)).toBe('Bar 5–8');
    expect(barRange(16, 33, meter)).toBe('Bar 5–9');
    expect(lengthText(0, 9, meter)).toBe('2 bars 1 beat');
    expect(lengthText(0, 4, meter)).toBe('1 bar');
    expect(beatPattern([8, 12, 16, 20], 24, meter)).toBe('beat 1, bars 3–6');
    const changed = { ...meter, meterChanged: true };
    expect([barLabel(16, changed), barRange(16, 32, changed), lengthText(0, 9, changed), beatPattern([8, 12, 16], 20, changed)]).toEqual([null, null, null, null]);
  });
});
