import type { ConnectionStatus } from '../records';
import { ModalDialog } from '../shared/ModalDialog';

export interface ProblemReportDialogProps {
  open: boolean;
  focusProblemId: string | null;
  producerName: string;
  connection: ConnectionStatus;
  onClose: () => void;
}

export function ProblemReportDialog({ open, focusProblemId, onClose }: ProblemReportDialogProps) {
  if (!open) return null;
  return (
    <ModalDialog ariaLabel="Report a problem" onClose={onClose} className="problem-report" backgroundSelector=".tarrow-page">
      <div data-focus-problem={focusProblemId ?? ''} />
    </ModalDialog>
  );
}
