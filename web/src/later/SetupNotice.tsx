import { setupNoticeShows, type ScriptState } from '../polling/scriptState';

export interface SetupNoticeProps {
  state: ScriptState;
  runningVersion: string | null;
  shippedVersion: string | null;
  everConnected: boolean;
  onOpenSetup: () => void;
}

export function SetupNotice({ state, everConnected }: SetupNoticeProps) {
  if (!setupNoticeShows(state, everConnected)) return null;
  return <div className="setup-notice" data-script-state={state} />;
}
