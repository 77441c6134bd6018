// The page root's choices of project, capture and surface, as pure rules over
// its state, so each navigation is one function from state to state.
import type { ProjectSummary, SavedSession } from '../records';
import type { SurfaceId } from './surfaces';

export type ReportScope = 'sitting' | 'project' | 'version';
export type ReportTab = 'log' | 'flow' | 'overview' | 'devices';

export interface FocusRequest {
  captureId: string;
  scope: string;
  sequence: number;
}

export interface NavState {
  surface: SurfaceId;
  entered: boolean;
  currentProjectId: string | null;
  selectedCaptureId: string | null;
  reportProjectId: string | null;
  reportCaptureId: string | null;
  reportScope: ReportScope;
  reportTab: ReportTab;
  changelogFocus: unknown;
  focusRequest: FocusRequest | null;
  focusSequence: number;
}

export const initialNav: NavState = {
  surface: 'projects',
  entered: false,
  currentProjectId: null,
  selectedCaptureId: null,
  reportProjectId: null,
  reportCaptureId: null,
  reportScope: 'sitting',
  reportTab: 'log',
  changelogFocus: null,
  focusRequest: null,
  focusSequence: 0,
};

export interface Library {
  sessions: readonly SavedSession[];
  projects: readonly ProjectSummary[];
  connected: boolean;
}

export function activeCapture(sessions: readonly SavedSession[]): SavedSession | undefined {
  return sessions.find((s) => s.ended_at_ms === null);
}

export function currentCaptureId(nav: NavState, sessions: readonly SavedSession[]): string | null {
  return nav.selectedCaptureId ?? activeCapture(sessions)?.id ?? sessions[0]?.id ?? null;
}

export function projectOf(sessions: readonly SavedSession[], captureId: string | null): string | null {
  if (!captureId) return null;
  return sessions.find((s) => s.id === captureId)?.project_id ?? null;
}

const isScanned = (s: SavedSession) => s.take_origin === 'scanned';

// The take Live is recording into: open, active and not made by a rescan.
export function liveCapture(sessions: readonly SavedSession[]): SavedSession | undefined {
  return sessions.find((s) => s.ended_at_ms === null && s.capture_status === 'active' && !isScanned(s));
}

// The largest by `key`, the first in list order on a tie.
function newestBy<T>(items: readonly T[], key: (item: T) => number): T | undefined {
  let best: T | undefined;
  for (const item of items) if (best === undefined || key(item) > key(best)) best = item;
  return best;
}

export function openChangelogForProject(nav: NavState, projectId: string): NavState {
  return { ...nav, currentProjectId: projectId, surface: 'timeline' };
}

export function openChangelogForCapture(
  nav: NavState,
  sessions: readonly SavedSession[],
  captureId?: string | null,
  focusTarget?: unknown,
  focusScope?: string,
): NavState {
  const capture = captureId ?? currentCaptureId(nav, sessions);
  let { focusRequest, focusSequence } = nav;
  if (focusScope && capture) {
    focusSequence += 1;
    focusRequest = { captureId: capture, scope: focusScope, sequence: focusSequence };
  } else {
    focusRequest = null;
  }
  const known = sessions.find((s) => s.id === capture);
  return {
    ...nav,
    selectedCaptureId: capture,
    focusRequest,
    focusSequence,
    currentProjectId: known ? known.project_id : nav.currentProjectId,
    changelogFocus: focusTarget ?? null,
    surface: 'timeline',
  };
}

export function openReportForCapture(
  nav: NavState,
  sessions: readonly SavedSession[],
  captureId?: string | null,
  scope: ReportScope = 'sitting',
  tab: ReportTab = 'log',
): NavState {
  const capture = captureId ?? currentCaptureId(nav, sessions);
  const known = sessions.find((s) => s.id === capture);
  return {
    ...nav,
    reportProjectId: null,
    currentProjectId: known ? known.project_id : nav.currentProjectId,
    selectedCaptureId: capture,
    reportCaptureId: captureId ?? null,
    reportScope: scope,
    reportTab: tab,
    surface: 'recap',
  };
}

export function pickReportProject(nav: NavState, sessions: readonly SavedSession[], projectId: string, scope: ReportScope): NavState {
  const own = sessions.filter((s) => s.project_id === projectId);
  const recorded = own.filter((s) => !isScanned(s));
  const pool = (recorded.length > 0 ? recorded : own).slice().sort((a, b) => b.started_at_ms - a.started_at_ms);
  const first = pool[0]?.id ?? null;
  return {
    ...nav,
    selectedCaptureId: first,
    reportCaptureId: first,
    reportProjectId: projectId,
    currentProjectId: projectId,
    reportScope: scope,
  };
}

// The sidebar's Report item and Alt+3.
export function reportTargetChoice(nav: NavState, lib: Library): NavState {
  const known = (id: string | null) => (id && lib.projects.some((p) => p.id === id) ? id : null);
  const project = known(nav.currentProjectId);
  let capture: SavedSession | undefined;
  if (project) {
    const own = lib.sessions.filter((s) => s.project_id === project);
    capture = own.find((s) => s.id === nav.selectedCaptureId);
    if (!capture) {
      const recorded = own.filter((s) => !isScanned(s));
      capture = newestBy(recorded.length > 0 ? recorded : own, (s) => s.started_at_ms);
    }
  } else {
    if (lib.connected) {
      capture = liveCapture(lib.sessions);
    }
    capture ??= newestBy(
      lib.sessions.filter((s) => s.project_id && !isScanned(s)),
      (s) => s.last_updated_at_ms,
    );
  }
  const chosenProject = project ?? capture?.project_id ?? null;
  return {
    ...nav,
    currentProjectId: chosenProject,
    reportProjectId: chosenProject,
    selectedCaptureId: capture?.id ?? null,
    reportCaptureId: capture?.id ?? null,
    reportScope: project ? 'project' : 'sitting',
    reportTab: 'log',
    surface: 'recap',
  };
}

// Where the desktop page lands after its first load, when the user has not
// entered on their own.
export function automaticEntry(nav: NavState, lib: Library): NavState {
  const known = (id: string | null | undefined) => (id && lib.projects.some((p) => p.id === id) ? id : null);
  const open = lib.sessions.filter((s) => s.ended_at_ms === null);
  const project =
    known(nav.currentProjectId) ??
    known(newestBy(open, (s) => s.last_updated_at_ms)?.project_id) ??
    known(projectOf(lib.sessions, nav.selectedCaptureId)) ??
    newestBy(lib.projects, (p) => p.last_updated_at_ms)?.id ??
    null;
  let capture: string | null = null;
  if (project) {
    const own = lib.sessions.filter((s) => s.project_id === project);
    capture =
      own.find((s) => s.id === nav.selectedCaptureId)?.id ??
      newestBy(own.filter((s) => s.ended_at_ms === null), (s) => s.last_updated_at_ms)?.id ??
      newestBy(own, (s) => s.last_updated_at_ms)?.id ??
      null;
  }
  return {
    ...nav,
    currentProjectId: project,
    selectedCaptureId: capture,
    surface: project ? 'timeline' : 'projects',
    entered: true,
  };
}

// After a capture was deleted: keep the selection when it still exists.
export function selectionAfterDelete(nav: NavState, sessions: readonly SavedSession[]): NavState {
  if (nav.selectedCaptureId && sessions.some((s) => s.id === nav.selectedCaptureId)) return nav;
  const next = activeCapture(sessions)?.id ?? sessions[0]?.id ?? null;
  return { ...nav, selectedCaptureId: next };
}
