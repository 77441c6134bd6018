// What the Changelog reads for the tour's sample song: a few edits in each of
// its two sessions and the Save As that made the second version. Built in the
// page; nothing of it is read from or written to the library.
import type { BundleCapture, ObservedSave, ParameterChange, SessionSchema, VersionBundle } from '../history/records';
import { versionDetail } from '../history/versionModel';
import { isSampleCapture, sampleBaselineId, sampleCurrentId, sampleSessions } from './sampleLibrary';

const minuteMs = 60_000;
const schema: SessionSchema = {
  tracks: [
    { id: 'nd-t1', name: '1-Drums', number: 1 },
    { id: 'nd-t2', name: '2-Bass', number: 2 },
    { id: 'nd-t3', name: '3-Pad', number: 3 },
  ],
  signature_numerator: 4,
  signature_denominator: 4,
  meter_changed: false,
};

let sampleIds = 0;
function turn(at: number, trackId: string, track: string, device: string, parameter: string, before: number, after: number): ParameterChange {
  sampleIds += 1;
  return {
    id: `pc::sample-${sampleIds}`,
    parameter_id: `${trackId}:${device}:${parameter}`,
    track_id: trackId,
    track_name: track,
    device_name: device,
    parameter_name: parameter,
    before_value_percent: before,
    after_value_percent: after,
    changed_at_ms: at,
  };
}

function sampleCapture(id: string): BundleCapture | null {
  const session = sampleSessions.find((s) => s.id === id);
  if (!session) return null;
  const t = session.started_at_ms;
  const first = id === sampleBaselineId;
  const sweep = (at: number, track: string, trackId: string, device: string, parameter: string, from: number, to: number, steps: number) =>
    Array.from({ length: steps }, (_, i) => turn(at + i * 4_000, trackId, track, device, parameter, from + ((to - from) * i) / steps, from + ((to - from) * (i + 1)) / steps));
  const changes = first
    ? [...sweep(t + 6 * minuteMs, '2-Bass', 'nd-t2', 'Operator', 'Filter Freq', 30, 62, 8), ...sweep(t + 20 * minuteMs, '1-Drums', 'nd-t1', 'Mixer', 'Track Volume', 70, 64, 3)]
    : [...sweep(t + 9 * minuteMs, '3-Pad', 'nd-t3', 'Reverb', 'Dry/Wet', 20, 35, 4), ...sweep(t + 31 * minuteMs, '2-Bass', 'nd-t2', 'Mixer', 'Track Volume', 64, 58, 2)];
  const events = [
    { id: `${id}-saved`, type: 'project_saved', timestamp_ms: t + (first ? 40 : 60) * minuteMs, track: null, payload: JSON.stringify({ set_name: first ? 'Nightdrive' : 'Nightdrive 2' }) },
    ...(first ? [] : [{ id: `${id}-renamed`, type: 'track_name_changed', timestamp_ms: t + 15 * minuteMs, track: '3-Strings', payload: JSON.stringify({ previous_track_name: '3-Pad', track_id: 'nd-t3' }) }]),
  ];
  const note_edits = first
    ? [{ id: `note-edit-${id}`, track_name: '3-Pad', track_id: 'nd-t3', clip_name: 'Chords', clip_id: 'nd-clip-1', changed_at_ms: t + 12 * minuteMs, note_count: 12, previous_note_count: 0, pitch_range: 'C3-A4' }]
    : [];
  return { session: { ...session, events }, schema, changes, note_edits, clip_events: [], moments: [] };
}

// The second version was saved as a copy of the first while Tarrow watched.
const sampleSaves = (): ObservedSave[] => {
  const [base, current] = sampleSessions;
  return [
    { id: 'sample-save-1', session_id: sampleBaselineId, als_path: base.als_path, saved_at_ms: base.started_at_ms + 40 * minuteMs },
    { id: 'sample-save-2', session_id: sampleBaselineId, als_path: current.als_path, saved_at_ms: base.started_at_ms + 70 * minuteMs },
    { id: 'sample-save-3', session_id: sampleCurrentId, als_path: current.als_path, saved_at_ms: current.started_at_ms + 60 * minuteMs },
  ];
};

export const allSample = (ids: readonly string[]) => ids.length > 0 && ids.every(isSampleCapture);

export function sampleVersionBundle(ids: readonly string[]): VersionBundle {
  const captures = ids.map(sampleCapture).filter((c): c is BundleCapture => c !== null);
  return { captures, saves: sampleSaves().filter((s) => ids.includes(s.session_id)) };
}

export const sampleObservedSaves = (ids: readonly string[]) => sampleSaves().filter((s) => ids.includes(s.session_id));

// The tour's counts are never stored: the edits of the sample sittings that
// hold these captures are counted from the sample itself, once per set of ids.
const sampleCounts = new Map<string, number>();
export function sampleEditCount(ids: readonly string[]): number | undefined {
  if (!allSample(ids)) return undefined;
  const wanted = [...new Set(ids)].sort();
  const key = wanted.join(',');
  let n = sampleCounts.get(key);
  if (n === undefined) {
    n = versionDetail(sampleVersionBundle(wanted)).sittings.reduce((sum, s) => sum + s.report.decisions.length, 0);
    sampleCounts.set(key, n);
  }
  return n;
}
