// The change-history records as the native commands send them (snake_case
// keys kept). Every field the page reads may be missing or null on an older
// library, so the models read them defensively.
import type { SavedSession } from '../records';

export interface TimelineEvent {
  id: string;
  type: string;
  timestamp_ms: number;
  session_id?: string | null;
  summary?: string | null;
  title?: string | null;
  track?: string | null;
  track_type?: string | null;
  device_id?: string | null;
  device?: string | null;
  parameter?: string | null;
  clip_name?: string | null;
  sample_name?: string | null;
  file_path?: string | null;
  bpm?: number | null;
  payload?: string | null;
  is_heartbeat?: boolean | null;
  action_id?: string | null;
  action_cause?: string | null;
  // In a version bundle a parameter move is carried once, in the capture's
  // `changes`: its event keeps only id, type, time and action, and names the
  // index of its change here.
  change?: number | null;
}

export interface SessionDetail extends SavedSession {
  events: TimelineEvent[];
}

export interface ParameterChange {
  id: string;
  event_type?: string;
  parameter_id?: string | null;
  track_name?: string | null;
  track_id?: string | null;
  device_id?: string | null;
  device_name?: string | null;
  parameter_name?: string | null;
  before_value?: number | null;
  after_value?: number | null;
  before_value_percent?: number | null;
  after_value_percent?: number | null;
  unit?: string | null;
  before_display_value?: string | null;
  after_display_value?: string | null;
  is_quantized?: boolean | null;
  automation_start_position?: string | null;
  observed_arrangement_position?: string | null;
  changed_at_ms: number;
}

export interface MidiNote {
  pitch: number;
  start_time: number;
  duration: number;
  velocity?: number | null;
  mute?: boolean | null;
}

export interface MidiClipChange {
  id: string;
  track_name?: string | null;
  track_id?: string | null;
  clip_name?: string | null;
  clip_id?: string | null;
  change_kind?: string | null;
  note_count?: number | null;
  previous_note_count?: number | null;
  distinct_pitches?: number | null;
  pitch_min?: number | null;
  pitch_max?: number | null;
  previous_pitch_min?: number | null;
  previous_pitch_max?: number | null;
  pitch_range?: string | null;
  previous_pitch_range?: string | null;
  velocity_mean?: number | null;
  length_beats?: number | null;
  note_snapshot_version?: number | null;
  summary?: string | null;
  midi_notes?: MidiNote[] | null;
  previous_midi_notes?: MidiNote[] | null;
  observed_arrangement_position?: string | null;
  changed_at_ms: number;
}

export interface ClipChange {
  id: string;
  event_type: string;
  track_name?: string | null;
  track_id?: string | null;
  clip_name?: string | null;
  sample_name?: string | null;
  observed_arrangement_position?: string | null;
  arrangement_start_beats?: number | null;
  arrangement_end_beats?: number | null;
  changed_at_ms: number;
}

export interface CreativeMoment {
  id: string;
  session_id?: string;
  title?: string | null;
  type?: string | null;
  timeline_start_ms?: number | null;
  created_at_ms?: number | null;
  note?: string | null;
  confidence?: string | null;
  targets?: { target_type: string; target_id: string }[];
}

export interface SchemaTrack {
  id: string;
  ableton_id?: string | null;
  name?: string | null;
  number?: number | null;
  type?: string | null;
  group_id?: string | null;
  devices?: { name?: string | null }[];
}

export interface SessionSchema {
  tracks?: SchemaTrack[];
  signature_numerator?: number | null;
  signature_denominator?: number | null;
  meter_changed?: boolean | null;
}

export interface ObservedSave {
  id?: string;
  session_id: string;
  als_path: string | null;
  saved_at_ms: number;
}

export interface BundleCapture {
  session: SessionDetail;
  schema: SessionSchema | null;
  changes: ParameterChange[];
  note_edits: MidiClipChange[];
  clip_events: ClipChange[];
  moments: CreativeMoment[];
}

export interface VersionBundle {
  captures: BundleCapture[];
  saves: ObservedSave[];
}

export interface Meter {
  signatureNumerator: number | null | undefined;
  signatureDenominator: number | null | undefined;
  meterChanged: boolean | null | undefined;
}
