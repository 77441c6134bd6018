// Loads the report of a scope's captures from the projection: each capture's
// schema is rebuilt first, then its moves, note edits and clip events are read
// and turned into the report's evidence items.
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import type { ClipChange, MidiClipChange, ParameterChange } from '../changes/records';
import {
  controlWorkType,
  structureWorkType,
  type Report,
  type ReportDevice,
  type ReportItem,
  type ReportTrack,
} from './reportModel';

interface SchemaDeviceRow {
  name?: string | null;
  class_name?: string | null;
  role?: string;
  enabled?: boolean;
  chain_index?: number;
  rack?: { chains?: { name?: string | null; index?: number; devices?: { name?: string | null; class_name?: string | null }[] }[] } | null;
}

interface SchemaTrackRow {
  id: string;
  name?: string | null;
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

function tracksOf(schema: SchemaRow | null): ReportTrack[] {
  if (!schema?.has_snapshot) return [];
  return (schema.tracks ?? [])
    .slice()
    .sort((a, b) => (a.chain_index ?? 0) - (b.chain_index ?? 0) || (a.number ?? 0) - (b.number ?? 0))
    .map((t) => ({
      name: clean(t.name) || 'Unnamed track',
      devices: (t.devices ?? [])
        .slice()
        .sort((a, b) => (a.chain_index ?? 0) - (b.chain_index ?? 0))
        .map((d): ReportDevice => ({
          name: clean(d.name),
          className: d.role === 'instrument' ? `instrument ${clean(d.class_name)}` : clean(d.class_name),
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

export function itemsOfCapture(
  captureId: string,
  changes: readonly ParameterChange[],
  notes: readonly MidiClipChange[],
  clips: readonly ClipChange[],
  tracks: readonly ReportTrack[],
): ReportItem[] {
  const devicesOn = (track: string) => tracks.find((t) => t.name === track)?.devices ?? [];
  const items: ReportItem[] = [];
  for (const c of changes) {
    const track = clean(c.track_name) || null;
    const device = clean(c.device_name);
    const parameter = clean(c.parameter_name);
    const before = valueText(c.before_display_value, c.before_value);
    const after = valueText(c.after_display_value, c.after_value);
    items.push({
      id: c.id,
      captureId,
      atMs: c.changed_at_ms,
      family: 'control',
      eventType: c.event_type ?? 'parameter_changed',
      track,
      trackId: c.track_id ?? null,
      device,
      parameter,
      subject: [device, parameter].filter(Boolean).join(' · ') || 'Control change',
      detail: before !== null || after !== null ? `${before ?? '?'} → ${after ?? '?'}` : '',
      workType: controlWorkType(device, parameter, devicesOn(track ?? '')),
      before,
      after,
      beforeValue: c.before_value ?? null,
      afterValue: c.after_value ?? null,
      unit: c.unit ?? null,
      quantized: c.is_quantized === true,
    });
  }
  for (const n of notes) {
    items.push({
      id: n.id,
      captureId,
      atMs: n.changed_at_ms,
      family: 'notes',
      eventType: 'clip_notes_changed',
      track: clean(n.track_name) || null,
      trackId: n.track_id ?? null,
      device: '',
      parameter: '',
      subject: clean(n.clip_name) ? `Notes in ${clean(n.clip_name)}` : 'Note edit',
      detail: clean(n.summary) || (typeof n.note_count === 'number' ? `${n.note_count} notes` : ''),
      workType: 'writing',
    });
  }
  for (const e of clips) {
    const name = clean(e.clip_name) || clean(e.sample_name);
    items.push({
      id: e.id,
      captureId,
      atMs: e.changed_at_ms,
      family: 'clip',
      eventType: e.event_type,
      track: clean(e.track_name) || null,
      trackId: e.track_id ?? null,
      device: '',
      parameter: '',
      subject: name ? `Clip ${name}` : 'Clip change',
      detail: e.event_type.replace(/_/g, ' '),
      workType: structureWorkType(e.event_type) === 'other' ? 'arrangement' : structureWorkType(e.event_type),
    });
  }
  return items.sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export async function loadReport(captureIds: readonly string[]): Promise<Report> {
  // A browser preview has the captures' summaries but no projection to read.
  if (!isDesktopShell()) return { captureIds: [...captureIds], items: [], tracks: [] };
  const items: ReportItem[] = [];
  let tracks: ReportTrack[] = [];
  const selected = new Set<string>();
  let sawFocus = false;
  for (const sessionId of captureIds) {
    await invokeCommand('materialize_session_schema', { sessionId });
    const [detail, schema, changes, notes, clips] = await Promise.all([
      invokeCommand<{ events?: { type: string; track?: string | null }[] } | null>('load_session_events', { sessionId }),
      invokeCommand<SchemaRow | null>('get_project_schema', { sessionId }),
      invokeCommand<ParameterChange[]>('get_parameter_changes', { sessionId }),
      invokeCommand<MidiClipChange[]>('get_note_edits', { sessionId }),
      invokeCommand<ClipChange[]>('get_timeline_clip_events', { sessionId }),
    ]);
    for (const e of detail?.events ?? []) {
      if (!focusTypes.has(e.type)) continue;
      sawFocus = true;
      const name = clean(e.track);
      if (name) selected.add(name.toLowerCase());
    }
    const captureTracks = tracksOf(schema);
    if (captureTracks.length > 0) tracks = captureTracks;
    items.push(...itemsOfCapture(sessionId, changes ?? [], notes ?? [], clips ?? [], captureTracks));
  }
  items.sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return { captureIds: [...captureIds], items, tracks, watchedTracks: sawFocus ? selected.size : null };
}

// Events the control surface sends when the producer selects a track.
const focusTypes = new Set(['track_selected', 'selected_track_focus_snapshot', 'selected_track_snapshot']);
