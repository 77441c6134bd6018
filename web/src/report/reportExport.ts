// The Report's exports: one record per evidence item (a recording's items
// make one), the plain-text log, the CSV file and the figures of the
// printable report, each built from the same records so the three formats
// never disagree.
import type { SavedSession } from '../records';
import type { ReportReflection } from './reflections';
import {
  countChanges,
  formatClock,
  formatDateTime,
  localMidnight,
  plural,
  type Report,
  type ReportItem,
  type ReportSession,
  type ReportTrack,
} from './reportModel';
import { minOf, maxOf } from '../shared/extent';

export type ExportFormat = 'pdf' | 'text' | 'csv';
export type ExportKind = 'parameter' | 'device' | 'notes' | 'clips' | 'saves' | 'other';
export type ExportOrder = 'chronological' | 'version' | 'track' | 'device';

export interface ExportRecord {
  id: string;
  evidenceIds: string[];
  atMs: number;
  captureId: string | null;
  version: string;
  kind: ExportKind | 'moments';
  track: string;
  device: string;
  parameter: string;
  processing: string;
  subject: string;
  detail: string;
  amount: number | null;
  unit: string;
  moves: number;
  // How many of its evidence items are captured edits (a later move of a
  // control inside one grouped edit is not); absent counts every item.
  edits?: number;
  // For the net reading and device tags: who moved what, and the values.
  trackId?: string | null;
  deviceId?: string | null;
  parameterId?: string | null;
  deviceClass?: string;
  before?: string | null;
  after?: string | null;
}

export interface ExportStamp {
  reportId: string;
  producerName: string;
}

export const kindLabels: Record<ExportKind, string> = {
  parameter: 'Parameter changes',
  device: 'Device and chain changes',
  notes: 'Notes',
  clips: 'Clips',
  saves: 'Saves and versions',
  other: 'Other captured evidence',
};

export const formatLabels: Record<ExportFormat, string> = { pdf: 'PDF', text: 'Plain text log', csv: 'CSV' };

const processingRules: [RegExp, string][] = [
  [/compress|comp\b|pro-c|1176|la-2a|ssl bus|limiter|gate\b|drum ?buss|multiband|dynamics/i, 'Compression and dynamics'],
  [/\beq\b|eq ?eight|eq8|filtereq3|equaliz|pro-q|channel ?eq/i, 'EQ'],
  [/saturat|distort|overdrive|pedal|amp\b|decimort|trash\b/i, 'Saturation and distortion'],
  [/reverb|delay|echo|hybrid ?reverb|valhalla/i, 'Reverb and delay'],
  [/chorus|flanger|phaser|vibrato|auto ?pan/i, 'Modulation'],
  [/filter|autofilter/i, 'Filter'],
  [/pitch|transpose|warp|time ?stretch/i, 'Pitch and time'],
  [/utility|gain|stereo ?width|spectrum|tuner/i, 'Utility and gain'],
  [/sampler|simpler|drum ?rack|slice/i, 'Sampling'],
  [/instrument|serum|operator|analog|wavetable|synth|piano|kontakt|simpler/i, 'Instruments'],
];

export function processingOf(className: string, device: string): string {
  const text = `${className} ${device}`;
  for (const [rule, category] of processingRules) if (rule.test(text)) return category;
  return 'Other';
}

function numberWithUnit(text: string | null | undefined): { value: number; unit: string } | null {
  const m = /^\s*([-+]?\d+(?:\.\d+)?)\s*(\S.*)?$/.exec((text ?? '').replace(/\u2212/g, '-'));
  if (!m) return null;
  return { value: Number(m[1]), unit: (m[2] ?? '').trim() };
}

export function amountOf(item: ReportItem): { amount: number | null; unit: string } {
  if (item.family !== 'control' || item.quantized) return { amount: null, unit: '' };
  const a = numberWithUnit(item.before);
  const b = numberWithUnit(item.after);
  if (a && b && a.unit !== '' && a.unit === b.unit) return { amount: Math.abs(b.value - a.value), unit: a.unit };
  if (typeof item.beforeValue === 'number' && typeof item.afterValue === 'number')
    return { amount: Math.abs(item.afterValue - item.beforeValue), unit: item.unit ?? '' };
  return { amount: null, unit: '' };
}

function kindOf(item: ReportItem): ExportRecord['kind'] {
  switch (item.family) {
    case 'control':
      return 'parameter';
    case 'notes':
      return 'notes';
    case 'clip':
      return 'clips';
    case 'moment':
      return 'moments';
    default: {
      const text = `${item.eventType} ${item.subject}`.toLowerCase();
      if (/save|version/.test(text)) return 'saves';
      if (/device|chain|preset/.test(text)) return 'device';
      return 'other';
    }
  }
}

export function exportRecords(report: Report, versionNames: ReadonlyMap<string, string>): ExportRecord[] {
  // A recording is one record: its start, the track's clip starting and
  // stopping and its stop are not each an entry of their own.
  const recordings = new Map<string, ReportItem[]>();
  for (const item of report.items) if (item.recording) recordings.set(item.recording.id, [...(recordings.get(item.recording.id) ?? []), item]);
  const recordingOf = (parts: ReportItem[]): ExportRecord => {
    const first = parts[0];
    const recording = first.recording!;
    const onTrack = parts.find((p) => p.track !== null) ?? first;
    return {
      id: first.id,
      evidenceIds: parts.map((p) => p.id),
      atMs: first.atMs,
      captureId: first.captureId,
      version: (first.captureId && versionNames.get(first.captureId)) || 'Unassigned version',
      kind: parts.some((p) => p.family === 'clip') ? 'clips' : kindOf(first),
      track: onTrack.track ?? 'Set-wide / unassigned',
      device: '',
      parameter: '',
      processing: '',
      subject: recording.subject,
      detail: recording.outcome,
      amount: null,
      unit: '',
      moves: 1,
      edits: parts.filter((p) => p.countsAsChange !== false).length,
      trackId: onTrack.trackId,
      deviceId: null,
      parameterId: null,
      deviceClass: '',
      before: null,
      after: null,
    };
  };
  return report.items.flatMap((item): ExportRecord[] => {
    if (item.recording) {
      const parts = recordings.get(item.recording.id)!;
      return parts[0] === item ? [recordingOf(parts)] : [];
    }
    const className = item.deviceClass ?? '';
    const { amount, unit } = amountOf(item);
    return [{
      id: item.id,
      evidenceIds: [item.id],
      atMs: item.atMs,
      captureId: item.captureId,
      version: (item.captureId && versionNames.get(item.captureId)) || 'Unassigned version',
      kind: kindOf(item),
      track: item.track ?? 'Set-wide / unassigned',
      device: item.device,
      parameter: item.parameter,
      processing: item.family === 'control' ? processingOf(className, item.device) : '',
      subject: item.subject,
      detail: item.detail,
      amount,
      unit,
      moves: 1,
      edits: item.countsAsChange === false ? 0 : 1,
      trackId: item.trackId,
      deviceId: item.deviceId ?? null,
      parameterId: item.parameterId ?? null,
      deviceClass: className,
      before: item.before ?? null,
      after: item.after ?? null,
    }];
  });
}

export type ExportSection = 'overview' | 'chains' | 'reflections' | 'sound' | 'time' | 'evidence';
export type ExportScopeMode = 'project' | 'versions' | 'sessions';

export const sectionLabels: Record<ExportSection, string> = {
  overview: 'Overview',
  chains: 'Device chains',
  reflections: 'My reflections',
  sound: 'Sound summary',
  time: 'Time and timestamps',
  evidence: 'Captured evidence',
};

export const processingCategories = [
  'Compression and dynamics', 'EQ', 'Saturation and distortion', 'Reverb and delay', 'Modulation', 'Filter',
  'Pitch and time', 'Utility and gain', 'Instruments', 'Sampling', 'Other',
] as const;

export interface ExportChoice {
  format: ExportFormat;
  order: ExportOrder;
  direction: 'oldest' | 'newest';
  kinds: ExportKind[];
  scopeMode: ExportScopeMode;
  versionIds: string[];
  sessionIds: string[];
  // The captures the scope stands for, worked out from the above when shown.
  captureIds: string[];
  fromDate: string;
  toDate: string;
  sections: ExportSection[];
  processing: string;
  track: string;
  device: string;
  parameter: string;
  minAmount: string;
  reading: 'every' | 'net';
  deviceTags: Record<string, string>;
  asOfMs?: number;
}

export const defaultChoice: ExportChoice = {
  format: 'pdf',
  order: 'chronological',
  direction: 'oldest',
  kinds: ['parameter', 'device', 'notes', 'clips', 'saves', 'other'],
  scopeMode: 'project',
  versionIds: [],
  sessionIds: [],
  captureIds: [],
  fromDate: '',
  toDate: '',
  sections: ['overview', 'evidence', 'chains', 'time'],
  processing: '',
  track: '',
  device: '',
  parameter: '',
  minAmount: '',
  reading: 'every',
  deviceTags: {},
};

function groupKey(r: ExportRecord, order: ExportOrder): string {
  if (order === 'version') return r.version;
  if (order === 'track') return r.track;
  if (order === 'device') return r.device || 'Unassigned device';
  return '';
}

export interface ExportSelection {
  records: ExportRecord[];
  changeCount: number;
  versionCount: number;
  deviceCount: number;
}

// A local date written year-month-day.
export function localDateKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function processingWithTags(r: ExportRecord, tags: Readonly<Record<string, string>>): string {
  if (r.kind !== 'parameter') return r.processing;
  return tags[r.device.toLowerCase()] || processingOf(r.deviceClass ?? '', r.device);
}

const editsOf = (r: ExportRecord) => r.edits ?? r.evidenceIds.length;

// Every move of one control in one capture as one record: where it started
// and where it ended up. The control is told by the ids the library gave its
// track, device and parameter, by name only where an id is missing, so two
// same-named devices on one track stay apart.
function netRecords(records: readonly ExportRecord[]): ExportRecord[] {
  const out: ExportRecord[] = [];
  const merged = new Map<string, { record: ExportRecord; firstBefore: string | null; lastAfter: string | null }>();
  const ordered = records.slice().sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  for (const r of ordered) {
    if (r.kind !== 'parameter') {
      out.push(r);
      continue;
    }
    const key = [r.captureId ?? '', r.trackId || r.track, r.deviceId || r.device, r.parameterId || r.parameter].join('\u0000');
    const m = merged.get(key);
    if (!m) {
      const record = { ...r, evidenceIds: [...r.evidenceIds] };
      merged.set(key, { record, firstBefore: r.before ?? null, lastAfter: r.after ?? null });
      out.push(record);
      continue;
    }
    m.record.edits = editsOf(m.record) + editsOf(r);
    m.record.evidenceIds.push(...r.evidenceIds);
    m.record.moves += r.moves;
    m.lastAfter = r.after ?? null;
    m.record.detail = `${m.firstBefore ?? '?'} → ${m.lastAfter ?? '?'} (${m.record.moves} moves)`;
  }
  return out;
}

export function selectRecords(records: readonly ExportRecord[], choice: ExportChoice): ExportSelection {
  const inScope = new Set(choice.captureIds);
  const min = choice.minAmount.trim() === '' ? null : Number(choice.minAmount);
  let chosen = records
    .map((r) => ({ ...r, processing: processingWithTags(r, choice.deviceTags) }))
    .filter((r) => {
      if (r.kind === 'moments' || !choice.kinds.includes(r.kind as ExportKind)) return false;
      if (r.captureId === null || !inScope.has(r.captureId)) return false;
      if (choice.asOfMs !== undefined && r.atMs > choice.asOfMs) return false;
      const day = localDateKey(r.atMs);
      if (choice.fromDate && day < choice.fromDate) return false;
      if (choice.toDate && day > choice.toDate) return false;
      if (choice.processing && (r.kind !== 'parameter' || r.processing !== choice.processing)) return false;
      if (choice.track && r.track !== choice.track) return false;
      if (choice.device && r.device !== choice.device) return false;
      if (choice.parameter && r.parameter !== choice.parameter) return false;
      if (min !== null && Number.isFinite(min) && (r.amount === null || r.amount < min)) return false;
      return true;
    });
  if (choice.reading === 'net') chosen = netRecords(chosen);
  const sign = choice.direction === 'newest' ? -1 : 1;
  chosen.sort((a, b) => {
    const ga = groupKey(a, choice.order);
    const gb = groupKey(b, choice.order);
    if (ga !== gb) return ga < gb ? -1 : 1;
    if (a.atMs !== b.atMs) return sign * (a.atMs - b.atMs);
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
  return {
    records: chosen,
    changeCount: chosen.reduce((n, r) => n + editsOf(r), 0),
    versionCount: new Set(chosen.map((r) => r.version)).size,
    deviceCount: new Set(chosen.map((r) => r.device).filter(Boolean)).size,
  };
}

const monthDay = (date: string) => {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
};

// A line naming a set of choices, for the saved settings.
export function settingsSummary(choice: ExportChoice): string {
  const parts: string[] = [choice.format === 'pdf' ? 'PDF' : choice.format === 'csv' ? 'CSV' : 'Text'];
  if (choice.scopeMode === 'versions') parts.push(`${choice.versionIds.length} version${choice.versionIds.length === 1 ? '' : 's'}`);
  else if (choice.scopeMode === 'sessions') parts.push(`${choice.sessionIds.length} session${choice.sessionIds.length === 1 ? '' : 's'}`);
  else parts.push('Whole project');
  for (const focus of [choice.processing, choice.track, choice.device, choice.parameter]) if (focus) parts.push(focus);
  if (choice.fromDate && choice.toDate) parts.push(`${monthDay(choice.fromDate)} to ${monthDay(choice.toDate)}`);
  else if (choice.fromDate) parts.push(`from ${monthDay(choice.fromDate)}`);
  else if (choice.toDate) parts.push(`until ${monthDay(choice.toDate)}`);
  if (choice.reading === 'net') parts.push('Net results');
  return parts.join(' · ');
}

export function exportText(records: readonly ExportRecord[], projectName: string, stamp: ExportStamp): string {
  const lines = [`TARROW / ${projectName}`];
  lines.push(`Report ${stamp.reportId}${stamp.producerName ? ` · Prepared by ${stamp.producerName}` : ''}`);
  // Records and edits both: a later move of a control within one edit is a
  // record of its own but no further edit.
  const edits = records.reduce((n, r) => n + editsOf(r), 0);
  lines.push(`${plural(records.length, 'record')} · ${plural(edits, 'captured edit')}`, '');
  for (const r of records) {
    let line = `${formatDateTime(r.atMs)} | ${r.version} | ${r.track} | ${r.device || r.kind} | ${r.subject}`;
    if (r.detail) line += ` | ${r.detail}`;
    lines.push(line);
  }
  return lines.join('\n');
}

// A spreadsheet reads a field that begins with one of these as a formula;
// a leading apostrophe makes it show the text as it is.
const formulaStart = /^[=+\-@\t\r]/;

export function csvField(value: string | number): string {
  let text = String(value);
  if (formulaStart.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

export function exportCsv(records: readonly ExportRecord[], stamp: ExportStamp | null): string {
  const header = ['When', 'Version', 'Track', 'Device', 'Parameter', 'Kind', 'Processing', 'Subject', 'Detail', 'Moves', 'Source IDs'];
  if (stamp) header.push('Report ID', 'Prepared by');
  const lines = [header.join(',')];
  for (const r of records) {
    const fields: (string | number)[] = [
      new Date(r.atMs).toISOString(), r.version, r.track, r.device, r.parameter, r.kind, r.processing, r.subject,
      r.detail, r.moves, r.evidenceIds.join('; '),
    ];
    if (stamp) fields.push(stamp.reportId, stamp.producerName);
    lines.push(fields.map(csvField).join(','));
  }
  return lines.join('\r\n');
}

export function exportFileName(projectName: string, format: 'csv' | 'text'): string {
  const base = (projectName.trim() || 'Tarrow report').replace(/[\\/:*?"<>|]/g, '-');
  return `${base}-report.${format === 'csv' ? 'csv' : 'txt'}`;
}

const idAlphabet = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

export function newExportId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(8));
  const chars = Array.from(bytes, (b) => idAlphabet[b % 32]).join('');
  return `TRW-${chars.slice(0, 4)}-${chars.slice(4)}`;
}

export interface SoundLine {
  device: string;
  edits: number;
}

export function soundSummary(records: readonly ExportRecord[]): SoundLine[] {
  const counts = new Map<string, number>();
  for (const r of records) if (r.device) counts.set(r.device, (counts.get(r.device) ?? 0) + editsOf(r));
  return [...counts.entries()].map(([device, edits]) => ({ device, edits })).sort((a, b) => b.edits - a.edits || (a.device < b.device ? -1 : 1));
}

export function editCountOf(report: Report): number {
  return countChanges(report.items);
}

// --- the printable report's record as it stood ---------------------------------

// Whether the choices narrow the record: the device chains then list only
// the devices the chosen edits name.
export function focusedChoice(choice: ExportChoice): boolean {
  return Boolean(
    choice.processing || choice.device || choice.parameter || choice.minAmount.trim() || choice.fromDate || choice.toDate ||
      choice.scopeMode !== 'project',
  );
}

const withinDates = (fromMs: number, toMs: number, choice: Pick<ExportChoice, 'fromDate' | 'toDate'>) =>
  (!choice.fromDate || localDateKey(toMs) >= choice.fromDate) && (!choice.toDate || localDateKey(fromMs) <= choice.toDate);

// The scope's captures as the export sees them: a rebuilt export keeps those
// that had started by its time and cuts the open ones and later ends at it,
// so its time figures read as they did; dates keep the captures that touch
// them (end on or after the first day, start on or before the last).
export function exportSessions(
  captures: readonly SavedSession[],
  choice: Pick<ExportChoice, 'asOfMs' | 'fromDate' | 'toDate'>,
  nowMs: number,
): ReportSession[] {
  const asOf = choice.asOfMs;
  const out: ReportSession[] = [];
  for (const c of captures) {
    if (asOf !== undefined && c.started_at_ms > asOf) continue;
    const ended = asOf === undefined ? c.ended_at_ms : Math.min(c.ended_at_ms ?? asOf, asOf);
    if (!withinDates(c.started_at_ms, ended ?? nowMs, choice)) continue;
    out.push({ id: c.id, startedAtMs: c.started_at_ms, endedAtMs: ended });
  }
  return out.sort((a, b) => a.startedAtMs - b.startedAtMs);
}

// The covered time of the header: over the session windows ("now" while one
// is open, only the clock time when both ends share a day), else over the
// records, else none.
export function coveredTime(sessions: readonly ReportSession[], records: readonly Pick<ExportRecord, 'atMs'>[]): string {
  if (sessions.length > 0) {
    const from = minOf(sessions.map((s) => s.startedAtMs));
    if (sessions.some((s) => s.endedAtMs === null)) return `${formatDateTime(from)} – now`;
    const to = maxOf(sessions.map((s) => s.endedAtMs ?? s.startedAtMs));
    return `${formatDateTime(from)} – ${localMidnight(from) === localMidnight(to) ? formatClock(to) : formatDateTime(to)}`;
  }
  const times = records.map((r) => r.atMs);
  if (times.length === 0) return 'No matching captured evidence';
  return `${formatDateTime(minOf(times))} – ${formatDateTime(maxOf(times))}`;
}

// The reflections an export prints: about the scope's captures, written by
// the export's time when it is rebuilt, on the chosen days.
export function exportReflections(
  reflections: readonly ReportReflection[],
  captureIds: readonly string[],
  choice: Pick<ExportChoice, 'asOfMs' | 'fromDate' | 'toDate'>,
): ReportReflection[] {
  const scope = new Set(captureIds);
  return reflections.filter((r) => {
    if (!r.captureIds.some((id) => scope.has(id))) return false;
    if (choice.asOfMs !== undefined && r.createdAtMs > choice.asOfMs) return false;
    const day = localDateKey(r.createdAtMs);
    return (!choice.fromDate || day >= choice.fromDate) && (!choice.toDate || day <= choice.toDate);
  });
}

export interface PrintedChains {
  focused: boolean;
  lead: string;
  tracks: { name: string; devices: string[] }[];
  // Shown when no track is listed.
  empty: string | null;
  // Unfocused lists name the tracks that hold no devices.
  withoutDevices: string[];
}

export const chainTexts = {
  focused: 'Devices named in the selected edits, located in the latest project snapshot. This is not a historical chain reconstruction.',
  unfocused: 'Latest captured layout in the loaded project record.',
  noDevices: 'No devices were captured on these tracks.',
  noSnapshot: 'No matching device chain snapshot.',
};

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

// The printable device chains: the latest layout, narrowed to the chosen
// track, device and processing and, when the choices narrow the record, to
// the devices its chosen edits name.
export function printedChains(
  tracks: readonly ReportTrack[],
  choice: ExportChoice,
  records: readonly Pick<ExportRecord, 'device'>[],
): PrintedChains {
  const focused = focusedChoice(choice);
  const named = new Set(records.map((r) => r.device.trim().toLowerCase()).filter(Boolean));
  const shownName = (d: ReportTrack['devices'][number]) => d.name || d.className || 'Unnamed device';
  const layout = tracks.filter((t) => !choice.track || sameName(t.name, choice.track));
  const listed = layout.map((t) => ({
    name: t.name,
    devices: t.devices
      .filter((d) => !choice.device || sameName(d.name, choice.device))
      .filter((d) => !choice.processing || (choice.deviceTags[d.name.toLowerCase()] || processingOf(d.className, d.name)) === choice.processing)
      .filter((d) => !focused || named.has(d.name.trim().toLowerCase()))
      .map((d) => `${shownName(d)}${d.enabled ? '' : ' (off)'}`),
  }));
  const withDevices = listed.filter((t) => t.devices.length > 0);
  const empty = layout.length === 0 ? chainTexts.noSnapshot : withDevices.length === 0 ? chainTexts.noDevices : null;
  return {
    focused,
    lead: focused ? chainTexts.focused : chainTexts.unfocused,
    tracks: withDevices,
    empty,
    withoutDevices: focused || empty ? [] : listed.filter((t) => t.devices.length === 0).map((t) => t.name),
  };
}
