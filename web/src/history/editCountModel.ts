// The rules of the edit-count store: which stored count still holds for a
// sitting, which sittings to count next, and how failures back off. Pure, so
// the store in editCounts.tsx only runs them.
import type { SavedSession } from '../records';
import { groupSittings, type Sitting } from './sittings';

export interface StoredCount {
  stamp: string;
  count: number;
}

export type CountMap = ReadonlyMap<string, StoredCount>;

export interface RetryRecord {
  attempts: number;
  retryAtMs: number;
}

export const countingRule = 1;
export const liveRecountMs = 15_000;
export const retryBaseMs = 30_000;
export const maxAttempts = 3;

export const stampOf = (s: Sitting) => `r${countingRule}:${s.captureIds.join(',')}:${s.eventCount}`;

export const isLive = (s: Sitting, byId: ReadonlyMap<string, SavedSession>) =>
  s.captureIds.some((id) => {
    const c = byId.get(id);
    return c !== undefined && (c.ended_at_ms === null || c.ended_at_ms === undefined);
  });

export function sittingCount(s: Sitting, counts: CountMap, live: boolean): number | undefined {
  const stored = counts.get(s.id);
  if (!stored) return undefined;
  return stored.stamp === stampOf(s) || live ? stored.count : undefined;
}

function sumOf(sittings: readonly Sitting[], captures: readonly SavedSession[], counts: CountMap): number | undefined {
  const byId = new Map(captures.map((c) => [c.id, c]));
  let total = 0;
  for (const s of sittings) {
    const n = sittingCount(s, counts, isLive(s, byId));
    if (n === undefined) return undefined;
    total += n;
  }
  return total;
}

export const projectCount = (captures: readonly SavedSession[], counts: CountMap) => sumOf(groupSittings(captures), captures, counts);

export function sittingsCount(captureIds: readonly string[], captures: readonly SavedSession[], counts: CountMap): number | undefined {
  const wanted = new Set(captureIds);
  return sumOf(groupSittings(captures).filter((s) => s.captureIds.some((id) => wanted.has(id))), captures, counts);
}

export function countText(count: number | undefined, locale?: string): string {
  if (count === undefined) return 'Counting edits';
  return `${count.toLocaleString(locale ?? 'en-US')} ${count === 1 ? 'edit' : 'edits'}`;
}

// The sittings to count, newest first.
export function countCandidates(
  captures: readonly SavedSession[],
  counts: CountMap,
  retries: ReadonlyMap<string, RetryRecord>,
  liveCountedAt: ReadonlyMap<string, number>,
  nowMs: number,
): Sitting[] {
  const byId = new Map(captures.map((c) => [c.id, c]));
  return groupSittings(captures)
    .filter((s) => {
      const stamp = stampOf(s);
      const retry = retries.get(stamp);
      if (retry && (retry.attempts >= maxAttempts || retry.retryAtMs > nowMs)) return false;
      const stored = counts.get(s.id);
      if (stored && stored.stamp === stamp) return false;
      if (stored && isLive(s, byId)) {
        const last = liveCountedAt.get(s.id);
        return last === undefined || nowMs - last >= liveRecountMs;
      }
      return true;
    })
    .sort((a, b) => b.startedAtMs - a.startedAtMs);
}

// After a failed count: the stamp's new record, and when to look again (null
// once the sitting is left alone until the page restarts).
export function afterFailure(previous: RetryRecord | undefined, nowMs: number): { record: RetryRecord; retryInMs: number | null } {
  const attempts = (previous?.attempts ?? 0) + 1;
  const delay = retryBaseMs * 2 ** (attempts - 1);
  return { record: { attempts, retryAtMs: nowMs + delay }, retryInMs: attempts < maxAttempts ? delay : null };
}

export const failureText = (sittingId: string, attempt: number) => `Could not count edits for session ${sittingId} (attempt ${attempt} of ${maxAttempts}):`;
