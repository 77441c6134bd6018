// When each achievement was first seen earned, kept in this page's storage
// only. A map that cannot be read is unavailable: then nothing is recorded
// or celebrated, so a broken storage never celebrates everything again.
import { probeStorage, writeStorage } from '../shared/storage';

export const earnedKey = 'tarrow-studio.achievements.earned.v1';

export type EarnedMap = Record<string, number>;

export function readEarned(): EarnedMap | null {
  const probe = probeStorage(earnedKey);
  if (!probe.ok) return null;
  if (probe.value === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(probe.value);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
  const map: EarnedMap = {};
  for (const [id, at] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof at === 'number' && Number.isFinite(at)) map[id] = at;
  }
  return map;
}

export function storeEarned(map: EarnedMap): void {
  writeStorage(earnedKey, JSON.stringify(map));
}
