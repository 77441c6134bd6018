// The Report's model and exports over small hand-built records, in one fixed
// time zone so local days and clocks mean the same on every machine.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import {
  activityPlot,
  chartBuckets,
  dayBuckets,
  matchesFind,
  timeTicks,
  trackFilters,
  workTypeFilters,
  type DayBucket,
  dayFigures,
  scopeCaptures,
  sessionRows,
  stretches,
  timeLogged,
  workLog,
  workSummary,
  type ReportItem,
  type ReportSession,
  type WorkTypeId,
} from '../src/report/reportModel';
import {
  csvField,
  defaultChoice,
  exportCsv,
  exportFileName,
  exportText,
  newExportId,
  selectRecords,
  settingsSummary,
  soundSummary,
  type ExportChoice,
  type ExportRecord,
} from '../src/report/reportExport';
import { readLegacyReflections } from '../src/report/reflections';
import type { SavedSession } from '../src/records';

const at = (day: number, h: number, m = 0, s = 0) => new Date(2026, 2, day, h, m, s).getTime();
const minute = 60_000;

let nextId = 0;
function item(atMs: number, captureId: string | null = 'c1', workType: WorkTypeId = 'other'): ReportItem {
  nextId++;
  return {
    id: `e${String(nextId).padStart(4, '0')}`, captureId, atMs, family: 'control', eventType: 'parameter_changed',
    track: 'Bass', trackId: 't1', device: 'Filter', parameter: 'Cutoff', subject: 'Filter · Cutoff', detail: '', workType,
  };
}
const session = (id: string, start: number, end: number | null): ReportSession => ({ id, startedAtMs: start, endedAtMs: end });

describe('stretches', () => {
  const cases = [
    { name: '14 minutes apart: one stretch', gap: 14, want: [[0, 14]] },
    { name: '16 minutes apart: two moments', gap: 16, want: [[0, 0], [16, 16]] },
    { name: 'exactly 15 minutes still joins', gap: 15, want: [[0, 15]] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const start = at(3, 10);
      const works = stretches([item(start + minute), item(start + minute + c.gap * minute)], [session('c1', start, start + 2 * 3_600_000)]);
      expect(works[0].periods.map((p) => [(p.startMs - start - minute) / minute, (p.endMs - start - minute) / minute])).toEqual(c.want);
    });
  }

  it('drops items outside their capture and gives items without a capture to the first window holding them', () => {
    const a = session('a', at(3, 10), at(3, 11));
    const b = session('b', at(3, 10, 30), at(3, 12));
    const works = stretches(
      [item(at(3, 10, 40), null), item(at(3, 13), 'a'), item(at(3, 11, 30), 'b'), item(at(3, 11, 30), 'a')],
      [b, a],
    );
    expect(works.map((w) => [w.sessionId, w.periods.flatMap((p) => p.evidenceIds).length])).toEqual([['a', 1], ['b', 1]]);
  });

  it('time logged counts overlapping stretches once', () => {
    const works = stretches(
      [item(at(3, 10), 'a'), item(at(3, 10, 10), 'a'), item(at(3, 10, 5), 'b'), item(at(3, 10, 20), 'b')],
      [session('a', at(3, 9), at(3, 12)), session('b', at(3, 9), at(3, 12))],
    );
    expect(timeLogged(works) / minute).toBe(20);
  });
});

describe('work log', () => {
  it('a capture with quiet time either side of its work', () => {
    const works = stretches([item(at(3, 10, 20)), item(at(3, 10, 30)), item(at(3, 10, 40))], [session('c1', at(3, 10), at(3, 11))]);
    const log = workLog(works);
    expect(log.entries.map((e) => e.kind)).toEqual(['opened', 'quiet', 'worked', 'quiet', 'closed']);
    const quiet = log.entries.filter((e) => e.kind === 'quiet') as { fromMs: number; toMs: number }[];
    expect(quiet.map((q) => (q.toMs - q.fromMs) / minute)).toEqual([20, 20]);
    expect([log.changes, log.runs, log.sessions]).toEqual([3, 1, 1]);
  });

  it('time away between captures, and no closing for an open capture', () => {
    const works = stretches([item(at(3, 14, 1), 'b')], [session('a', at(3, 10), at(3, 10, 30)), session('b', at(3, 14), null)]);
    expect(workLog(works).entries.map((e) => e.kind)).toEqual(['opened', 'quiet', 'closed', 'away', 'opened', 'quiet', 'worked', 'open-now']);
  });

  it('quiet spans under a minute are not listed', () => {
    const works = stretches([item(at(3, 10, 0, 30))], [session('c1', at(3, 10), at(3, 10, 1, 20))]);
    expect(workLog(works).entries.map((e) => e.kind)).toEqual(['opened', 'worked', 'closed']);
  });
});

describe('days', () => {
  it('a stretch over midnight splits its time and keeps its edits on the first day', () => {
    const works = stretches([item(at(3, 23, 50)), item(at(4, 0, 5)), item(at(4, 0, 20))], [session('c1', at(3, 23), at(4, 1))]);
    const buckets = dayBuckets(works, at(10, 12));
    expect(buckets.map((b) => [new Date(b.dayMs).getDate(), b.workedMs / minute, b.changes, b.watched])).toEqual([
      [3, 10, 3, true],
      [4, 20, 0, true],
    ]);
  });

  it('the streak ends yesterday when today has no edits, and the best run is the longest', () => {
    const days = [1, 2, 3, 6, 7];
    const sessions = days.map((d) => session(`s${d}`, at(d, 9), at(d, 18)));
    const items = days.map((d) => item(at(d, 10), `s${d}`));
    const now = at(8, 12);
    const figures = dayFigures(dayBuckets(stretches(items, sessions), now), now);
    expect([figures.currentStreak, figures.bestRun, figures.daysWorked]).toEqual([2, 3, 5]);
    expect(figures.strip).toHaveLength(14);
    expect(new Date(figures.strip[13].dayMs).getDate()).toBe(7);
  });
});

describe('session rows', () => {
  it('hides short sessions and names the longest only among two or more', () => {
    const sessions = [
      session('short', at(3, 8), at(3, 8, 0, 40)),
      session('a', at(3, 9), at(3, 10)),
      session('b', at(3, 11), at(3, 12)),
    ];
    const items = [item(at(3, 9, 10), 'a'), item(at(3, 9, 20), 'a'), item(at(3, 11, 10), 'b'), item(at(3, 11, 22), 'b')];
    const rows = sessionRows(stretches(items, sessions), at(3, 20));
    expect(rows.rows.map((r) => r.sessionId)).toEqual(['b', 'a']);
    expect(rows.short).toBe(1);
    expect(rows.longestId).toBe('b');
    expect(sessionRows(stretches(items, [sessions[1]]), at(3, 20)).longestId).toBeNull();
  });
});

describe('work summary', () => {
  const many = (n: number, type: WorkTypeId) => Array.from({ length: n }, (_, i) => item(at(3, 10) + i, 'c1', type));
  const cases: { name: string; items: ReportItem[]; title: string; description?: string }[] = [
    {
      name: '60 mixing, 30 writing, 10 unclear',
      items: [...many(60, 'mixing'), ...many(30, 'writing'), ...many(10, 'other')],
      title: 'Primarily mixing',
      description:
        '60 of 100 captured edits (60%) were volume, pan, sends and identified mixing devices. 10 could not be reliably classified. This describes recorded edits, not all time spent in the session.',
    },
    { name: 'a plurality with fewer unclear', items: [...many(4, 'sound'), ...many(3, 'writing'), ...many(3, 'other')], title: 'Most often sound design' },
    { name: 'unclear outweighs the top', items: [...many(3, 'sound'), ...many(2, 'writing'), ...many(5, 'other')], title: 'Most identifiable: sound design' },
    { name: 'only unclear edits', items: many(3, 'other'), title: 'Work type unclear' },
    { name: 'nothing', items: [], title: 'No edits captured yet' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const summary = workSummary(c.items, 'en-US');
      expect(summary.title).toBe(c.title);
      if (c.description) expect(summary.description).toBe(c.description);
    });
  }
});

describe('scope', () => {
  const capture = (id: string, start: number, als: string, events = 5): SavedSession => ({
    id, project_id: 'p1', als_path: als, project_name: 'Night Drive', started_at_ms: start, ended_at_ms: start + 3_600_000,
    last_updated_at_ms: start + 3_600_000, event_count: events, creative_event_count: events, heartbeat_count: 0,
  });
  const all = [
    capture('a', at(1, 10), '/m/Night Drive.als'),
    capture('b', at(1, 12), '/m/Night Drive.als'),
    capture('c', at(5, 10), '/m/Night Drive v2.als'),
    { ...capture('d', at(5, 9), '/m/other.als'), project_id: 'p2' },
  ];
  const cases = [
    { scope: 'sitting' as const, chosen: 'b', ids: ['a', 'b'], label: 'One session · Night Drive · Mar 1, 2026, 10:00 AM' },
    { scope: 'version' as const, chosen: 'c', ids: ['c'], label: 'One version · Night Drive v2' },
    { scope: 'project' as const, chosen: 'a', ids: ['a', 'b', 'c'], label: 'Whole project · Night Drive Project' },
  ];
  for (const c of cases) {
    it(c.scope, () => {
      const result = scopeCaptures(all, all.find((s) => s.id === c.chosen)!, c.scope, 'Night Drive Project');
      expect(result.captures.map((s) => s.id)).toEqual(c.ids);
      expect(result.label.replace(/\u202f/g, ' ')).toBe(c.label);
    });
  }

  it('one file written with other slashes or case is one version', () => {
    const same = [capture('w1', at(1, 10), 'C:\\Music\\Song.als'), capture('w2', at(8, 10), 'c:/music/song.als '), capture('w3', at(9, 10), 'C:\\Music\\Song 2.als')];
    expect(scopeCaptures(same, same[1], 'version').captures.map((s) => s.id)).toEqual(['w1', 'w2']);
  });
});

describe('exports', () => {
  const record = (over: Partial<ExportRecord>): ExportRecord => ({
    id: 'e1', evidenceIds: ['e1'], atMs: Date.UTC(2026, 2, 3, 9, 30), captureId: 'c1', version: 'Night Drive', kind: 'parameter',
    track: 'Bass', device: 'Filter', parameter: 'Cutoff', processing: 'Filter', subject: 'Filter · Cutoff', detail: '18% → 42%',
    amount: 24, unit: '%', moves: 1, ...over,
  });

  it('CSV fields are quoted, inner quotes doubled, lines end in CR LF', () => {
    const csv = exportCsv([record({ subject: 'Say "hi"' }), record({ id: 'e2', evidenceIds: ['e2', 'e3'] })], { reportId: 'TRW-AAAA-BBBB', producerName: 'Ann' });
    const lines = csv.split('\r\n');
    expect(lines[0]).toBe('When,Version,Track,Device,Parameter,Kind,Processing,Subject,Detail,Moves,Source IDs,Report ID,Prepared by');
    expect(lines[1]).toBe('"2026-03-03T09:30:00.000Z","Night Drive","Bass","Filter","Cutoff","parameter","Filter","Say ""hi""","18% → 42%","1","e1","TRW-AAAA-BBBB","Ann"');
    expect(lines[2]).toContain('"e2; e3"');
    expect(csv.includes('\n') && !/[^\r]\n/.test(csv)).toBe(true);
  });

  it('CSV fields that a spreadsheet would run as formulas are written as text', () => {
    const cases = [
      ['=HYPERLINK("http://x")', '"\'=HYPERLINK(""http://x"")"'],
      ['+1+2', '"\'+1+2"'],
      ['-6 dB → -3 dB', '"\'-6 dB → -3 dB"'],
      ['@SUM(A1)', '"\'@SUM(A1)"'],
      ['\tcmd', '"\'\tcmd"'],
      ['\rcmd', '"\'\rcmd"'],
      ['Plain = fine', '"Plain = fine"'],
      ['', '""'],
    ];
    for (const [input, want] of cases) expect(csvField(input)).toBe(want);
    expect(exportCsv([record({ track: '=cmd|/c calc' })], null).split('\r\n')[1]).toContain('"\'=cmd|/c calc"');
  });

  it('the text log names the project, the report and each record', () => {
    const text = exportText([record({}), record({ id: 'e2', device: '', kind: 'notes', detail: '' })], 'Night Drive', { reportId: 'TRW-AAAA-BBBB', producerName: '' });
    expect(text.split('\n').slice(0, 4)).toEqual(['TARROW / Night Drive', 'Report TRW-AAAA-BBBB', '2 records · 2 captured edits', '']);
    expect(text.split('\n')[4]).toMatch(/^Mar 3, 2026, 10:30\sAM \| Night Drive \| Bass \| Filter \| Filter · Cutoff \| 18% → 42%$/);
    expect(text.split('\n')[5]).toMatch(/\| Bass \| notes \| Filter · Cutoff$/);
  });

  it('file names replace the characters a file system refuses', () => {
    expect(exportFileName('A/B: mix?', 'csv')).toBe('A-B- mix--report.csv');
    expect(exportFileName('  ', 'text')).toBe('Tarrow report-report.txt');
  });

  it('export ids use the alphabet without I, L, O and U', () => {
    for (let i = 0; i < 50; i++) expect(newExportId()).toMatch(/^TRW-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/);
    expect(newExportId((b) => b.fill(255))).toBe('TRW-ZZZZ-ZZZZ');
    expect(newExportId((b) => b.fill(18))).toBe('TRW-JJJJ-JJJJ');
  });
});

describe('reflections kept by an earlier page', () => {
  const valid = { id: 'r1', scopeKey: 'k', scopeLabel: 'L', context: 'c', text: 't', captureIds: ['a'], evidenceIds: [], createdAtMs: 5 };
  const cases: { name: string; stored: string | null; want: number | null }[] = [
    { name: 'nothing stored', stored: null, want: 0 },
    { name: 'a valid list', stored: JSON.stringify([valid]), want: 1 },
    { name: 'not JSON', stored: '{oops', want: null },
    { name: 'an item with a missing field', stored: JSON.stringify([{ ...valid, text: undefined }]), want: null },
    { name: 'a time that is not a number', stored: JSON.stringify([{ ...valid, createdAtMs: 'x' }]), want: null },
    { name: 'not a list', stored: JSON.stringify(valid), want: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const list = readLegacyReflections(c.stored);
      expect(list === null ? null : list.length).toBe(c.want);
    });
  }
});

describe('remembered export choices', async () => {
  const { restoreChoice } = await import('../src/report/ExportDialog');
  const cases: { name: string; stored: string | null; want: Partial<Record<string, unknown>> }[] = [
    { name: 'nothing stored gives the defaults', stored: null, want: { format: 'pdf', order: 'chronological', direction: 'oldest' } },
    { name: 'known choices come back', stored: JSON.stringify({ last: { format: 'csv', order: 'track', direction: 'newest', kinds: ['notes'] } }), want: { format: 'csv', order: 'track', direction: 'newest', kinds: ['notes'] } },
    { name: 'unknown values and kinds are dropped', stored: JSON.stringify({ last: { format: 'docx', order: 'colour', kinds: ['notes', 'moments', 'lyrics'] } }), want: { format: 'pdf', order: 'chronological', kinds: ['notes'] } },
    { name: 'unreadable text gives the defaults', stored: '{nope', want: { format: 'pdf', kinds: ['parameter', 'device', 'notes', 'clips', 'saves', 'other'] } },
    { name: 'after a CSV export the sections come back as they were', stored: JSON.stringify({ last: { format: 'csv', sections: ['evidence'] } }), want: { format: 'csv', sections: ['evidence'] } },
    { name: 'after a text export the sections come back as they were', stored: JSON.stringify({ last: { format: 'text', sections: ['evidence', 'reflections'] } }), want: { format: 'text', sections: ['evidence', 'reflections'] } },
    { name: 'a PDF keeps the sections it had', stored: JSON.stringify({ last: { format: 'pdf', sections: ['evidence', 'reflections'] } }), want: { format: 'pdf', sections: ['evidence', 'reflections'] } },
    {
      name: 'focus, dates and tags come back; unknown sections, categories and bad dates are dropped',
      stored: JSON.stringify({ last: { scopeMode: 'versions', versionIds: ['a', 3], fromDate: '2026-03-01', toDate: 'yesterday', sections: ['overview', 'lyrics'], processing: 'Shiny', reading: 'net', deviceTags: { 'Pro-Q 3': 'EQ', Odd: 'Sparkle' }, captureIds: ['x'] } }),
      want: { scopeMode: 'versions', versionIds: ['a'], fromDate: '2026-03-01', toDate: '', sections: ['overview'], processing: '', reading: 'net', deviceTags: { 'pro-q 3': 'EQ' }, captureIds: [] },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const choice = restoreChoice(c.stored) as unknown as Record<string, unknown>;
      for (const [key, value] of Object.entries(c.want)) expect(choice[key]).toEqual(value);
    });
  }
});

describe('activity plot', () => {
  it('draws a lone edit as a spike and a long stretch as a plateau, resting at 0 at the ends', () => {
    const open = at(3, 10);
    const close = at(3, 12, 30); // 150 minutes: the ramp is 60 s
    const works = stretches(
      [item(at(3, 10, 20)), item(at(3, 11)), item(at(3, 11, 14)), item(at(3, 11, 28)), item(at(3, 11, 40))],
      [session('c1', open, close)],
    );
    const points = activityPlot(works[0], close).map((p) => [(p.t - open) / minute, p.v]);
    expect(points).toEqual([
      [0, 0],
      [19, 0], [20, 1], [21, 0], // the lone edit at 10:20
      [60, 0], [63, 1], [97, 1], [100, 0], // 11:00–11:40 ramps over three minutes, the most a ramp takes
      [150, 0],
    ]);
  });

  it('an open capture runs to now and a spike at the opening keeps its peak', () => {
    const open = at(3, 10);
    const works = stretches([item(open)], [session('c1', open, null)]);
    const points = activityPlot(works[0], open + 10 * minute);
    expect(points[0]).toEqual({ t: open, v: 1 });
    expect(points[points.length - 1]).toEqual({ t: open + 10 * minute, v: 0 });
  });
});

describe('time ticks', () => {
  const cases = [
    // 2 h → 30-minute steps; 12:00 is within a quarter hour of the end
    { name: 'two hours', from: at(3, 10, 7), to: at(3, 12, 7), want: ['10:30', '11:00', '11:30'] },
    // 20 minutes → 5-minute steps, ticks near either end dropped
    { name: 'twenty minutes', from: at(3, 10, 1), to: at(3, 10, 21), want: ['10:05', '10:10', '10:15'] },
    // three days → 720-minute steps from local midnight
    { name: 'three days', from: at(3, 1), to: at(6, 1), want: ['3 12:00', '4 00:00', '4 12:00', '5 00:00', '5 12:00'] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const text = (t: number) => {
        const d = new Date(t);
        const hm = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
        return c.to - c.from > 86_400_000 ? `${d.getDate()} ${hm}` : hm;
      };
      expect(timeTicks(c.from, c.to).map(text)).toEqual(c.want);
    });
  }
});

describe('chart buckets', () => {
  const days = (n: number): DayBucket[] =>
    Array.from({ length: n }, (_, i) => ({ dayMs: new Date(2026, 2, 2 + i).getTime(), workedMs: minute, changes: 1, watched: true }));
  const cases = [
    { n: 31, granularity: 'day', count: 31, first: 1 },
    // Monday 2 March onwards: weeks of seven days
    { n: 32, granularity: 'week', count: 5, first: 7 },
    { n: 182, granularity: 'week', count: 26, first: 7 },
    // 2 March to 31 August: the first month starts on the 1st
    { n: 183, granularity: 'month', count: 6, first: 30 },
  ];
  for (const c of cases) {
    it(`${c.n} days are drawn by ${c.granularity}`, () => {
      const chart = chartBuckets(days(c.n));
      expect(chart.granularity).toBe(c.granularity);
      expect(chart.buckets.length).toBe(c.count);
      expect(chart.buckets[0].changes).toBe(c.first);
      expect(chart.buckets.reduce((s, b) => s + b.changes, 0)).toBe(c.n);
    });
  }

  it('weeks begin on Monday', () => {
    const sunday = new Date(2026, 2, 8).getTime();
    const chart = chartBuckets(
      Array.from({ length: 40 }, (_, i) => ({ dayMs: new Date(2026, 2, 8 + i).getTime(), workedMs: 0, changes: 0, watched: false })),
    );
    expect(new Date(chart.buckets[0].startMs).getDay()).toBe(1);
    expect(chart.buckets[0].startMs).toBeLessThan(sunday);
    expect(new Date(chart.buckets[1].startMs).getDate()).toBe(9);
  });
});

describe('log filters', () => {
  const on = (track: string | null, trackId: string | null, over: Partial<ReportItem> = {}): ReportItem => ({
    ...item(at(3, 10, nextId % 50)),
    track,
    trackId,
    ...over,
  });

  // Each case: the grouped report's track rows (name, number, ambiguous count,
  // indexes of the items they hold) over five items, and the filters wanted.
  type RowCase = { name: string; rows: [string, number | null, number | null, number[]][]; want: [string, number][]; note?: string };
  const rowCases: RowCase[] = [
    {
      name: 'a numbered track reads "{number}. {name}", and items of no row are set-wide',
      rows: [['Bass', 1, null, [0, 1]], ['Drums', 2, null, [2]]],
      want: [['1. Bass', 2], ['2. Drums', 1], ['Set-wide & unassigned', 2]],
    },
    {
      name: 'a name that already begins with its number keeps it; a longer number is not its own',
      rows: [['2-Lead', 2, null, [0]], ['12 Strings', 1, null, [1]], ['Pad', null, null, [2, 3, 4]]],
      want: [['2-Lead', 1], ['1. 12 Strings', 1], ['Pad', 3]],
    },
    {
      name: 'equal labels, ignoring case, are told apart by record and first date',
      rows: [['Vox', null, null, [0, 1]], ['vox', null, null, [2]], ['Bass', 1, null, [3, 4]]],
      want: [['Vox · Record 1 · Mar 3, 2026', 2], ['vox · Record 2 · Mar 3, 2026', 1], ['1. Bass', 2]],
    },
    {
      name: 'a row the record cannot place says so',
      rows: [['Pad', 2, null, [0]], ['Pad', 3, null, [1]], ['Pad', null, 2, [2, 3]]],
      want: [['2. Pad', 1], ['3. Pad', 1], ['Pad · Identity unresolved', 2], ['Set-wide & unassigned', 1]],
      note: 'These edits could not be assigned to one of the same-named tracks.',
    },
    {
      name: 'an item is taken by the first row holding it, and a row left empty or without evidence is not offered',
      rows: [['Bass', 1, null, [0, 1, 2]], ['Drums', 2, null, [2, 1]], ['Keys', 3, null, []], ['Lead', 4, null, [3, 4]]],
      want: [['1. Bass', 3], ['4. Lead', 2]],
    },
  ];
  for (const c of rowCases) {
    it(`track filters: ${c.name}`, () => {
      const items = Array.from({ length: 5 }, (_, i) => on(`track ${i}`, `t${i}`));
      const rows = c.rows.map(([name, number, ambiguousName, held], i) => ({ id: `row${i}`, name, number, ambiguousName, evidenceIds: held.map((k) => items[k].id) }));
      const filters = trackFilters(rows, items);
      expect(filters.map((f) => [f.label, f.ids.size])).toEqual(c.want);
      const all = filters.flatMap((f) => [...f.ids]);
      expect(new Set(all).size).toBe(all.length);
      if (c.note) expect(filters.find((f) => f.label.endsWith('Identity unresolved'))?.note).toBe(c.note);
    });
  }

  it('track filters leave moments out of the set-wide rest and ignore ids the report does not hold', () => {
    const items = [on('Bass', 't1'), on(null, null, { family: 'moment', eventType: '' }), on(null, null)];
    const filters = trackFilters([{ id: 'schema:t1', name: 'Bass', number: 1, ambiguousName: null, evidenceIds: [items[0].id, 'move:gone'] }], items);
    expect(filters.map((f) => [f.label, [...f.ids]])).toEqual([
      ['1. Bass', [items[0].id]],
      ['Set-wide & unassigned', [items[2].id]],
    ]);
  });

  it('work types follow the families of the grouped edits, each item once, and the rest is other', () => {
    const items = [
      on('Bass', 't1', { family: 'notes', eventType: 'clip_notes_changed', workFamily: 'writing' }),
      on('Bass', 't1', { workType: 'mixing', workFamily: 'mixing' }),
      on('Bass', 't1', { workType: 'sound', workFamily: 'sound' }),
      on('Bass', 't1', { family: 'clip', eventType: 'clip_moved', workFamily: 'arrangement' }),
      on('Bass', 't1', { family: 'structure', eventType: 'mystery_event' }),
    ];
    expect(workTypeFilters(items).map((f) => [f.label, f.ids.size])).toEqual([
      ['Writing', 1],
      ['Sound & samples', 1],
      ['Arrangement', 1],
      ['Mixing', 1],
      ['Other recorded items', 1],
    ]);
    expect(workTypeFilters(items)[0].note).toBe('MIDI notes were added, removed, repitched, or edited.');
  });

  const finds = [
    { find: 'bass', want: true },
    { find: '  CUTOFF ', want: true },
    { find: '42%', want: true },
    { find: 'reverb', want: false },
    { find: '', want: true },
  ];
  for (const c of finds) {
    it(`find "${c.find}" matches the track, subject or detail`, () => {
      expect(matchesFind(on('Bass', 't1', { detail: '18% → 42%' }), c.find)).toBe(c.want);
    });
  }
});

describe('export filters', () => {
  const t0 = new Date(2026, 2, 3, 10).getTime();
  const move = (i: number, over: Partial<ExportRecord> = {}): ExportRecord => ({
    id: `m${i}`, evidenceIds: [`m${i}`], atMs: t0 + i * minute, captureId: 'c1', version: 'Night Drive', kind: 'parameter',
    track: 'Bass', trackId: 't1', device: 'Auto Filter', deviceClass: 'AutoFilter', parameter: 'Cutoff', processing: 'Filter',
    subject: 'Auto Filter · Cutoff', detail: '', amount: 6, unit: '%', moves: 1,
    before: `${18 + 6 * (i - 1)}%`, after: `${18 + 6 * i}%`, ...over,
  });
  const choice = (over: Partial<ExportChoice>): ExportChoice => ({ ...defaultChoice, captureIds: ['c1', 'c2'], ...over });

  it('the net reading merges five moves of one control in one capture', () => {
    const records = [1, 2, 3, 4].map((i) => move(i)).concat([move(5, { after: '42%' }), move(6, { captureId: 'c2' }), move(7, { kind: 'notes', parameter: '' })]);
    const { records: out, changeCount } = selectRecords(records, choice({ reading: 'net' }));
    expect(out.map((r) => [r.id, r.moves, r.detail, r.evidenceIds.length])).toEqual([
      ['m1', 5, '18% → 42% (5 moves)', 5],
      ['m6', 1, '', 1],
      ['m7', 1, '', 1],
    ]);
    expect(changeCount).toBe(7);
    const csvRow = exportCsv(out.slice(0, 1), null).split('\r\n')[1];
    expect(csvRow).toContain('"18% → 42% (5 moves)","5","m1; m2; m3; m4; m5"');
  });

  it('counts captured edits, not moves: later moves inside one grouped edit add none, in every reading', () => {
    // m1 to m3 are one grouped edit; m4 a later one of the same control
    const records = [move(1, { edits: 1 }), move(2, { edits: 0 }), move(3, { edits: 0 }), move(4, { edits: 1 })];
    expect(selectRecords(records, choice({})).changeCount).toBe(2);
    const net = selectRecords(records, choice({ reading: 'net' }));
    expect([net.records.length, net.records[0].moves, net.changeCount]).toEqual([1, 4, 2]);
    expect(soundSummary(net.records)).toEqual([{ device: 'Auto Filter', edits: 2 }]);
  });

  const cases: { name: string; over: Partial<ExportChoice>; records: ExportRecord[]; want: string[] }[] = [
    { name: 'a minimum change drops moves without a number', over: { minAmount: '2' }, records: [move(1), move(2, { amount: null }), move(3, { amount: 1.5 })], want: ['m1'] },
    { name: 'the scope keeps only its captures', over: { captureIds: ['c2'] }, records: [move(1), move(2, { captureId: 'c2' }), move(3, { captureId: null })], want: ['m2'] },
    {
      name: 'dates are local days, both ends included',
      over: { fromDate: '2026-03-03', toDate: '2026-03-04' },
      records: [move(1, { atMs: new Date(2026, 2, 2, 23, 59).getTime() }), move(2, { atMs: new Date(2026, 2, 3, 0, 0).getTime() }), move(3, { atMs: new Date(2026, 2, 4, 23, 59).getTime() }), move(4, { atMs: new Date(2026, 2, 5, 0, 1).getTime() })],
      want: ['m2', 'm3'],
    },
    { name: 'a rebuilt export leaves out what came after it', over: { asOfMs: t0 + 2 * minute }, records: [move(1), move(2), move(3)], want: ['m1', 'm2'] },
    { name: 'processing keeps only parameter moves of that kind', over: { processing: 'Filter' }, records: [move(1), move(2, { device: 'Reverb', deviceClass: 'Reverb' }), move(3, { kind: 'device' })], want: ['m1'] },
    { name: 'a device tag moves a device into another category', over: { processing: 'EQ', deviceTags: { 'auto filter': 'EQ' } }, records: [move(1), move(2, { device: 'Reverb', deviceClass: 'Reverb' })], want: ['m1'] },
    { name: 'track, device and parameter narrow together', over: { track: 'Bass', device: 'Auto Filter', parameter: 'Resonance' }, records: [move(1), move(2, { parameter: 'Resonance' }), move(3, { track: 'Lead', parameter: 'Resonance' })], want: ['m2'] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(selectRecords(c.records, choice(c.over)).records.map((r) => r.id)).toEqual(c.want);
    });
  }

  const summaries: { over: Partial<ExportChoice>; want: string }[] = [
    { over: {}, want: 'PDF · Whole project' },
    { over: { format: 'csv', scopeMode: 'versions', versionIds: ['a', 'b'], reading: 'net' }, want: 'CSV · 2 versions · Net results' },
    { over: { format: 'text', scopeMode: 'sessions', sessionIds: ['s'], processing: 'EQ', device: 'EQ Eight', fromDate: '2026-03-02', toDate: '2026-03-09' }, want: 'Text · 1 session · EQ · EQ Eight · Mar 2 to Mar 9' },
    { over: { toDate: '2026-03-09' }, want: 'PDF · Whole project · until Mar 9' },
  ];
  for (const c of summaries) {
    it(`settings read "${c.want}"`, () => expect(settingsSummary(choice(c.over))).toBe(c.want));
  }
});

describe('the figures count the same sessions and edits as the rest of the program', () => {
  it('"Open for" sums every session and counts the same ones, a 47-second session too', () => {
    const works = stretches([item(at(3, 10, 0, 20))], [session('c1', at(3, 10), at(3, 10, 0, 47))]);
    const rows = sessionRows(works, at(3, 20));
    expect(rows.rows).toHaveLength(0);
    expect(rows.all.map((r) => r.openMs)).toEqual([47_000]);
    expect(rows.short).toBe(1);
  });

  it('a day counts its captured edits, not the later moves inside one grouped edit', () => {
    const first = { ...item(at(3, 10)), countsAsChange: true };
    const later = [1, 2, 3].map((m) => ({ ...item(at(3, 10, m)), countsAsChange: false }));
    const other = { ...item(at(4, 9)), countsAsChange: true };
    const works = stretches([first, ...later, other], [session('c1', at(3, 9), at(4, 12))]);
    expect(works[0].periods.map((p) => [p.evidenceIds.length, p.edits])).toEqual([[4, 1], [1, 1]]);
    const days = dayBuckets(works, at(5, 12));
    expect(days.map((d) => [d.changes, d.edits])).toEqual([[4, 1], [1, 1]]);
    const chart = chartBuckets(days);
    expect(chart.buckets.map((b) => b.edits)).toEqual([1, 1]);
  });
});

describe('plot regions', () => {
  it('names the drawn work, the open time around it and the time between captures', async () => {
    const { plotRegions } = await import('../src/report/reportModel');
    const a = session('a', at(3, 10), at(3, 12, 30));
    const b = session('b', at(3, 14), at(3, 15));
    const works = stretches(
      [item(at(3, 10, 20), 'a'), item(at(3, 11), 'a'), item(at(3, 11, 14), 'a'), item(at(3, 11, 28), 'a'), item(at(3, 11, 40), 'a'), item(at(3, 14, 30), 'b')],
      [a, b],
    );
    const regions = plotRegions(works, at(3, 20)).map((r) => [r.kind, (r.fromMs - at(3, 10)) / minute, (r.toMs - at(3, 10)) / minute]);
    expect(regions).toEqual([
      ['quiet', 0, 19],
      ['worked', 19, 21], // the lone edit at 10:20, drawn a minute either side
      ['quiet', 21, 60],
      ['worked', 60, 100],
      ['quiet', 100, 150],
      ['away', 150, 240],
      ['quiet', 240, 269.5],
      ['worked', 269.5, 270.5], // an hour open: the spike is half a minute either side
      ['quiet', 270.5, 300],
    ]);
  });
});

describe('track kinds', async () => {
  const { trackTypeLabel } = await import('../src/report/reportModel');
  const cases = [
    { track: { kind: 'midi' as const, number: 3 }, want: 'MIDI · 3' },
    { track: { kind: 'audio' as const, number: 1 }, want: 'Audio · 1' },
    { track: { kind: 'group' as const, number: 5 }, want: 'Group · 5' },
    { track: { kind: 'return' as const, number: 7 }, want: 'Return' },
    { track: { kind: 'master' as const, number: 1 }, want: 'Main' },
    { track: { number: 2 }, want: 'Audio · 2' },
  ];
  for (const c of cases) it(`reads ${c.want}`, () => expect(trackTypeLabel(c.track)).toBe(c.want));
});

describe('the printable report as it stood', async () => {
  const { exportSessions, coveredTime, exportReflections, printedChains, focusedChoice } = await import('../src/report/reportExport');
  const capture = (id: string, start: number, end: number | null): SavedSession => ({
    id, project_id: 'p1', als_path: '/m/Night Drive.als', project_name: 'Night Drive', started_at_ms: start, ended_at_ms: end,
    last_updated_at_ms: end ?? start, event_count: 5, creative_event_count: 5, heartbeat_count: 0,
  });
  const choice = (over: Partial<ExportChoice> = {}): ExportChoice => ({ ...defaultChoice, captureIds: ['a', 'b', 'c'], ...over });
  const captures = [capture('a', at(3, 10), at(3, 11)), capture('b', at(4, 10), at(4, 12)), capture('c', at(5, 9), null)];
  const now = at(5, 18);
  const windows = (list: ReturnType<typeof exportSessions>) =>
    list.map((s) => [s.id, new Date(s.startedAtMs).getDate(), s.endedAtMs === null ? 'open' : `${new Date(s.endedAtMs).getDate()} ${new Date(s.endedAtMs).getHours()}:${String(new Date(s.endedAtMs).getMinutes()).padStart(2, '0')}`]);

  const sessionCases = [
    { name: 'a fresh export covers every session, the open one open', over: {}, want: [['a', 3, '3 11:00'], ['b', 4, '4 12:00'], ['c', 5, 'open']] },
    {
      name: 'a rebuilt export drops sessions begun after it and cuts the one open then at its time',
      over: { asOfMs: at(4, 11, 15) },
      want: [['a', 3, '3 11:00'], ['b', 4, '4 11:15']],
    },
    { name: 'a rebuilt export cuts a session still open today at its time', over: { asOfMs: at(5, 9, 30) }, want: [['a', 3, '3 11:00'], ['b', 4, '4 12:00'], ['c', 5, '5 9:30']] },
    { name: 'dates keep the sessions that touch them', over: { fromDate: '2026-03-04', toDate: '2026-03-04' }, want: [['b', 4, '4 12:00']] },
    { name: 'an open session reaches today for the dates', over: { fromDate: '2026-03-05' }, want: [['c', 5, 'open']] },
  ];
  for (const c of sessionCases) it(c.name, () => expect(windows(exportSessions(captures, choice(c.over), now))).toEqual(c.want));

  it('the covered time runs over the sessions, "now" only while one is open', () => {
    const text = (t: string) => t.replace(/\u202f/g, ' ');
    expect(text(coveredTime(exportSessions(captures, choice(), now), []))).toBe('Mar 3, 2026, 10:00 AM – now');
    expect(text(coveredTime(exportSessions(captures, choice({ asOfMs: at(4, 11, 15) }), now), []))).toBe('Mar 3, 2026, 10:00 AM – Mar 4, 2026, 11:15 AM');
    expect(text(coveredTime(exportSessions(captures.slice(0, 1), choice(), now), []))).toBe('Mar 3, 2026, 10:00 AM – 11:00 AM');
    expect(coveredTime([], [])).toBe('No matching captured evidence');
  });

  it('the reflections are the scope\'s, written by the export\'s time, on the chosen days', () => {
    const reflection = (id: string, createdAtMs: number, captureIds: string[]) => ({
      id, scopeKey: 'project:p1', scopeLabel: 'Whole project', context: '', text: id, captureIds, evidenceIds: [], createdAtMs,
    });
    const list = [reflection('r1', at(3, 11), ['a']), reflection('r2', at(4, 13), ['b']), reflection('r3', at(5, 10), ['c']), reflection('r4', at(3, 12), ['elsewhere'])];
    const ids = (over: Partial<ExportChoice>) => exportReflections(list, ['a', 'b', 'c'], choice(over)).map((r) => r.id);
    expect(ids({})).toEqual(['r1', 'r2', 'r3']);
    expect(ids({ asOfMs: at(4, 12) })).toEqual(['r1']);
    expect(ids({ fromDate: '2026-03-04', toDate: '2026-03-04' })).toEqual(['r2']);
  });

  const tracks = [
    { name: '1-Bass', kind: 'midi' as const, number: 1, devices: [
      { name: 'Operator', className: 'instrument Operator', instrument: true, enabled: true },
      { name: 'EQ Eight', className: 'Eq8', enabled: false },
      { name: 'Glue', className: 'GlueCompressor', enabled: true },
    ] },
    { name: '2-Lead', kind: 'audio' as const, number: 2, devices: [{ name: 'Reverb', className: 'Reverb', enabled: true }] },
    { name: '3-Pad', kind: 'audio' as const, number: 3, devices: [] },
  ];
  const named = (...devices: string[]) => devices.map((device) => ({ device }));
  const chainCases: { name: string; over: Partial<ExportChoice>; records: { device: string }[]; want: Partial<ReturnType<typeof printedChains>> }[] = [
    {
      name: 'unfocused: the whole latest layout, and the tracks without devices named',
      over: {},
      records: named('Operator'),
      want: { focused: false, tracks: [{ name: '1-Bass', devices: ['Operator', 'EQ Eight (off)', 'Glue'] }, { name: '2-Lead', devices: ['Reverb'] }], empty: null, withoutDevices: ['3-Pad'] },
    },
    {
      name: 'a chosen track narrows the layout without focusing it',
      over: { track: '2-lead' },
      records: named('Reverb'),
      want: { focused: false, tracks: [{ name: '2-Lead', devices: ['Reverb'] }], withoutDevices: [] },
    },
    {
      name: 'focused: only the devices the chosen edits name, tracks without them dropped',
      over: { scopeMode: 'sessions', sessionIds: ['a'] },
      records: named('EQ Eight', 'Mixer'),
      want: { focused: true, tracks: [{ name: '1-Bass', devices: ['EQ Eight (off)'] }], empty: null, withoutDevices: [] },
    },
    {
      name: 'a chosen device and processing narrow the devices',
      over: { processing: 'Compression and dynamics' },
      records: named('Glue', 'Operator'),
      want: { focused: true, tracks: [{ name: '1-Bass', devices: ['Glue'] }] },
    },
    {
      name: 'nothing named on the chosen track: no devices on these tracks',
      over: { track: '3-Pad', device: 'Glue' },
      records: named('Glue'),
      want: { tracks: [], empty: 'No devices were captured on these tracks.' },
    },
    { name: 'a track the layout does not have: no matching snapshot', over: { track: '9-Ghost' }, records: [], want: { tracks: [], empty: 'No matching device chain snapshot.' } },
  ];
  for (const c of chainCases) {
    it(`device chains: ${c.name}`, () => {
      const chains = printedChains(tracks, choice(c.over), c.records);
      for (const [key, value] of Object.entries(c.want)) expect(chains[key as keyof typeof chains]).toEqual(value);
      expect(chains.lead).toBe(
        chains.focused
          ? 'Devices named in the selected edits, located in the latest project snapshot. This is not a historical chain reconstruction.'
          : 'Latest captured layout in the loaded project record.',
      );
    });
  }

  it('every narrowing but the track focuses the chains', () => {
    const focusing: Partial<ExportChoice>[] = [{ processing: 'EQ' }, { device: 'EQ Eight' }, { parameter: 'Gain' }, { minAmount: '2' }, { fromDate: '2026-03-03' }, { toDate: '2026-03-03' }, { scopeMode: 'versions' }];
    for (const over of focusing) expect(focusedChoice(choice(over))).toBe(true);
    expect(focusedChoice(choice({ track: '1-Bass', reading: 'net', order: 'device' }))).toBe(false);
  });
});

describe('the net reading tells controls apart by their ids', () => {
  const t0 = new Date(2026, 2, 3, 10).getTime();
  const move = (i: number, over: Partial<ExportRecord> = {}): ExportRecord => ({
    id: `m${i}`, evidenceIds: [`m${i}`], atMs: t0 + i * minute, captureId: 'c1', version: 'Night Drive', kind: 'parameter',
    track: 'Bass', trackId: 't1', device: 'EQ Eight', deviceId: 'd1', deviceClass: 'Eq8', parameter: 'Gain', parameterId: 'p1',
    processing: 'EQ', subject: 'EQ Eight · Gain', detail: '', amount: 1, unit: 'dB', moves: 1, before: `${i - 1} dB`, after: `${i} dB`, ...over,
  });
  const cases = [
    { name: 'two same-named devices on one track stay apart', records: [move(1), move(2, { deviceId: 'd2' }), move(3)], want: [['m1', 2], ['m2', 1]] },
    { name: 'two same-named controls of one device stay apart', records: [move(1), move(2, { parameterId: 'p2' }), move(3)], want: [['m1', 2], ['m2', 1]] },
    { name: 'a renamed device keeps its moves together by its id', records: [move(1), move(2, { device: 'EQ Eight 2' })], want: [['m1', 2]] },
    { name: 'without ids the names decide', records: [move(1, { deviceId: null, parameterId: null }), move(2, { deviceId: null, parameterId: null })], want: [['m1', 2]] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const out = selectRecords(c.records, { ...defaultChoice, captureIds: ['c1'], reading: 'net' }).records;
      expect(out.map((r) => [r.id, r.moves])).toEqual(c.want);
    });
  }
});

describe('the chart said aloud', async () => {
  const { chartSpokenText } = await import('../src/report/ReportChart');
  it('counts days even where each bar is a week', () => {
    // 40 days from Monday 2 March, work on 10 of them
    const days: DayBucket[] = Array.from({ length: 40 }, (_, i) => ({
      dayMs: new Date(2026, 2, 2 + i).getTime(), workedMs: i % 4 === 0 ? minute : 0, changes: i % 4 === 0 ? 2 : 0, watched: true,
    }));
    const chart = chartBuckets(days);
    expect(chart.granularity).toBe('week');
    expect(chartSpokenText(chart.buckets, days, '10m of recorded work across 10 openings')).toBe(
      'Recorded work per day, Mar 2, 2026 to Apr 10, 2026. 10m of recorded work across 10 openings. 10 of 40 days had recorded work.',
    );
  });
});
