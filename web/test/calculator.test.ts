import { describe, expect, it } from 'vitest';
import {
  calculatorProblems as P,
  canStepOctave,
  copiedForm,
  feels,
  formatTempo,
  frequency,
  noteLengths,
  noteName,
  octaveNotes,
  readNote,
  readTempo,
  shownParts,
  stepNote,
  stepTempo,
  tapTempo,
} from '../src/calculator/formulas';

const feel = (id: string) => feels.find((f) => f.id === id)!;

describe('note lengths', () => {
  it('at 120 BPM straight run from 2000 ms to 62.5 ms and 0.5 Hz to 16 Hz', () => {
    const lengths = noteLengths(120, feel('straight'));
    expect(lengths.map((l) => copiedForm(l.ms))).toEqual(['2000', '1000', '500', '250', '125', '62.5']);
    expect(lengths.map((l) => copiedForm(l.hz))).toEqual(['0.5', '1', '2', '4', '8', '16']);
  });

  it.each([
    ['dotted', '1/8', '375', '2.67'],
    ['triplet', '1/4', '333.33', '3'],
  ])('%s %s is %s ms and %s Hz', (id, label, ms, hz) => {
    const length = noteLengths(120, feel(id)).find((l) => l.division.label === label)!;
    expect(copiedForm(length.ms)).toBe(ms);
    expect(copiedForm(length.hz)).toBe(hz);
  });

  it('shows two decimals, split from the whole part', () => {
    expect(shownParts(333.3333)).toEqual({ whole: '333', decimals: '.33' });
    expect(shownParts(500)).toEqual({ whole: '500', decimals: '.00' });
  });
});

describe('the tempo reading', () => {
  it.each([
    ['128,5', { ok: true, value: 128.5 }],
    [' 120 ', { ok: true, value: 120 }],
    ['', { ok: false, problem: 'Enter a tempo between 20 and 999 BPM.' }],
    ['1,2,3', { ok: false, problem: 'Use numbers only, like 120 or 128.5.' }],
    ['120.', { ok: false, problem: P.tempoNotNumber }],
    ['abc', { ok: false, problem: P.tempoNotNumber }],
    ['-5', { ok: false, problem: P.tempoNotNumber }],
    ['.5', { ok: false, problem: 'Tempo needs to be between 20 and 999 BPM.' }],
    ['1000', { ok: false, problem: P.tempoRange }],
    ['20', { ok: true, value: 20 }],
    ['999', { ok: true, value: 999 }],
  ])('%j reads as %j', (text, expected) => {
    expect(readTempo(text)).toEqual(expected);
  });
});

describe('stepping the tempo', () => {
  it('stays within 20 and 999, keeps decimals and writes whole numbers plainly', () => {
    expect(stepTempo(999, 1)).toBe(999);
    expect(stepTempo(20, -10)).toBe(20);
    expect(stepTempo(128.5, 10)).toBe(138.5);
    expect(stepTempo(140, 1)).toBe(141);
    expect(formatTempo(138.5)).toBe('138.5');
    expect(formatTempo(141)).toBe('141');
    expect(formatTempo(stepTempo(100.1234, 0))).toBe('100.123');
  });
});

describe('tap tempo', () => {
  const tapAll = (times: number[]) => {
    let taps: number[] = [];
    const bpms: (number | null)[] = [];
    for (const t of times) {
      const result = tapTempo(taps, t);
      taps = result.taps;
      bpms.push(result.bpm);
    }
    return { taps, bpms };
  };

  it('gives 120 BPM from the second tap 500 ms apart', () => {
    expect(tapAll([1000, 1500, 2000, 2500]).bpms).toEqual([null, 120, 120, 120]);
  });

  it('starts a new count after a pause of 2 seconds, where one tap alone changes nothing', () => {
    const { taps, bpms } = tapAll([1000, 1500, 3500, 4000]);
    expect(bpms).toEqual([null, 120, null, 120]);
    expect(taps).toEqual([3500, 4000]);
    expect(tapAll([1000, 2999]).bpms).toEqual([null, 30]);
  });

  it('averages the last 8 taps and holds at most 16', () => {
    const times = Array.from({ length: 20 }, (_, i) => i * 500 + (i >= 12 ? (i - 11) * 100 : 0));
    const { taps, bpms } = tapAll(times);
    expect(taps).toHaveLength(16);
    // the last 8 taps are 600 ms apart
    expect(bpms.at(-1)).toBe(100);
  });

  it('keeps the tempo within the fastest tempo', () => {
    expect(tapAll([0, 10]).bpms[1]).toBe(999);
  });
});

describe('the note reading', () => {
  it.each([
    ['A3', 69],
    ['60', 60],
    ['C-2', 0],
    ['G8', 127],
    ['Db3', 61],
    ['dB3', 61],
    ['F#1', 42],
    ['f♯1', 42],
    ['E♭2', 51],
    ['BB2', 58],
  ])('%s is MIDI %d', (text, midi) => {
    expect(readNote(text)).toEqual({ ok: true, value: midi });
  });

  it.each([
    ['', 'Enter a note like A3 or F#1.'],
    ['G#8', 'Notes run from C-2 to G8.'],
    ['128', P.noteRange],
    ['Cb-2', P.noteRange],
    ['C10', 'Use a note name like C3 or F#1.'],
    ['H3', P.noteNotName],
    ['C#', P.noteNotName],
  ])('%j gives the problem %s', (text, problem) => {
    expect(readNote(text)).toEqual({ ok: false, problem });
  });
});

describe('notes and their frequencies', () => {
  it.each([
    [69, 'A3', '440'],
    [60, 'C3', '261.63'],
    [0, 'C-2', '8.18'],
    [127, 'G8', '12543.85'],
  ])('MIDI %d is %s at %s Hz', (midi, name, hz) => {
    expect(noteName(midi)).toBe(name);
    expect(copiedForm(frequency(midi))).toBe(hz);
  });

  it('shows the octave from its C, and only up to G8 at the top', () => {
    expect(octaveNotes(127).map(noteName)).toEqual(['C8', 'C#8', 'D8', 'D#8', 'E8', 'F8', 'F#8', 'G8']);
    expect(octaveNotes(69).map(noteName)[0]).toBe('C3');
    expect(octaveNotes(69)).toHaveLength(12);
  });

  it('steps within C-2 and G8, and allows an octave only where it fits', () => {
    expect(stepNote(61, 1)).toBe(62);
    expect(noteName(stepNote(61, 1))).toBe('D3');
    expect(stepNote(127, 12)).toBe(127);
    expect(stepNote(0, -1)).toBe(0);
    expect(canStepOctave(127, 12)).toBe(false);
    expect(canStepOctave(0, -12)).toBe(false);
    expect(canStepOctave(115, 12)).toBe(true);
    expect(canStepOctave(116, 12)).toBe(false);
  });
});
