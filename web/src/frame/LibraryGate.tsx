// Around the Report and the Changelog: what shows while the library copy is
// not there yet, or could not be refreshed.
import type { ReactNode } from 'react';
import type { LibraryStatus } from '../polling/libraryStatus';
import { Spinner } from '../shared/Spinner';
import { EmptyState } from '../shared/EmptyState';
import { StatusNotice } from '../shared/StatusNotice';
import { Button } from '../shared/Button';
import { gateTexts as T } from './texts';

export function LibraryGate({ status, onRetry, children }: { status: LibraryStatus; onRetry: () => void; children: ReactNode }) {
  const retrying = status.status === 'retrying';
  if (!status.hasLoaded && (status.status === 'loading' || retrying)) {
    return (
      <div role="status" className="library-gate library-gate--loading">
        <Spinner />
        <span>{retrying ? T.retrying : T.opening}</span>
      </div>
    );
  }
  if (!status.hasLoaded) {
    return (
      <div role="alert" className="library-gate library-gate--unavailable">
        <EmptyState
          title={T.unavailable}
          description={(status.error ?? T.fallbackError) + T.localStorageNote}
          action={<Button variant="primary" onClick={onRetry}>{T.retry}</Button>}
        />
      </div>
    );
  }
  if (status.status === 'stale' || retrying) {
    const text = (status.error ? `${status.error} ` : '') + T.showingLast;
    return (
      <>
        <StatusNotice
          tone={retrying ? 'retrying' : 'stale'}
          title={retrying ? T.retrying : T.refreshFailed}
          text={text}
          action={retrying ? undefined : <Button onClick={onRetry}>{T.retry}</Button>}
        />
        {children}
      </>
    );
  }
  return <>{children}</>;
}
