// What the screens may change in the library, each followed by the re-read it
// needs. Failures go back to the calling screen, which shows them.
import { chooseFiles, invokeCommand } from '../bridge/bridge';
import { isArchived, type ProjectSummary, type SavedSession } from '../records';
import { writeStorage } from '../shared/storage';
import { libraryTexts } from './texts';
import type { Lists } from './libraryModel';

export const folderConnectedNudgeKey = 'tarrow-studio.nudges.folder-connected.v1';

export interface LibraryActions {
  createProject(displayName: string): Promise<string>;
  connectFolder(projectId?: string | null, path?: string | null): Promise<number>;
  suggestFolders(): Promise<unknown>;
  rescanProject(projectId: string): Promise<unknown>;
  refreshFolderFacts(): Promise<unknown>;
  renameProject(projectId: string, displayName: string): Promise<void>;
  archiveProject(projectId: string): Promise<void>;
  listArchivedProjects(): Promise<ProjectSummary[]>;
  restoreProject(projectId: string): Promise<void>;
  renameCapture(sessionId: string, captureName: string): Promise<void>;
  listProjectSets(projectId: string): Promise<unknown>;
  relinkTake(sessionId: string, alsPath: string): Promise<void>;
  moveCapture(sessionId: string, projectId: string): Promise<void>;
  deleteCapture(sessionId: string): Promise<void>;
  newTake(projectId?: string | null): Promise<void>;
  endTake(): Promise<void>;
  openLiveTake(projectId: string): Promise<void>;
}

export interface LibraryActionHooks {
  rereadBoth(): Promise<Lists>;
  rereadProjects(): Promise<ProjectSummary[]>;
  // Selection changes the actions make on the root's state.
  afterDelete(sessions: readonly SavedSession[]): void;
  // A null session id selects nothing but may still show the Changelog.
  selectTake(sessionId: string | null, projectId: string | null, showChangelog: boolean): void;
  folderConnected(path: string): void;
  // Called first by the operations that change one project or capture; it
  // throws to refuse the change (the tour's sample song is never changed).
  guard?(id: string): void;
  // The project list as it was read again after a folder was connected.
  projectsAfterConnect?(projects: readonly ProjectSummary[]): void;
}

function sessionIdOf(answer: unknown): string | null {
  if (answer && typeof answer === 'object') {
    const id = (answer as { session_id?: unknown }).session_id;
    if (typeof id === 'string') return id;
  }
  return null;
}

function firstPath(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

export function makeLibraryActions(hooks: LibraryActionHooks, call = invokeCommand): LibraryActions {
  const both = async () => {
    await hooks.rereadBoth();
  };
  const projects = async () => {
    await hooks.rereadProjects();
  };
  const logged = async <T>(message: string, run: () => Promise<T>): Promise<T> => {
    try {
      return await run();
    } catch (error) {
      console.error(message, error);
      throw error;
    }
  };

  return {
    async createProject(displayName) {
      const id = await call<string>('create_project', { displayName });
      await projects();
      return id;
    },
    async connectFolder(projectId = null, path = null) {
      let folder = path;
      if (!folder) {
        folder = firstPath(await chooseFiles({ directory: true, multiple: false, title: libraryTexts.folderDialogTitle }));
        if (!folder) return 0;
      }
      const count = await call<number>('connect_project_folder', { path: folder, projectId: projectId ?? null });
      writeStorage(folderConnectedNudgeKey, '1');
      const fresh = await hooks.rereadProjects();
      hooks.projectsAfterConnect?.(fresh);
      if (!projectId) hooks.folderConnected(folder);
      return count;
    },
    suggestFolders: () => call('suggest_music_folders'),
    async rescanProject(projectId) {
      const answer = await call('rescan_project_folder', { projectId });
      await projects();
      return answer;
    },
    async refreshFolderFacts() {
      const answer = await call('refresh_project_folder_metadata');
      await projects();
      return answer;
    },
    async renameProject(projectId, displayName) {
      hooks.guard?.(projectId);
      await call('rename_project', { projectId, displayName });
      await projects();
    },
    async archiveProject(projectId) {
      hooks.guard?.(projectId);
      await call('archive_project', { projectId });
      await both();
    },
    async listArchivedProjects() {
      const all = await call<ProjectSummary[]>('list_projects', { includeArchived: true });
      return (all ?? []).filter(isArchived);
    },
    async restoreProject(projectId) {
      await call('unarchive_project', { projectId });
      await both();
    },
    async renameCapture(sessionId, captureName) {
      hooks.guard?.(sessionId);
      await call('rename_capture', { sessionId, captureName });
      await both();
    },
    listProjectSets: (projectId) => call('list_project_als_files', { projectId }),
    async relinkTake(sessionId, alsPath) {
      hooks.guard?.(sessionId);
      await call('relink_take', { sessionId, alsPath });
      await both();
    },
    async moveCapture(sessionId, projectId) {
      hooks.guard?.(sessionId);
      await call('assign_session_to_project', { sessionId, projectId });
      await both();
    },
    async deleteCapture(sessionId) {
      hooks.guard?.(sessionId);
      await call('delete_saved_session', { sessionId });
      const lists = await hooks.rereadBoth();
      hooks.afterDelete(lists.sessions);
    },
    newTake: (projectId = null) =>
      logged(libraryTexts.newTakeFailed, async () => {
        const answer = await call('new_take_for_project', { projectId: projectId ?? null });
        await both();
        hooks.selectTake(sessionIdOf(answer), projectId ?? null, true);
      }),
    endTake: () =>
      logged(libraryTexts.endTakeFailed, async () => {
        const answer = await call('start_new_session');
        await both();
        const id = sessionIdOf(answer);
        if (id) hooks.selectTake(id, null, false);
      }),
    openLiveTake: (projectId) =>
      logged(libraryTexts.openTakeFailed, async () => {
        const answer = await call('open_take_for_open_file', { projectId });
        await both();
        const id = sessionIdOf(answer);
        hooks.selectTake(id, id ? projectId : null, true);
      }),
  };
}
