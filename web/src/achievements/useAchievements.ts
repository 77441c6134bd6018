// The achievements state of the frame: facts fetched when achievements come
// on or the library grows, everything recomputed at each local midnight, and
// the achievements newly earned since the page last looked.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import type { SavedSession } from '../records';
import { buildAchievements, emptyFacts, nextMidnightMs, sanitiseFacts, withHeardTime, type Achievement, type AchievementFacts } from './achievementsModel';
import { readEarned, storeEarned, type EarnedMap } from './earnedStore';

export const factsFailed = 'Could not read achievements';

export interface AchievementsState {
  list: Achievement[];
  loggedMs: number;
  factsArrived: boolean;
  unlocked: Achievement[];
  earnedAt: EarnedMap;
  dismiss: () => void;
  preview: (kind: 'small' | 'big') => void;
}

export const previewIds = { small: 'bounced', big: 'hours-100' } as const;

// The facts are read again when a take ends, the projects change, or, at
// most once a minute, while the open take gains events.
export function refreshKey(sessions: readonly SavedSession[], projectCount: number): string {
  const open = sessions.filter((s) => s.ended_at_ms === null || s.ended_at_ms === undefined);
  const grown = open.map((s) => `${s.id}@${Math.floor(s.last_updated_at_ms / 60_000)}`).join(',');
  return `${sessions.length - open.length}:${projectCount}:${grown}`;
}

export function useAchievements(options: {
  enabled: boolean;
  desktop: boolean;
  sessions: readonly SavedSession[];
  projectCount: number;
  // The last heartbeat from Live: how far the open take's presence reaches.
  lastHeartbeatMs?: number | null;
}): AchievementsState {
  const { enabled, desktop, sessions, projectCount, lastHeartbeatMs = null } = options;
  const [facts, setFacts] = useState<AchievementFacts | null>(null);
  const [day, setDay] = useState(0);
  const [unlocked, setUnlocked] = useState<Achievement[]>([]);
  const [earnedAt, setEarnedAt] = useState<EarnedMap>(() => readEarned() ?? {});
  const key = refreshKey(sessions, projectCount);

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const read = desktop ? invokeCommand<unknown>('get_achievement_facts') : Promise.resolve(emptyFacts());
    read
      .then((answer) => {
        if (live) setFacts(sanitiseFacts(answer));
      })
      .catch((error) => console.error(factsFailed, error));
    return () => {
      live = false;
    };
  }, [enabled, desktop, key]);

  // Streaks depend on today: everything is worked out again at each midnight.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(() => {
        setDay((d) => d + 1);
        arm();
      }, Math.max(0, nextMidnightMs(Date.now()) - Date.now()));
    };
    arm();
    return () => clearTimeout(timer);
  }, []);

  const computed = useMemo(
    () => buildAchievements(withHeardTime(facts ?? emptyFacts(), sessions, lastHeartbeatMs), sessions, Date.now()),
    // `day` moves the clock on at midnight.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [facts, sessions, day, lastHeartbeatMs],
  );

  const listRef = useRef(computed.list);
  listRef.current = computed.list;
  useEffect(() => {
    if (!enabled || !facts) return;
    const stored = readEarned();
    if (!stored) return;
    const fresh = computed.list.filter((x) => x.earned && !(x.id in stored));
    if (fresh.length === 0) {
      // Only a map that changed (another window, a cleared storage) renders anew.
      setEarnedAt((shown) => (JSON.stringify(shown) === JSON.stringify(stored) ? shown : stored));
      return;
    }
    const now = Date.now();
    const next = { ...stored };
    for (const x of fresh) next[x.id] = now;
    storeEarned(next);
    setEarnedAt(next);
    setUnlocked((u) => [...u, ...fresh.filter((x) => !u.some((y) => y.id === x.id))]);
  }, [enabled, facts, computed.list]);

  useEffect(() => {
    if (!enabled) setUnlocked([]);
  }, [enabled]);

  const dismiss = useCallback(() => setUnlocked([]), []);
  const preview = useCallback((kind: 'small' | 'big') => {
    const shown = listRef.current.find((x) => x.id === previewIds[kind]);
    if (shown) setUnlocked([shown]);
  }, []);

  return { list: computed.list, loggedMs: computed.loggedMs, factsArrived: facts !== null, unlocked, earnedAt, dismiss, preview };
}
