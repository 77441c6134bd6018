// What the page root changes when the tour starts and ends, when it starts by
// itself, and the guard that keeps library operations off the sample song.
import type { NavState } from '../navigation/navigation';
import { probeStorage, writeStorage } from '../shared/storage';
import { historyPreviewSessionIds, sampleCurrentId, sampleProjectId } from './sampleLibrary';
import type { TourOutcome } from './steps';

export const tourKey = 'tarrow-studio.tour.v1';

export const sampleGuardText =
  "This is the tour's sample song, so changes to it aren't saved. Finish or skip the tour to work on your own projects.";

export interface RememberedSelection {
  currentProjectId: string | null;
  selectedCaptureId: string | null;
  reportCaptureId: string | null;
  reportProjectId: string | null;
}

export function rememberSelection(nav: NavState): RememberedSelection {
  return {
    currentProjectId: nav.currentProjectId,
    selectedCaptureId: nav.selectedCaptureId,
    reportCaptureId: nav.reportCaptureId,
    reportProjectId: nav.reportProjectId,
  };
}

// The sample song selected, Projects on screen, the frame entered.
export function navForTour(nav: NavState): NavState {
  return {
    ...nav,
    currentProjectId: sampleProjectId,
    selectedCaptureId: sampleCurrentId,
    reportCaptureId: sampleCurrentId,
    reportProjectId: null,
    reportScope: 'sitting',
    reportTab: 'overview',
    changelogFocus: null,
    focusRequest: null,
    surface: 'projects',
    entered: true,
  };
}

// The selection from before the tour, on Projects (the surface from before
// the tour is not restored).
export function navAfterTour(nav: NavState, remembered: RememberedSelection | null): NavState {
  return {
    ...nav,
    currentProjectId: remembered?.currentProjectId ?? null,
    selectedCaptureId: remembered?.selectedCaptureId ?? null,
    reportCaptureId: remembered?.reportCaptureId ?? null,
    reportProjectId: remembered?.reportProjectId ?? null,
    changelogFocus: null,
    focusRequest: null,
    surface: 'projects',
  };
}

export function tourAsked(search: string): boolean {
  return new URLSearchParams(search).get('tour') === '1';
}

export interface AutoStartFacts {
  asked: boolean;
  desktop: boolean;
  entered: boolean;
  firstRunComplete: boolean;
  libraryLoading: boolean;
  storedOutcome: { ok: true; value: string | null } | { ok: false };
}

// 'start' or 'skip' spend the once-per-page check; 'wait' leaves it for later.
export function autoStartDecision(f: AutoStartFacts): 'start' | 'skip' | 'wait' {
  if (f.asked) return 'start';
  if (!f.desktop) return 'skip';
  if (!f.entered || !f.firstRunComplete || f.libraryLoading) return 'wait';
  // A read that fails counts as a tour already taken.
  return f.storedOutcome.ok && f.storedOutcome.value === null ? 'start' : 'skip';
}

export function readTourOutcome(): AutoStartFacts['storedOutcome'] {
  return probeStorage(tourKey);
}

export function storeTourOutcome(outcome: TourOutcome): void {
  writeStorage(tourKey, outcome);
}

// Throws the guard text when the id belongs to the sample song.
export function guardSample(id: string | null | undefined, tourRunning: boolean): void {
  if (!id) return;
  if (historyPreviewSessionIds.includes(id) || (tourRunning && id === sampleProjectId)) throw new Error(sampleGuardText);
}
