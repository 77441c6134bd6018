import { describe, expect, it } from 'vitest';
import type { BundleCapture, ParameterChange } from '../src/history/records';
import { buildItems, buildItemsSteps, clippedName, groupsButton, readDetail, rowId, searchStatus, showTarget, sittingCount, warmSearch, type ReaderState } from '../src/changelog/readerModel';
import { trackHeadings } from '../src/changelog/trackNames';
import { versionDetail } from '../src/history/versionModel';
import { oneLine } from '../src/history/logLines';
import { sampleVersionBundle } from '../src/tour/sampleChangelog';
import { sampleBaselineId, sampleCurrentId } from '../src/tour/sampleLibrary';
import { runSliced, sliceRecords } from '../src/shared/slices';

const min = 60_000;
const hour = 60 * min;
let next = 1;
const move = (at: number, control: string, before: number, after: number, over: Partial<ParameterChange> = {}): ParameterChange => ({
  id: `pc::${next++}`,
  parameter_id: control,
  track_id: 't1',
  track_name: '1-Bass',
  device_name: 'Operator',
  parameter_name: control === 'cut' ? 'Filter Freq' : 'Resonance',
  before_value_percent: before,
  after_value_percent: after,
  changed_at_ms: at,
  ...over,
});
const capture = (id: string, start: number, changes: ParameterChange[]): BundleCapture => ({
  session: { id, project_id: 'p', als_path: '/m/Song.als', started_at_ms: start, ended_at_ms: start + hour, last_updated_at_ms: start + hour, event_count: changes.length, creative_event_count: changes.length, heartbeat_count: 0, events: [] },
  schema: null,
  changes,
  note_edits: [],
  clip_events: [],
  moments: [],
});
const t0 = Date.UTC(2026, 2, 1, 10);
// Two sittings a day apart: the older one moved the filter through 30% on
// the way to 50%, the newer one touched the resonance once.
const reading = () =>
  readDetail(
    versionDetail({
      captures: [
        capture('old', t0, [move(t0 + min, 'cut', 10, 30), move(t0 + 2 * min, 'cut', 30, 50)]),
        capture('new', t0 + 24 * hour, [move(t0 + 24 * hour + min, 'res', 5, 6, { track_id: 't2', track_name: '2-Keys' })]),
      ],
      saves: [],
    }),
  );
const state = (over: Partial<ReaderState> = {}): ReaderState => ({
  mode: 'time',
  order: 'newest',
  query: '',
  matchesOnly: false,
  openSittings: new Set(),
  closedSittings: new Set(),
  closedGroups: new Set(),
  expanded: null,
  finalFull: false,
  ...over,
});

describe('searching the record', () => {
  // A record inside a grouped edit (the 30% the filter passed through) is
  // found as well as the edit's own words; matches-only keeps only the
  // sittings with a match.
  it.each([
    ['a value only a record inside the edit holds', '30%', 1, '1 of 2 edits shown · 1 match'],
    ['the track of the newer sitting', 'keys', 1, '1 of 2 edits shown · 1 match'],
    ['a control on every track', 'operator', 2, '2 of 2 edits shown · 2 matches'],
    ['words that are nowhere', 'reverb', 0, '0 of 2 edits shown · No matches'],
  ])('finds %s', (_, query, hits, status) => {
    for (const warmed of [false, true]) {
      const r = reading();
      if (warmed) warmSearch(r, (run) => run(), 1);
      const out = buildItems(r, state({ query, matchesOnly: true }));
      expect(out.hits.length).toBe(hits);
      expect(searchStatus(out.shown, r.total, out.hits.length, null)).toBe(status);
      expect(out.items.filter((i) => i.kind === 'sitting').length).toBe(hits === 0 ? 0 : new Set(out.hits.map((h) => h.split('--')[0])).size);
    }
  });

  // Keys moved between two Bass moves: by track Bass reads first (latest),
  // so the matches are gone through Bass, Bass, Keys rather than by time.
  it.each([
    ['track', 'newest'],
    ['track', 'oldest'],
    ['type', 'newest'],
    ['time', 'newest'],
    ['time', 'oldest'],
  ] as const)('goes through the matches in the order they stand on screen, %s %s first', (mode, order) => {
    const c = capture('s', t0, [
      move(t0 + 1 * min, 'cut', 10, 20),
      move(t0 + 2 * min, 'res', 5, 6, { track_id: 't2', track_name: '2-Keys', parameter_name: 'Resonance' }),
      move(t0 + 3 * min, 'res', 7, 8, { parameter_name: 'Resonance' }),
    ]);
    const r = readDetail(versionDetail({ captures: [c], saves: [] }));
    const shownRows = (q: string) => {
      const out = buildItems(r, state({ mode, order, query: q, openSittings: new Set(['s']) }));
      return { hits: out.hits, rows: out.items.filter((i) => i.kind === 'row').map((i) => i.key) };
    };
    const { hits, rows } = shownRows('operator');
    expect(hits).toHaveLength(3);
    expect(hits).toEqual(rows);
    // a sitting closed by the user still lists its matches, in the same order
    const closed = buildItems(r, state({ mode, order, query: 'operator', closedSittings: new Set(['s']) }));
    expect(closed.hits).toEqual(hits);
  });

  it('opens the newest sitting and keeps older ones closed until asked', () => {
    const r = reading();
    const rows = (s: ReaderState) => buildItems(r, s).items.filter((i) => i.kind === 'row').length;
    expect(rows(state())).toBe(1);
    expect(rows(state({ openSittings: new Set(['old']) }))).toBe(2);
    expect(rows(state({ closedSittings: new Set(['new']) }))).toBe(0);
  });

  it.each([
    ['matches in the older sitting open it beside the newest', 'filter', {}, ['new', 'old']],
    ['matches open a newest sitting the producer did not close', 'keys', { openSittings: new Set<string>() }, ['new']],
    ['a sitting the producer closed stays closed', 'filter', { closedSittings: new Set(['old']) }, ['new']],
    ['without a search only the newest opens', '', {}, ['new']],
  ] as const)('%s', (_, query, over, opened) => {
    const out = buildItems(reading(), state({ query, ...over }));
    const open = out.items.filter((i) => i.kind === 'sitting' && i.open).map((i) => (i.kind === 'sitting' ? i.sitting.sessionId : ''));
    expect(open).toEqual(opened);
    // every match counted is a row on screen
    const rows = new Set(out.items.filter((i) => i.kind === 'row').map((i) => i.key));
    expect(out.hits.filter((h) => !rows.has(h))).toEqual('closedSittings' in over ? out.hits : []);
  });

  it.each([
    ['every sitting folded', { closedSittings: new Set(['new', 'old']) }, null],
    ['the groups open', {}, 'Collapse all'],
    ['a group closed', { closedGroups: new Set(['new:track:t2']) }, 'Expand all'],
  ] as const)('offers the groups button by what is on screen: %s', (_, over, label) => {
    const out = buildItems(reading(), state({ mode: 'track', ...over }));
    expect(groupsButton(out.items)).toBe(label);
  });

  it('stops working out search texts once told to', () => {
    const queued: (() => void)[] = [];
    const stop = warmSearch(reading(), (run) => queued.push(run), 1);
    queued.shift()!();
    stop();
    queued.splice(0).forEach((run) => run());
    expect(queued.length).toBe(0);
  });
});

describe('the record in order', () => {
  // One sitting of two captures of the same set with a pause between them:
  // ten filter moves on Bass (more than a run holds), a resonance move on
  // Keys, and a save before the last of it.
  const a = t0;
  const b = t0 + hour + 20 * min;
  // Each on its own macro, so the lines differ and nothing folds.
  const bass = (i: number) => move(a + min + i * 3 * min, `p${i}`, 10, 20, { parameter_name: `Macro ${i + 1}` });
  const cap = (id: string, start: number, end: number | null, changes: ParameterChange[]) => {
    const c = capture(id, start, changes);
    return { ...c, session: { ...c.session, ended_at_ms: end, last_updated_at_ms: end ?? start + 50 * min } };
  };
  const captures = [
    cap('a', a, a + 40 * min, Array.from({ length: 10 }, (_, i) => bass(i))),
    cap('b', b, b + 30 * min, [move(b + 2 * min, 'res', 5, 6, { track_id: 't2', track_name: '2-Keys' }), move(b + 20 * min, 'cut', 10, 20)]),
  ];
  const save = { session_id: 'b', als_path: '/m/Song.als', saved_at_ms: b + 10 * min };
  const timeline = (order: 'oldest' | 'newest', partly: boolean) => {
    const r = readDetail(versionDetail({ captures, saves: [save] }));
    const spans = new Map(captures.map((c) => [c.session.id, c.session]));
    const { items } = buildItems(r, state({ order }), new Set(), { captures: spans, partlyUnsaved: partly ? new Set(['a']) : new Set() });
    return items.flatMap((i) => {
      if (i.kind === 'marker') return [`${i.text}${i.note ? ` (${i.note})` : ''}`];
      if (i.kind === 'row') return [`${i.movement.decision.track}${i.run && i.run.size > 1 ? ` ${i.run.first ? '[' : ''}${i.run.size}${i.run.last ? ']' : ''}` : ''}`];
      return [];
    });
  };
  const clockOf = (ms: number) => {
    const d = new Date(ms);
    return `${d.getHours() % 12 || 12}:${String(d.getMinutes()).padStart(2, '0')}`;
  };

  it('marks where captures start and end, the pause between them and the save, and gathers runs of at most eight', () => {
    expect(timeline('oldest', true)).toEqual([
      'Capture started',
      ...Array.from({ length: 8 }, (_, i) => `1-Bass ${i === 0 ? '[' : ''}8${i === 7 ? ']' : ''}`),
      '1-Bass [2',
      '1-Bass 2]',
      'Capture ended',
      `Between captures · ${clockOf(a + 40 * min)}–${clockOf(b)} · coverage unknown`,
      'Capture started',
      'No edits captured for 54 minutes',
      '2-Keys',
      "Last save · " + new Date(save.saved_at_ms).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' }) + " (Edits after this weren't saved)",
      'No edits captured for 10 minutes',
      '1-Bass',
      'Capture ended',
    ]);
  });

  it('reads newest first as the same line reversed, runs counted from the top, with a plain save when all work reached the file', () => {
    const oldest = timeline('oldest', false);
    const newest = timeline('newest', false);
    const bare = (xs: string[]) => xs.map((x) => x.replace(/ \[?\d+\]?$/, ''));
    expect(bare(newest)).toEqual(bare([...oldest].reverse()));
    expect(newest.filter((x) => x.startsWith('1-Bass')).slice(-10)).toEqual([...Array.from({ length: 8 }, (_, i) => `1-Bass ${i === 0 ? '[' : ''}8${i === 7 ? ']' : ''}`), '1-Bass [2', '1-Bass 2]']);
    expect(oldest.filter((x) => x.startsWith('Saved · ')).length).toBe(1);
  });
});

describe('counts on a sitting heading', () => {
  // Both numbers read with thousands separators, so a long sitting's
  // heading reads the same on either side of the dot.
  it.each([
    [1, null, '1 edit'],
    [2000, null, '2,000 edits'],
    [2000, 2000, '2,000 edits · 2,000 shown'],
    [12500, 1, '12,500 edits · 1 shown'],
    [1, 0, '1 edit · 0 shown'],
  ])('%i edits with %s shown', (count, shown, text) => {
    expect(sittingCount(count, shown)).toBe(text);
  });
});

describe('repeated lines and repeated times', () => {
  // One sitting: the same filter move made three times a few minutes apart,
  // once more long after, and a resonance nudge on another track in the
  // same minute as the last one.
  const sitting = (saveAt: number | null = null) =>
    readDetail(
      versionDetail({
        captures: [
          capture('s', t0, [
            move(t0 + 1 * min, 'cut', 10, 30),
            move(t0 + 4 * min, 'cut', 10, 30),
            move(t0 + 7 * min, 'cut', 10, 30),
            move(t0 + 30 * min, 'cut', 10, 30),
            move(t0 + 30 * min + 20_000, 'res', 5, 6, { track_id: 't2', track_name: '2-Keys' }),
          ]),
        ],
        saves: saveAt === null ? [] : [{ id: 'v1', session_id: 's', saved_at_ms: saveAt, als_path: '/m/Song.als' } as never],
      }),
    );
  const shape = (items: ReturnType<typeof buildItems>['items']) =>
    items
      .filter((i) => i.kind === 'row' || i.kind === 'marker')
      .map((i) => (i.kind === 'marker' ? `[${i.tone}]` : `${i.inFold ? '  ' : ''}${i.fold ? `${i.fold.title}` : i.movement.decision.atMs === t0 + 30 * min + 20_000 ? 'res' : `cut@${(i.movement.decision.atMs - t0) / min}`}${i.repeatTime ? ' (faint)' : ''}`));

  it.each([
    ['by track, oldest first', state({ mode: 'track', order: 'oldest' }), ['res', 'Turned Operator Filter Freq 10% → 30% · 3 edits', 'cut@30']],
    ['by track, newest first', state({ mode: 'track', order: 'newest' }), ['res', 'cut@30', 'Turned Operator Filter Freq 10% → 30% · 3 edits']],
    ['in order, oldest first', state({ mode: 'time', order: 'oldest' }), ['Turned 1-Bass Operator Filter Freq 10% → 30% · 3 edits', '[gap]', 'cut@30', 'res (faint)']],
    ['in order, newest first', state({ mode: 'time', order: 'newest' }), ['res', 'cut@30 (faint)', '[gap]', 'Turned 1-Bass Operator Filter Freq 10% → 30% · 3 edits']],
  ])('folds the repeats %s', (_, s, rows) => {
    const out = shape(buildItems(sitting(), s).items);
    // The line texts come from the log lines; compare the fold by its count.
    expect(out.map((x) => x.replace(/^Turned .* · (\d+) edits$/, 'fold $1'))).toEqual(rows.map((x) => x.replace(/^Turned .* · (\d+) edits$/, 'fold $1')));
  });

  it('opens a fold into its rows when asked, or when one of its rows is the open card', () => {
    const r = sitting();
    const head = buildItems(r, state({ mode: 'track', order: 'oldest' })).items.find((i) => i.kind === 'row' && i.fold);
    if (head?.kind !== 'row' || !head.fold) throw new Error('no fold');
    expect(head.fold.size).toBe(3);
    expect(head.fold.open).toBe(false);
    const opened = shape(buildItems(r, state({ mode: 'track', order: 'oldest', openFolds: new Set([head.key]) })).items);
    expect(opened.map((x) => x.replace(/^Turned .*/, 'fold'))).toEqual(['res', 'fold', '  cut@1 (faint)', '  cut@4', '  cut@7', 'cut@30']);
    const member = buildItems(r, state({ mode: 'track', order: 'newest', openFolds: new Set([head.key]) })).items.filter((i) => i.kind === 'row' && i.inFold);
    expect(member.map((i) => (i.kind === 'row' ? (i.movement.decision.atMs - t0) / min : 0))).toEqual([7, 4, 1]);
    const viaCard = buildItems(r, state({ mode: 'track', order: 'oldest', expanded: member[1].key })).items;
    expect(viaCard.filter((i) => i.kind === 'row' && i.inFold).length).toBe(3);
  });

  it('keeps a save between two repeats apart in the time line', () => {
    const out = shape(buildItems(sitting(t0 + 5 * min), state({ mode: 'time', order: 'oldest' })).items);
    expect(out.map((x) => x.replace(/^Turned .* · (\d+) edits$/, 'fold $1'))).toEqual(['fold 2', '[save]', 'cut@7', '[gap]', 'cut@30', 'res (faint)']);
  });
});

describe('long track names', () => {
  // A name past the limit is cut at a character (never inside a pair that
  // makes one emoji) and loses the blank before the ellipsis.
  it.each([
    ['1-Bass', 32, null],
    ['x'.repeat(32), 32, null],
    ['x'.repeat(33), 32, `${'x'.repeat(31)}…`],
    ['Drum Bus Parallel Crush', 10, 'Drum Bus…'],
    ['🎹🎹🎹🎹🎹', 4, '🎹🎹🎹…'],
  ])('%s within %i', (name, limit, clipped) => {
    expect(clippedName(name, limit)).toBe(clipped);
  });
});

describe('track headings', () => {
  // Bass, a group track and a pad that was deleted at the end; the schema
  // knows the group track as one.
  const r = () => {
    const c = capture('s', t0, [
      move(t0 + 1 * min, 'cut', 10, 30),
      move(t0 + 10 * min, 'cut', 10, 30, { track_id: 'g1', track_name: '5-Drums' }),
      move(t0 + 5 * min, 'cut', 10, 30, { track_id: 't3', track_name: '3-Pad' }),
    ]);
    const gone = { id: 'm1', type: 'track_deleted', timestamp_ms: t0 + 6 * min, track: '3-Pad', payload: JSON.stringify({ track_id: 't3' }) };
    return readDetail(
      versionDetail({
        captures: [
          {
            ...c,
            session: { ...c.session, events: [gone] as never, event_count: 4 },
            schema: { tracks: [{ id: 't1', name: '1-Bass' }, { id: 'g1', name: '5-Drums', type: 'group' }] },
          },
        ],
        saves: [],
      }),
    );
  };
  const headings = (s: ReaderState) =>
    buildItems(r(), s)
      .items.filter((i) => i.kind === 'group' || i.kind === 'heading')
      .map((i) => (i.kind === 'heading' ? `# ${i.text}` : `${i.label}${i.removed ? ' (Removed)' : ''}`));

  it.each([
    ['newest', ['Pad (Removed)', 'Bass', '# Group tracks', 'Drums']],
    ['oldest', ['Pad (Removed)', 'Bass', '# Group tracks', 'Drums']],
  ] as const)('by track, %s first, marks the deleted track and puts group tracks last', (order, list) => {
    expect(headings(state({ mode: 'track', order }))).toEqual(list);
  });

  // Two tracks left called Bass after a duplicate: their numbers tell them
  // apart, while the pad needs none; a later sitting holding only one of
  // them drops it again.
  it('keeps a track number only where two headings share the rest of the name', () => {
    const first = capture('a', t0, [
      move(t0 + 1 * min, 'cut', 10, 30),
      move(t0 + 2 * min, 'cut', 10, 30, { track_id: 't4', track_name: '4-bass' }),
      move(t0 + 3 * min, 'cut', 10, 30, { track_id: 't3', track_name: '3-Pad' }),
    ]);
    const second = capture('b', t0 + 24 * hour, [move(t0 + 24 * hour + min, 'cut', 10, 30, { track_id: 't4', track_name: '4-bass' })]);
    const items = buildItems(readDetail(versionDetail({ captures: [first, second], saves: [] })), state({ mode: 'track', order: 'oldest', openSittings: new Set(['a', 'b']) })).items;
    const bySitting = items.reduce<string[][]>((acc, i) => {
      if (i.kind === 'sitting') acc.push([]);
      if (i.kind === 'group') acc[acc.length - 1].push(i.label);
      return acc;
    }, []);
    expect(bySitting).toEqual([['Pad', '4-bass', '1-Bass'], ['bass']]);
  });

  // A device added on a track its event names only by name, beside a move
  // that carries the track's id: the schema tells they are one track, so
  // it heads one group, without its number.
  it('reads an edit named by its track only under the heading of the same track by id', () => {
    const c = capture('s', t0, [move(t0 + 1 * min, 'cut', 10, 30, { track_id: 't2', track_name: '2-Dreams Kit' })]);
    const added = { id: 'm2', type: 'device_added', timestamp_ms: t0 + 3 * min, track: '2-Dreams Kit', device: 'Saturator', payload: '{}' };
    const detail = readDetail(
      versionDetail({
        captures: [{ ...c, session: { ...c.session, events: [added] as never, event_count: 2 }, schema: { tracks: [{ id: 't2', name: '2-Dreams Kit' }] } }],
        saves: [],
      }),
    );
    const groups = buildItems(detail, state({ mode: 'track' })).items.filter((i) => i.kind === 'group');
    expect(groups.map((g) => (g.kind === 'group' ? [g.label, g.count] : null))).toEqual([['Dreams Kit', 2]]);
  });

  it('reads by type without either', () => {
    expect(headings(state({ mode: 'type' })).some((h) => h.startsWith('#') || h.endsWith('(Removed)'))).toBe(false);
  });
});

describe('a bundle with its empty keys left out', () => {
  // The version bundle leaves out the keys that hold nothing (an event's
  // action id excepted), the other commands send them as null: both forms of
  // one record read the same.
  const changeKeys = ['event_type', 'parameter_id', 'track_name', 'track_id', 'device_id', 'device_name', 'parameter_name', 'before_value', 'after_value', 'before_value_percent', 'after_value_percent', 'unit', 'before_display_value', 'after_display_value', 'is_quantized', 'reason', 'automation_start_ms', 'automation_start_position', 'automation_end_position', 'observed_arrangement_position', 'observed_arrangement_beats'];
  const eventKeys = ['summary', 'title', 'payload', 'session_id', 'track', 'track_type', 'device_id', 'device', 'device_chain', 'parameter', 'parameter_value', 'previous_parameter_value', 'parameter_value_percent', 'previous_parameter_value_percent', 'parameter_display_value', 'previous_parameter_display_value', 'parameter_is_quantized', 'clip_name', 'sample_name', 'file_path', 'bpm', 'playing', 'observed_arrangement_position', 'observed_arrangement_beats', 'arrangement_start_beats', 'arrangement_end_beats', 'action_cause'];
  const withNulls = <T extends object>(record: T, keys: string[]): T => ({ ...Object.fromEntries(keys.map((k) => [k, null])), ...record });
  const withoutNulls = <T extends object>(record: T): T => Object.fromEntries(Object.entries(record).filter(([k, v]) => k === 'action_id' || (v !== null && v !== undefined))) as T;
  const bundle = (form: <T extends object>(r: T, keys: string[]) => T) => ({
    captures: [sampleVersionBundle([sampleBaselineId]).captures, sampleVersionBundle([sampleCurrentId]).captures].flat().map((c) => ({
      ...c,
      session: { ...c.session, events: c.session.events.map((e) => form(e, eventKeys)) },
      changes: c.changes.map((ch) => form(ch, changeKeys)),
    })),
    saves: [],
  });
  const read = (b: ReturnType<typeof bundle>) => {
    const r = readDetail(versionDetail(b));
    const movements = [...r.movements.values()].flat();
    return {
      total: r.total,
      lines: movements.map((m) => [oneLine(m.line), oneLine(m.trackLine), m.type, m.shape.shape, m.search]),
      items: buildItems(r, state({ openSittings: new Set(r.sittings.map((s) => s.sessionId)) })).items.map((i) => i.key),
    };
  };

  it('reads the same edits, lines, search texts and rows from either form', () => {
    const full = read(bundle(withNulls));
    expect(full.total).toBeGreaterThan(4);
    expect(read(bundle((r) => withoutNulls(r)))).toEqual(full);
  });
});

describe('track numbers in headings', () => {
  it.each([
    ['a number alone is dropped', ['1-Bass', '2-Keys'], ['Bass', 'Keys']],
    ['a shared rest keeps both numbers, whatever its case', ['1-Bass', '4-bass', '3-Pad'], ['1-Bass', '4-bass', 'Pad']],
    ['a name without a number shares its rest with a numbered one', ['Bass', '2-Bass'], ['Bass', '2-Bass']],
    ['only one to three digits and a dash are a number', ['1234-Take', '12 Bars', '7-'], ['1234-Take', '12 Bars', '7-']],
    ['Set stands as it is', ['Set', '1-Vox'], ['Set', 'Vox']],
  ])('%s', (_what, names, want) => {
    expect(trackHeadings(names)).toEqual(want);
  });
});

describe('a target from elsewhere', () => {
  // The older sitting is closed by the user and its filter group collapsed;
  // the report points at the filter sweep's second move.
  const r = reading();
  const sweep = r.movements.get('old')![0].decision;
  const evidence = sweep.evidenceIds[sweep.evidenceIds.length - 1];
  const closed = (over: Partial<ReaderState> = {}) =>
    state({ mode: 'track', closedSittings: new Set(['old']), closedGroups: new Set(['old:track:t1', 'new:track:t2']), ...over });
  const row = rowId('old', sweep.id);

  it.each([
    ['evidence inside a grouped edit opens its sitting, its group and its card', closed(), { captureId: 'old', evidenceId: evidence }, { mode: 'track', top: row, expanded: row, closedGroups: ['new:track:t2'] }],
    ['read by type, the type group opens', closed({ mode: 'type', closedGroups: new Set(['old:type:turned']) }), { captureId: 'old', evidenceId: evidence }, { mode: 'type', top: row, expanded: row, closedGroups: [] }],
    ['from Final the movement is read by track', closed({ mode: 'final' }), { captureId: 'old', evidenceId: evidence }, { mode: 'track', top: row, expanded: row, closedGroups: ['new:track:t2'] }],
    ['evidence no movement holds lands at the sitting start', closed(), { captureId: 'old', evidenceId: 'move:nothing' }, { mode: 'track', top: 's:old', expanded: null, closedGroups: ['old:track:t1', 'new:track:t2'] }],
    ['a capture alone opens its sitting', closed(), { captureId: 'old' }, { mode: 'track', top: 's:old', expanded: null, closedGroups: ['old:track:t1', 'new:track:t2'] }],
  ])('%s', (_what, before, target, want) => {
    const shown = showTarget(r, before, target)!;
    const after = { ...before, ...shown.change };
    expect({ mode: after.mode, top: shown.top, expanded: after.expanded, closedGroups: [...after.closedGroups] }).toEqual(want);
    const items = buildItems(r, after).items;
    expect(items.find((i) => i.kind === 'sitting' && i.sitting.sessionId === 'old')).toMatchObject({ open: true });
    expect(items.some((i) => i.key === shown.top)).toBe(true);
  });

  it('drops matches-only when the search would hide the target, and ignores a capture not in this version', () => {
    const searching = closed({ query: 'resonance', matchesOnly: true });
    expect(showTarget(r, searching, { captureId: 'old', evidenceId: evidence })!.change.matchesOnly).toBe(false);
    expect(showTarget(r, closed({ query: 'filter', matchesOnly: true }), { captureId: 'old', evidenceId: evidence })!.change.matchesOnly).toBe(true);
    expect(showTarget(r, closed(), { captureId: 'elsewhere', evidenceId: evidence })).toBeNull();
  });
});

// A record longer than a slice, with repeats that fold, runs on one track and
// a save in the middle: laid out a slice at a time it is the list laid out at
// once, and the page is handed back along the way.
describe('a long record laid out a slice at a time', () => {
  const n = sliceRecords * 2 + 17;
  const long = () => {
    const changes = Array.from({ length: n }, (_, i) =>
      move(t0 + i * 7 * min, `c${i % 3}`, i % 40, (i % 40) + 1, { track_id: `t${Math.floor(i / 5) % 4}`, track_name: `${(Math.floor(i / 5) % 4) + 1}-Synth` }),
    );
    return readDetail(versionDetail({ captures: [capture('long', t0, changes)], saves: [{ id: 'v', saved_at_ms: t0 + n * 3 * min, als_path: '/m/Song.als' } as never] }));
  };
  const shape = (out: ReturnType<typeof buildItems>) => ({ shown: out.shown, hits: out.hits, items: out.items.map((i) => `${i.kind}|${i.key}|${i.kind === 'row' ? `${Boolean(i.fold)}${i.fold?.size ?? ''}${i.run?.size ?? ''}${i.repeatTime ?? ''}${i.hit}` : ''}`) });
  it.each([
    ['by track', { mode: 'track' as const }],
    ['in order, oldest first', { mode: 'time' as const, order: 'oldest' as const }],
    ['by type, matches only', { mode: 'type' as const, query: 'resonance', matchesOnly: true }],
  ])('lays out %s the same rows', async (_, over) => {
    const r = long();
    expect(r.total).toBeGreaterThan(sliceRecords * 2);
    const s = state({ openSittings: new Set(['long']), ...over });
    const spans = new Map([['long', { id: 'long', started_at_ms: t0, ended_at_ms: t0 + n * 7 * min }]]);
    let slices = 0;
    const sliced = await runSliced(buildItemsSteps(r, s, new Set(), { captures: spans }), () => (slices++, false));
    const once = buildItems(r, s, new Set(), { captures: spans });
    expect(once.items.length).toBeGreaterThan(n / 2);
    expect(shape(sliced!)).toEqual(shape(once));
    expect(slices).toBeGreaterThanOrEqual(2);
  });
  // A search text reads every record of its edit: made in the layout (the
  // warm-up not through yet), a hundred or so of them make a slice.
  it('hands the page back every hundred or so edits while searching texts not yet made', async () => {
    const r = long();
    let slices = 0;
    const sliced = await runSliced(buildItemsSteps(r, state({ mode: 'track', query: 'resonance' })), () => (slices++, false));
    expect(sliced!.hits.length).toBe(n);
    expect(slices).toBeGreaterThanOrEqual(n / 150);
    // Once the warm-up is through, a slice is a few thousand records again.
    warmSearch(r, (run) => run());
    let warmSlices = 0;
    const again = await runSliced(buildItemsSteps(r, state({ mode: 'track', query: 'resonance' })), () => (warmSlices++, false));
    expect(again!.hits).toEqual(sliced!.hits);
    expect(warmSlices).toBeLessThan(n / 500);
  });
  // Final goes through every decision of every sitting too.
  it.each([
    ['changes only', false],
    ['the full set', true],
  ])('lays out Final, %s, the same lines', async (_, finalFull) => {
    const r = long();
    const s = state({ mode: 'final', finalFull });
    let slices = 0;
    const sliced = await runSliced(buildItemsSteps(r, s), () => (slices++, false));
    const once = buildItems(r, s);
    const lines = (out: ReturnType<typeof buildItems>) => out.items.map((i) => `${i.kind}|${i.key}|${i.kind === 'finalLine' ? `${oneLine(i.line.line)}|${i.line.decisionId}` : ''}`);
    expect(once.items.filter((i) => i.kind === 'finalLine').length).toBeGreaterThanOrEqual(4);
    expect(lines(sliced!)).toEqual(lines(once));
    expect(slices).toBeGreaterThanOrEqual(2);
  });
});
