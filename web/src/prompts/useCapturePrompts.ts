// The page root's side of the capture prompts: the away summary and its
// toast, the first-time toasts, the projects seen, the new-session counts
// and the Report's new-since window. All of it stays silent while the tour
// runs and outside the frame.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ProjectSummary, SavedSession } from '../records';
import type { SurfaceId } from '../navigation/surfaces';
import type { VisitWindow } from '../polling/usePageData';
import { awaySummary, newSessionCounts, newSinceWindow, type AwaySummary, type NewSinceWindow } from './awaySummary';
import { detectFirstTime, type FirstTimeEvent } from './firstTimes';
import { readAnnounced, readSeenMap, storeAnnounced, storeSeenMap } from './promptStorage';

export const toastDelayMs = 1_000;

export interface PromptInputs {
  sessions: readonly SavedSession[];
  projects: readonly ProjectSummary[];
  visit: VisitWindow;
  surface: SurfaceId;
  inFrame: boolean;
  tourRunning: boolean;
  libraryLoaded: boolean;
  unlockShowing: boolean;
  // The project the producer is looking at (Changelog or Report), or none.
  lookedAtProjectId: string | null;
  // The Report's project, for its new-since window.
  reportProjectId: string | null;
}

export interface CapturePrompts {
  sinceLastVisit: AwaySummary | null;
  newSessions: ReadonlyMap<string, number>;
  newSince: NewSinceWindow | null;
  away: { summary: AwaySummary; dismiss(): void; leave(): void } | null;
  firstTime: { event: FirstTimeEvent; close(): void } | null;
}

const eventKey = (e: FirstTimeEvent) => `${e.kind}:${e.captureId}`;

function documentFocused(): boolean {
  try {
    return typeof document.hasFocus === 'function' ? document.hasFocus() : true;
  } catch {
    return true;
  }
}

const noCounts: ReadonlyMap<string, number> = new Map();

export function useCapturePrompts(input: PromptInputs): CapturePrompts {
  const { sessions, projects, visit, surface, inFrame, tourRunning, libraryLoaded, unlockShowing, lookedAtProjectId, reportProjectId } = input;
  const active = inFrame && !tourRunning;

  // Projects seen: the live map, and the stored map as it stood when this visit began.
  const [seen, setSeen] = useState<Record<string, number>>(readSeenMap);
  const seenAtVisitStart = useRef<Record<string, number>>(seen);
  const snapshotVisit = useRef<number | null>(null);
  // Taken while rendering the first time a visit is seen, so the Report's
  // window is stable before this visit marks anything seen.
  if (snapshotVisit.current !== visit.returnedAtMs) {
    snapshotVisit.current = visit.returnedAtMs;
    seenAtVisitStart.current = readSeenMap();
  }
  const looked = active ? lookedAtProjectId : null;
  useEffect(() => {
    if (!looked) return;
    setSeen((old) => {
      const next = { ...old, [looked]: Date.now() };
      storeSeenMap(next);
      return next;
    });
  }, [visit.returnedAtMs, looked]);

  const summary = useMemo(() => (tourRunning ? null : awaySummary(sessions, projects, visit)), [tourRunning, sessions, projects, visit]);
  const newSessions = useMemo(() => (tourRunning ? noCounts : newSessionCounts(projects, seen, visit)), [tourRunning, projects, seen, visit]);
  const newSince = useMemo(
    () => (tourRunning ? null : newSinceWindow(reportProjectId, seenAtVisitStart.current, visit)),
    // The snapshot changes only with the visit.
    [tourRunning, reportProjectId, visit],
  );

  // "While you were away": once per visit, one second after it becomes
  // possible, unless Projects is on screen when that second is up.
  const [awayDismissed, setAwayDismissed] = useState(false);
  const [awayShown, setAwayShown] = useState(false);
  const visitsHandled = useRef(new Set<number>());
  const surfaceRef = useRef(surface);
  surfaceRef.current = surface;
  const awayEligible = summary !== null && !awayDismissed && !visitsHandled.current.has(visit.returnedAtMs);
  const awayHeld = !active || unlockShowing;
  useEffect(() => {
    setAwayShown(false);
  }, [visit.returnedAtMs]);
  useEffect(() => {
    if (!awayEligible || awayShown || awayHeld) return;
    const timer = setTimeout(() => {
      visitsHandled.current.add(visit.returnedAtMs);
      // Projects shows the same summary in its own line.
      if (surfaceRef.current !== 'projects') setAwayShown(true);
    }, toastDelayMs);
    return () => clearTimeout(timer);
  }, [awayEligible, awayShown, awayHeld, visit.returnedAtMs]);
  const awayVisible = awayShown && summary !== null && !awayDismissed && active;

  // First times: compare each new session list with the one before.
  const [pending, setPending] = useState<FirstTimeEvent | null>(null);
  const [showing, setShowing] = useState<FirstTimeEvent | null>(null);
  const handled = useRef(new Set<string>());
  const shownThisLife = useRef(false);
  const lastCompared = useRef<readonly SavedSession[] | null>(null);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const [focused, setFocused] = useState(documentFocused);

  useEffect(() => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, []);

  useEffect(() => {
    if (!active || !libraryLoaded) {
      lastCompared.current = null;
      return;
    }
    const before = lastCompared.current;
    lastCompared.current = sessions;
    if (!before || before === sessions) return;
    const found = detectFirstTime(before, sessions, projects, readAnnounced());
    if (found && !pendingRef.current) setPending(found);
    // Only a new session list is compared; the projects are read with it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessions, active, libraryLoaded]);

  const firstHeld = !active || awayVisible || unlockShowing || !focused;
  useEffect(() => {
    if (!pending || showing || handled.current.has(eventKey(pending))) return;
    if (shownThisLife.current) {
      handled.current.add(eventKey(pending));
      setPending(null);
      return;
    }
    if (firstHeld) return;
    const timer = setTimeout(() => {
      shownThisLife.current = true;
      storeAnnounced(pending.kind);
      setShowing(pending);
    }, toastDelayMs);
    return () => clearTimeout(timer);
  }, [pending, showing, firstHeld]);

  const closeFirstTime = () => {
    if (showing) handled.current.add(eventKey(showing));
    setShowing(null);
    setPending(null);
  };

  return {
    sinceLastVisit: summary,
    newSessions,
    newSince,
    away: awayVisible
      ? {
          summary: summary as AwaySummary,
          dismiss: () => {
            setAwayDismissed(true);
            setAwayShown(false);
          },
          leave: () => setAwayShown(false),
        }
      : null,
    firstTime: showing && active ? { event: showing, close: closeFirstTime } : null,
  };
}
