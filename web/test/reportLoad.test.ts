// The Report's record built from captured records through the Changelog's
// grouping: captured edits counted once per grouped edit, work types of the
// work summary, work families of the log filters, and the tour's sample.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import type { BundleCapture, ClipChange, MidiClipChange, ParameterChange } from '../src/history/records';
import type { SavedSession } from '../src/records';
import { reportFromCaptures } from '../src/report/reportLoad';
import { previewCaptures } from '../src/report/reportSample';
import { defaultChoice, exportRecords, selectRecords } from '../src/report/reportExport';
import { countChanges, stretches, reportSessionsOf, trackFilters, workSummary, workTypeFilters } from '../src/report/reportModel';
import { sampleSessions } from '../src/tour/sampleLibrary';

const t0 = new Date(2026, 2, 3, 10).getTime();
const minute = 60_000;

const capture = (id: string, start = t0): SavedSession => ({
  id, name: null, project_id: 'p1', capture_name: null, capture_status: 'complete', project_name: 'Song', project_path: null,
  als_path: '/Music/Song.als', take_origin: 'recorded', display_name: null, started_at_ms: start, ended_at_ms: start + 3 * 60 * minute,
  last_updated_at_ms: start + 3 * 60 * minute, event_count: 10, creative_event_count: 10, heartbeat_count: 0,
});

const schema = {
  has_snapshot: true,
  tracks: [
    { id: 't1', name: 'Bass', number: 1, chain_index: 0, devices: [
      { id: 'd1', name: 'Operator', class_name: 'Operator', role: 'instrument', chain_index: 0, enabled: true },
      { id: 'd2', name: 'My Comp', class_name: 'Compressor2', role: 'audio_effect', chain_index: 1, enabled: true },
      { id: 'd3', name: 'Auto Filter', class_name: 'AutoFilter', role: 'audio_effect', chain_index: 2, enabled: true },
    ] },
  ],
};

let serial = 100;
const move = (atMin: number, device: string, parameter: string, over: Partial<ParameterChange> = {}): ParameterChange => ({
  id: `pc::${++serial}`, event_type: 'parameter_changed', track_name: 'Bass', track_id: 't1', device_name: device, parameter_name: parameter,
  parameter_id: `${device}/${parameter}`, before_display_value: '40 %', after_display_value: '45 %', changed_at_ms: t0 + atMin * minute, ...over,
});
const note = (atMin: number): MidiClipChange => ({ id: `note-edit-${++serial}`, track_name: 'Bass', track_id: 't1', clip_name: 'Riff', note_count: 8, previous_note_count: 6, changed_at_ms: t0 + atMin * minute });
const clip = (atMin: number): ClipChange => ({ id: `clip-event-${++serial}`, event_type: 'clip_moved', track_name: 'Bass', track_id: 't1', clip_name: 'Riff', changed_at_ms: t0 + atMin * minute });

const record = (c: SavedSession, over: Partial<BundleCapture>): BundleCapture => ({
  session: { ...c, events: [] }, schema: schema as BundleCapture['schema'], changes: [], note_edits: [], clip_events: [], moments: [], ...over,
});

describe('report from captured records', () => {
  it('counts ten moves of one control within two minutes as one captured edit, and a later move as another', () => {
    const changes = [...Array.from({ length: 10 }, (_, i) => move(i * 0.2, 'Auto Filter', 'Frequency')), move(10, 'Auto Filter', 'Frequency')];
    const report = reportFromCaptures([record(capture('c1'), { changes })]);
    expect(report.items).toHaveLength(11);
    expect(countChanges(report.items)).toBe(2);
    // every move is still evidence of the stretch it lies in
    const works = stretches(report.items, reportSessionsOf([capture('c1')]));
    expect(works[0].periods.map((p) => p.evidenceIds.length)).toEqual([11]);
    expect(report.items[0].id).toMatch(/^move:pc::/);
  });

  const workTypes = [
    { name: 'a mixer fader', change: move(0, 'Mixer', 'Track Volume'), want: 'mixing' },
    { name: 'a mixing device by name', change: move(0, 'EQ Eight', 'Gain'), want: 'mixing' },
    { name: 'the instrument on the track', change: move(0, 'Operator', 'Filter Freq', { device_id: 'd1' }), want: 'sound' },
    { name: 'a renamed compressor, by its class', change: move(0, 'My Comp', 'Threshold', { device_id: 'd2' }), want: 'mixing' },
    { name: 'an effect of no known kind', change: move(0, 'Auto Filter', 'Frequency', { device_id: 'd3' }), want: 'other' },
    { name: 'a device the set does not have', change: move(0, 'Ghost', 'Amount'), want: 'other' },
  ];
  for (const c of workTypes) {
    it(`gives ${c.name} the work type ${c.want}`, () => {
      const report = reportFromCaptures([record(capture('c1'), { changes: [c.change] })]);
      expect(report.items[0].workType).toBe(c.want);
    });
  }

  it('names the work families of the Changelog in the log filters, and note edits and clips their own types', () => {
    const report = reportFromCaptures([
      record(capture('c1'), { changes: [move(0, 'Mixer', 'Track Volume'), move(5, 'Auto Filter', 'Frequency')], note_edits: [note(10)], clip_events: [clip(20)] }),
    ]);
    expect(workTypeFilters(report.items).map((f) => [f.label, f.ids.size])).toEqual([
      ['Writing', 1],
      ['Sound & samples', 1],
      ['Arrangement', 1],
      ['Mixing', 1],
    ]);
    expect(report.items.map((i) => [i.family, i.workType])).toEqual([
      ['control', 'mixing'], ['control', 'other'], ['notes', 'writing'], ['clip', 'arrangement'],
    ]);
    expect(report.items.map((i) => i.eventType)).toEqual(['parameter_changed', 'parameter_changed', 'clip_notes_changed', 'clip_moved']);
  });

  it('joins the captures of a project, each item kept with its own capture, the latest layout as the chains', () => {
    const a = capture('c1');
    const b = capture('c2', t0 + 24 * 60 * minute);
    const report = reportFromCaptures(
      [record(a, { changes: [move(0, 'Mixer', 'Track Volume')], schema: null }), record(b, { changes: [move(24 * 60 + 5, 'Mixer', 'Track Volume')] })],
      [t0 + 30 * minute],
    );
    expect(report.items.map((i) => i.captureId)).toEqual(['c1', 'c2']);
    expect(report.tracks.map((t) => [t.name, t.devices.length])).toEqual([['Bass', 3]]);
    expect(report.saves).toEqual([t0 + 30 * minute]);
  });
});

describe('one recording', () => {
  // The transport's start and stop, the track's clip starting and stopping
  // and the clip it left: one edit in the log and one record in the export.
  const events = [
    { id: '1', type: 'recording_started', timestamp_ms: t0 + minute, payload: '{}' },
    { id: '2', type: 'clip_recording_started', timestamp_ms: t0 + minute + 200, payload: '{}', track: 'Keys' },
    { id: '3', type: 'clip_recording_stopped', timestamp_ms: t0 + 2 * minute - 200, payload: '{}', track: 'Keys' },
    { id: '4', type: 'recording_stopped', timestamp_ms: t0 + 2 * minute, payload: '{}' },
  ];
  const recorded: ClipChange = { id: 'clip-event-9', event_type: 'audio_clip_recorded', track_name: 'Keys', track_id: null, clip_name: 'Vocal', changed_at_ms: t0 + 2 * minute + 500 };
  const c = capture('c1');
  const report = reportFromCaptures([{ ...record(c, { clip_events: [recorded] }), session: { ...c, events } } as BundleCapture]);

  it('is one captured edit in the log', () => {
    expect(countChanges(report.items)).toBe(1);
    const works = stretches(report.items, reportSessionsOf([c]));
    expect(works[0].periods.map((p) => p.edits)).toEqual([1]);
  });

  it('is one record of the export, counted as one edit, named as the Changelog names it', () => {
    const records = exportRecords(report, new Map([['c1', 'Song']]));
    expect(records.map((r) => [r.subject, r.detail, r.track, r.kind, r.evidenceIds.length, r.edits])).toEqual([['Recorded audio', 'Recorded Vocal', 'Keys', 'clips', 5, 1]]);
    const chosen = selectRecords(records, { ...defaultChoice, captureIds: ['c1'] });
    expect([chosen.records.length, chosen.changeCount]).toEqual([1, 1]);
  });
});

describe('a track renamed after the layout was read', () => {
  // The layout read Bass before the producer renamed it; what came after
  // names it Sub Bass, the name it has now.
  const renamed = { id: 'ev-rename', type: 'track_name_changed', timestamp_ms: t0 + 5 * minute, track: 'Sub Bass', payload: JSON.stringify({ previous_track_name: 'Bass', track_id: 't1' }) };
  const report = reportFromCaptures([
    record(capture('c1'), {
      session: { ...capture('c1'), events: [renamed] },
      changes: [move(1, 'Operator', 'Filter Freq', { device_id: 'd1' }), move(10, 'Operator', 'Filter Freq', { device_id: 'd1', track_name: 'Sub Bass' })],
    }),
  ]);

  it('is named by its new name in the log filters, the items and the chains', () => {
    expect(trackFilters(report.trackRows ?? [], report.items).map((f) => f.label)).toEqual(['1. Sub Bass']);
    expect([...new Set(report.items.map((i) => i.track))]).toEqual(['Sub Bass']);
    expect(report.tracks.map((t) => t.name)).toEqual(['Sub Bass']);
  });
});

describe('whether the layout was captured', () => {
  it.each([
    ['no schema', null, false],
    ['a schema without a snapshot', { has_snapshot: false, tracks: [] }, false],
    ['a snapshot with no tracks', { has_snapshot: true, tracks: [] }, true],
  ])('%s', (_n, schema, want) => {
    const report = reportFromCaptures([record(capture('c1'), { schema: schema as BundleCapture['schema'] })]);
    expect([report.tracks.length, report.layoutCaptured]).toEqual([0, want]);
  });
});

describe('log track filters from the grouped tracks', () => {
  // Two schema tracks named "Pad", a bass, and tracks the layout never saw.
  const layout = {
    has_snapshot: true,
    tracks: [
      { id: 't1', name: 'Bass', number: 1, chain_index: 0, devices: [] },
      { id: 't2', name: 'Pad', number: 2, chain_index: 1, devices: [] },
      { id: 't3', name: 'Pad', number: 3, chain_index: 2, devices: [] },
      { id: 't4', name: '4 Keys', number: 4, chain_index: 3, devices: [] },
    ],
  };
  const on = (atMin: number, trackId: string | null, name: string | null) => move(atMin, 'Utility', `Gain ${atMin}`, { track_id: trackId, track_name: name });
  const cases = [
    {
      name: 'schema tracks read by number, and set-wide moves stay apart',
      changes: [on(0, 't1', 'Bass'), on(1, 't4', '4 Keys'), on(2, null, null), on(3, 't1', 'Bass')],
      want: [['1. Bass', 2], ['4 Keys', 1], ['Set-wide & unassigned', 1]],
    },
    {
      name: 'same-named schema tracks keep their numbers, and a move naming only "Pad" is unresolved',
      changes: [on(0, 't2', 'Pad'), on(1, 't3', 'Pad'), on(2, null, 'Pad'), on(3, null, 'pad')],
      want: [['2. Pad', 1], ['3. Pad', 1], ['Pad · Identity unresolved', 2]],
    },
    {
      name: 'tracks outside the layout sharing a name are told apart by record',
      changes: [on(0, 'x1', 'Vox'), on(1, 'x2', 'vox'), on(2, 'x1', 'Vox')],
      want: [['Vox · Record 1 · Mar 3, 2026', 2], ['vox · Record 2 · Mar 3, 2026', 1]],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const report = reportFromCaptures([record(capture('c1'), { schema: layout as BundleCapture['schema'], changes: c.changes })]);
      const filters = trackFilters(report.trackRows ?? [], report.items);
      expect(filters.map((f) => [f.label, f.ids.size])).toEqual(c.want);
      expect(filters.reduce((n, f) => n + f.ids.size, 0)).toBe(report.items.length);
    });
  }
});

describe('capture coverage', () => {
  const focus = (id: number, payload: object | null, track: string | null = null, type = 'focus_changed') => ({
    id: `ev-${id}`, type, timestamp_ms: t0 + id, track, payload: payload === null ? null : JSON.stringify(payload),
  });
  // Three tracks in the layout: the selections name two of them, and one
  // name no track of the report has.
  const layout = {
    has_snapshot: true,
    tracks: [
      { id: 't1', name: 'Bass', number: 1, type: 'midi', chain_index: 0, devices: [] },
      { id: 't2', name: 'Drums', number: 2, type: 'midi', chain_index: 1, devices: [] },
      { id: 't3', name: 'Keys', number: 3, type: 'midi', chain_index: 2, devices: [] },
    ],
  };
  const cases = [
    { name: 'no focus events: unknown', events: [], want: [null, null] },
    { name: 'a track selection the grouping does not read as focus: still unknown', events: [focus(1, { track_name: 'Keys' }, null, 'track_selected')], want: [null, null] },
    {
      name: 'the watched track rows, by payload name else the event track, and devices over their control limit once each',
      events: [
        focus(1, { track_name: 'Bass', truncated_devices: [{ device_name: 'Serum', watched: 16, available: 40 }, { device_name: 'EQ', watched: 8, available: 8 }] }),
        focus(2, { track_name: 'bass', truncated_devices: [{ device_name: 'Serum', watched: 16, available: 20 }, { watched: 4, available: 9 }] }),
        focus(3, null, 'Drums'),
        focus(4, { track_name: 'Ghost', truncated_devices: 'not a list' }),
      ],
      want: [2, 2],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const report = reportFromCaptures([
        record(capture('c1'), { session: { ...capture('c1'), events: c.events }, schema: layout as BundleCapture['schema'] }),
      ]);
      expect([report.watchedTracks, report.limitedDevices]).toEqual(c.want);
    });
  }
});

describe('the layout of the chains', () => {
  const layout = {
    has_snapshot: true,
    tracks: [
      { id: 'm', name: 'Master', number: 1, type: 'master', chain_index: 0, devices: [{ id: 'x', name: 'Limiter', class_name: 'Limiter', role: 'audio_effect' }] },
      { id: 'r', name: 'A-Reverb', number: 1, type: 'return', chain_index: 0, devices: [] },
      { id: 't2', name: 'Lead', number: 2, type: 'audio', chain_index: 1, devices: [] },
      { id: 't1', name: 'Bass', number: 1, type: 'midi', chain_index: 0, devices: [
        { id: 'd1', name: 'Operator', class_name: 'Operator', role: 'instrument', chain_index: 0 },
        { id: 'd2', name: 'Glue', class_name: 'GlueCompressor', role: 'audio_effect', chain_index: 1 },
      ] },
    ],
  };
  const on = (atMin: number, trackId: string, name: string) => move(atMin, 'Utility', `Gain ${atMin}`, { track_id: trackId, track_name: name });
  const report = reportFromCaptures([
    record(capture('c1'), { schema: layout as BundleCapture['schema'], changes: [on(0, 'm', 'Master'), on(1, 'r', 'A-Reverb'), on(2, 't1', 'Bass')] }),
  ]);

  it('lists the regular tracks, then the returns, then the main track, each with its kind', () => {
    expect(report.tracks.map((t) => [t.name, t.kind, t.number])).toEqual([
      ['Bass', 'midi', 1],
      ['Lead', 'audio', 2],
      ['A-Reverb', 'return', 1],
      ['Master', 'master', 1],
    ]);
    expect(report.tracks[0].devices.map((d) => [d.name, d.instrument])).toEqual([['Operator', true], ['Glue', false]]);
  });

  it('the log never reads the main or a return track by number', () => {
    const labels = trackFilters(report.trackRows ?? [], report.items).map((f) => f.label);
    expect(labels).toEqual(['1. Bass', 'A-Reverb', 'Master']);
  });

  it('keeps the ids of each move\'s device and parameter', () => {
    const item = report.items.find((i) => i.track === 'Bass')!;
    expect([item.deviceId, item.parameterId]).toEqual([null, 'Utility/Gain 2']);
  });
});

describe('the tour sample', () => {
  it('answers the sample song with a record that reads as work, and other captures as empty', () => {
    const captures = previewCaptures([...sampleSessions, capture('elsewhere')]);
    expect(captures.map((c) => c.changes.length > 0)).toEqual([true, true, false]);
    const report = reportFromCaptures(captures.slice(0, 2));
    const summary = workSummary(report.items);
    expect(summary.title).toMatch(/^(Primarily|Most often|Most identifiable:) /);
    expect(report.tracks.map((t) => t.name)).toEqual(['Drums', 'Bass', 'Keys', 'Lead', 'Pad', 'A-Reverb']);
    // every sample item lies inside its own session, so every one is logged
    const works = stretches(report.items, reportSessionsOf(sampleSessions));
    expect(works.flatMap((w) => w.periods).reduce((n, p) => n + p.evidenceIds.length, 0)).toBe(report.items.length);
    expect(new Set(report.items.map((i) => i.workFamily)).size).toBeGreaterThanOrEqual(4);
  });
});

describe('the processing of each captured device', async () => {
  const { exportRecords } = await import('../src/report/reportExport');
  const keys = {
    has_snapshot: true,
    tracks: [
      { id: 't1', name: 'Keys', number: 1, type: 'midi', chain_index: 0, devices: [
        { id: 'd1', name: 'Drift', class_name: 'Drift', role: 'instrument', chain_index: 0 },
        { id: 'd2', name: 'Wavetable', class_name: 'InstrumentVector', role: 'instrument', chain_index: 1 },
        { id: 'd3', name: 'Punch', class_name: 'Compressor2', role: 'audio_effect', chain_index: 2 },
        { id: 'd4', name: 'Box', class_name: 'Reverb', role: 'audio_effect', chain_index: 3 },
        { id: 'd5', name: 'Box', class_name: 'Chorus2', role: 'audio_effect', chain_index: 4 },
      ] },
    ],
  };
  const cases: { name: string; device: string; deviceId?: string; want: string }[] = [
    { name: 'Drift, an instrument of no listed kind', device: 'Drift', deviceId: 'd1', want: 'Other' },
    { name: 'Wavetable by its class', device: 'Wavetable', deviceId: 'd2', want: 'Instruments' },
    { name: 'a renamed compressor by its class', device: 'Punch', want: 'Compression and dynamics' },
    { name: 'one of two devices of one name, by its id', device: 'Box', deviceId: 'd5', want: 'Modulation' },
    { name: 'two devices of one name without an id tell no class', device: 'Box', want: 'Other' },
  ];
  const changes = cases.map((c, i) =>
    move(i * 10, c.device, `Amount ${i}`, { track_name: 'Keys', track_id: 't1', device_id: c.deviceId ?? null }),
  );
  const report = reportFromCaptures([record(capture('c1'), { schema: keys as BundleCapture['schema'], changes })]);
  const records = exportRecords(report, new Map());
  cases.forEach((c, i) => {
    it(`files ${c.name} under ${c.want}`, () => {
      const found = records.find((r) => r.parameter === `Amount ${i}`);
      expect(found?.processing).toBe(c.want);
    });
  });
});
