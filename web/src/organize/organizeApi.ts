// The one object through which the organize dialog and the Projects-screen
// notices reach the native organizer.
import { chooseFiles, invokeCommand, listenEvent } from '../bridge/bridge';
import { revealInShell } from '../bridge/opener';
import type {
  InterruptedOrganizeRun,
  LatestOrganizeRun,
  OrganizeCandidate,
  OrganizePlanResult,
  OrganizeProgress,
  OrganizeRunResult,
  OrganizeUndoResult,
  SongChoice,
} from './organizeRecords';

export interface OrganizeApi {
  candidates(path: string): Promise<OrganizeCandidate[]>;
  plan(path: string, songs: SongChoice[], destination?: string | null): Promise<OrganizePlanResult>;
  chooseFolder(defaultPath: string): Promise<string | null>;
  reveal(path: string): Promise<void>;
  run(planId: string, keepCopy: boolean, onProgress: (progress: OrganizeProgress) => void): Promise<OrganizeRunResult>;
  cancel(): Promise<void>;
  undo(runId: string): Promise<OrganizeUndoResult>;
  folderSummaries(): Promise<unknown>;
  latestRun(): Promise<LatestOrganizeRun | null>;
  interruptedRuns(): Promise<InterruptedOrganizeRun[]>;
  recover(runId: string): Promise<string[]>;
  // The paths of the sounds a set of a library project uses.
  sounds(projectId: string, alsPath: string): Promise<string[]>;
}

export const organizeTitles = { chooseFolder: 'Where should the new projects go?' };

export const organizeApi: OrganizeApi = {
  candidates: (path) => invokeCommand<OrganizeCandidate[]>('list_organize_candidates', { path }),
  plan: (path, songs, destination) =>
    invokeCommand<OrganizePlanResult>('plan_organize_projects', { path, songs, destination: destination ?? null }),
  async chooseFolder(defaultPath) {
    const chosen = await chooseFiles({ directory: true, multiple: false, defaultPath, title: organizeTitles.chooseFolder });
    if (Array.isArray(chosen)) return chosen[0] ?? null;
    return chosen ?? null;
  },
  reveal: (path) => revealInShell(path),
  async run(planId, keepCopy, onProgress) {
    const stop = await listenEvent<OrganizeProgress>('organize-progress', (e) => onProgress(e.payload));
    try {
      return await invokeCommand<OrganizeRunResult>('run_organize', { planId, keepCopy });
    } finally {
      stop();
    }
  },
  cancel: async () => {
    await invokeCommand('cancel_organize');
  },
  undo: (runId) => invokeCommand<OrganizeUndoResult>('undo_organize', { runId }),
  folderSummaries: () => invokeCommand<unknown>('organize_folder_summaries'),
  latestRun: () => invokeCommand<LatestOrganizeRun | null>('latest_organize_run'),
  interruptedRuns: () => invokeCommand<InterruptedOrganizeRun[]>('interrupted_organize_runs'),
  recover: (runId) => invokeCommand<string[]>('recover_organize_run', { runId }),
  async sounds(projectId, alsPath) {
    const samples = await invokeCommand<{ path?: unknown }[]>('list_set_samples', { projectId, alsPath });
    return Array.isArray(samples) ? samples.map((s) => (typeof s?.path === 'string' ? s.path : '')).filter(Boolean) : [];
  },
};
