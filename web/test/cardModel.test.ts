import { describe, expect, it } from 'vitest';
import type { MidiClipChange, MidiNote } from '../src/history/records';
import { buildVersionReport } from '../src/history/grouping';
import { frequencyPosition, knobAngle, movementRecords, noteEditFacts, noteLengthName, noteName, pianoRoll, pitchSpan, placementText } from '../src/changelog/cardModel';

const fourFour = { signatureNumerator: 4, signatureDenominator: 4, meterChanged: false };
const note = (pitch: number, start: number, duration = 1, over: Partial<MidiNote> = {}): MidiNote => ({ pitch, start_time: start, duration, velocity: 100, ...over });
const edit = (over: Partial<MidiClipChange>): MidiClipChange => ({ id: 'note-edit-1', changed_at_ms: 0, ...over });

describe('note names and lengths', () => {
  it.each([
    [60, 'C3'],
    [61, 'C#3'],
    [0, 'C-2'],
    [127, 'G8'],
    [47, 'B1'],
  ])('names MIDI %i %s', (pitch, name) => expect(noteName(pitch)).toBe(name));

  it.each([
    [0.125, '1/32 note'],
    [0.375, 'dotted 1/16 note'],
    [1, '1/4 note'],
    [3, 'dotted 1/2 note'],
    [4, 'whole note'],
    [1.25, '1.25 beats'],
    [8, '8 beats'],
  ])('calls a note of %f beats a %s', (beats, name) => expect(noteLengthName(beats)).toBe(name));
});

describe('the piano roll', () => {
  it('frames a short part in at least an octave of lanes and quarter-beat ticks', () => {
    const roll = pianoRoll(edit({ note_count: 2, length_beats: 4, midi_notes: [note(60, 0), note(64, 2)] }), fourFour);
    expect([roll.startBeat, roll.endBeat, roll.lowPitch, roll.highPitch, roll.laneHeight]).toEqual([0, 4, 57, 68, 14]);
    expect(roll.ticks.length).toBe(17);
    expect(roll.ticks.slice(0, 5).map((t) => t.label)).toEqual(['1.1', '', '', '', '1.2']);
    expect(roll.keys.map((k) => k.label)).toEqual(['E3', 'C3']);
    expect(roll.sides.map((s) => [s.label, s.count])).toEqual([['Pattern', 2]]);
    expect([roll.pitchNames, roll.windowStart, roll.windowLength]).toEqual(['C3 · E3', 'Clip start', '1 bar shown']);
    // a quarter note over four beats is 206 units: wide enough for its name
    expect(roll.sides[0].notes.map((n) => [n.x, n.width, n.label])).toEqual([[76, 206, 'C3'], [488, 206, 'E3']]);
  });

  it.each([
    ['a wide part', [note(36, 0, 0.1), note(90, 39, 1)], 4, [0, 40, 34, 92, 9, 4], 'Clip start', '10 bars shown'],
    ['a part starting before the clip', [note(60, -1, 0.5)], 2, [-1, 2, 55, 66, 14, 0.25], '1 beat before clip start', '3 quarter-note beats shown'],
    ['an empty part', [], 0, [0, 1, 60, 71, 14, 0.25], 'Clip start', '1 quarter-note beat shown'],
  ])('fits %s', (_, notes, length, [start, end, low, high, lane, step], from, shown) => {
    const roll = pianoRoll(edit({ note_count: notes.length, length_beats: length, midi_notes: notes }), fourFour);
    expect([roll.startBeat, roll.endBeat, roll.lowPitch, roll.highPitch, roll.laneHeight]).toEqual([start, end, low, high, lane]);
    expect(roll.ticks.length > 1 ? roll.ticks[1].x - roll.ticks[0].x : 0).toBeCloseTo(roll.ticks.length > 1 ? (step / (end - start)) * roll.noteArea : 0);
    expect([roll.windowStart, roll.windowLength]).toEqual([from, shown]);
  });

  it('draws before and after when the edit kept the old notes, and marks the smallest notes and muted ones', () => {
    const roll = pianoRoll(edit({ previous_note_count: 1, note_count: 2, midi_notes: [note(60, 0, 0.001), note(62, 1, 1, { mute: true })], previous_midi_notes: [note(60, 0)] }), null);
    expect(roll.sides.map((s) => [s.label, s.count, s.notes.length])).toEqual([['Before', 1, 1], ['After', 2, 2]]);
    const [tiny, muted] = roll.sides[1].notes;
    expect([tiny.width, tiny.label, muted.muted]).toEqual([4, null, true]);
    expect(roll.windowLength).toBe('2 quarter-note beats shown');
    expect(pianoRoll(edit({ note_count: 0, previous_note_count: 1, midi_notes: [], previous_midi_notes: [note(60, 0)] }), null).pitchNames).toBe('No notes after this edit');
    expect(pianoRoll(edit({ note_count: 3, previous_midi_notes: [note(60, 0)] }), null).pitchNames).toBe('Pitch names unavailable');
  });
});

describe('the pitch span and the other drawings', () => {
  it.each([
    ['a stored range kept', { pitch_range: 'C3-G3', previous_pitch_range: 'C3-G3' }, [['Pitch', 'C3 to G3']]],
    ['a range that moved', { pitch_range: 'C3-G3', previous_pitch_range: 'C2-C3' }, [['Before', 'C2 to C3'], ['After', 'C3 to G3']]],
    ['one note from the numbers', { pitch_min: 60, pitch_max: 60 }, [['Pitch', 'C3']]],
    ['a span from the numbers', { pitch_min: 60, pitch_max: 67, previous_note_count: 0 }, [['Before', 'No notes'], ['After', 'C3–G3']]],
  ])('reads %s', (_, over, rows) => {
    const span = pitchSpan(edit(over));
    expect(span?.rows.map((r) => [r.label, r.text])).toEqual(rows);
    expect(span!.windowHigh - span!.windowLow).toBeGreaterThanOrEqual(11);
  });

  it('has no span when Live sent no range', () => expect(pitchSpan(edit({ note_count: 4 }))).toBeNull());

  it.each([
    [20, 0],
    [20_000, 1],
    [Math.sqrt(20 * 20_000), 0.5],
    [5, 0],
  ])('places %f Hz at %f of the scale', (hz, at) => expect(frequencyPosition(hz)).toBeCloseTo(at));

  it.each([
    [0, -135],
    [0.5, 0],
    [1, 135],
    [1.5, 135],
  ])('turns a knob at %f to %i degrees', (f, deg) => expect(knobAngle(f)).toBe(deg));

  it.each([
    ['a pattern on the beat', [0, 4, 8, 12], fourFour, 'beat 1, bars 1–4'],
    ['a bar range', [0, 5.5, 9], fourFour, 'Bar 1–4'],
    ['song beats without a meter', [0, 5], null, 'Song beats 0–9'],
  ])('writes the placements of %s', (_, starts, meter, text) => {
    const placed = starts.map((s) => ({ id: `clip-event-${s}`, event_type: 'clip_created', arrangement_start_beats: s, arrangement_end_beats: s + 4, changed_at_ms: 0 }));
    expect(placementText(placed, meter)).toBe(text);
  });
});

describe('note edit facts', () => {
  it('lists what Live reported and names what it did not', () => {
    const full = noteEditFacts(edit({ clip_name: 'Hook', change_kind: 'notes_added', note_count: 8, previous_note_count: 0, length_beats: 16, velocity_mean: 92.4, distinct_pitches: 2, pitch_range: 'C3-E3', midi_notes: [note(60, 0, 1, { velocity: 90 }), note(64, 1, 1, { velocity: 95 })] }), false);
    expect(full.facts).toEqual([
      ['Clip', 'Hook'],
      ['Edit', 'Added notes'],
      ['Clip length', '16 beats'],
      ['Notes', '0 → 8 notes'],
      ['Pitches used', '(2) C3 · E3'],
      ['Average velocity', '92'],
    ]);
    expect(full.missing).toEqual([]);
    const bare = noteEditFacts(edit({ clip_name: 'Untitled clip', velocity_mean: 100, midi_notes: [note(60, 0)] }), true);
    expect(bare.facts).toEqual([['Edit', 'Changed notes'], ['Notes', 'Not captured']]);
    expect(bare.missing).toEqual(['note count', 'pitch range', 'distinct pitches', 'clip length']);
  });
});

describe('the records under a movement', () => {
  const moves = [0, 20_000, 40_000].map((at, i) => ({
    id: `pc::${i + 1}`,
    parameter_id: 'p1',
    track_id: 't1',
    track_name: 'Bass',
    device_name: 'Operator',
    parameter_name: 'Filter Freq',
    before_value_percent: 40 + i,
    after_value_percent: 41 + i,
    changed_at_ms: at,
  }));
  const capture = (over: object) => ({
    session: { id: 's', project_id: null, als_path: null, started_at_ms: 0, ended_at_ms: 60_000, last_updated_at_ms: 60_000, event_count: 3, creative_event_count: 3, heartbeat_count: 0, events: [] },
    schema: null,
    changes: [],
    note_edits: [],
    clip_events: [],
    moments: [],
    ...over,
  });

  it('lists each record by its own words, and counts the ones that went missing', () => {
    const report = buildVersionReport([capture({ changes: moves })]);
    const [d] = report.decisions;
    const all = movementRecords(d, report.evidence, 'Operator: Filter Freq', null);
    expect([all.heading, all.lines.map((l) => l.text), all.missing]).toEqual(['All 3 captured records', ['40% → 41%', '41% → 42%', '42% → 43%'], null]);
    const some = new Map([...report.evidence].filter(([id]) => id !== 'move:pc::2'));
    expect(movementRecords(d, some, 'Operator: Filter Freq', null).missing).toBe('1 captured record is unavailable.');
  });

  it('lists a clip placed several times by where each copy went', () => {
    const placed = [0, 16].map((start, i) => ({ id: `clip-event-${i + 1}`, event_type: 'clip_created', track_id: 't1', clip_name: 'Loop', arrangement_start_beats: start, arrangement_end_beats: start + 4, changed_at_ms: i * 1_000 }));
    const report = buildVersionReport([capture({ clip_events: placed })]);
    const out = movementRecords(report.decisions[0], report.evidence, 'Loop', fourFour);
    expect([out.heading, out.lines.map((l) => l.text)]).toEqual(['Exact captured placements', ['Bar 1', 'Bar 5']]);
    expect(movementRecords(report.decisions[0], report.evidence, 'Loop', null).lines.map((l) => l.text)).toEqual(['Song beat 0', 'Song beat 16']);
  });
});
