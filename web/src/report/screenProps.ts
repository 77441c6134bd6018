// What the frame hands the Report screen.
import type { ProjectSummary, SavedSession } from '../records';
import type { ReportScope, ReportTab } from '../navigation/navigation';
import type { NewSinceWindow } from '../prompts/awaySummary';

export interface ReportScreenProps {
  captureId: string | null;
  projects: readonly ProjectSummary[];
  reportProjectId: string | null;
  onPickProject: (projectId: string, scope: ReportScope) => void;
  sessions: readonly SavedSession[];
  scope: ReportScope;
  tab: ReportTab;
  onOpenReport: (captureId?: string | null, scope?: ReportScope, tab?: ReportTab) => void;
  onOpenChangelog: (captureId?: string | null, focusTarget?: unknown, focusScope?: string) => void;
  onOpenProjects: () => void;
  // The window of work new since the producer last looked at this project.
  newSince: NewSinceWindow | null;
}
