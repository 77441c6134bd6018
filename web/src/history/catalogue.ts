// The fixed English wording of captured edits: capture events, parameter
// changes, note edits, clip events, moments and musical positions. Pure
// functions over the history records; every history view words edits here.
import type { ClipChange, CreativeMoment, Meter, MidiClipChange, TimelineEvent } from './records';

export type Category = 'song' | 'recording' | 'structure' | 'sound' | 'automation' | 'performance' | 'mix' | 'project';

export interface MemoryClip {
  id: string | null;
  name: string | null;
  startBeats: number | null;
  endBeats: number | null;
  previousStartBeats: number | null;
  previousEndBeats: number | null;
}

export interface MemoryEvent {
  id: string;
  eventType: string;
  atMs: number;
  trackId: string | null;
  trackName: string | null;
  title: string;
  summary: string;
  category: Category;
  observedArrangementPosition: string | null;
  clip?: MemoryClip;
  // A save's kind as the script reported it: "save" keeps the set's name,
  // "save_as" and "first_save" give the set a name.
  saveKind?: string;
}

type Payload = Record<string, unknown>;

export function parsePayload(text: string | null | undefined): Payload {
  if (typeof text !== 'string') return {};
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Payload) : {};
  } catch {
    return {};
  }
}

// A payload text counts only when it is a non-blank string other than "0".
export function ptext(p: Payload, ...keys: string[]): string | null {
  for (const k of keys) {
    const v = p[k];
    if (typeof v === 'string') {
      const t = v.trim();
      if (t !== '' && t !== '0') return t;
    }
  }
  return null;
}

export function pnum(p: Payload, ...keys: string[]): number | null {
  for (const k of keys) {
    const v = p[k];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return null;
}

function pswitch(p: Payload, ...keys: string[]): boolean | null {
  for (const k of keys) {
    const v = p[k];
    if (typeof v === 'boolean') return v;
    if (v === 0 || v === 1) return v === 1;
  }
  return null;
}

const usable = (t: string | null | undefined): string | null => {
  if (typeof t !== 'string') return null;
  const s = t.trim();
  return s === '' || s === '0' ? null : s;
};

export const arrow = ' → ';

// Whole numbers as they are, others to at most `digits` decimals.
export function plainNumber(n: number, digits = 2): string {
  if (Number.isInteger(n)) return String(n);
  return String(Number(n.toFixed(digits)));
}

const tempoText = (n: number | null) => (n === null ? null : `${Number.isInteger(n) ? n : n.toFixed(1)} BPM`);
const beatText = (n: number | null) => (n === null ? null : `beat ${plainNumber(n, 2)}`);

export function changeRule(old: string | null, next: string | null): string {
  if (old !== null && next !== null && old !== next) return `${old}${arrow}${next}`;
  if (next !== null) return `Set to ${next}`;
  if (old !== null) return old;
  return 'Changed';
}

const pitchClasses = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

function keyText(p: Payload, prefix: string): string | null {
  let root = ptext(p, `${prefix}root_note_name`);
  if (root === null) {
    const n = pnum(p, `${prefix}root_note`);
    if (n !== null) root = pitchClasses[((Math.trunc(n) % 12) + 12) % 12];
  }
  const scale = ptext(p, `${prefix}scale_name`);
  const parts = [root, scale].filter((x): x is string => x !== null);
  return parts.length ? parts.join(' ') : null;
}

const renumberPattern = /^\s*(\d+)([\s._-]+)(.+?)\s*$/;
export function isRenumbering(old: string, next: string): boolean {
  const a = renumberPattern.exec(old);
  const b = renumberPattern.exec(next);
  if (!a || !b) return false;
  return a[1] !== b[1] && a[2] === b[2] && a[3].toLowerCase() === b[3].toLowerCase();
}

const objectRepr = /^<[^>]+\sobject\sat\s0x[\da-f]+>$/i;

function routingText(p: Payload, direction: string, previous: boolean): string | null {
  const pre = previous ? 'previous_' : '';
  const t = ptext(p, `${pre}${direction}_routing_channel`, `${pre}${direction}_routing_type`, `${pre}${direction}_routing`);
  return t !== null && objectRepr.test(t) ? null : t;
}

const bookkeeping = new Set([
  'parameter_changed', 'device_parameter_changed', 'automation_created', 'automation_edited', 'volume_changed', 'pan_changed',
  'send_changed', 'clip_notes_changed', 'sample_added', 'audio_clip_added', 'midi_clip_created', 'audio_clip_recorded',
  'midi_clip_recorded', 'clip_created', 'heartbeat', 'bridge_started', 'bridge_stopped', 'transport_play', 'transport_stop',
  'transport_snapshot', 'transport_changed', 'playback_state_changed', 'beat_time_changed', 'metronome_toggled', 'track_selected',
  'selected_track_focus_snapshot', 'focus_changed', 'device_selected', 'scene_changed', 'track_list_changed', 'live_set_snapshot',
  'session_snapshot', 'set_snapshot', 'track_muted', 'track_unmuted', 'track_soloed', 'track_unsoloed', 'track_armed', 'track_unarmed',
]);

const near = (a: number, b: number, tol: number) => Math.abs(a - b) <= tol;

type Worded = [Category, string, string] | null;

function word(e: TimelineEvent, p: Payload): Worded {
  const track = usable(e.track) ?? ptext(p, 'track_name') ?? 'Untitled track';
  const device = usable(e.device) ?? ptext(p, 'device_name') ?? 'Device';
  const clip = usable(e.clip_name) ?? ptext(p, 'clip_name') ?? 'Clip';
  const hasTrack = usable(e.track) !== null;
  const onTrack = `${clip} on ${track}`;
  switch (e.type) {
    case 'tempo_changed':
      return ['song', 'Tempo changed', changeRule(tempoText(pnum(p, 'previous_bpm', 'previous_tempo')), tempoText(typeof e.bpm === 'number' && Number.isFinite(e.bpm) ? e.bpm : pnum(p, 'bpm', 'tempo')))];
    case 'signature_changed':
    case 'time_signature_changed': {
      const n = pnum(p, 'signature_numerator', 'numerator');
      const d = pnum(p, 'signature_denominator', 'denominator');
      return ['song', 'Time signature changed', n && d ? `Set to ${n}/${d}` : 'Meter changed'];
    }
    case 'scale_changed':
    case 'key_changed': {
      const prev = keyText(p, 'previous_');
      const key = keyText(p, '');
      return ['song', 'Key and scale changed', prev !== null && key !== null ? `${prev}${arrow}${key}` : key ?? 'Song scale changed'];
    }
    case 'recording_started':
    case 'clip_recording_started':
      return ['recording', 'Recording started', hasTrack ? `Recording on ${track}` : 'A recording pass began'];
    case 'recording_stopped':
    case 'clip_recording_stopped':
      return ['recording', 'Recording stopped', hasTrack ? `Finished recording on ${track}` : 'The recording pass ended'];
    case 'track_created': return ['structure', 'Track added', `Added ${track}`];
    case 'track_duplicated': return ['structure', 'Track duplicated', `Duplicated ${track}`];
    case 'return_track_added': return ['structure', 'Return added', `Added return ${track}`];
    case 'track_deleted': return ['structure', 'Track removed', `Removed ${track}`];
    case 'track_name_changed': {
      const old = ptext(p, 'previous_track_name') ?? 'Untitled track';
      if (isRenumbering(old, track)) return null;
      return ['structure', 'Track renamed', `${old}${arrow}${track}`];
    }
    case 'tracks_grouped': return ['structure', 'Track grouped', `Moved ${track} into ${ptext(p, 'group_track_name') ?? 'a group'}`];
    case 'track_ungrouped': return ['structure', 'Track ungrouped', `Removed ${track} from its group`];
    case 'track_frozen': return ['structure', 'Track frozen', `Froze ${track}`];
    case 'track_flattened': return ['structure', 'Track flattened', `Flattened ${track} to audio`];
    case 'track_unfrozen': return ['structure', 'Track unfrozen', `Unfroze ${track}`];
    case 'track_routing_changed': {
      for (const direction of ['output', 'input']) {
        const old = routingText(p, direction, true);
        const next = routingText(p, direction, false);
        if (old === null || next === null || old === next) continue;
        if (direction === 'output') {
          if (old.toLowerCase() === 'no output' && ['main', 'master'].includes(next.toLowerCase())) return null;
          const what = next.toLowerCase() === 'no output' ? 'now has no output' : `now feeds ${next}`;
          return ['structure', 'Signal path updated', `${track} ${what} instead of ${old}`];
        }
        return ['structure', 'Input source updated', `${track} now listens to ${next} instead of ${old}`];
      }
      return null;
    }
    case 'device_added': return ['sound', 'Device added', `Added ${device} to ${track}`];
    case 'device_removed': return ['sound', 'Device removed', `Removed ${device} from ${track}`];
    case 'device_chain_changed': return ['sound', 'Signal chain changed', `Changed the device chain on ${track}`];
    case 'device_toggled':
      return ['sound', pswitch(p, 'is_active', 'enabled') === false ? 'Device bypassed' : 'Device enabled', `${device} on ${track}`];
    case 'device_preset_changed': return ['sound', 'Preset changed', `${device}: ${ptext(p, 'preset_name') ?? 'a new preset'}`];
    case 'macro_mapped':
      return ['sound', 'Macro mapped', `${ptext(p, 'macro_name', 'parameter_name') ?? 'Macro'}${arrow}${ptext(p, 'mapped_parameter_name', 'target_name') ?? 'a parameter'}`];
    case 'macro_unmapped': return ['sound', 'Macro unmapped', `Changed macro control on ${device}`];
    case 'rack_variation_stored': {
      const n = pnum(p, 'variation_count');
      return ['sound', 'Rack variation stored', `${device}: ${ptext(p, 'variation_name') ?? (n !== null ? `Variation ${n}` : 'Rack variation')}`];
    }
    case 'rack_variation_recalled': {
      const n = pnum(p, 'selected_variation_index');
      return ['sound', 'Rack variation recalled', `${device}: ${ptext(p, 'variation_name') ?? (n !== null ? `Variation ${n + 1}` : 'Rack variation')}`];
    }
    case 'rack_variation_deleted': return ['sound', 'Rack variation removed', device];
    case 'chain_added': return ['sound', 'Rack chain added', `${ptext(p, 'chain_name') ?? 'Chain'} on ${track}`];
    case 'chain_removed': return ['sound', 'Rack chain removed', `${ptext(p, 'chain_name') ?? 'Chain'} on ${track}`];
    case 'chain_renamed': return ['sound', 'Rack chain renamed', `${ptext(p, 'previous_chain_name') ?? 'Chain'}${arrow}${ptext(p, 'chain_name') ?? 'Chain'}`];
    case 'drum_pad_renamed': return ['sound', 'Drum pad named', ptext(p, 'drum_pad_name', 'pad_name') ?? 'Drum pad'];
    case 'automation_deleted':
    case 'automation_envelope_cleared':
      return ['automation', 'Automation removed', `${device} · ${usable(e.parameter) ?? 'parameter'}`];
    case 'automation_envelope_changed': {
      const base = `${device} · ${usable(e.parameter) ?? 'parameter'}`;
      const arr = ['automation_points', 'envelope_points', 'points'].map((k) => p[k]).find(Array.isArray) as unknown[] | undefined;
      return ['automation', 'Automation shaped', arr && arr.length > 0 ? `${base} · ${arr.length} points` : base];
    }
    case 'scene_launched': {
      const i = pnum(p, 'scene_index');
      return ['performance', 'Scene launched', `Played ${ptext(p, 'scene_name') ?? (i !== null ? `Scene ${i + 1}` : 'Scene')}`];
    }
    case 'scene_created': return ['structure', 'Scene added', `Added ${ptext(p, 'scene_name') ?? 'Scene'}`];
    case 'scene_renamed': return ['structure', 'Scene renamed', `${ptext(p, 'previous_scene_name') ?? 'Scene'}${arrow}${ptext(p, 'scene_name') ?? 'Scene'}`];
    case 'scene_deleted': return ['structure', 'Scene removed', ptext(p, 'scene_name', 'name') ?? 'Scene'];
    case 'clip_launched': return ['performance', 'Clip launched', `Played ${clip} on ${track}`];
    case 'clip_deleted': return ['structure', 'Clip removed', `Removed ${clip} from ${track}`];
    case 'clip_renamed': return ['structure', 'Clip renamed', `${ptext(p, 'previous_clip_name') ?? 'Untitled clip'}${arrow}${clip}`];
    case 'clip_moved':
    case 'clip_resized': {
      const s = pnum(p, 'arrangement_start_beats');
      const en = pnum(p, 'arrangement_end_beats');
      const ps = pnum(p, 'previous_arrangement_start_beats');
      const pe = pnum(p, 'previous_arrangement_end_beats');
      let title = e.type === 'clip_resized' ? 'Clip resized' : 'Clip moved';
      if (s !== null && en !== null && ps !== null && pe !== null) {
        const tol = 0.000001;
        const startChanged = !near(s, ps, tol);
        const endChanged = !near(en, pe, tol);
        const lengthChanged = !near(en - s, pe - ps, tol);
        if (startChanged && endChanged && lengthChanged) title = 'Clip moved and resized';
        else if (lengthChanged && !(startChanged && endChanged)) title = 'Clip resized';
        else title = 'Clip moved';
      }
      return ['structure', title, onTrack];
    }
    case 'clip_duplicated': return ['structure', 'Clip duplicated', onTrack];
    case 'clip_consolidated': return ['structure', 'Clips consolidated', `Consolidated into one clip on ${track}`];
    case 'clip_cropped': return ['structure', 'Clip cropped', onTrack];
    case 'clip_loop_duplicated': return ['structure', 'Loop duplicated', onTrack];
    case 'clip_gain_changed': {
      const numText = (k: string) => { const n = pnum(p, k); return n === null ? null : String(n); };
      return ['sound', 'Clip gain changed', `${clip}: ${changeRule(ptext(p, 'previous_gain_display_string') ?? numText('previous_gain'), ptext(p, 'gain_display_string') ?? numText('gain'))}`];
    }
    case 'clip_pitch_changed': {
      const c = pnum(p, 'pitch_coarse');
      const f = pnum(p, 'pitch_fine');
      const parts = [c !== null ? `${c} st` : null, f !== null ? `${f} ct` : null].filter(Boolean);
      return ['sound', 'Clip pitch changed', `${clip}: ${parts.length ? parts.join(' · ') : 'Pitch adjusted'}`];
    }
    case 'clip_loop_changed': return ['structure', 'Clip loop changed', onTrack];
    case 'clip_markers_changed': return ['structure', 'Clip start and end moved', onTrack];
    case 'warp_mode_changed': return ['sound', 'Warp mode changed', `${clip}: ${ptext(p, 'warp_mode_name', 'warp_mode') ?? (pnum(p, 'warp_mode') !== null ? String(pnum(p, 'warp_mode')) : 'a new warp mode')}`];
    case 'warp_markers_changed': {
      const m = p.warp_markers;
      return ['sound', 'Timing warped', Array.isArray(m) ? `${clip}: ${m.length} warp markers` : clip];
    }
    case 'audio_clip_changed': return ['sound', 'Audio clip shaped', onTrack];
    case 'clip_quantized': return ['structure', 'Clip quantized', onTrack];
    case 'notes_quantized': return ['structure', 'Notes quantized', onTrack];
    case 'quantize_applied': return ['structure', 'Quantized', onTrack];
    case 'capture_midi':
    case 'midi_captured': return ['performance', 'MIDI captured', onTrack];
    case 'take_comped': return ['recording', 'Take comped', `Built a comp on ${track}`];
    case 'groove_changed': {
      const amount = pnum(p, 'groove_amount');
      if (pnum(p, 'previous_groove_amount') === 1 && amount === 0) return null;
      return ['song', 'Groove changed', amount !== null ? `Amount set to ${amount}` : ptext(p, 'groove_name', 'name') ?? 'Groove'];
    }
    case 'swing_changed': {
      const n = pnum(p, 'swing_amount');
      return ['song', 'Swing changed', n !== null ? `Set to ${n}` : 'Song swing adjusted'];
    }
    case 'crossfade_assignment_changed': {
      const side = ({ 0: 'A', 1: 'None', 2: 'B' } as Record<number, string>)[pnum(p, 'crossfade_assign') ?? -1];
      return ['mix', 'Crossfade assignment changed', `${track}: ${side ?? 'Assignment changed'}`];
    }
    case 'mix_energy_summary': {
      const a = pnum(p, 'average_db', 'mean_db');
      const pk = pnum(p, 'peak_db');
      const parts = [a !== null ? `${a} dB average` : null, pk !== null ? `${pk} dB peak` : null].filter(Boolean);
      return ['mix', 'Levels', parts.length ? parts.join(' · ') : `Levels captured on ${track}`];
    }
    case 'cue_point_added': {
      const t = beatText(pnum(p, 'cue_time'));
      return ['structure', `Locator added: ${ptext(p, 'cue_name', 'name') ?? 'Locator'}`, t ? `Marked at ${t}` : 'Added to the arrangement'];
    }
    case 'cue_point_renamed':
      return ['structure', 'Locator renamed', `${ptext(p, 'previous_cue_name') ?? 'Unnamed locator'}${arrow}${ptext(p, 'cue_name', 'name') ?? 'Unnamed locator'}`];
    case 'cue_point_moved': {
      const a = beatText(pnum(p, 'previous_cue_time'));
      const b = beatText(pnum(p, 'cue_time'));
      return ['structure', `Locator moved: ${ptext(p, 'cue_name', 'name') ?? 'Unnamed locator'}`, a || b ? changeRule(a, b) : 'Position changed in the arrangement'];
    }
    case 'cue_point_deleted': {
      const t = beatText(pnum(p, 'cue_time'));
      return ['structure', `Locator removed: ${ptext(p, 'cue_name', 'name') ?? 'Unnamed locator'}`, t ? `Removed from ${t}` : 'Removed from the arrangement'];
    }
    case 'project_saved': {
      const path = ptext(p, 'file_path', 'path');
      const file = path ? path.split(/[\\/]/).pop()!.replace(/\.als$/i, '') : null;
      return ['project', 'Version saved', ptext(p, 'set_name', 'project_name') ?? (file || null) ?? 'Live Set'];
    }
    default:
      return null;
  }
}

export function describeEvent(e: TimelineEvent): MemoryEvent | null {
  if (e.is_heartbeat || bookkeeping.has(e.type)) return null;
  const p = parsePayload(e.payload);
  const worded = word(e, p);
  if (!worded) return null;
  const [category, title, summary] = worded;
  const out: MemoryEvent = {
    id: `event-memory-${e.id}`,
    eventType: e.type,
    atMs: e.timestamp_ms,
    trackId: ptext(p, 'track_id'),
    trackName: usable(e.track) ?? ptext(p, 'track_name'),
    title,
    summary,
    category,
    observedArrangementPosition: ptext(p, 'observed_arrangement_position', 'arrangement_position', 'cue_position'),
  };
  if (e.type === 'project_saved') {
    const kind = ptext(p, 'save_kind');
    if (kind) out.saveKind = kind;
  }
  if (e.type.startsWith('clip_')) {
    out.clip = {
      id: ptext(p, 'clip_id'),
      name: ptext(p, 'clip_name') ?? usable(e.clip_name),
      startBeats: pnum(p, 'arrangement_start_beats'),
      endBeats: pnum(p, 'arrangement_end_beats'),
      previousStartBeats: pnum(p, 'previous_arrangement_start_beats'),
      previousEndBeats: pnum(p, 'previous_arrangement_end_beats'),
    };
  }
  return out;
}

const keyTypes = new Set(['scale_changed', 'key_changed']);

export function describeEvents(events: readonly TimelineEvent[]): MemoryEvent[] {
  // A loop rather than map and filter: a long take's events are mostly moves,
  // worded elsewhere, and two lists as long as the take would be made to
  // keep a few.
  const worded: MemoryEvent[] = [];
  for (let i = 0; i < events.length; i++) {
    const e = describeEvent(events[i]);
    if (e !== null) worded.push(e);
  }
  worded.sort((a, b) => a.atMs - b.atMs);
  const out: MemoryEvent[] = [];
  const yielded = new Set<string>();
  let chain: { first: MemoryEvent; a: string; b: string } | null = null;
  const close = () => {
    if (!chain) return;
    const { first, a, b } = chain;
    chain = null;
    if (a === b) return;
    const pair = [a, b].sort().join('\u001f');
    if (yielded.has(pair)) return;
    yielded.add(pair);
    out.push({ ...first, summary: `${a}${arrow}${b}` });
  };
  for (const e of worded) {
    if (!keyTypes.has(e.eventType)) {
      out.push(e);
      continue;
    }
    const sides = e.summary.split(arrow);
    if (sides.length !== 2) {
      out.push(e);
      continue;
    }
    if (chain && e.atMs - chain.first.atMs <= 10_000 && sides[0] === chain.b) {
      chain.b = sides[1];
      continue;
    }
    close();
    chain = { first: e, a: sides[0], b: sides[1] };
  }
  close();
  return out.sort((a, b) => a.atMs - b.atMs);
}

// One side of a parameter change as the producer reads it.
export function valueText(display: string | null | undefined, percent: number | null | undefined, value: number | null | undefined, unit: string | null | undefined): string {
  if (typeof display === 'string' && display !== '') return display;
  if (typeof percent === 'number' && Number.isFinite(percent)) {
    const r = Math.round(percent * 10) / 10;
    return Number.isInteger(r) ? `${r}%` : `${r.toFixed(1)}%`;
  }
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  const v = Number.isInteger(value) ? String(value) : String(Math.round(value * 100) / 100);
  return unit ? `${v} ${unit}` : v;
}

export const beforeText = (c: { before_display_value?: string | null; before_value_percent?: number | null; before_value?: number | null; unit?: string | null }) =>
  valueText(c.before_display_value, c.before_value_percent, c.before_value, c.unit);
export const afterText = (c: { after_display_value?: string | null; after_value_percent?: number | null; after_value?: number | null; unit?: string | null }) =>
  valueText(c.after_display_value, c.after_value_percent, c.after_value, c.unit);

export function describeValueChange(before: string, after: string): string {
  if (before === '—' && after === '—') return 'Adjusted — values were not captured';
  if (after === '—') return `Started at ${before} — final value was not captured`;
  if (before === '—' || before === after) return `Set to ${after}`;
  return `${before}${arrow}${after}`;
}

export function controlSubject(device: string | null | undefined, parameter: string | null | undefined): string {
  const param = usable(parameter) ?? 'Unlabelled control';
  const dev = typeof device === 'string' ? device.trim() : '';
  return dev ? `${dev} · ${param}` : param;
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const noteCountText = (n: number) => plural(n, 'note');

export function midiSubject(edit: MidiClipChange, track?: string | null): string {
  const clip = usable(edit.clip_name);
  if (clip && clip.toLowerCase() !== 'untitled clip') return clip;
  return usable(edit.track_name) ?? usable(track) ?? 'MIDI changes';
}

const noteName = String.raw`[A-G][#b]?-?\d+`;
const notePair = new RegExp(`(${noteName})\\s+to\\s+(${noteName})`, 'g');
const leadingCount = /^\d+\s+notes?(?:\s+\([+-]\d+\))?\s*(?:,|·|$)/i;

export interface NoteEditWords {
  headline: string;
  detail: string | null;
}

export function describeNoteEdit(edit: MidiClipChange): NoteEditWords {
  const n = edit.note_count ?? 0;
  const p = edit.previous_note_count ?? null;
  const range = edit.pitch_range
    ? edit.previous_pitch_range && edit.previous_pitch_range !== edit.pitch_range
      ? `${edit.previous_pitch_range}${arrow}${edit.pitch_range}`
      : edit.pitch_range
    : null;
  const join = (...parts: (string | null)[]) => parts.filter((x): x is string => !!x).join(' · ') || null;

  let s = (edit.summary ?? '').trim();
  const clip = usable(edit.clip_name);
  if (s && clip && clip.toLowerCase() !== 'untitled clip' && s.startsWith(`${clip} `)) s = s.slice(clip.length + 1).trim();
  s = s.replace(/^untitled clip[\s:·,-]*/i, '');
  s = s.replace(/\s*(?:->|→)\s*/g, arrow).replace(notePair, `$1${arrow}$2`);
  if (s) s = s[0].toUpperCase() + s.slice(1);
  if (s && !leadingCount.test(s)) {
    return { headline: s, detail: range && !s.toLowerCase().includes(range.toLowerCase()) ? range : null };
  }
  if (edit.change_kind === 'cleared' || (n === 0 && p !== null && p > 0)) {
    return { headline: 'Cleared the part', detail: p !== null && p > 0 ? `${noteCountText(p)} removed` : null };
  }
  if ((p === null || p === 0) && n > 0) return { headline: 'Wrote a new part', detail: join(noteCountText(n), range) };
  const { pitch_min: lo, pitch_max: hi, previous_pitch_min: plo, previous_pitch_max: phi } = edit;
  if ([lo, hi, plo, phi].every((v) => typeof v === 'number')) {
    const d = (lo as number) - (plo as number);
    if (d !== 0 && d === (hi as number) - (phi as number)) {
      const dir = d > 0 ? 'up' : 'down';
      const a = Math.abs(d);
      const k = Math.floor(a / 12);
      const r = a % 12;
      const headline =
        r === 0 ? `Moved ${dir} ${plural(k, 'octave')}` : a > 12 ? `Transposed ${dir} ${plural(k, 'octave')} and ${plural(r, 'semitone')}` : `Transposed ${dir} ${plural(a, 'semitone')}`;
      return { headline, detail: range };
    }
  }
  const countChange = p !== null && p !== n ? `${p}${arrow}${noteCountText(n)}` : noteCountText(n);
  if (p !== null && n > p) return { headline: `Added ${noteCountText(n - p)}`, detail: join(countChange, range) };
  if (p !== null && n < p) return { headline: `Removed ${noteCountText(p - n)}`, detail: join(countChange, range) };
  return { headline: 'Rewrote the part', detail: join(noteCountText(n), range) };
}

export function noteEditLine(edit: MidiClipChange): string {
  const { headline, detail } = describeNoteEdit(edit);
  return detail ? `${headline} · ${detail}` : headline;
}

const clipSubjects: Record<string, string> = {
  sample_added: 'Sample added',
  audio_clip_added: 'Audio clip added',
  audio_clip_recorded: 'Audio recorded',
  midi_clip_recorded: 'MIDI recorded',
  midi_clip_created: 'MIDI clip created',
};

export function clipSubject(c: ClipChange): string {
  return usable(c.sample_name) ?? usable(c.clip_name) ?? clipSubjects[c.event_type] ?? 'Clip created';
}

export function clipOutcome(c: ClipChange): string {
  const name = usable(c.sample_name) ?? usable(c.clip_name) ?? 'Untitled clip';
  if (c.event_type === 'sample_added' || c.event_type === 'audio_clip_added') return `Inserted ${name}`;
  if (c.event_type === 'audio_clip_recorded') return `Recorded audio · ${name}`;
  if (c.event_type === 'midi_clip_recorded') return `Recorded MIDI · ${name}`;
  return `Added ${name}`;
}

export const placementOutcome = 'Placement pattern across the arrangement';

export const momentSubject = (m: CreativeMoment) => usable(m.title) ?? 'Saved note';
export const momentOutcome = (m: CreativeMoment) => usable(m.note) ?? `${m.confidence ?? ''} moment`.trim();

// Musical time: every text yields null when the meter cannot be trusted.
function barLength(meter: Meter | null | undefined): number | null {
  if (!meter || meter.meterChanged) return null;
  const n = meter.signatureNumerator;
  const d = meter.signatureDenominator;
  if (typeof n !== 'number' || typeof d !== 'number' || !Number.isFinite(n) || !Number.isFinite(d) || n <= 0 || d <= 0) return null;
  return (n * 4) / d;
}

export function barLabel(beats: number | null | undefined, meter: Meter | null | undefined): string | null {
  const bar = barLength(meter);
  if (bar === null || typeof beats !== 'number' || !Number.isFinite(beats) || beats < 0) return null;
  return `Bar ${Math.floor(beats / bar) + 1}`;
}

export function barRange(start: number | null | undefined, end: number | null | undefined, meter: Meter | null | undefined): string | null {
  const bar = barLength(meter);
  if (bar === null || typeof start !== 'number' || !Number.isFinite(start) || start < 0) return null;
  const a = Math.floor(start / bar) + 1;
  if (typeof end === 'number' && Number.isFinite(end)) {
    let b = Math.floor(end / bar) + 1;
    const rest = end / bar - Math.round(end / bar);
    if (Math.abs(rest * bar) <= 0.000001) b = Math.round(end / bar);
    if (b > a) return `Bar ${a}–${b}`;
  }
  return `Bar ${a}`;
}

export function beatPattern(starts: readonly number[], end: number | null | undefined, meter: Meter | null | undefined): string | null {
  const bar = barLength(meter);
  if (bar === null || starts.length < 3) return null;
  const beat = 4 / (meter!.signatureDenominator as number);
  const inBar = new Set<number>();
  for (const s of starts) {
    const k = s / beat;
    if (Math.abs(k - Math.round(k)) > 0.0001) return null;
    inBar.add(((Math.round(k) % Math.round(bar / beat)) + Math.round(bar / beat)) % Math.round(bar / beat) + 1);
  }
  if (inBar.size < 1 || inBar.size > 3) return null;
  const beats = [...inBar].sort((a, b) => a - b).map(String);
  const which = beats.length === 1 ? `beat ${beats[0]}` : `beats ${beats.slice(0, -1).join(', ')} and ${beats[beats.length - 1]}`;
  const range = barRange(Math.min(...starts), end, meter);
  if (!range) return null;
  return `${which}, ${range.replace(/^Bar(?=[^–]*–)/, 'bars').replace(/^Bar/, 'bar')}`;
}

export function lengthText(start: number, end: number, meter: Meter | null | undefined): string | null {
  const bar = barLength(meter);
  const length = end - start;
  if (bar === null || !(length > 0)) return null;
  const c = Math.floor(length / bar + 0.000000001);
  const r = Math.round((length - c * bar) * 1000) / 1000;
  const bars = plural(c, 'bar');
  const beats = `${r} ${r === 1 ? 'beat' : 'beats'}`;
  if (r === 0) return bars;
  return c === 0 ? beats : `${bars} ${beats}`;
}

export function barBeat(position: number, meter: Meter | null | undefined): string | null {
  const bar = barLength(meter);
  if (bar === null || !Number.isFinite(position)) return null;
  const beat = 4 / (meter!.signatureDenominator as number);
  const b = Math.floor(position / bar);
  return `${b + 1}.${Math.floor((position - b * bar) / beat) + 1}`;
}

export function barsText(length: number, meter: Meter | null | undefined): string | null {
  const bar = barLength(meter);
  if (bar === null || !Number.isFinite(length)) return null;
  const n = Math.round((length / bar) * 100) / 100;
  return plural(n, 'bar');
}
