// The prompts' page storage: when each project was last looked at, and which
// first-time toasts this installation has already shown. Reads that fail give
// the defaults and writes that fail are skipped.
import { probeStorage, writeStorage } from '../shared/storage';
import type { SeenMap } from './awaySummary';

export const projectSeenKey = 'tarrow-studio.project-seen.v1';
export const firstTimesKey = 'tarrow-studio.first-times.v1';

export type FirstTimeKind = 'new-song' | 'new-version' | 'session-done';
export const firstTimeKinds: readonly FirstTimeKind[] = ['new-song', 'new-version', 'session-done'];

export function parseSeenMap(text: string | null): Record<string, number> {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const map: Record<string, number> = {};
  for (const [id, ms] of Object.entries(value)) {
    if (typeof ms === 'number' && Number.isFinite(ms) && ms > 0) map[id] = ms;
  }
  return map;
}

export function readSeenMap(): Record<string, number> {
  const probe = probeStorage(projectSeenKey);
  return probe.ok ? parseSeenMap(probe.value) : {};
}

export function storeSeenMap(map: SeenMap): void {
  writeStorage(projectSeenKey, JSON.stringify(map));
}

// A value that cannot be read or parsed counts as every kind announced, so a
// damaged value never brings the toasts back.
export function parseAnnounced(text: string | null | undefined): Set<FirstTimeKind> {
  if (text === null) return new Set();
  if (text === undefined) return new Set(firstTimeKinds);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return new Set(firstTimeKinds);
  }
  if (!Array.isArray(value)) return new Set(firstTimeKinds);
  return new Set(value.filter((k): k is FirstTimeKind => firstTimeKinds.includes(k as FirstTimeKind)));
}

export function readAnnounced(): Set<FirstTimeKind> {
  const probe = probeStorage(firstTimesKey);
  return parseAnnounced(probe.ok ? probe.value : undefined);
}

export function storeAnnounced(kind: FirstTimeKind): void {
  const probe = probeStorage(firstTimesKey);
  if (!probe.ok) return;
  const kinds = parseAnnounced(probe.value);
  kinds.add(kind);
  writeStorage(firstTimesKey, JSON.stringify(firstTimeKinds.filter((k) => kinds.has(k))));
}
