// How the Changelog reads a grouped edit: the small picture of what changed
// (its shape), one short log line, the action type it sorts under, the text a
// search looks in, and the folding of repeated lines.
import type { MidiClipChange, Meter, ParameterChange } from './records';
import type { Decision, EvidenceItem } from './grouping';
import { describeNoteEdit } from './catalogue';
import { runAll, sliceRecords, type Steps } from '../shared/slices';

export type MovementShape =
  | { shape: 'binary'; on: boolean; from: boolean | null; label: string }
  | { shape: 'enum'; from: string | null; to: string | null; note: string | null }
  | { shape: 'scalar'; fromLabel: string | null; toLabel: string | null; fromFraction: number | null; toFraction: number | null; rose: boolean | null; frequency: { from: number; to: number } | null }
  | { shape: 'pattern'; edit: MidiClipChange }
  | { shape: 'placement'; startBeats: number | null; endBeats: number | null }
  | { shape: 'tree'; sign: '+' | '−' | '~'; text: string }
  | { shape: 'global'; label: string; from: string | null; to: string | null }
  | { shape: 'endpoints'; from: string | null; to: string | null }
  | { shape: 'text'; text: string };

export function badgeLabel(s: MovementShape): string {
  switch (s.shape) {
    case 'binary': return 'Switch';
    case 'enum': return 'Mode';
    case 'scalar': return 'Value';
    case 'pattern': return 'Piano roll';
    case 'placement': return 'Created';
    case 'tree': return s.sign === '+' ? 'Added' : s.sign === '−' ? 'Removed' : 'Changed';
    case 'global': return 'Set';
    case 'endpoints': return 'Signal path';
    case 'text': return 'Captured note';
  }
}

export interface Piece {
  text: string;
  name?: boolean;
}

export interface LogLine {
  what: Piece[];
  was: string | null;
  now: string | null;
}

const cleanText = (t: string | null | undefined): string | null => {
  if (typeof t !== 'string') return null;
  const s = t.trim();
  return s === '' || s === '0' || s === '—' ? null : s;
};
export const stripNumber = (t: string) => t.replace(/^\d{1,3}-/, '');
export function arrowSplit(t: string | null | undefined): [string, string] | null {
  if (!t) return null;
  const parts = t.split(/→|->/);
  if (parts.length !== 2) return null;
  const [a, b] = parts.map((p) => p.trim());
  return a && b ? [a, b] : null;
}

const switchWords = new Map([['on', true], ['yes', true], ['true', true], ['off', false], ['no', false], ['false', false]]);
function switchValue(display: string | null | undefined, value: number | null | undefined): boolean | null {
  const d = typeof display === 'string' ? switchWords.get(display.trim().toLowerCase()) : undefined;
  if (d !== undefined) return d;
  if (value === 1) return true;
  if (value === 0) return false;
  return null;
}
const switchNames = new Set(['device on', 'activator', 'mute', 'solo', 'arm', 'record arm']);
const isSwitchName = (n: string) => switchNames.has(n.toLowerCase()) || /\b(enable|enabled|bypass|bypassed)$/i.test(n);

function numberText(v: number | null | undefined, unit: string | null | undefined): string | null {
  if (typeof v !== 'number' || !Number.isFinite(v)) return null;
  const n = Number.isInteger(v) ? String(v) : String(Number(v.toFixed(4)));
  return unit ? `${n} ${unit}` : n;
}
const percentText = (p: number | null | undefined) => (typeof p === 'number' && Number.isFinite(p) ? `${Number(p.toFixed(2))}%` : null);
const fraction = (p: number | null | undefined) => (typeof p === 'number' && Number.isFinite(p) ? Math.min(1, Math.max(0, p / 100)) : null);

function hertz(display: string | null | undefined, value: number | null | undefined, unit: string | null | undefined): number | null {
  const m = typeof display === 'string' ? /^\s*(-?[\d.]+)\s*(k?)hz\s*$/i.exec(display) : null;
  if (m) return Number(m[1]) * (m[2] ? 1000 : 1);
  if (unit?.toLowerCase() === 'hz' && typeof value === 'number' && value > 0) return value;
  return null;
}

function controlShape(first: ParameterChange, last: ParameterChange): MovementShape {
  const name = cleanText(last.parameter_name) ?? cleanText(first.parameter_name) ?? '';
  const displays = [first.before_display_value, first.after_display_value, last.before_display_value, last.after_display_value];
  const lastOn = switchValue(last.after_display_value, last.after_value);
  if (lastOn !== null && ((name && isSwitchName(name)) || displays.some((d) => typeof d === 'string' && switchWords.has(d.trim().toLowerCase())))) {
    return { shape: 'binary', on: lastOn, from: switchValue(first.before_display_value, first.before_value), label: name || 'Switch' };
  }
  const toText = cleanText(last.after_display_value) ?? numberText(last.after_value, last.unit) ?? percentText(last.after_value_percent);
  const fromText = cleanText(first.before_display_value) ?? numberText(first.before_value, first.unit) ?? percentText(first.before_value_percent);
  if (last.is_quantized) {
    if (toText !== null) return { shape: 'enum', from: fromText, to: toText, note: cleanText(last.after_display_value) ? null : 'Option names were not captured by Live.' };
    return { shape: 'text', text: 'Switched settings — the value was not captured.' };
  }
  const fromFraction = fraction(first.before_value_percent);
  const toFraction = fraction(last.after_value_percent);
  if (toText === null && toFraction === null) return { shape: 'text', text: 'Adjusted — the value was not captured.' };
  const rose = fromFraction === null || toFraction === null || fromFraction === toFraction ? null : toFraction > fromFraction;
  const fHz = hertz(first.before_display_value, first.before_value, first.unit);
  const tHz = hertz(last.after_display_value, last.after_value, last.unit);
  return { shape: 'scalar', fromLabel: fromText, toLabel: toText, fromFraction, toFraction, rose, frequency: fHz !== null && tHz !== null ? { from: fHz, to: tHz } : null };
}

const globalLabels: Record<string, string> = {
  tempo_changed: 'Tempo', signature_changed: 'Time signature', time_signature_changed: 'Time signature',
  scale_changed: 'Key', key_changed: 'Key', groove_changed: 'Groove', swing_changed: 'Swing',
};
const endpointTypes = new Set(['track_routing_changed', 'input_routing_changed', 'output_routing_changed', 'crossfade_assignment_changed']);
const plusTypes = new Set(['track_created', 'track_duplicated', 'return_track_added', 'device_added', 'chain_added', 'scene_created', 'clip_duplicated', 'cue_point_added', 'tracks_grouped', 'rack_variation_stored', 'macro_mapped']);
const minusTypes = new Set(['track_deleted', 'device_removed', 'chain_removed', 'scene_deleted', 'clip_deleted', 'cue_point_deleted', 'automation_deleted', 'automation_envelope_cleared', 'rack_variation_deleted', 'macro_unmapped']);
const tildeTypes = new Set(['track_renamed', 'track_name_changed', 'chain_renamed', 'scene_renamed', 'clip_renamed', 'clip_moved', 'clip_resized', 'device_chain_changed', 'drum_pad_renamed', 'track_list_changed']);

export function movementShape(d: Decision): MovementShape {
  const f = d.facts;
  if (f.of === 'midi') return { shape: 'pattern', edit: f.edit };
  if (f.of === 'clip') return { shape: 'placement', startBeats: f.event.arrangement_start_beats ?? null, endBeats: f.event.arrangement_end_beats ?? null };
  if (f.of === 'moment') return { shape: 'text', text: d.outcome };
  if (f.of === 'control') return controlShape(f.first, f.last);
  const t = f.eventType;
  const title = f.event.title;
  const summary = f.event.summary;
  if (globalLabels[t]) {
    const split = arrowSplit(summary);
    return { shape: 'global', label: globalLabels[t], from: split?.[0] ?? null, to: split?.[1] ?? summary };
  }
  if (endpointTypes.has(t)) {
    const split = arrowSplit(summary);
    if (split) return { shape: 'endpoints', from: split[0], to: split[1] };
    const m = /now (?:listens to|feeds) (.+) instead of (.+)$/.exec(summary);
    if (m) return { shape: 'endpoints', from: m[2], to: m[1] };
    const none = /now has no output instead of (.+)$/.exec(summary);
    if (none) return { shape: 'endpoints', from: none[1], to: 'No output' };
    return { shape: 'text', text: summary };
  }
  if (t === 'device_toggled') {
    const words = `${title} ${summary}`.toLowerCase().split(/\W+/);
    const off = words.some((w) => ['off', 'disabled', 'bypassed', 'deactivated'].includes(w));
    const on = words.some((w) => ['on', 'enabled', 'active', 'activated'].includes(w));
    if (off || on) return { shape: 'binary', on: !off, from: off, label: summary || title || 'Device' };
  }
  if (plusTypes.has(t)) return { shape: 'tree', sign: '+', text: summary };
  if (minusTypes.has(t)) return { shape: 'tree', sign: '−', text: summary };
  if (tildeTypes.has(t)) return { shape: 'tree', sign: '~', text: summary };
  return { shape: 'text', text: summary };
}

export function shapeText(d: Decision, shape = movementShape(d)): string {
  const side = (t: string | null) => t ?? 'Not captured';
  switch (shape.shape) {
    case 'scalar': return `${side(shape.fromLabel)} → ${side(shape.toLabel)}`;
    case 'binary': return `${shape.from === null ? 'Not captured' : shape.from ? 'On' : 'Off'} → ${shape.on ? 'On' : 'Off'}`;
    case 'enum':
    case 'global':
    case 'endpoints': return `${side(shape.from)} → ${side(shape.to)}`;
    case 'pattern': {
      const n = (v: number | null | undefined) => (typeof v === 'number' ? `${v} notes` : 'Not captured');
      return `${n(shape.edit.previous_note_count)} → ${n(shape.edit.note_count)}`;
    }
    case 'tree': return `${shape.sign} ${shape.text}`;
    default: return d.outcome;
  }
}

const audioExt = /\.(wav|aif|aiff|mp3|flac|ogg|m4a)$/i;
const sameTrack = (part: string, track: string | null) =>
  !!track && stripNumber(part.trim()).replace(audioExt, '').toLowerCase() === stripNumber(track.trim()).replace(audioExt, '').toLowerCase();

function line(what: string | Piece[], was: string | null = null, now: string | null = null): LogLine {
  const pieces = typeof what === 'string' ? [{ text: what }] : what;
  return { what: pieces, was: was !== null && now !== null && was.trim() === now.trim() ? null : was, now };
}

// A trailing reference to the track, left out under the track's own heading.
function withoutTrack(o: string, track: string | null, underTrack: boolean): string {
  if (!underTrack || !track) return o;
  for (const sep of [' on ', ' from ', ' to ']) {
    const i = o.lastIndexOf(sep);
    if (i >= 0 && sameTrack(o.slice(i + sep.length), track)) return o.slice(0, i);
  }
  return o;
}

const renameVerbs: Record<string, string> = { track_name_changed: 'Renamed track', clip_renamed: 'Renamed clip', chain_renamed: 'Renamed chain', scene_renamed: 'Renamed scene', cue_point_renamed: 'Renamed locator' };
const clipVerbs: Record<string, string> = {
  clip_duplicated: 'Duplicated clip', clip_cropped: 'Cropped clip', clip_loop_duplicated: 'Duplicated loop of', clip_loop_changed: 'Changed loop of',
  clip_markers_changed: 'Moved start and end of', audio_clip_changed: 'Shaped audio clip', clip_quantized: 'Quantized clip', notes_quantized: 'Quantized notes in',
  quantize_applied: 'Quantized', capture_midi: 'Captured MIDI into', midi_captured: 'Captured MIDI into', clip_launched: 'Played clip',
};
const leadVerbs = ['Added', 'Removed', 'Moved', 'Froze', 'Unfroze', 'Flattened', 'Duplicated', 'Played', 'Consolidated', 'Finished', 'Built', 'Changed', 'Split', 'Grouped', 'Recording', 'Wrote', 'Cleared', 'Rewrote'];
const nouns: Record<string, string> = { track_created: 'track', track_deleted: 'track', track_duplicated: 'track', clip_deleted: 'clip', scene_created: 'scene' };

// A clip length as the grouping words it ("2 bars", "3 beats", "1 bar 2
// beats", "7.5 beats"), read back as beats; bars need a meter to be read.
function lengthInBeats(text: string, meter: Meter | null | undefined): number | null {
  const m = /^\s*(?:(\d+(?:\.\d+)?) bars?)?\s*(?:(\d+(?:\.\d+)?) beats?)?\s*$/.exec(text);
  if (!m || (m[1] === undefined && m[2] === undefined)) return null;
  let beats = m[2] === undefined ? 0 : Number(m[2]);
  if (m[1] !== undefined) {
    const n = meter?.signatureNumerator;
    const dn = meter?.signatureDenominator;
    if (meter?.meterChanged || typeof n !== 'number' || typeof dn !== 'number' || !(n > 0) || !(dn > 0)) return null;
    beats += Number(m[1]) * ((n * 4) / dn);
  }
  return beats;
}

function resizeVerb(change: [string, string], meter: Meter | null | undefined): string {
  const before = lengthInBeats(change[0], meter);
  const after = lengthInBeats(change[1], meter);
  if (before === null || after === null || Math.abs(after - before) < 0.000001) return 'Resized clip';
  return after < before ? 'Shortened clip' : 'Lengthened clip';
}

function structureLine(d: Decision & { facts: { of: 'structure' } }, shape: MovementShape, underTrack: boolean, meter: Meter | null | undefined): LogLine {
  const t = d.facts.eventType;
  const o = d.outcome;
  const track = d.track;
  if (shape.shape === 'global') return line(shape.label, shape.from, shape.to?.replace(/^Set to /, '') ?? null);
  if (shape.shape === 'endpoints') return line(/input/i.test(d.subject) ? 'Input' : 'Output', shape.from && stripNumber(shape.from), shape.to && stripNumber(shape.to));
  if (shape.shape === 'binary') {
    const i = shape.label.lastIndexOf(' on ');
    const label = stripNumber(i >= 0 ? shape.label.slice(0, i) : shape.label);
    return line(shape.on ? `Turned on ${label}` : `Bypassed ${label}`);
  }
  if (t === 'project_saved') return line(d.facts.event.saveKind === 'save' ? `Saved ${o}` : `Saved as ${o}`);
  if (t === 'clip_moved' || t === 'clip_resized' || t.startsWith('burst:clip-edits')) {
    const parts = o.split(' · ');
    const changes = parts.filter((p) => arrowSplit(p));
    let name = parts.find((p) => !arrowSplit(p)) ?? '';
    if (underTrack && sameTrack(name, track)) name = '';
    const nm = name ? ` ${name}` : '';
    const first = arrowSplit(changes[0]);
    const s = d.subject.toLowerCase();
    if (s.includes('moved') && s.includes('resized')) {
      const second = arrowSplit(changes[1]);
      return line(`Moved and resized clip${nm}${second ? ` to ${second[1]}` : ''}`, first?.[0] ?? null, first?.[1] ?? null);
    }
    if (s.includes('moved')) return line(`Moved clip${nm}`, first?.[0] ?? null, first?.[1] ?? null);
    if (!first) return line(`Resized clip${nm}`);
    return line(`${resizeVerb(first, meter)}${nm}`, first[0], first[1]);
  }
  if (t === 'burst:tracks-grouped') {
    const into = /into (.+)$/.exec(d.subject);
    return line(`Grouped ${o.split(',').map((n) => stripNumber(n.trim())).join(', ')}${into ? ` into ${into[1]}` : ''}`);
  }
  if (t === 'burst:consolidated') return line(o ? `${d.subject.replace(/ into one$/, '')} into ${o}` : d.subject);
  if (t === 'burst:recording-pass') return line('Recorded, no clip captured', null, o.split(' · ')[0]);
  if (t === 'burst:recording') {
    const kept = /kept (.+)$/.exec(o);
    return line(`${o.split(' · ')[0] || d.subject}${kept ? `, kept ${kept[1]}` : ''}`);
  }
  if (t.startsWith('burst:')) return line(o ? `${d.subject} ${o}` : d.subject);
  if (renameVerbs[t]) {
    const split = arrowSplit(o);
    return split ? line(renameVerbs[t], stripNumber(split[0]), stripNumber(split[1])) : line(renameVerbs[t], null, o);
  }
  if (clipVerbs[t]) {
    const i = o.lastIndexOf(' on ');
    // A launch's outcome already says "Played {clip}": the verb is not repeated.
    const clip = (i >= 0 ? o.slice(0, i) : o).replace(t === 'clip_launched' ? /^Played / : /^$/, '');
    return line(`${clipVerbs[t]} ${stripNumber(clip)}`);
  }
  const colon = o.indexOf(':');
  if (colon >= 0 && ['device_preset_changed', 'rack_variation_stored', 'rack_variation_recalled'].includes(t)) {
    const device = o.slice(0, colon).trim();
    const value = o.slice(colon + 1).trim();
    const verb = t === 'device_preset_changed' ? 'Loaded preset' : t === 'rack_variation_stored' ? 'Stored variation' : 'Recalled variation';
    return line(`${verb} ${value} on ${device}`);
  }
  if (colon >= 0 && ['warp_mode_changed', 'clip_gain_changed', 'clip_pitch_changed'].includes(t)) {
    const kind = t === 'warp_mode_changed' ? 'Warp mode' : t === 'clip_gain_changed' ? 'Clip gain' : 'Pitch';
    const value = o.slice(colon + 1).trim();
    const split = arrowSplit(value);
    return line(`${kind} on ${o.slice(0, colon).trim()}`, split?.[0] ?? null, split?.[1] ?? value);
  }
  if (t === 'macro_mapped') {
    const split = arrowSplit(o);
    if (split) return line(`Mapped ${split[0]} to ${split[1]}`);
  }
  if (t === 'automation_envelope_changed' || t === 'automation_deleted' || t === 'automation_envelope_cleared') {
    const target = o.split(' · ').filter((p) => !/^\d+ points?$/.test(p)).join(' ');
    return line(`${t === 'automation_envelope_changed' ? 'Drew' : 'Removed'} automation on ${target}`);
  }
  if (t === 'device_chain_changed') return line('Changed device chain');
  if (t === 'cue_point_added' || t === 'cue_point_deleted' || t === 'cue_point_moved') {
    const name = d.subject.replace(/^Locator \w+: /, '');
    const verb = t === 'cue_point_added' ? 'Added' : t === 'cue_point_deleted' ? 'Removed' : 'Moved';
    const split = arrowSplit(o);
    return split ? line(`${verb} locator ${name}`, split[0], split[1]) : line(`${verb} locator ${name}`, null, o.replace(/^(Marked at|Removed from) /, ''));
  }
  if (t === 'scene_deleted') return line(`Removed scene ${o}`);
  if (t === 'rack_variation_deleted') return line(`Removed variation on ${o}`);
  if (t === 'drum_pad_renamed') return line('Named pad', null, o);
  const bare = withoutTrack(o, track, underTrack);
  const verb = leadVerbs.find((v) => bare === v || bare.startsWith(`${v} `));
  if (verb) {
    let rest = bare.slice(verb.length).trim();
    if (['clip_deleted', 'device_added', 'device_removed'].includes(t)) {
      const i = Math.max(rest.lastIndexOf(' from '), rest.lastIndexOf(' to '));
      if (i >= 0) rest = rest.slice(0, i);
    }
    const into = /^(.*) into (.+)$/.exec(rest);
    if (into) return line(underTrack ? `${verb} into ${into[2]}` : `${verb} ${into[1]} into ${into[2]}`);
    const noun = nouns[t];
    if (underTrack && noun === 'track' && sameTrack(rest, track)) rest = '';
    return line([verb, noun, stripNumber(rest)].filter(Boolean).join(' '));
  }
  const tail = stripNumber(withoutTrack(o, track, underTrack));
  return line(tail && tail !== d.subject ? `${d.subject} ${tail}` : d.subject);
}

// The words a control's line names it by: its subject's parts less those
// that repeat the track, and less a leading "Mixer". Remembered by subject
// and track, as the edits of a long version name the same few controls over
// and over; forgotten when many are remembered.
const controlWordsMade = new Map<string, Map<string | null, string>>();
function controlWords(subject: string, track: string | null): string {
  let ofSubject = controlWordsMade.get(subject);
  const known = ofSubject?.get(track);
  if (known !== undefined) return known;
  let words = subject
    .split('·')
    .map((p) => p.trim())
    .filter((p) => p && !sameTrack(p, track));
  if (words[0]?.toLowerCase() === 'mixer') words = words.slice(1);
  const w = words.join(' ');
  if (!ofSubject) {
    if (controlWordsMade.size >= 10_000) controlWordsMade.clear();
    controlWordsMade.set(subject, (ofSubject = new Map()));
  }
  ofSubject.set(track, w);
  return w;
}

// An edit's line in the list and under its track's heading: only a structure
// edit's line reads otherwise under the heading (it leaves the track out),
// so every other edit has one line for both.
export function logLines(d: Decision, meter: Meter | null | undefined, shape = movementShape(d)): { line: LogLine; trackLine: LogLine } {
  if (d.facts.of !== 'structure') {
    const line = logLine(d, { meter }, shape);
    return { line, trackLine: line };
  }
  return { line: logLine(d, { underTrack: false, meter }, shape), trackLine: logLine(d, { underTrack: true, meter }, shape) };
}

export function logLine(d: Decision, opts: { underTrack?: boolean; meter?: Meter | null } = {}, shape = movementShape(d)): LogLine {
  const underTrack = opts.underTrack ?? false;
  switch (d.facts.of) {
    case 'control': {
      const w = controlWords(d.subject, d.track);
      if (shape.shape === 'binary') {
        const stripped = w.replace(/ (device on|activator)$/i, '');
        if (shape.on) return line(`Turned on ${stripped}`);
        return line(stripped !== w ? `Bypassed ${stripped}` : `Turned off ${w}`);
      }
      if (shape.shape === 'scalar') return line(`Turned ${w}`, shape.fromLabel, shape.toLabel);
      if (shape.shape === 'enum') return line(`Set ${w}`, shape.from, shape.to);
      return line(`Turned ${w}`);
    }
    case 'midi':
      return line(describeNoteEdit(d.facts.edit).headline);
    case 'clip': {
      if (/(added|created|recorded)$/i.test(d.subject)) return line(d.subject);
      // A sample dropped on a Simpler or a drum pad makes no clip.
      return line(`${d.facts.event.event_type === 'sample_added' ? 'Added sample' : 'Added clip'} ${d.subject}`);
    }
    case 'moment':
      return line(d.subject);
    case 'structure':
      return structureLine(d as Decision & { facts: { of: 'structure' } }, shape, underTrack, opts.meter);
  }
}

export const whatText = (l: LogLine) => l.what.map((p) => p.text).join('');
export function oneLine(l: LogLine): string {
  const what = whatText(l);
  if (l.was !== null && l.now !== null) return `${what} ${l.was} → ${l.now}`;
  if (l.now !== null) return `${what} ${l.now}`;
  return what;
}

export type ActionTypeId =
  | 'saved' | 'added' | 'removed' | 'duplicated' | 'recorded' | 'notes' | 'moved' | 'resized' | 'grouped'
  | 'renamed' | 'turned' | 'set' | 'switched' | 'preset' | 'automation' | 'routed' | 'tempo' | 'other';

export const actionTypes: readonly { id: ActionTypeId; label: string; family: string }[] = [
  { id: 'saved', label: 'Saved', family: 'song' },
  { id: 'added', label: 'Added', family: 'add' },
  { id: 'removed', label: 'Removed', family: 'remove' },
  { id: 'duplicated', label: 'Duplicated', family: 'add' },
  { id: 'recorded', label: 'Recorded', family: 'add' },
  { id: 'notes', label: 'Notes', family: 'notes' },
  { id: 'moved', label: 'Moved', family: 'arrange' },
  { id: 'resized', label: 'Resized', family: 'arrange' },
  { id: 'grouped', label: 'Grouped', family: 'arrange' },
  { id: 'renamed', label: 'Renamed', family: 'arrange' },
  { id: 'turned', label: 'Turned', family: 'tweak' },
  { id: 'set', label: 'Set', family: 'tweak' },
  { id: 'switched', label: 'Switched on or off', family: 'tweak' },
  { id: 'preset', label: 'Presets', family: 'tweak' },
  { id: 'automation', label: 'Automation', family: 'tweak' },
  { id: 'routed', label: 'Routed', family: 'arrange' },
  { id: 'tempo', label: 'Tempo and key', family: 'song' },
  { id: 'other', label: 'Other edits', family: 'other' },
];

export function actionType(d: Decision, l: LogLine): ActionTypeId {
  if (d.kind === 'midi') return 'notes';
  const w = whatText(l);
  const starts = (...xs: string[]) => xs.some((x) => w === x || w.startsWith(`${x} `) || w.startsWith(x));
  if (starts('Saved')) return 'saved';
  if (starts('Drew automation', 'Removed automation')) return 'automation';
  if (w === 'Input' || w === 'Output') return 'routed';
  if (starts('Tempo', 'Key', 'Time signature', 'Swing', 'Scale', 'Root note', 'Groove') && l.now !== null) return 'tempo';
  if (starts('Turned on', 'Turned off', 'Bypassed')) return 'switched';
  if (starts('Turned')) return 'turned';
  if (w === 'Set' || w.startsWith('Set ')) return 'set';
  if (starts('Loaded preset', 'Stored variation', 'Recalled variation', 'Removed variation')) return 'preset';
  if (starts('Grouped') || /^Moved\b.*\binto\b/.test(w)) return 'grouped';
  if (starts('Shortened', 'Lengthened', 'Resized', 'Moved and resized')) return 'resized';
  if (starts('Moved', 'Changed loop', 'Moved start and end')) return 'moved';
  if (starts('Renamed', 'Named')) return 'renamed';
  if (starts('Recorded', 'Recording', 'Captured MIDI')) return 'recorded';
  if (starts('Duplicated')) return 'duplicated';
  if (starts('Added')) return 'added';
  if (starts('Removed')) return 'removed';
  return 'other';
}

export const normaliseSearch = (t: string) => t.normalize('NFKC').toLowerCase().replace(/[−–—]/g, '-');

// Each text once: the moves of one control repeat its track and name, and a
// search term never spans two texts.
export function searchText(d: Decision, evidence: ReadonlyMap<string, EvidenceItem>, meter?: Meter | null, known?: { shape: MovementShape; trackLine: LogLine }): string {
  const shape = known?.shape ?? movementShape(d);
  const texts = new Set<string>();
  const add = (t: string | null | undefined) => {
    if (t) texts.add(t);
  };
  [d.track, d.subject, d.outcome, shapeText(d, shape), oneLine(known?.trackLine ?? logLine(d, { underTrack: true, meter }, shape))].forEach(add);
  for (const id of d.evidenceIds) {
    const e = evidence.get(id);
    if (!e) continue;
    add(e.track);
    add(e.subject);
    add(e.detail);
    add(e.position);
    add(e.midi?.clip_name);
  }
  return normaliseSearch([...texts].join(' '));
}

export function matches(text: string, query: string): boolean {
  const terms = normaliseSearch(query).split(/\s+/).filter(Boolean);
  return terms.every((t) => text.includes(t));
}

export interface Fold {
  decisions: Decision[];
  line: LogLine;
  title: string;
}

// Repeated lines on one track read as one line with a count.
export function foldLines(decisions: readonly Decision[], lines: readonly LogLine[]): Fold[] {
  return runAll(foldLinesSteps(decisions, lines));
}

// The same folding, a slice of lines at a time (see shared/slices).
export function* foldLinesSteps(decisions: readonly Decision[], lines: readonly LogLine[]): Steps<Fold[]> {
  const out: Fold[] = [];
  let run: { ds: Decision[]; ls: LogLine[] } | null = null;
  const flush = () => {
    if (!run) return;
    const { ds, ls } = run;
    const first = ls[0];
    const last = ls[ls.length - 1];
    let l = last;
    if (ds.length > 1 && !(oneLine(first) === oneLine(last) && first.was === null && first.now === null)) l = { what: last.what, was: first.was, now: last.now };
    out.push({ decisions: ds, line: l, title: ds.length > 1 ? `${oneLine(l)} · ${ds.length} edits` : oneLine(l) });
    run = null;
  };
  for (let i = 0; i < decisions.length; i++) {
    if (i % sliceRecords === sliceRecords - 1) yield;
    const d = decisions[i];
    const l = lines[i];
    if (run) {
      const pd = run.ds[run.ds.length - 1];
      const pl = run.ls[run.ls.length - 1];
      const gap = Math.abs(d.atMs - pd.atMs);
      const same = (d.track ?? '') === (pd.track ?? '');
      const equal = oneLine(l) === oneLine(pl) && gap <= 600_000;
      const values = l.was !== null && l.now !== null && pl.was !== null && pl.now !== null && whatText(l) === whatText(pl) && gap <= 120_000;
      if (same && (equal || values)) {
        run.ds.push(d);
        run.ls.push(l);
        continue;
      }
      flush();
    }
    run = { ds: [d], ls: [l] };
  }
  flush();
  return out;
}
