// The Calculator's two studio formulas and the readings of what is typed,
// kept apart from the screen so each rule can be checked on its own.

export const slowestBpm = 20;
export const fastestBpm = 999;
export const defaultBpm = 120;
export const tapRestartMs = 2_000;
export const tapsAveraged = 8;
export const tapsHeld = 16;
export const lowestNote = 0;
export const highestNote = 127;
export const defaultNoteText = 'A3';
export const copyMessageMs = 1_600;

export type FeelId = 'straight' | 'dotted' | 'triplet';

export interface Feel {
  id: FeelId;
  name: string;
  factor: number;
}

export const feels: readonly Feel[] = [
  { id: 'straight', name: 'Straight', factor: 1 },
  { id: 'dotted', name: 'Dotted', factor: 1.5 },
  { id: 'triplet', name: 'Triplet', factor: 2 / 3 },
];

export interface Division {
  value: number;
  label: string;
  name: string;
}

export const divisions: readonly Division[] = [
  { value: 1, label: '1/1', name: 'Whole' },
  { value: 2, label: '1/2', name: 'Half' },
  { value: 4, label: '1/4', name: 'Quarter' },
  { value: 8, label: '1/8', name: 'Eighth' },
  { value: 16, label: '1/16', name: 'Sixteenth' },
  { value: 32, label: '1/32', name: 'Thirty-second' },
];

export const calculatorProblems = {
  tempoEmpty: `Enter a tempo between ${slowestBpm} and ${fastestBpm} BPM.`,
  tempoNotNumber: 'Use numbers only, like 120 or 128.5.',
  tempoRange: `Tempo needs to be between ${slowestBpm} and ${fastestBpm} BPM.`,
  noteEmpty: 'Enter a note like A3 or F#1.',
  noteNotName: 'Use a note name like C3 or F#1.',
  noteRange: 'Notes run from C-2 to G8.',
} as const;

export type Reading = { ok: true; value: number } | { ok: false; problem: string };

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const roundTo = (value: number, places: number) => {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
};

export function readTempo(text: string): Reading {
  const cleaned = text.trim().replace(',', '.');
  if (cleaned === '') return { ok: false, problem: calculatorProblems.tempoEmpty };
  if (!/^(\d+(\.\d+)?|\.\d+)$/.test(cleaned)) return { ok: false, problem: calculatorProblems.tempoNotNumber };
  const value = Number(cleaned);
  if (value < slowestBpm || value > fastestBpm) return { ok: false, problem: calculatorProblems.tempoRange };
  return { ok: true, value };
}

// A whole number when it is one, else up to three decimals without trailing zeros.
export function formatTempo(bpm: number): string {
  return String(roundTo(bpm, 3));
}

export function stepTempo(lastValid: number, step: number): number {
  return clamp(roundTo(lastValid + step, 3), slowestBpm, fastestBpm);
}

// The value as it goes to the clipboard: two decimals at most, no trailing zeros.
export function copiedForm(value: number): string {
  return String(roundTo(value, 2));
}

// The shown form, split so the whole part and the decimals can be set apart.
export function shownParts(value: number): { whole: string; decimals: string } {
  const [whole, decimals] = value.toFixed(2).split('.');
  return { whole, decimals: `.${decimals}` };
}

export interface NoteLength {
  division: Division;
  ms: number;
  hz: number;
}

export function noteLengths(bpm: number, feel: Feel): NoteLength[] {
  return divisions.map((division) => {
    const ms = (60000 / bpm) * (4 / division.value) * feel.factor;
    return { division, ms, hz: 1000 / ms };
  });
}

// Taps of one press: the list held after this tap, and the tempo it gives
// (none with fewer than two taps in the current run).
export function tapTempo(taps: readonly number[], now: number): { taps: number[]; bpm: number | null } {
  const last = taps[taps.length - 1];
  const held = last !== undefined && now - last >= tapRestartMs ? [now] : [...taps, now].slice(-tapsHeld);
  let start = held.length - 1;
  while (start > 0 && held[start] - held[start - 1] < tapRestartMs) start -= 1;
  const run = held.slice(start).slice(-tapsAveraged);
  if (run.length < 2) return { taps: held, bpm: null };
  const gap = (run[run.length - 1] - run[0]) / (run.length - 1);
  return { taps: held, bpm: clamp(roundTo(60000 / gap, 1), slowestBpm, fastestBpm) };
}

const noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const letterSemitones: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

// Middle C (MIDI 60) is C3, as in Live's piano roll.
export function noteName(midi: number): string {
  return `${noteNames[midi % 12]}${Math.floor(midi / 12) - 2}`;
}

export function readNote(text: string): Reading {
  const cleaned = text.trim();
  if (cleaned === '') return { ok: false, problem: calculatorProblems.noteEmpty };
  let midi: number;
  if (/^\d+$/.test(cleaned)) {
    midi = Number(cleaned);
  } else {
    const match = /^([a-g])([#♯b♭]?)(-?\d)$/i.exec(cleaned);
    if (!match) return { ok: false, problem: calculatorProblems.noteNotName };
    const [, letter, accidental, octave] = match;
    const shift = accidental === '' ? 0 : accidental === '#' || accidental === '♯' ? 1 : -1;
    midi = (Number(octave) + 2) * 12 + letterSemitones[letter.toLowerCase()] + shift;
  }
  if (midi < lowestNote || midi > highestNote) return { ok: false, problem: calculatorProblems.noteRange };
  return { ok: true, value: midi };
}

export function frequency(midi: number): number {
  return 440 * 2 ** ((midi - 69) / 12);
}

export function stepNote(midi: number, step: number): number {
  return clamp(midi + step, lowestNote, highestNote);
}

export function canStepOctave(midi: number, step: 12 | -12): boolean {
  const next = midi + step;
  return next >= lowestNote && next <= highestNote;
}

// The current octave: from the C at or below the note up to the B above it,
// never past the highest note.
export function octaveNotes(midi: number): number[] {
  const first = midi - (midi % 12);
  const last = Math.min(first + 11, highestNote);
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}
