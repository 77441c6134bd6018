// The state of the page's copy of the library, as the user is shown it.
export type LibraryStatusName = 'loading' | 'ready' | 'error' | 'stale' | 'retrying' | 'recovered';

export interface LibraryStatus {
  status: LibraryStatusName;
  error: string | null;
  hasLoaded: boolean;
}

export type LibraryInput = { type: 'loaded' } | { type: 'failed'; text: string } | { type: 'retry' } | { type: 'settled' };

export const desktopStartStatus: LibraryStatus = { status: 'loading', error: null, hasLoaded: false };
export const previewStartStatus: LibraryStatus = { status: 'ready', error: null, hasLoaded: true };
export const recoveredSettlesAfterMs = 6_000;

export function nextLibraryStatus(state: LibraryStatus, input: LibraryInput): LibraryStatus {
  switch (input.type) {
    case 'retry':
      return { ...state, status: 'retrying' };
    case 'settled':
      return state.status === 'recovered' ? { ...state, status: 'ready' } : state;
    case 'failed': {
      const status =
        state.status === 'loading' || state.status === 'error'
          ? 'error'
          : state.status === 'retrying'
            ? state.hasLoaded
              ? 'stale'
              : 'error'
            : 'stale';
      return { status, error: input.text, hasLoaded: state.hasLoaded };
    }
    case 'loaded':
      switch (state.status) {
        case 'loading':
          return { status: 'ready', error: state.error, hasLoaded: true };
        case 'error':
        case 'stale':
        case 'retrying':
          return { status: 'recovered', error: null, hasLoaded: true };
        default:
          return state;
      }
  }
}

// The text the user reads when a library read failed.
export function libraryFailureText(detail: string): string {
  const clean = detail.trim().replace(/\s+/g, ' ');
  if (!clean || clean === '[object Object]' || clean === '{}') return 'Tarrow could not read the project library.';
  return `Tarrow could not read the project library (${clean}).`;
}
