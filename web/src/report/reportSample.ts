// The Report's record of the tour's sample song: the two "Nightdrive"
// sessions answered from made-up moves, note edits and clip events, never
// from the library. Any other capture outside the desktop program has no
// record to read and shows as captured without edits.
import type { BundleCapture, ClipChange, MidiClipChange, ParameterChange, SessionDetail, SessionSchema } from '../history/records';
import type { SavedSession } from '../records';
import { sampleBaselineId, sampleCurrentId } from '../tour/sampleLibrary';

const minuteMs = 60_000;

type Device = { id: string; name: string; class_name: string; role: string; chain_index: number; enabled: boolean };
const device = (id: string, name: string, className: string, role: string, index: number, enabled = true): Device => ({
  id, name, class_name: className, role, chain_index: index, enabled,
});

const sampleTracks = [
  { id: 't1', name: 'Drums', number: 1, type: 'midi', chain_index: 0, devices: [
    device('d11', 'Drum Rack', 'DrumGroupDevice', 'instrument', 0), device('d12', 'Glue Compressor', 'GlueCompressor', 'audio_effect', 1),
  ] },
  { id: 't2', name: 'Bass', number: 2, type: 'midi', chain_index: 1, devices: [
    device('d21', 'Operator', 'Operator', 'instrument', 0), device('d22', 'Auto Filter', 'AutoFilter', 'audio_effect', 1),
    device('d23', 'Saturator', 'Saturator', 'audio_effect', 2),
  ] },
  { id: 't3', name: 'Keys', number: 3, type: 'midi', chain_index: 2, devices: [
    device('d31', 'Electric', 'LoungeLizard', 'instrument', 0), device('d32', 'EQ Eight', 'Eq8', 'audio_effect', 1),
  ] },
  { id: 't4', name: 'Lead', number: 4, type: 'midi', chain_index: 3, devices: [
    device('d41', 'Wavetable', 'InstrumentVector', 'instrument', 0), device('d42', 'Echo', 'Echo', 'audio_effect', 1, false),
  ] },
  { id: 't5', name: 'Pad', number: 5, type: 'midi', chain_index: 4, devices: [
    device('d51', 'Drift', 'Drift', 'instrument', 0), device('d52', 'Chorus-Ensemble', 'Chorus2', 'audio_effect', 1),
    device('d53', 'Utility', 'StereoGain', 'audio_effect', 2),
  ] },
  { id: 'r1', name: 'A-Reverb', number: 6, type: 'return', chain_index: 5, devices: [device('d61', 'Hybrid Reverb', 'Hybrid', 'audio_effect', 0)] },
];

const sampleSchema = (sessionId: string): SessionSchema =>
  ({ session_id: sessionId, name: 'Nightdrive', has_snapshot: true, tracks: sampleTracks, signature_numerator: 4, signature_denominator: 4 }) as SessionSchema;

const trackNamed = (name: string) => sampleTracks.find((t) => t.name === name)!;

// A run of moves of one control, `every` minutes apart from `from` minutes
// into the session, the value stepping from `start` by `by`.
function moves(
  startMs: number,
  serial: { n: number },
  track: string,
  deviceName: string,
  parameter: string,
  from: number,
  count: number,
  every: number,
  start: number,
  by: number,
  unit: string,
): ParameterChange[] {
  const t = trackNamed(track);
  const d = t.devices.find((x) => x.name === deviceName);
  return Array.from({ length: count }, (_, i) => {
    const before = start + by * i;
    const after = before + by;
    const shown = (v: number) => `${Number(v.toFixed(1))}${unit === '%' ? ' %' : ` ${unit}`}`;
    return {
      id: `pc::${++serial.n}`,
      event_type: 'parameter_changed',
      parameter_id: `${t.id}:${d?.id ?? 'mixer'}:${parameter.toLowerCase().replace(/\s+/g, '-')}`,
      track_name: track,
      track_id: t.id,
      device_id: d?.id ?? null,
      device_name: deviceName,
      parameter_name: parameter,
      before_value: before,
      after_value: after,
      unit,
      before_display_value: shown(before),
      after_display_value: shown(after),
      changed_at_ms: startMs + (from + every * i) * minuteMs,
    };
  });
}

function noteEdit(startMs: number, serial: { n: number }, track: string, clip: string, at: number, before: number, after: number): MidiClipChange {
  return {
    id: `note-edit-${++serial.n}`,
    track_name: track,
    track_id: trackNamed(track).id,
    clip_name: clip,
    clip_id: `${trackNamed(track).id}:${clip}`,
    change_kind: after >= before ? 'notes_added' : 'notes_removed',
    previous_note_count: before,
    note_count: after,
    changed_at_ms: startMs + at * minuteMs,
  };
}

function clipEvent(startMs: number, serial: { n: number }, track: string, clip: string, at: number, startBeats: number, endBeats: number): ClipChange {
  return {
    id: `clip-event-${++serial.n}`,
    event_type: 'midi_clip_created',
    track_name: track,
    track_id: trackNamed(track).id,
    clip_name: clip,
    arrangement_start_beats: startBeats,
    arrangement_end_beats: endBeats,
    changed_at_ms: startMs + at * minuteMs,
  };
}

function emptyRecord(capture: SavedSession): BundleCapture {
  return { session: { ...capture, events: [] } as SessionDetail, schema: null, changes: [], note_edits: [], clip_events: [], moments: [] };
}

// The first evening: sound design on the bass and keys, a quiet spell, then
// a first balance of the mix.
function baselineRecord(capture: SavedSession): BundleCapture {
  const s = capture.started_at_ms;
  const serial = { n: 41_000 };
  return {
    ...emptyRecord(capture),
    schema: sampleSchema(capture.id),
    changes: [
      ...moves(s, serial, 'Bass', 'Auto Filter', 'Frequency', 6, 5, 0.5, 320, 45, 'Hz'),
      ...moves(s, serial, 'Bass', 'Operator', 'Filter Freq', 12, 3, 4, 40, 6, '%'),
      ...moves(s, serial, 'Keys', 'EQ Eight', '1 Gain A', 24, 2, 1, -2, -1.5, 'dB'),
      ...moves(s, serial, 'Drums', 'Mixer', 'Track Volume', 52, 3, 3, -8, 1, 'dB'),
      ...moves(s, serial, 'Pad', 'Mixer', 'Track Panning', 61, 2, 2, 0, 8, '%'),
      ...moves(s, serial, 'Keys', 'Mixer', 'Send A', 66, 2, 3, -20, 4, 'dB'),
    ],
    note_edits: [noteEdit(s, serial, 'Keys', 'Chords', 18, 12, 16), noteEdit(s, serial, 'Keys', 'Chords', 21, 16, 14)],
  };
}

// The next evening on the second version: a new lead line and the hook laid
// out in the arrangement, a break, then mixing and a last pass on the pad.
function currentRecord(capture: SavedSession): BundleCapture {
  const s = capture.started_at_ms;
  const serial = { n: 52_000 };
  return {
    ...emptyRecord(capture),
    schema: sampleSchema(capture.id),
    changes: [
      ...moves(s, serial, 'Lead', 'Wavetable', 'Osc 1 Pos', 14, 4, 0.5, 10, 7, '%'),
      ...moves(s, serial, 'Lead', 'Mixer', 'Track Volume', 50, 3, 2, -10, 1.5, 'dB'),
      ...moves(s, serial, 'Bass', 'Mixer', 'Track Volume', 56, 2, 2, -6, 1, 'dB'),
      ...moves(s, serial, 'Drums', 'Glue Compressor', 'Threshold', 60, 3, 1, -12, -2, 'dB'),
      ...moves(s, serial, 'Pad', 'Utility', 'Width', 64, 2, 2, 100, 20, '%'),
      ...moves(s, serial, 'Pad', 'Drift', 'Filter Freq', 68, 3, 3, 55, -5, '%'),
    ],
    note_edits: [
      noteEdit(s, serial, 'Lead', 'Hook', 5, 0, 9),
      noteEdit(s, serial, 'Lead', 'Hook', 8, 9, 14),
      noteEdit(s, serial, 'Lead', 'Hook', 11, 14, 13),
    ],
    clip_events: [
      clipEvent(s, serial, 'Lead', 'Hook', 24, 32, 48),
      clipEvent(s, serial, 'Lead', 'Hook', 26, 64, 80),
      clipEvent(s, serial, 'Drums', 'Fill', 31, 60, 64),
    ],
  };
}

// The record of each capture as a browser preview answers it.
export function previewCaptures(captures: readonly SavedSession[]): BundleCapture[] {
  return captures.map((c) => {
    if (c.id === sampleBaselineId) return baselineRecord(c);
    if (c.id === sampleCurrentId) return currentRecord(c);
    return emptyRecord(c);
  });
}

