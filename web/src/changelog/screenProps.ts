// What the frame hands the Changelog screen.
import type { ConnectionStatus, ProjectSummary, SavedSession } from '../records';
import type { LibraryActions } from '../polling/libraryActions';
import type { FocusRequest } from '../navigation/navigation';

export interface ChangelogScreenProps {
  connection: ConnectionStatus;
  activeCapture: SavedSession | undefined;
  projects: readonly ProjectSummary[];
  projectId: string | null;
  onSelectProject: (projectId: string) => void;
  focusedCaptureId: string | null;
  focusTarget: unknown;
  focusRequest: FocusRequest | null;
  onOpenReportVersion: (captureId?: string | null) => void;
  onOpenReportFlow: (captureId?: string | null) => void;
  onOpenProjects: () => void;
  onRefresh?: () => void;
  actions: LibraryActions;
}
