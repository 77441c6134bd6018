// The plain-text problem report, its summary message for the report inbox and
// the names and small texts around them. Everything here is a pure function
// of the report model, so the preview always shows exactly what is sent.
import type { Problem } from '../errors/problemLog';
import { journeyReportLines, type JourneyEntry } from '../journey/journey';

export interface BridgeMetrics {
  packets_received: number;
  malformed_packets: number;
  dropped_packets: number;
  events_queued: number;
  events_persisted: number;
  events_emitted: number;
  queue_depth: number;
  last_event_ms: number | null;
  last_error: string | null;
  protected_dropped: number;
  session_discarded: number;
  panics_recovered: number;
  oversized_packets: number;
}

export interface DiagnosticFacts {
  os: string;
  arch: string;
  library_bytes: number | null;
  backend_log: string[];
}

export interface CaptureBundleFile {
  file_name: string;
  text: string;
  event_count: number;
  events_dropped: number;
}

export interface ReportModel {
  generatedMs: number;
  appVersion: string | null;
  platform: string | null;
  connection: { connected: boolean; bridgeVersion: string | null; lastHeartbeatMs: number | null };
  metrics: BridgeMetrics | null;
  problems: readonly Problem[];
  journey: readonly JourneyEntry[];
  note: string;
  focusErrorId: string | null;
  facts: DiagnosticFacts | null;
  producerName: string | null;
  screenshotIncluded: boolean;
}

export interface SummaryField {
  name: string;
  value: string;
  inline: boolean;
}

export interface ReportSummary {
  author: string;
  title: string;
  description: string;
  fields: SummaryField[];
  timestamp: string;
}

export function agoText(nowMs: number, atMs: number | null | undefined): string {
  if (atMs === null || atMs === undefined || !Number.isFinite(atMs)) return 'never';
  const s = Math.max(0, Math.round((nowMs - atMs) / 1000));
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  return `${Math.floor(m / 60)}h ${m % 60}m ago`;
}

export function megabytesText(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${bytes < 10_000_000 ? mb.toFixed(1) : mb.toFixed(0)} MB`;
}

export function problemReportFileName(generatedMs: number): string {
  const iso = new Date(generatedMs).toISOString().replace(/Z$/, '');
  return `tarrow-studio-report-${iso.replace(/[:.]/g, '-')}.txt`;
}

const two = (n: number) => String(n).padStart(2, '0');

function localTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function problemLines(p: Problem): string[] {
  const lines = [`[${localTime(p.at_ms)}] ${p.scope}: ${p.message}`];
  if (p.detail) for (const line of p.detail.split('\n')) lines.push(`    ${line}`);
  return lines;
}

export function buildProblemReport(m: ReportModel): string {
  const lines: string[] = [];
  lines.push('TARROW STUDIO \u2014 PROBLEM REPORT');
  lines.push(`Generated: ${new Date(m.generatedMs).toISOString().replace('T', ' ').replace(/\.\d+Z$/, '')}`);
  lines.push(`Producer: ${m.producerName?.trim() || '(no name given)'}`);
  lines.push(`App version: ${m.appVersion ?? 'unknown'}`);
  if (m.facts) {
    lines.push(`OS: ${m.facts.os} \u00b7 ${m.facts.arch}`);
    lines.push(`Library size: ${m.facts.library_bytes === null ? 'unknown' : megabytesText(m.facts.library_bytes)}`);
  } else {
    lines.push(`Platform: ${m.platform ?? 'unknown'}`);
  }
  if (m.screenshotIncluded) lines.push("Screenshot: attached (Tarrow's window when the report was opened)");
  lines.push('');
  const focus = m.focusErrorId ? m.problems.find((p) => p.id === m.focusErrorId) : undefined;
  if (focus) lines.push('THE PROBLEM BEING REPORTED', ...problemLines(focus), '');
  lines.push(...journeyReportLines(m.journey));
  lines.push('', 'WHAT HAPPENED', m.note.trim() || '(the producer did not add a description)', '');
  lines.push(
    'ABLETON CONNECTION',
    `Connected: ${m.connection.connected ? 'yes' : 'no'}`,
    `Bridge version: ${m.connection.bridgeVersion ?? 'unknown'}`,
    `Last heartbeat: ${agoText(m.generatedMs, m.connection.lastHeartbeatMs)}`,
    '',
  );
  lines.push('CAPTURE PIPELINE');
  const x = m.metrics;
  if (!x) {
    lines.push('(metrics unavailable \u2014 the app could not reach the backend)');
  } else {
    lines.push(
      `Packets received: ${x.packets_received}`,
      `Malformed packets: ${x.malformed_packets}`,
      `Dropped packets: ${x.dropped_packets} (protected: ${x.protected_dropped})`,
      `Oversized packets: ${x.oversized_packets}`,
      `Events queued / persisted / shown: ${x.events_queued} / ${x.events_persisted} / ${x.events_emitted}`,
      `Queue depth now: ${x.queue_depth}`,
      `Sessions discarded: ${x.session_discarded}`,
      `Panics recovered: ${x.panics_recovered}`,
      `Last event: ${agoText(m.generatedMs, x.last_event_ms)}`,
    );
    if (x.last_error) lines.push(`Last backend error: ${x.last_error}`);
  }
  lines.push('', `PROBLEMS RECORDED (${m.problems.length})`);
  if (m.problems.length === 0) lines.push('(none recorded this session)');
  for (const p of m.problems) lines.push(...problemLines(p));
  lines.push('');
  if (m.facts) {
    const log = m.facts.backend_log;
    lines.push(`BACKEND LOG (last ${log.length} lines)`);
    if (log.length === 0) lines.push('(the log is empty or could not be read)');
    else lines.push(...log);
    lines.push('');
  }
  lines.push('\u2014 end of report \u2014');
  return lines.join('\n');
}

export function platformName(nav: { platform?: string; userAgent?: string } | undefined): string {
  const platform = nav?.platform ?? '';
  const agent = nav?.userAgent ?? '';
  return /mac/i.test(platform) || agent.includes('Macintosh') || agent.includes('Mac OS X') ? 'macOS' : 'Linux';
}

// The first `max` UTF-16 units of a text, "…" added when it was longer.
function detailBlock(detail: string): string {
  let text = detail.split('\n').slice(0, 6).join('\n');
  if (text.length > 900) text = text.slice(0, 899) + '\u2026';
  return ['```', text, '```'].join('\n');
}

function captureHealth(x: BridgeMetrics | null): string {
  if (!x) return 'Unknown (the backend could not be reached)';
  const counts: [number, string][] = [
    [x.dropped_packets, 'dropped packets'],
    [x.malformed_packets, 'malformed packets'],
    [x.oversized_packets, 'oversized packets'],
    [x.session_discarded, 'sessions discarded'],
    [x.panics_recovered, 'panics recovered'],
  ];
  const bad = counts.filter(([n]) => n !== 0).map(([n, words]) => `${n} ${words}`);
  let text = bad.length > 0 ? bad.join(' \u00b7 ') : `Healthy \u00b7 ${x.events_persisted} changes saved`;
  if (x.last_error) text += `\nLast backend error: ${x.last_error}`;
  return text;
}

export function buildReportSummary(m: ReportModel, platform: string): ReportSummary {
  const focus = m.focusErrorId ? m.problems.find((p) => p.id === m.focusErrorId) : undefined;
  const chosen = focus ?? m.problems[m.problems.length - 1];
  const title = focus
    ? focus.message
    : chosen
      ? `${chosen.message} (latest problem; sent from Report a problem)`
      : 'Report with no error on screen';
  const fields: SummaryField[] = [];
  if (chosen) fields.push({ name: 'Where', value: chosen.scope, inline: true });
  fields.push({ name: 'Tarrow', value: m.appVersion ? `v${m.appVersion}` : 'Unknown version', inline: true });
  fields.push({ name: 'System', value: m.facts?.os ?? platform, inline: true });
  const c = m.connection;
  fields.push({
    name: 'Ableton',
    value: c.connected
      ? `Connected${c.bridgeVersion ? ` \u00b7 script ${c.bridgeVersion}` : ''}`
      : `Not connected \u00b7 last heard ${agoText(m.generatedMs, c.lastHeartbeatMs)}`,
    inline: true,
  });
  if (typeof m.facts?.library_bytes === 'number') {
    fields.push({ name: 'Library', value: megabytesText(m.facts.library_bytes), inline: true });
  }
  if (chosen?.detail) fields.push({ name: 'Technical detail', value: detailBlock(chosen.detail), inline: false });
  fields.push({ name: 'Capture', value: captureHealth(m.metrics), inline: false });
  const others = m.problems.filter((p) => p !== chosen);
  if (others.length > 0) {
    const lines = others.slice(-5).map((p) => `\u2022 ${p.scope}: ${p.message}`);
    if (others.length > 5) lines.push(`\u2026and ${others.length - 5} earlier`);
    fields.push({ name: `Other problems this run (${others.length})`, value: lines.join('\n'), inline: false });
  }
  return {
    author: m.producerName?.trim() || 'Unnamed producer',
    title,
    description: m.note.trim() || '*No description given.*',
    fields,
    timestamp: new Date(m.generatedMs).toISOString(),
  };
}

// "text", "text and screenshot", "text, screenshot and session capture".
export function sentItems(screenshot: boolean, capture: boolean): string {
  const items = ['text'];
  if (screenshot) items.push('screenshot');
  if (capture) items.push('session capture');
  if (items.length === 1) return items[0];
  if (items.length === 2) return items.join(' and ');
  return `${items[0]}, ${items[1]} and ${items[2]}`;
}
