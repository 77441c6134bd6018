// The notice above the surfaces when the control surface needs the
// producer: Live still runs an older script, or Live has never talked to
// the one that is installed.
import { setupNoticeShows, type ScriptState } from '../polling/scriptState';
import { Button } from '../shared/Button';
import { restartNoticeDetail } from './setupModel';
import { setupTexts as T } from './texts';

export interface SetupNoticeProps {
  state: ScriptState;
  runningVersion: string | null;
  shippedVersion: string | null;
  everConnected: boolean;
  onOpenSetup: () => void;
}

export function SetupNotice({ state, runningVersion, shippedVersion, everConnected, onOpenSetup }: SetupNoticeProps) {
  if (!setupNoticeShows(state, everConnected)) return null;
  const restart = state === 'restart-required';
  return (
    <section className="setup-notice" data-script-state={state} role="status" aria-label={restart ? T.noticeRestartTitle : T.noticeNotWiredTitle}>
      <div className="setup-notice__text">
        <strong>{restart ? T.noticeRestartTitle : T.noticeNotWiredTitle}</strong>
        <p>{restart ? restartNoticeDetail(runningVersion, shippedVersion) : T.noticeNotWiredDetail}</p>
      </div>
      {!restart && <Button onClick={onOpenSetup}>{T.noticeOpenSetup}</Button>}
    </section>
  );
}
