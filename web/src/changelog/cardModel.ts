// The geometry and words of a movement card's drawings: the piano roll of a
// note edit, its pitch span, the level meters and frequency scale of a value
// change, and the knob. Pure, so the numbers are tested without a page.
import { barBeat, barLabel, barRange, barsText, beatPattern, lengthText } from '../history/catalogue';
import type { Decision, EvidenceItem } from '../history/grouping';
import type { ClipChange, Meter, MidiClipChange, MidiNote } from '../history/records';

const pitchClasses = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

// MIDI 60 reads C3, as Live names it.
export function noteName(pitch: number): string {
  const p = Math.round(pitch);
  return `${pitchClasses[((p % 12) + 12) % 12]}${Math.floor(p / 12) - 2}`;
}

const trimmed = (n: number) => String(Math.round(n * 1000) / 1000);
const beatsWord = (n: number) => `${trimmed(n)} ${n === 1 ? 'beat' : 'beats'}`;

const lengthNames: readonly [number, string][] = [
  [0.125, '1/32 note'],
  [0.25, '1/16 note'],
  [0.375, 'dotted 1/16 note'],
  [0.5, '1/8 note'],
  [0.75, 'dotted 1/8 note'],
  [1, '1/4 note'],
  [1.5, 'dotted 1/4 note'],
  [2, '1/2 note'],
  [3, 'dotted 1/2 note'],
  [4, 'whole note'],
];

export function noteLengthName(beats: number): string {
  const named = lengthNames.find(([b]) => Math.abs(b - beats) < 0.0001);
  return named ? named[1] : beatsWord(beats);
}

// Extra per-note values Live 11 and later report.
export type SnapshotNote = MidiNote & { probability?: number | null; velocity_deviation?: number | null; release_velocity?: number | null };

type EditWithSnapshot = MidiClipChange & { midi_notes_truncated?: boolean | null; previous_midi_notes_truncated?: boolean | null };

export const hasSnapshot = (e: MidiClipChange) =>
  (typeof e.note_snapshot_version === 'number' && e.note_snapshot_version >= 1) || (e.midi_notes?.length ?? 0) > 0 || (e.previous_midi_notes?.length ?? 0) > 0;

export interface RollNote {
  x: number;
  y: number;
  width: number;
  label: string | null;
  muted: boolean;
  note: SnapshotNote;
}
export interface RollSide {
  label: 'Before' | 'After' | 'Pattern';
  count: number;
  notes: RollNote[];
}
export interface PianoRoll {
  width: number;
  noteArea: number;
  keyArea: number;
  laneHeight: number;
  lowPitch: number;
  highPitch: number;
  startBeat: number;
  endBeat: number;
  ticks: { x: number; label: string }[];
  keys: { y: number; label: string }[];
  sides: RollSide[];
  pitchNames: string;
  windowStart: string;
  windowLength: string;
  truncated: boolean;
}

const rollWidth = 900;
const noteArea = 824;

export function pianoRoll(edit: MidiClipChange, meter: Meter | null): PianoRoll {
  const after = (edit.midi_notes ?? []) as SnapshotNote[];
  const before = (edit.previous_midi_notes ?? []) as SnapshotNote[];
  const hasBefore = before.length > 0;
  const all = [...before, ...after];
  const firstStart = all.length ? Math.min(...all.map((n) => n.start_time)) : 0;
  const lastEnd = all.length ? Math.max(...all.map((n) => n.start_time + n.duration)) : 0;
  const startBeat = Math.min(0, firstStart);
  const endBeat = Math.max(lastEnd, edit.length_beats ?? 0, startBeat + 1);
  let low: number;
  let high: number;
  if (all.length === 0) {
    low = 60;
    high = 71;
  } else {
    low = Math.max(0, Math.min(...all.map((n) => n.pitch)) - 2);
    high = Math.min(127, Math.max(...all.map((n) => n.pitch)) + 2);
    if (high - low + 1 < 12) {
      const middle = (low + high) / 2;
      low = Math.max(0, Math.round(middle - 5.5));
      high = Math.min(127, low + 11);
      low = Math.max(0, high - 11);
    }
  }
  const lanes = high - low + 1;
  const laneHeight = lanes > 28 ? 9 : lanes > 18 ? 11 : 14;
  const span = endBeat - startBeat;
  const step = span > 32 ? 4 : span > 16 ? 2 : span > 8 ? 1 : 0.25;
  const keyArea = rollWidth - noteArea;
  const xOf = (beat: number) => keyArea + ((beat - startBeat) / span) * noteArea;
  const ticks: { x: number; label: string }[] = [];
  // Quarter-beat ticks between the beats stay unlabelled.
  for (let i = Math.ceil(startBeat / step); i * step <= endBeat + 0.0001; i++) {
    const b = i * step;
    const whole = Math.abs(b - Math.round(b)) < 0.0001;
    ticks.push({ x: xOf(b), label: whole ? barBeat(b, meter) ?? trimmed(b) : '' });
  }
  const used = new Set(all.map((n) => Math.round(n.pitch)));
  const keys: { y: number; label: string }[] = [];
  for (let p = high; p >= low; p--) if (p % 12 === 0 || used.has(p)) keys.push({ y: (high - p) * laneHeight, label: noteName(p) });
  const place = (notes: SnapshotNote[]): RollNote[] =>
    notes.map((note) => {
      const width = Math.max(4, (note.duration / span) * noteArea);
      return {
        x: xOf(note.start_time),
        y: (high - Math.round(note.pitch)) * laneHeight,
        width,
        label: width >= 40 && laneHeight >= 11 ? noteName(note.pitch) : null,
        muted: note.mute === true,
        note,
      };
    });
  const sides: RollSide[] = hasBefore
    ? [
        { label: 'Before', count: edit.previous_note_count ?? before.length, notes: place(before) },
        { label: 'After', count: edit.note_count ?? after.length, notes: place(after) },
      ]
    : [{ label: 'Pattern', count: edit.note_count ?? after.length, notes: place(after) }];
  const afterPitches = [...new Set(after.map((n) => Math.round(n.pitch)))].sort((a, b) => a - b);
  const pitchNames = afterPitches.length ? afterPitches.map(noteName).join(' · ') : (edit.note_count ?? after.length) === 0 ? 'No notes after this edit' : 'Pitch names unavailable';
  const startWord = startBeat === 0 ? 'Clip start' : `${beatsWord(Math.abs(startBeat))} ${startBeat < 0 ? 'before' : 'after'} clip start`;
  const bars = barsText(span, meter);
  const wholeBars = bars !== null && /^\d+ bars?$/.test(bars);
  const windowLength = wholeBars ? `${bars} shown` : `${trimmed(span)} quarter-note ${span === 1 ? 'beat' : 'beats'} shown`;
  const e = edit as EditWithSnapshot;
  return {
    width: rollWidth,
    noteArea,
    keyArea,
    laneHeight,
    lowPitch: low,
    highPitch: high,
    startBeat,
    endBeat,
    ticks,
    keys,
    sides,
    pitchNames,
    windowStart: startWord,
    windowLength,
    truncated: e.midi_notes_truncated === true || e.previous_midi_notes_truncated === true,
  };
}

// One line of the full note list under the roll.
export function noteFacts(n: SnapshotNote, meter: Meter | null): string[] {
  const out = [noteName(n.pitch), barBeat(n.start_time, meter) ?? `beat ${trimmed(n.start_time)}`, noteLengthName(n.duration)];
  if (typeof n.velocity === 'number') out.push(`Velocity ${Math.round(n.velocity)}`);
  if (typeof n.probability === 'number' && n.probability < 1) out.push(`Chance ${Math.round(n.probability * 100)}%`);
  if (typeof n.velocity_deviation === 'number' && n.velocity_deviation !== 0) out.push(`Variation ${Math.round(n.velocity_deviation)}`);
  if (typeof n.release_velocity === 'number' && n.release_velocity !== 64) out.push(`Release ${Math.round(n.release_velocity)}`);
  if (n.mute === true) out.push('Muted');
  return out;
}

export interface SpanRow {
  label: 'Before' | 'After' | 'Pitch';
  text: string;
  low: number | null;
  high: number | null;
}
export interface PitchSpan {
  rows: SpanRow[];
  windowLow: number;
  windowHigh: number;
  cs: number[];
}

const nameToPitch = (name: string): number | null => {
  const m = /^([A-Ga-g])(#|b)?(-?\d+)$/.exec(name.trim());
  if (!m) return null;
  const base = pitchClasses.indexOf(m[1].toUpperCase());
  const shift = m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0;
  return base + shift + (Number(m[3]) + 2) * 12;
};

function spanRow(label: SpanRow['label'], range: string | null | undefined, min: number | null | undefined, max: number | null | undefined, count: number | null | undefined): SpanRow | null {
  const stored = typeof range === 'string' ? range.trim() : '';
  const pair = /^([A-Ga-g][#b]?-?\d+)-([A-Ga-g][#b]?-?\d+)$/.exec(stored);
  if (pair) return { label, text: `${pair[1]} to ${pair[2]}`, low: nameToPitch(pair[1]), high: nameToPitch(pair[2]) };
  if (typeof min === 'number' && typeof max === 'number') return { label, text: min === max ? noteName(min) : `${noteName(min)}–${noteName(max)}`, low: min, high: max };
  if (stored) return { label, text: stored, low: null, high: null };
  if (count === 0) return { label, text: 'No notes', low: null, high: null };
  return null;
}

// The lowest and highest note before and after an edit Live reported without
// its notes; null when no range was captured at all.
export function pitchSpan(edit: MidiClipChange): PitchSpan | null {
  const after = spanRow('After', edit.pitch_range, edit.pitch_min, edit.pitch_max, edit.note_count);
  const before = spanRow('Before', edit.previous_pitch_range, edit.previous_pitch_min, edit.previous_pitch_max, edit.previous_note_count);
  if (!after && !before) return null;
  const changed = before !== null && after !== null && before.text !== after.text;
  const rows = changed ? [before!, after!] : [{ ...(after ?? before)!, label: 'Pitch' as const }];
  const known = rows.flatMap((r) => [r.low, r.high]).filter((x): x is number => typeof x === 'number');
  let low = known.length ? Math.min(...known) : 60;
  let high = known.length ? Math.max(...known) : 71;
  if (high - low < 11) {
    const middle = (low + high) / 2;
    low = Math.max(0, Math.round(middle - 5.5));
    high = low + 11;
  }
  const cs: number[] = [];
  for (let p = Math.ceil(low / 12) * 12; p <= high; p += 12) cs.push(p);
  return { rows, windowLow: low, windowHigh: high, cs };
}

// Where on a logarithmic 20 Hz to 20 kHz scale a frequency sits, 0 to 1.
export const frequencyPosition = (hz: number) => Math.min(1, Math.max(0, Math.log(hz / 20) / Math.log(1000)));
export const frequencyTicks: readonly { hz: number; label: string }[] = [
  { hz: 20, label: '20' },
  { hz: 100, label: '100' },
  { hz: 1000, label: '1k' },
  { hz: 10000, label: '10k' },
  { hz: 20000, label: '20k' },
];

// A knob's hand for a fraction of its 270° travel, starting at −135°.
export const knobAngle = (fraction: number) => -135 + 270 * Math.min(1, Math.max(0, fraction));

export function placementText(placements: readonly ClipChange[], meter: Meter | null): string | null {
  const starts = placements.map((p) => p.arrangement_start_beats).filter((x): x is number => typeof x === 'number' && Number.isFinite(x));
  const ends = placements.map((p) => p.arrangement_end_beats).filter((x): x is number => typeof x === 'number' && Number.isFinite(x));
  if (starts.length === 0) return null;
  const a = Math.min(...starts);
  const b = ends.length ? Math.max(...ends) : null;
  return beatPattern(starts, b, meter) ?? barRange(a, b, meter) ?? `Song beats ${trimmed(a)}–${trimmed(b ?? a)}`;
}

export function createdAt(start: number | null | undefined, meter: Meter | null): string {
  if (typeof start !== 'number' || !Number.isFinite(start)) return 'Not captured';
  return barLabel(start, meter) ?? `Song beat ${trimmed(start)}`;
}

export function placementLength(start: number | null | undefined, end: number | null | undefined, meter: Meter | null): string {
  if (typeof start !== 'number' || typeof end !== 'number' || !(end > start)) return 'Not captured';
  return lengthText(start, end, meter) ?? beatsWord(end - start);
}

const editVerbs: Record<string, string> = { notes_added: 'added', notes_removed: 'removed', notes_edited: 'rewritten', cleared: 'cleared', edited: 'edited' };

// The facts listed on a note edit's card, and what Live did not report.
export function noteEditFacts(edit: MidiClipChange, fullPattern: boolean): { facts: [string, string][]; missing: string[] } {
  const facts: [string, string][] = [];
  const clip = typeof edit.clip_name === 'string' ? edit.clip_name.trim() : '';
  if (clip && clip !== '0' && clip.toLowerCase() !== 'untitled clip') facts.push(['Clip', clip]);
  const verb = edit.change_kind ? editVerbs[edit.change_kind] ?? 'changed' : null;
  facts.push(['Edit', verb ? `${verb.charAt(0).toUpperCase()}${verb.slice(1)} notes` : 'Changed notes']);
  if (typeof edit.length_beats === 'number') facts.push(['Clip length', beatsWord(edit.length_beats)]);
  const n = edit.note_count;
  const p = edit.previous_note_count;
  const notes = typeof n === 'number' && typeof p === 'number' && n !== p ? `${p} → ${n} notes` : typeof n === 'number' ? (n === 1 ? '1 note' : `${n} notes`) : 'Not captured';
  facts.push(['Notes', notes]);
  if (!fullPattern) {
    const names = [...new Set((edit.midi_notes ?? []).map((x) => Math.round(x.pitch)))].sort((a, b) => a - b).map(noteName);
    if (typeof edit.distinct_pitches === 'number') facts.push(['Pitches used', names.length ? `(${edit.distinct_pitches}) ${names.join(' · ')}` : String(edit.distinct_pitches)]);
  }
  const velocities = (edit.midi_notes ?? []).map((x) => x.velocity).filter((v): v is number => typeof v === 'number');
  const allAtHundred = velocities.length > 0 && velocities.every((v) => v === 100);
  if (typeof edit.velocity_mean === 'number' && !allAtHundred) facts.push(['Average velocity', String(Math.round(edit.velocity_mean))]);
  const missing: string[] = [];
  if (typeof n !== 'number') missing.push('note count');
  if (!edit.pitch_range && typeof edit.pitch_min !== 'number') missing.push('pitch range');
  if (typeof edit.distinct_pitches !== 'number') missing.push('distinct pitches');
  if (typeof edit.velocity_mean !== 'number') missing.push('velocity');
  if (typeof edit.length_beats !== 'number') missing.push('clip length');
  return { facts, missing };
}

export interface RecordLine {
  key: string;
  atMs: number;
  text: string;
}

const wordsOf = (t: string) => t.toLowerCase().split(/[\s:·]+/).filter(Boolean);

// The records under a movement of several: each placement's position, or each
// record's own words less what the card's title and subject already say.
export function movementRecords(
  decision: Decision,
  evidence: ReadonlyMap<string, EvidenceItem>,
  title: string,
  meter: Meter | null,
): { heading: string; lines: RecordLine[]; missing: string | null } {
  const placements = decision.facts.of === 'clip' && decision.facts.placements.length > 1 ? decision.facts.placements : null;
  if (placements) {
    const lines = placements.map((p) => ({ key: p.id, atMs: p.changed_at_ms, text: createdAt(p.arrangement_start_beats, meter) }));
    return { heading: 'Exact captured placements', lines, missing: null };
  }
  const said = new Set([...wordsOf(title), ...wordsOf(decision.subject)]);
  const lines: RecordLine[] = [];
  let missing = 0;
  for (const id of decision.evidenceIds) {
    const item = evidence.get(id);
    if (!item) {
      missing++;
      continue;
    }
    const subject = item.subject !== title && item.subject !== decision.subject ? item.subject : null;
    const detail = item.detail
      .split(/\s+/)
      .filter((w) => w !== '·' && !said.has(w.toLowerCase().replace(/[:·]+$/, '')))
      .join(' ');
    lines.push({ key: id, atMs: item.atMs, text: [subject, detail].filter(Boolean).join(' · ') });
  }
  lines.sort((a, b) => a.atMs - b.atMs);
  return {
    heading: `All ${decision.evidenceIds.length} captured records`,
    lines,
    missing: missing === 0 ? null : `${missing} captured ${missing === 1 ? 'record is' : 'records are'} unavailable.`,
  };
}
