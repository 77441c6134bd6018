// The page-wide store of edit counts per sitting. It reads the stored counts
// once, counts the sittings whose count is missing or stale in the
// background (one at a time, newest first, failures backing off), recounts an
// open sitting at most every 15 s, and stores what it counted in the library.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { SavedSession } from '../records';
import { invokeCommand } from '../bridge/bridge';
import type { VersionBundle } from './records';
import { buildVersionReport, editCount } from './grouping';
import {
  afterFailure,
  countCandidates,
  failureText,
  isLive,
  sittingsCount,
  stampOf,
  type RetryRecord,
  type StoredCount,
} from './editCountModel';
import { groupSittings, type Sitting } from './sittings';

export interface EditCounts {
  // The edit count of the sittings holding these captures, or undefined while any is uncounted.
  countOf(captureIds: readonly string[]): number | undefined;
  counts: ReadonlyMap<string, StoredCount>;
  // Counts the page made itself (the Changelog's readings), stored like the background's.
  record(entries: readonly { sitting: Sitting; count: number }[]): void;
}

const noCounts = new Map<string, StoredCount>();
const unknownCounts: EditCounts = { countOf: () => undefined, counts: noCounts, record: () => {} };
const EditCountContext = createContext<EditCounts>(unknownCounts);

const countDelayMs = 30;
export const readCountsFailed = 'Could not read stored edit counts; counting every session again:';
export const storeCountsFailed = 'Could not store edit counts; they will be counted again next launch:';
const previewSittings = new Set(['report-preview-current', 'report-preview-baseline', 'report-preview-dense', 'report-preview-perf-baseline', 'report-preview-perf-current']);

interface CountRow {
  session_id: string;
  stamp: string;
  change_count: number;
}

export function EditCountProvider({ sessions, enabled = true, children }: { sessions: readonly SavedSession[]; enabled?: boolean; children: ReactNode }) {
  const [counts, setCounts] = useState<ReadonlyMap<string, StoredCount>>(noCounts);
  const [loaded, setLoaded] = useState(false);
  const [round, setRound] = useState(0);
  const counting = useRef(false);
  const countsRef = useRef(counts);
  countsRef.current = counts;
  const retries = useRef(new Map<string, RetryRecord>());
  const liveCountedAt = useRef(new Map<string, number>());

  useEffect(() => {
    if (!enabled || loaded) return;
    let gone = false;
    invokeCommand<CountRow[]>('get_session_change_counts')
      .then((rows) => {
        if (gone) return;
        setCounts(new Map(rows.map((r) => [r.session_id, { stamp: r.stamp, count: r.change_count }])));
      })
      .catch((error) => console.error(readCountsFailed, error))
      .finally(() => {
        if (!gone) setLoaded(true);
      });
    return () => {
      gone = true;
    };
  }, [enabled, loaded]);

  const record = useCallback((entries: readonly { sitting: Sitting; count: number }[]) => {
    const current = countsRef.current;
    const changed = entries
      .map((e) => ({ id: e.sitting.id, stamp: stampOf(e.sitting), count: e.count }))
      .filter((e) => {
        const had = current.get(e.id);
        return !had || had.stamp !== e.stamp || had.count !== e.count;
      });
    if (changed.length === 0) return;
    const next = new Map(current);
    for (const e of changed) next.set(e.id, { stamp: e.stamp, count: e.count });
    countsRef.current = next;
    setCounts(next);
    const stored = changed.filter((e) => !previewSittings.has(e.id));
    if (stored.length === 0) return;
    invokeCommand('save_session_change_counts', { counts: stored.map((e) => ({ session_id: e.id, stamp: e.stamp, change_count: e.count })) }).catch((error) =>
      console.error(storeCountsFailed, error),
    );
  }, []);

  useEffect(() => {
    if (!enabled || !loaded || counting.current) return;
    const candidate = countCandidates(sessions, counts, retries.current, liveCountedAt.current, Date.now())[0];
    if (!candidate) return;
    let abandoned = false;
    const timer = setTimeout(() => {
      if (abandoned) return;
      counting.current = true;
      const byId = new Map(sessions.map((c) => [c.id, c]));
      const live = isLive(candidate, byId);
      invokeCommand<VersionBundle>('load_version_bundle', { sessionIds: candidate.captureIds })
        .then((bundle) => {
          const n = bundle.captures.length === 0 ? 0 : editCount(buildVersionReport(bundle.captures));
          if (live) liveCountedAt.current.set(candidate.id, Date.now());
          record([{ sitting: candidate, count: n }]);
        })
        .catch((error) => {
          const stamp = stampOf(candidate);
          const { record: r, retryInMs } = afterFailure(retries.current.get(stamp), Date.now());
          retries.current.set(stamp, r);
          console.error(failureText(candidate.id, r.attempts), error);
          if (retryInMs !== null) setTimeout(() => setRound((x) => x + 1), retryInMs);
        })
        .finally(() => {
          counting.current = false;
          setRound((x) => x + 1);
        });
    }, countDelayMs);
    return () => {
      abandoned = true;
      clearTimeout(timer);
    };
  }, [enabled, loaded, sessions, counts, round, record]);

  // A live sitting that was counted comes round again after the recount limit.
  useEffect(() => {
    if (!enabled) return;
    const byId = new Map(sessions.map((c) => [c.id, c]));
    if (!groupSittings(sessions).some((s) => isLive(s, byId))) return;
    const timer = setInterval(() => setRound((x) => x + 1), 5_000);
    return () => clearInterval(timer);
  }, [enabled, sessions]);

  const value = useMemo<EditCounts>(
    () => ({ countOf: (ids) => sittingsCount(ids, sessions, counts), counts, record }),
    [sessions, counts, record],
  );
  return <EditCountContext.Provider value={value}>{children}</EditCountContext.Provider>;
}

export function useEditCounts(): EditCounts {
  return useContext(EditCountContext);
}
