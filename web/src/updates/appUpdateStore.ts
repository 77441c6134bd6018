// The page's update state, shared by the update card and the settings panel:
// the least of it that the settings' update row needs (checking, the offered
// update, up to date, the error). Installing belongs to the update card.
import { useSyncExternalStore } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { problemLog } from '../errors/problemLog';

export interface UpdateStatus {
  current_version?: string | null;
  available: boolean;
  version?: string | null;
  notes?: string | null;
  published_at?: string | null;
  checked?: boolean;
}

export interface UpdateState {
  currentVersion: string | null;
  offered: UpdateStatus | null;
  checking: boolean;
  installing: boolean;
  error: string | null;
  errorDetail: string | null;
  upToDate: boolean;
}

export const updateTexts = {
  unreachable: 'Tarrow could not reach the update server.',
  offlineCheck: "Tarrow couldn't reach the update server. This computer may be offline. Check again when you're online; Tarrow keeps working as it is.",
  otherCheck: "Tarrow couldn't check for updates. Nothing was changed; try again later. The details are in Report a problem.",
  logScope: 'Updates',
  logMessage: 'Tarrow could not check for updates.',
} as const;

const offlinePattern =
  /offline|network|error sending request|dns|could not resolve|unreachable|connect(?:ion)? (?:refused|reset|timed out)|timed? ?out|os error (?:10050|10051|10060|10061|11001)/i;

export function checkFailureSentence(detail: string): string {
  return offlinePattern.test(detail) ? updateTexts.offlineCheck : updateTexts.otherCheck;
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
  error: null,
  errorDetail: null,
  upToDate: false,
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
    if (answer?.available) {
      merge({ currentVersion: answer.current_version ?? null, offered: answer, checking: false });
    } else {
      merge({ currentVersion: answer?.current_version ?? null, offered: null, checking: false, upToDate: manual && answer?.checked === true });
    }
  } catch (error) {
    const detail = rejectionText(error);
    merge({ checking: false, error: checkFailureSentence(detail), errorDetail: detail });
    problemLog.record(updateTexts.logScope, updateTexts.logMessage, detail);
  }
}

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(appUpdateStore.subscribe, appUpdateStore.get, appUpdateStore.get);
}
