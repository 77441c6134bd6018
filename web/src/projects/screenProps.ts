// What the frame hands the Projects screen.
import type { ReactNode } from 'react';
import type { ProjectSummary, SavedSession } from '../records';
import type { LibraryStatus } from '../polling/libraryStatus';
import type { LibraryActions } from '../polling/libraryActions';
import type { ReportScope, ReportTab } from '../navigation/navigation';
import type { AwaySummary } from '../prompts/awaySummary';

export interface ProjectsScreenProps {
  projects: readonly ProjectSummary[];
  unassignedSessions: readonly SavedSession[];
  activeCapture: SavedSession | undefined;
  currentCaptureId: string | null;
  currentProjectId: string | null;
  libraryStatus: LibraryStatus;
  onRetry: () => void;
  actions: LibraryActions;
  desktop: boolean;
  knownFolderProjectIds: ReadonlySet<string>;
  // Of those, the projects whose folder holds loose sets (not a shared
  // project folder).
  looseFolderProjectIds: ReadonlySet<string>;
  // Which projects hold several songs is known for the current list (it is
  // read again whenever the projects or their folders change).
  folderSummariesCurrent: boolean;
  liveConnected: boolean;
  justConnectedFolder: { path: string; projectIds: string[] } | null;
  onDismissJustConnected: () => void;
  onOpenChangelogForProject: (projectId: string) => void;
  onOpenChangelogForCapture: (captureId?: string | null, focusTarget?: unknown, focusScope?: string) => void;
  onOpenReportForCapture: (captureId?: string | null, scope?: ReportScope, tab?: ReportTab) => void;
  onOrganize: (projectId: string) => void;
  // Shown above the project list: the organize notices in the desktop program.
  libraryNotice?: ReactNode;
  // What came in since the last visit, and per project since it was last opened.
  sinceLastVisit: AwaySummary | null;
  newSessions: ReadonlyMap<string, number>;
  // Off during the guided tour.
  hintsAllowed: boolean;
  // Each raise not acted on yet runs the connect-folder flow once.
  connectRequest: number;
}
