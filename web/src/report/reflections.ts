// The producer's reflections on a report: kept in the library, with the ones
// an earlier page left in this computer's browser storage moved over once.
// The browser copy is never deleted, so a failed move loses nothing.
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { pageReflectionsKey, readPageReflections } from '../recognition/memoryLoaders';
import type { ReportReflection } from '../recognition/recognition';
import { readStorage } from '../shared/storage';

export const legacyReflectionsKey = pageReflectionsKey;
export const unreadableReflections = 'The saved reflection data could not be read. It has not been changed.';

export type { ReportReflection };

interface StoredReflectionRow {
  id: string;
  scope_key: string;
  scope_label: string;
  context: string;
  text: string;
  capture_ids: string;
  evidence_ids: string;
  created_at_ms: number;
}

function textList(json: string): string[] {
  try {
    const value: unknown = JSON.parse(json);
    return Array.isArray(value) && value.every((v) => typeof v === 'string') ? value : [];
  } catch {
    return [];
  }
}

export function fromRow(row: StoredReflectionRow): ReportReflection {
  return {
    id: row.id,
    scopeKey: row.scope_key,
    scopeLabel: row.scope_label,
    context: row.context,
    text: row.text,
    captureIds: textList(row.capture_ids),
    evidenceIds: textList(row.evidence_ids),
    createdAtMs: row.created_at_ms,
  };
}

// The browser's list, or null when what is stored there is not a valid list.
export const readLegacyReflections = readPageReflections;

function argsOf(r: ReportReflection) {
  return {
    id: r.id,
    scopeKey: r.scopeKey,
    scopeLabel: r.scopeLabel,
    context: r.context,
    text: r.text,
    captureIds: JSON.stringify(r.captureIds),
    evidenceIds: JSON.stringify(r.evidenceIds),
    createdAtMs: Math.max(0, Math.round(r.createdAtMs)),
  };
}

export async function loadReflections(): Promise<ReportReflection[]> {
  const legacy = readLegacyReflections(readStorage(legacyReflectionsKey));
  if (!isDesktopShell()) {
    if (legacy === null) throw new Error(unreadableReflections);
    return legacy.slice().sort((a, b) => a.createdAtMs - b.createdAtMs);
  }
  const rows = await invokeCommand<StoredReflectionRow[]>('list_report_reflections');
  const list = rows.map(fromRow);
  const known = new Set(list.map((r) => r.id));
  for (const r of legacy ?? []) {
    if (known.has(r.id)) continue;
    try {
      await invokeCommand('add_report_reflection', argsOf(r));
      list.push(r);
      known.add(r.id);
    } catch {
      // Left in the browser's storage; the next load tries again.
    }
  }
  return list.sort((a, b) => a.createdAtMs - b.createdAtMs);
}

export function addReflection(r: ReportReflection): Promise<void> {
  return invokeCommand('add_report_reflection', argsOf(r));
}

export function updateReflection(id: string, text: string): Promise<void> {
  return invokeCommand('update_report_reflection', { id, text });
}

export function deleteReflection(id: string): Promise<void> {
  return invokeCommand('delete_report_reflection', { id });
}

export function newReflectionId(): string {
  return `reflection-${crypto.randomUUID()}`;
}
