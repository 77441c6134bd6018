// Loads the report of a scope's captures from the projection: each capture's
// schema is rebuilt first, then its events, moves, note edits, clip events and
// moments are read and grouped into edits by the Changelog's own grouping, so
// the Report counts and words every edit as the Changelog does.
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import type {
  BundleCapture,
  ClipChange,
  CreativeMoment,
  MidiClipChange,
  ObservedSave,
  ParameterChange,
  SessionDetail,
  SessionSchema,
  TimelineEvent,
} from '../history/records';
import { buildVersionReport, type Decision, type EvidenceItem } from '../history/grouping';
import type { SavedSession } from '../records';
import {
  mixerParameter,
  mixingDevices,
  structureWorkType,
  type ItemFamily,
  type Report,
  type ReportDevice,
  type ReportItem,
  type ReportTrack,
  type TrackKind,
  type WorkTypeId,
} from './reportModel';
import { previewCaptures } from './reportSample';
import { isSampleCapture } from '../tour/sampleLibrary';

interface SchemaDeviceRow {
  id?: string;
  ableton_id?: string | null;
  name?: string | null;
  class_name?: string | null;
  role?: string;
  enabled?: boolean;
  chain_index?: number;
  rack?: { chains?: { name?: string | null; index?: number; devices?: { name?: string | null; class_name?: string | null }[] }[] } | null;
}

interface SchemaTrackRow {
  id: string;
  ableton_id?: string | null;
  name?: string | null;
  type?: string | null;
  chain_index?: number;
  number?: number;
  devices?: SchemaDeviceRow[];
}

interface SchemaRow {
  has_snapshot?: boolean;
  tracks?: SchemaTrackRow[];
}

function clean(text: string | null | undefined): string {
  return (text ?? '').trim();
}

function valueText(display: string | null | undefined, raw: number | null | undefined): string | null {
  if (display && display.trim()) return display.trim();
  if (typeof raw === 'number' && Number.isFinite(raw)) return String(Math.round(raw * 1000) / 1000);
  return null;
}

function kindOf(type: string | null | undefined): TrackKind {
  return type === 'midi' || type === 'group' || type === 'return' || type === 'master' ? type : 'audio';
}

// Regular tracks, then returns, then the main track: the order of Live's
// mixer, each part by its chain index and number.
const kindRank = (kind: TrackKind) => (kind === 'return' ? 1 : kind === 'master' ? 2 : 0);

// `nameOf` gives a track's name now, where a rename came after the layout.
function tracksOf(schema: SchemaRow | null, nameOf: (id: string) => string | undefined): ReportTrack[] {
  if (!schema?.has_snapshot) return [];
  return (schema.tracks ?? [])
    .slice()
    .sort(
      (a, b) =>
        kindRank(kindOf(a.type)) - kindRank(kindOf(b.type)) ||
        (a.chain_index ?? 0) - (b.chain_index ?? 0) ||
        (a.number ?? 0) - (b.number ?? 0),
    )
    .map((t) => ({
      name: nameOf(t.id) || clean(t.name) || 'Unnamed track',
      kind: kindOf(t.type),
      number: typeof t.number === 'number' ? t.number : null,
      devices: (t.devices ?? [])
        .slice()
        .sort((a, b) => (a.chain_index ?? 0) - (b.chain_index ?? 0))
        .map((d): ReportDevice => ({
          name: clean(d.name),
          className: clean(d.class_name),
          instrument: d.role === 'instrument',
          enabled: d.enabled !== false,
          ...(d.rack?.chains?.length
            ? {
                chains: d.rack.chains
                  .slice()
                  .sort((a, b) => (a.index ?? 0) - (b.index ?? 0))
                  .map((c, i) => ({
                    name: clean(c.name) || `Chain ${i + 1}`,
                    devices: (c.devices ?? []).map((x) => clean(x.name) || clean(x.class_name) || 'Unnamed device'),
                  })),
              }
            : {}),
        })),
    }));
}

const familyOfKind: Record<EvidenceItem['kind'], ItemFamily> = {
  move: 'control',
  midi: 'notes',
  clip: 'clip',
  structure: 'structure',
  moment: 'moment',
};

const lower = (text: string | null | undefined) => clean(text).toLowerCase();

// The schema device a control change was made on: on the change's track (by
// id or Ableton id, else by name), the device with its id, else its name.
function schemaDevicesOf(change: ParameterChange, schema: SchemaRow | null): SchemaDeviceRow[] {
  const tracks = schema?.tracks ?? [];
  const trackId = clean(change.track_id);
  let track = trackId ? tracks.find((t) => t.id === trackId || clean(t.ableton_id) === trackId) : undefined;
  if (!track && clean(change.track_name)) {
    const named = tracks.filter((t) => lower(t.name) === lower(change.track_name));
    if (named.length === 1) track = named[0];
  }
  const devices = track?.devices ?? [];
  const deviceId = clean(change.device_id);
  const byId = deviceId ? devices.filter((d) => d.id === deviceId || clean(d.ableton_id) === deviceId) : [];
  if (byId.length > 0) return byId;
  const name = lower(change.device_name);
  return name ? devices.filter((d) => lower(d.name) === name) : [];
}

// The class name of the one schema device a change was made on; empty when
// none or several match.
function classOfChange(change: ParameterChange, schema: SchemaRow | null): string {
  const matches = schemaDevicesOf(change, schema);
  return matches.length === 1 ? clean(matches[0].class_name) : '';
}

// The work type of one grouped edit, the classification the work summary
// reads (coarser than the work families the Changelog groups by).
export function decisionWorkType(decision: Decision, schema: SchemaRow | null): WorkTypeId {
  switch (decision.facts.of) {
    case 'midi':
      return 'writing';
    case 'clip':
      return 'arrangement';
    case 'moment':
      return 'other';
    case 'structure':
      return structureWorkType(decision.facts.eventType);
    case 'control': {
      const change = decision.facts.first;
      const device = lower(change.device_name);
      if ((device === 'mixer' && mixerParameter.test(change.parameter_name ?? '')) || mixingDevices.includes(device)) return 'mixing';
      const matches = schemaDevicesOf(change, schema);
      if (matches.length !== 1) return 'other';
      if (matches[0].role === 'instrument') return 'sound';
      if (mixingDevices.includes(lower(matches[0].class_name))) return 'mixing';
      return 'other';
    }
  }
}

function clipTypeOf(decision: Decision, evidenceId: string): string {
  if (decision.facts.of === 'clip') {
    const placement = decision.facts.placements.find((p) => `clip:${p.id}` === evidenceId);
    return (placement ?? decision.facts.event).event_type;
  }
  if (decision.facts.of === 'structure') return decision.facts.eventType;
  return '';
}

const isRecording = (d: Decision) => d.key.startsWith('burst:recording');

// The report of a scope's captures: their records grouped into edits as the
// Changelog groups them, each evidence item kept with the edit it belongs to.
export function reportFromCaptures(captures: readonly BundleCapture[], saves: readonly number[] = []): Report {
  const captureIds = captures.map((c) => c.session.id);
  if (captures.length === 0) return { captureIds, items: [], tracks: [], trackRows: [], saves: [...saves] };
  const version = buildVersionReport(captures);
  const schema = version.schema as SchemaRow | null;
  const owner = new Map<string, { decision: Decision; workType: WorkTypeId }>();
  for (const decision of version.decisions) {
    const workType = decisionWorkType(decision, schema);
    for (const id of decision.evidenceIds) owner.set(id, { decision, workType });
  }
  const items: ReportItem[] = [];
  for (const ev of version.evidence.values()) {
    const held = owner.get(ev.id);
    const change = ev.control;
    const family = familyOfKind[ev.kind];
    // Set-wide events carry the catalogue's "Set" in place of a track.
    const track = !ev.trackId && ev.track === 'Set' && (ev.kind === 'structure' || ev.kind === 'moment') ? null : ev.track;
    items.push({
      id: ev.id,
      captureId: ev.captureId,
      atMs: ev.atMs,
      family,
      eventType: change ? change.event_type ?? 'parameter_changed' : family === 'notes' ? 'clip_notes_changed' : held ? clipTypeOf(held.decision, ev.id) : '',
      track,
      trackId: ev.trackId,
      device: clean(change?.device_name),
      deviceId: clean(change?.device_id) || null,
      parameter: clean(change?.parameter_name),
      parameterId: clean(change?.parameter_id) || null,
      subject: ev.subject,
      detail: ev.detail,
      workType: held?.workType ?? 'other',
      workFamily: held?.decision.workKind,
      countsAsChange: ev.countsAsChange,
      position: ev.position,
      ...(held && isRecording(held.decision) ? { recording: { id: held.decision.id, subject: held.decision.subject, outcome: held.decision.outcome } } : {}),
      source: ev.control ?? ev.midi ?? null,
      ...(change
        ? {
            before: valueText(change.before_display_value, change.before_value),
            after: valueText(change.after_display_value, change.after_value),
            beforeValue: change.before_value ?? null,
            afterValue: change.after_value ?? null,
            unit: change.unit ?? null,
            quantized: change.is_quantized === true,
            deviceClass: classOfChange(change, schema),
          }
        : {}),
    });
  }
  items.sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const namesNow = new Map(version.tracks.map((t) => [t.id, t.name]));
  let tracks: ReportTrack[] = [];
  for (const c of captures) {
    const own = tracksOf(c.schema as SchemaRow | null, (id) => namesNow.get(`schema:${id}`));
    if (own.length > 0) tracks = own;
  }
  // Live numbers the main and return tracks too, but a producer never reads
  // them by number: "1. Master" would name a track that is not track 1.
  const unnumbered = new Set(
    (schema?.tracks ?? []).filter((t) => kindOf(t.type) === 'return' || kindOf(t.type) === 'master').map((t) => `schema:${t.id}`),
  );
  const trackRows = version.tracks
    .map(({ id, name, number, ambiguousName, evidenceIds }) => ({ id, name, number: unnumbered.has(id) ? null : number, ambiguousName, evidenceIds }))
    // numbered rows first, as the grouping orders them
    .map((row, i) => ({ row, i }))
    .sort((a, b) => (a.row.number === null ? 1 : 0) - (b.row.number === null ? 1 : 0) || a.i - b.i)
    .map(({ row }) => row);
  // What the capture could see, as the grouping reads it from the focus
  // events: the track rows that were watched, and the devices with more
  // controls than the control surface watched; unknown without focus events.
  const coverage = version.coverage;
  const watchedTracks = coverage.observed ? version.tracks.filter((t) => t.watched === true).length : null;
  const limitedDevices = coverage.observed ? coverage.truncatedDevices.length : null;
  const layoutCaptured = captures.some((c) => (c.schema as SchemaRow | null)?.has_snapshot === true);
  return { captureIds, items, tracks, layoutCaptured, trackRows, watchedTracks, limitedDevices, saves: [...saves].sort((a, b) => a - b) };
}

export async function loadReport(captures: readonly SavedSession[]): Promise<Report> {
  // The tour's sample song is never in the library, and a browser preview
  // has no projection to read: both answer from the page's own sample.
  const desktop = isDesktopShell();
  const loaded: BundleCapture[] = [];
  const read = captures.filter((c) => desktop && !isSampleCapture(c.id));
  for (const capture of captures) {
    if (!read.includes(capture)) {
      loaded.push(...previewCaptures([capture]));
      continue;
    }
    const sessionId = capture.id;
    await invokeCommand('materialize_session_schema', { sessionId });
    const [detail, schema, changes, notes, clips, moments] = await Promise.all([
      invokeCommand<{ events?: TimelineEvent[] } | null>('load_session_events', { sessionId }),
      invokeCommand<SchemaRow | null>('get_project_schema', { sessionId }),
      invokeCommand<ParameterChange[]>('get_parameter_changes', { sessionId }),
      invokeCommand<MidiClipChange[]>('get_note_edits', { sessionId }),
      invokeCommand<ClipChange[]>('get_timeline_clip_events', { sessionId }),
      invokeCommand<CreativeMoment[]>('list_creative_moments', { sessionId }),
    ]);
    loaded.push({
      // The capture's own summary fills what an older reply leaves out.
      session: { ...capture, ...(detail ?? {}), id: sessionId, events: detail?.events ?? [] } as SessionDetail,
      schema: (schema ?? null) as SessionSchema | null,
      changes: changes ?? [],
      note_edits: notes ?? [],
      clip_events: clips ?? [],
      moments: moments ?? [],
    });
  }
  // Saves only mark the history; a library that cannot say leaves them out.
  let saves: number[] = [];
  if (read.length > 0) {
    const observed = await invokeCommand<ObservedSave[]>('get_observed_saves', { sessionIds: read.map((c) => c.id) }).catch(() => []);
    saves = (observed ?? []).map((s) => s.saved_at_ms).filter(Number.isFinite);
  }
  return reportFromCaptures(loaded, saves);
}

