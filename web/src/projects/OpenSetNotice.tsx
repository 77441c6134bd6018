// Said where work is filed: the open capture records into another project
// than the set Live has open, with the way out, a session for that set.
import { Button } from '../shared/Button';

export interface OpenSetNoticeProps {
  mismatch: { open: string; bound: string };
  starting: boolean;
  disabled: boolean;
  onStart: () => void;
  className?: string;
}

export function OpenSetNotice({ mismatch, starting, disabled, onStart, className = 'projects-open-set' }: OpenSetNoticeProps) {
  return (
    <div className={className} role="status">
      <p>This session is capturing into {mismatch.bound}.</p>
      <p>Ableton has {mismatch.open} open — moves you make now are being saved under {mismatch.bound}.</p>
      <Button disabled={disabled} onClick={onStart}>
        {starting ? 'Starting…' : `Start a session for ${mismatch.open}`}
      </Button>
    </div>
  );
}
