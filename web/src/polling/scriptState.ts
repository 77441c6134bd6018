// Whether the control-surface script in Live is the one this program ships.
export type ScriptState = 'first-run' | 'installed-not-wired' | 'restart-required' | 'ready';

export interface InstallInfo {
  installedDir: string | null;
  shippedVersion: string | null;
}

export function scriptState(connected: boolean, runningVersion: string | null, install: InstallInfo | null): ScriptState {
  const installed = install !== null && Boolean(install.installedDir);
  if (connected) {
    const shipped = install?.shippedVersion ?? null;
    return runningVersion && shipped && runningVersion !== shipped ? 'restart-required' : 'ready';
  }
  return installed ? 'installed-not-wired' : 'first-run';
}

export function setupNoticeShows(state: ScriptState, everConnected: boolean): boolean {
  return state === 'restart-required' || (state === 'installed-not-wired' && !everConnected);
}
