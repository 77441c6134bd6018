import { describe, expect, it } from 'vitest';
import type { Problem } from '../src/errors/problemLog';
import {
  agoText,
  buildProblemReport,
  buildReportSummary,
  megabytesText,
  platformName,
  problemReportFileName,
  sentItems,
  type BridgeMetrics,
  type ReportModel,
} from '../src/support/problemReport';

const generated = Date.UTC(2026, 2, 5, 14, 7, 9, 250);

const metrics: BridgeMetrics = {
  packets_received: 120,
  malformed_packets: 2,
  dropped_packets: 0,
  events_queued: 118,
  events_persisted: 118,
  events_emitted: 118,
  queue_depth: 0,
  last_event_ms: generated - 5_000,
  last_error: null,
  protected_dropped: 0,
  session_discarded: 0,
  panics_recovered: 1,
  oversized_packets: 0,
};

const problem = (id: string, message: string, detail?: string): Problem => ({
  id,
  at_ms: generated - 60_000,
  scope: `Scope ${id}`,
  message,
  ...(detail ? { detail } : {}),
});

const model = (o: Partial<ReportModel> = {}): ReportModel => ({
  generatedMs: generated,
  appVersion: '1.1.1',
  platform: 'Mozilla/5.0 (X11; Linux x86_64)',
  connection: { connected: false, bridgeVersion: null, lastHeartbeatMs: generated - 3_725_000 },
  metrics,
  problems: [],
  journey: [],
  note: '',
  focusErrorId: null,
  facts: null,
  producerName: null,
  screenshotIncluded: false,
  ...o,
});

describe('small report texts', () => {
  it('tells how long ago, in whole seconds rounded', () => {
    const cases: [number | null, string][] = [
      [null, 'never'],
      [Number.NaN, 'never'],
      [generated - 59_400, '59s ago'],
      [generated - 59_600, '1m ago'],
      [generated - 3_725_000, '1h 2m ago'],
      [generated + 5_000, '0s ago'],
    ];
    for (const [at, want] of cases) expect(agoText(generated, at)).toBe(want);
  });

  it('gives sizes, file names, items and platforms', () => {
    expect(megabytesText(2_450_000)).toBe('2.5 MB');
    expect(megabytesText(123_456_789)).toBe('123 MB');
    expect(problemReportFileName(generated)).toBe('tarrow-studio-report-2026-03-05T14-07-09-250.txt');
    expect(sentItems(false, false)).toBe('text');
    expect(sentItems(true, false)).toBe('text and screenshot');
    expect(sentItems(false, true)).toBe('text and session capture');
    expect(sentItems(true, true)).toBe('text, screenshot and session capture');
    expect(platformName({ platform: 'MacIntel', userAgent: '' })).toBe('macOS');
    expect(platformName({ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11)' })).toBe('Linux');
  });
});

describe('buildProblemReport', () => {
  it('lays out every section in order', () => {
    const journey = [
      ...Array.from({ length: 40 }, (_, i) => ({ at_ms: generated - 100_000 + i, name: 'screen_view', details: { surface: `s${i}` } })),
      ...Array.from({ length: 5 }, (_, i) => ({ at_ms: generated - 50_000 + i, name: 'setup_opened' })),
    ];
    const text = buildProblemReport(
      model({
        problems: [problem('a', 'Saving failed', 'line one\nline two'), problem('b', 'Other')],
        focusErrorId: 'a',
        journey,
        note: '  clicked save  ',
        facts: { os: 'Debian GNU/Linux 12', arch: 'x86_64', library_bytes: 2_450_000, backend_log: ['one ~/x', 'two'] },
        producerName: ' Ann ',
        screenshotIncluded: true,
      }),
    );
    const lines = text.split('\n');
    expect(lines.slice(0, 8)).toEqual([
      'TARROW STUDIO — PROBLEM REPORT',
      'Generated: 2026-03-05 14:07:09',
      'Producer: Ann',
      'App version: 1.1.1',
      'OS: Debian GNU/Linux 12 · x86_64',
      'Library size: 2.5 MB',
      "Screenshot: attached (Tarrow's window when the report was opened)",
      '',
    ]);
    expect(lines[8]).toBe('THE PROBLEM BEING REPORTED');
    expect(lines[9]).toMatch(/^\[\d\d:\d\d:\d\d\] Scope a: Saving failed$/);
    expect(lines.slice(10, 12)).toEqual(['    line one', '    line two']);
    expect(text).toContain('BETA JOURNEY (45)\n(25 earlier screen switches left out; every setup and update step is kept)');
    expect(lines.filter((l) => l.includes('] screen_view')).length).toBe(15);
    expect(text).toContain('\nWHAT HAPPENED\nclicked save\n\nABLETON CONNECTION\nConnected: no\nBridge version: unknown\nLast heartbeat: 1h 2m ago\n');
    expect(text).toContain('Dropped packets: 0 (protected: 0)\nOversized packets: 0\nEvents queued / persisted / shown: 118 / 118 / 118');
    expect(text).toContain('Last event: 5s ago\n\nPROBLEMS RECORDED (2)\n');
    expect(text.endsWith('\nBACKEND LOG (last 2 lines)\none ~/x\ntwo\n\n— end of report —')).toBe(true);
  });

  it('says in its own words what it could not learn', () => {
    const text = buildProblemReport(model({ metrics: null, appVersion: null, platform: null }));
    expect(text).toContain('App version: unknown\nPlatform: unknown\n\nBETA JOURNEY (0)\n(no setup or screen steps recorded)');
    expect(text).toContain('CAPTURE PIPELINE\n(metrics unavailable — the app could not reach the backend)');
    expect(text).toContain('PROBLEMS RECORDED (0)\n(none recorded this session)\n\n— end of report —');
    expect(text).toContain('(the producer did not add a description)');
    expect(text).not.toContain('BACKEND LOG');
    expect(text).not.toContain('THE PROBLEM BEING REPORTED');
  });
});

describe('buildReportSummary', () => {
  it('titles the newest problem when none is in focus and lists the others', () => {
    const problems = [problem('a', 'First'), problem('b', 'Second'), problem('c', 'Third', 'x'.repeat(1000))];
    const s = buildReportSummary(model({ problems }), 'Windows');
    expect(s.title).toBe('Third (latest problem; sent from Report a problem)');
    expect(s.author).toBe('Unnamed producer');
    expect(s.description).toBe('*No description given.*');
    expect(s.timestamp).toBe('2026-03-05T14:07:09.250Z');
    expect(s.fields.map((f) => f.name)).toEqual(['Where', 'Tarrow', 'System', 'Ableton', 'Technical detail', 'Capture', 'Other problems this run (2)']);
    const detail = s.fields[4].value;
    expect(detail.startsWith('```\n') && detail.endsWith('…\n```')).toBe(true);
    expect(detail.length).toBe(4 + 899 + 1 + 4);
    expect(s.fields[3].value).toBe('Not connected · last heard 1h 2m ago');
    expect(s.fields[5]).toEqual({ name: 'Capture', value: '2 malformed packets · 1 panics recovered', inline: false });
    expect(s.fields[6].value).toBe('• Scope a: First\n• Scope b: Second');
  });

  it('titles the problem in focus and counts a healthy pipeline', () => {
    const problems = [problem('a', 'First')];
    const healthy = { ...metrics, malformed_packets: 0, panics_recovered: 0, last_error: 'port busy' };
    const s = buildReportSummary(
      model({
        problems,
        focusErrorId: 'a',
        metrics: healthy,
        connection: { connected: true, bridgeVersion: '1.5.0', lastHeartbeatMs: generated },
        facts: { os: 'Debian', arch: 'x86_64', library_bytes: 123_456_789, backend_log: [] },
      }),
      'Windows',
    );
    expect(s.title).toBe('First');
    expect(s.fields).toEqual([
      { name: 'Where', value: 'Scope a', inline: true },
      { name: 'Tarrow', value: 'v1.1.1', inline: true },
      { name: 'System', value: 'Debian', inline: true },
      { name: 'Ableton', value: 'Connected · script 1.5.0', inline: true },
      { name: 'Library', value: '123 MB', inline: true },
      { name: 'Capture', value: 'Healthy · 118 changes saved\nLast backend error: port busy', inline: false },
    ]);
    expect(buildReportSummary(model(), 'macOS').title).toBe('Report with no error on screen');
    expect(buildReportSummary(model(), 'macOS').fields[1]).toEqual({ name: 'System', value: 'macOS', inline: true });
  });
});
