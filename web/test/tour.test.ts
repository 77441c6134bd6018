import { describe, expect, it } from 'vitest';
import { initialNav, type NavState } from '../src/navigation/navigation';
import { makeLibraryActions, type LibraryActionHooks } from '../src/polling/libraryActions';
import type { ProjectSummary } from '../src/records';
import { placeCard } from '../src/tour/placement';
import { tourSteps } from '../src/tour/steps';
import {
  autoStartDecision,
  guardSample,
  navAfterTour,
  navForTour,
  rememberSelection,
  sampleGuardText,
  tourAsked,
  type AutoStartFacts,
} from '../src/tour/tourState';

const win = { width: 1280, height: 800 };

describe('placing the tour card', () => {
  it('centres it without a target', () => {
    expect(placeCard(null, win, 220)).toEqual({ left: 470, top: 290 });
  });

  it('puts it in the lower right corner for a target wider than 70 % or taller than half the window', () => {
    expect(placeCard({ left: 100, top: 100, width: 900, height: 100 }, win, 200)).toEqual({ left: 916, top: 576 });
    expect(placeCard({ left: 100, top: 100, width: 100, height: 401 }, win, 200)).toEqual({ left: 916, top: 576 });
  });

  it('puts it right of a narrow target at the left, below one further right, and above one near the bottom', () => {
    expect(placeCard({ left: 20, top: 300, width: 180, height: 40 }, win, 200)).toEqual({ left: 214, top: 300 });
    expect(placeCard({ left: 600, top: 100, width: 200, height: 40 }, win, 200)).toEqual({ left: 600, top: 154 });
    expect(placeCard({ left: 600, top: 700, width: 200, height: 40 }, win, 200)).toEqual({ left: 600, top: 486 });
  });

  it('keeps it 16 px inside the window', () => {
    expect(placeCard({ left: 1200, top: 100, width: 60, height: 40 }, win, 200)).toEqual({ left: 924, top: 154 });
    expect(placeCard({ left: 20, top: 790, width: 100, height: 8 }, win, 200)).toEqual({ left: 134, top: 584 });
  });
});

describe('the steps', () => {
  it('are the fourteen of the tour, with the folder step the only optional one', () => {
    expect(tourSteps.map((s) => s.id)).toEqual([
      'welcome', 'status', 'folder', 'projects', 'open-timeline', 'open-version', 'open-report',
      'log', 'open-signature', 'open-organizer', 'open-preview', 'open-planner', 'open-notes', 'connect',
    ]);
    expect(tourSteps.filter((s) => s.optional).map((s) => s.id)).toEqual(['folder']);
    // the two steps that move on by themselves have a completion test and no arrived form
    expect(tourSteps.filter((s) => s.done && !s.here).map((s) => s.id)).toEqual(['folder', 'open-report']);
  });

  it('complete by the surface or by a connected folder, and say how many songs wait', () => {
    const at = (id: string) => tourSteps.find((s) => s.id === id)!;
    expect(at('open-timeline').done!({ surface: 'timeline', connectedSongs: null })).toBe(true);
    expect(at('open-timeline').done!({ surface: 'recap', connectedSongs: null })).toBe(false);
    expect(at('folder').done!({ surface: 'projects', connectedSongs: 0 })).toBe(true);
    expect(at('projects').note!({ surface: 'projects', connectedSongs: null })).toBeNull();
    expect(at('projects').note!({ surface: 'projects', connectedSongs: 1 })?.text).toBe(
      'Your folder is connected: 1 song is waiting for you when the tour ends.',
    );
    expect(at('projects').note!({ surface: 'projects', connectedSongs: 4 })).toEqual({
      text: 'Your folder is connected: {n} songs are waiting for you when the tour ends.',
      values: { n: 4 },
    });
    expect(at('connect').finished!({ surface: 'notes', connectedSongs: 2 })).toBe(true);
  });
});

describe('the page root around the tour', () => {
  const before: NavState = {
    ...initialNav,
    surface: 'planner',
    entered: false,
    currentProjectId: 'p1',
    selectedCaptureId: 's1',
    reportCaptureId: 's2',
    reportProjectId: 'p1',
    reportScope: 'project',
    reportTab: 'flow',
    changelogFocus: { some: 'target' },
    focusRequest: { captureId: 's1', scope: 'x', sequence: 3 },
  };

  it('selects the sample song on Projects when the tour starts, entering the frame', () => {
    expect(navForTour(before)).toMatchObject({
      surface: 'projects',
      entered: true,
      currentProjectId: 'preview-project',
      selectedCaptureId: 'report-preview-current',
      reportCaptureId: 'report-preview-current',
      reportProjectId: null,
      reportScope: 'sitting',
      reportTab: 'overview',
      changelogFocus: null,
      focusRequest: null,
    });
  });

  it('gives the selection back on Projects when it ends, not the surface from before', () => {
    const remembered = rememberSelection(before);
    const after = navAfterTour(navForTour(before), remembered);
    expect(after).toMatchObject({ surface: 'projects', currentProjectId: 'p1', selectedCaptureId: 's1', reportCaptureId: 's2', reportProjectId: 'p1' });
    expect(after.changelogFocus).toBeNull();
    expect(after.focusRequest).toBeNull();
  });

  const facts = (over: Partial<AutoStartFacts>): AutoStartFacts => ({
    asked: false,
    desktop: true,
    entered: true,
    firstRunComplete: true,
    libraryLoading: false,
    storedOutcome: { ok: true, value: null },
    ...over,
  });

  it('starts by itself once the frame shows after setup with nothing stored, and never in a preview unless asked', () => {
    expect(autoStartDecision(facts({}))).toBe('start');
    expect(autoStartDecision(facts({ libraryLoading: true }))).toBe('wait');
    expect(autoStartDecision(facts({ entered: false }))).toBe('wait');
    expect(autoStartDecision(facts({ firstRunComplete: false }))).toBe('wait');
    expect(autoStartDecision(facts({ storedOutcome: { ok: true, value: '' } }))).toBe('skip');
    expect(autoStartDecision(facts({ storedOutcome: { ok: true, value: 'skipped' } }))).toBe('skip');
    expect(autoStartDecision(facts({ storedOutcome: { ok: false } }))).toBe('skip');
    expect(autoStartDecision(facts({ desktop: false }))).toBe('skip');
    expect(autoStartDecision(facts({ desktop: false, asked: true, entered: false }))).toBe('start');
    expect(tourAsked('?tour=1')).toBe(true);
    expect(tourAsked('?tour=true')).toBe(false);
    expect(tourAsked('')).toBe(false);
  });
});

describe('the sample guard', () => {
  it('refuses the history views’ sample sessions at any time and the sample project while the tour runs', () => {
    expect(() => guardSample('report-preview-current', false)).toThrow(sampleGuardText);
    expect(() => guardSample('report-preview-perf-baseline', false)).toThrow(sampleGuardText);
    expect(() => guardSample('preview-project', true)).toThrow(sampleGuardText);
    expect(() => guardSample('preview-project', false)).not.toThrow();
    expect(() => guardSample('p1', true)).not.toThrow();
  });

  function actions(tourRunning: boolean) {
    const calls: string[] = [];
    const hooks: LibraryActionHooks = {
      rereadBoth: async () => ({ sessions: [], projects: [] }),
      rereadProjects: async () => [{ id: 'a', archived_at_ms: null }, { id: 'b', archived_at_ms: 5 }] as ProjectSummary[],
      afterDelete: () => {},
      selectTake: () => {},
      folderConnected: () => {},
      guard: (id) => guardSample(id, tourRunning),
      projectsAfterConnect: (projects) => calls.push(`reloaded:${projects.length}`),
    };
    const call = async <T,>(cmd: string): Promise<T> => {
      calls.push(cmd);
      return 1 as T;
    };
    return { calls, actions: makeLibraryActions(hooks, call as never) };
  }

  it('keeps the six library operations off the sample, without calling a command', async () => {
    const { calls, actions: a } = actions(true);
    await expect(a.renameProject('preview-project', 'x')).rejects.toThrow(sampleGuardText);
    await expect(a.archiveProject('preview-project')).rejects.toThrow(sampleGuardText);
    await expect(a.renameCapture('report-preview-current', 'x')).rejects.toThrow(sampleGuardText);
    await expect(a.relinkTake('report-preview-baseline', 'C:\\x.als')).rejects.toThrow(sampleGuardText);
    await expect(a.moveCapture('report-preview-current', 'p1')).rejects.toThrow(sampleGuardText);
    await expect(a.deleteCapture('report-preview-baseline')).rejects.toThrow(sampleGuardText);
    expect(calls).toEqual([]);
    await a.renameProject('p1', 'Night Drive');
    expect(calls).toEqual(['rename_project']);
  });

  it('hands on the project list read again after a folder is connected', async () => {
    const { calls, actions: a } = actions(true);
    await a.connectFolder(null, 'C:\\Music');
    expect(calls).toEqual(['connect_project_folder', 'reloaded:2']);
  });
});
