import { probeStorage, readStorage, writeStorage } from '../shared/storage';

export const everConnectedKey = 'tarrow-studio.ever-connected.v1';
export const lastSeenKey = 'tarrow-studio.last-seen-ms';
export const producerNameKey = 'tarrow-studio.producer-name';
export const achievementsKey = 'tarrow-studio.achievements.enabled';

// Missing reads as false; storage that cannot be read reads as true, so a
// broken storage never brings back first-time hints.
export function readEverConnected(): boolean {
  const probe = probeStorage(everConnectedKey);
  if (!probe.ok) return true;
  return probe.value === 'true';
}

export function storeEverConnected(): void {
  writeStorage(everConnectedKey, 'true');
}

export function readLastSeen(): number | null {
  const text = readStorage(lastSeenKey);
  if (text === null) return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function storeLastSeen(ms: number): void {
  writeStorage(lastSeenKey, String(ms));
}

// Every value but "false" means on, and so does storage that cannot be read.
export function readAchievementsEnabled(text: string | null = readStorage(achievementsKey)): boolean {
  return text !== 'false';
}

export function storeAchievementsEnabled(on: boolean): void {
  writeStorage(achievementsKey, on ? 'true' : 'false');
}
