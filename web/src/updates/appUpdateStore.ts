// The page's update state, shared by the update card and the settings panel:
// checking, the offered update, installing with its progress, up to date,
// the error, and whether the producer put the card away.
import { useSyncExternalStore } from 'react';
import { invokeCommand, isDesktopShell, listenEvent } from '../bridge/bridge';
import { problemLog } from '../errors/problemLog';
import { recordJourneyEvent } from '../journey/journey';

export interface UpdateStatus {
  current_version?: string | null;
  available: boolean;
  version?: string | null;
  notes?: string | null;
  published_at?: string | null;
  checked?: boolean;
  // False for a copy built without a release feed: it never checks.
  set_up?: boolean;
}

export interface UpdateProgress {
  phase: 'downloading' | 'installing';
  downloaded: number;
  total: number | null;
}

export interface UpdateState {
  currentVersion: string | null;
  offered: UpdateStatus | null;
  checking: boolean;
  installing: boolean;
  progress: UpdateProgress | null;
  error: string | null;
  errorDetail: string | null;
  upToDate: boolean;
  // This copy has no release feed, so no check can ever be made.
  notSetUp: boolean;
  dismissed: boolean;
}

export const updateTexts = {
  unreachable: 'Tarrow could not reach the update server.',
  offlineCheck: "Tarrow couldn't reach the update server. This computer may be offline. Check again when you're online; Tarrow keeps working as it is.",
  otherCheck: "Tarrow couldn't check for updates. Nothing was changed; try again later. The details are in Report a problem.",
  logScope: 'Updates',
  logMessage: 'Tarrow could not check for updates.',
  installLogMessage: 'Tarrow could not install the update.',
  offlineInstall: "Tarrow couldn't download the update. This computer may be offline. Nothing was changed; try again when you're online.",
  signatureInstall: "The download didn't pass Tarrow's signature check, so it wasn't installed. Nothing was changed; try again later.",
  otherInstall: "Tarrow couldn't install the update. Tarrow is unchanged; try again later. The details are in Report a problem.",
  noLongerAvailable: 'That update is no longer available. Tarrow will check again next launch.',
  notSetUp: "This copy of Tarrow isn't set up to check for updates.",
} as const;

// The words of an unreachable server, as the HTTP clients on either system
// put them (libcurl says "Couldn't connect to server" and "Couldn't resolve
// host name").
const offlinePattern =
  /offline|network|error sending request|dns|could(?:n't| not) resolve|couldn't connect|unreachable|connect(?:ion)? (?:refused|reset|timed out)|timed? ?out|os error (?:10050|10051|10060|10061|11001)/i;

export function checkFailureSentence(detail: string): string {
  return offlinePattern.test(detail) ? updateTexts.offlineCheck : updateTexts.otherCheck;
}

export function installFailureSentence(detail: string): string {
  if (offlinePattern.test(detail)) return updateTexts.offlineInstall;
  if (/signature/i.test(detail)) return updateTexts.signatureInstall;
  return updateTexts.otherInstall;
}

// "Installing…", or "12.3 MB of 80.0 MB" (only the amount without a total).
export function progressText(p: UpdateProgress): string {
  if (p.phase === 'installing') return 'Installing…';
  const mb = (n: number) => `${(n / 1_000_000).toFixed(1)} MB`;
  return typeof p.total === 'number' && p.total > 0 ? `${mb(p.downloaded)} of ${mb(p.total)}` : mb(p.downloaded);
}

// The bar's fraction; none for an indeterminate bar.
export function progressFraction(p: UpdateProgress): number | null {
  if (p.phase === 'installing') return 1;
  if (typeof p.total !== 'number' || !(p.total > 0)) return null;
  return Math.min(1, p.downloaded / p.total);
}

function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return updateTexts.unreachable;
}

let state: UpdateState = {
  currentVersion: null,
  offered: null,
  checking: false,
  installing: false,
  progress: null,
  error: null,
  errorDetail: null,
  upToDate: false,
  notSetUp: false,
  dismissed: false,
};
const listeners = new Set<() => void>();

function merge(part: Partial<UpdateState>): void {
  state = { ...state, ...part };
  for (const listener of [...listeners]) listener();
}

export const appUpdateStore = {
  get: (): UpdateState => state,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  merge,
};

export async function checkForUpdate(manual: boolean): Promise<void> {
  if (!isDesktopShell()) return;
  merge({ checking: true, error: null, errorDetail: null, upToDate: false });
  try {
    const answer = await invokeCommand<UpdateStatus>('check_for_app_update', { manual });
    if (answer?.set_up === false) {
      merge({ currentVersion: answer.current_version ?? null, offered: null, checking: false, notSetUp: true });
    } else if (answer?.available) {
      const sameDismissed = state.dismissed && state.offered?.version === answer.version;
      merge({ currentVersion: answer.current_version ?? null, offered: answer, checking: false, dismissed: manual ? false : sameDismissed });
      recordJourneyEvent('update_available', { version: answer.version ?? 'unknown' });
    } else {
      merge({ currentVersion: answer?.current_version ?? null, offered: null, checking: false, upToDate: manual && answer?.checked === true });
    }
  } catch (error) {
    const detail = rejectionText(error);
    merge({ checking: false, error: checkFailureSentence(detail), errorDetail: detail });
    problemLog.record(updateTexts.logScope, updateTexts.logMessage, detail);
  }
}

let autoChecked = false;
// The card's check when it is first shown; later mounts do not check again.
export function checkOnceForThisPage(): void {
  if (autoChecked) return;
  autoChecked = true;
  void checkForUpdate(false);
}

let listening = false;

export async function installUpdate(): Promise<boolean> {
  if (state.installing || !isDesktopShell()) return false;
  if (!listening) {
    try {
      await listenEvent<UpdateProgress>('tarrow://update-progress', (e) => merge({ progress: e.payload }));
      listening = true;
    } catch {
      // tried again on the next install
    }
  }
  const version = state.offered?.version ?? 'unknown';
  merge({ installing: true, error: null, errorDetail: null, progress: null });
  recordJourneyEvent('update_started', { version });
  try {
    const done = await invokeCommand<boolean>('install_app_update');
    if (done) return true;
    merge({ installing: false, progress: null, offered: null, error: updateTexts.noLongerAvailable });
    return false;
  } catch (error) {
    const detail = rejectionText(error);
    recordJourneyEvent('update_failed', { version });
    problemLog.record(updateTexts.logScope, updateTexts.installLogMessage, detail);
    merge({ installing: false, progress: null, error: installFailureSentence(detail), errorDetail: detail });
    return false;
  }
}

export function dismissUpdate(): void {
  merge({ dismissed: true, error: null, errorDetail: null });
}

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(appUpdateStore.subscribe, appUpdateStore.get, appUpdateStore.get);
}
