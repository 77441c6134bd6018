// What the program says about its library while something is wrong with it:
// that it is damaged or cannot be opened (with the way out of starting a new
// library beside it, when Tarrow can), events waiting because the library
// can't be written, kept on disk or only in memory (and, once they are
// stored, that it has caught up), events that could be kept nowhere, a
// read-only file, or that a new library was started. The sentences are the
// native side's own; the page shows them as they are, read every few seconds.
import { useCallback, useEffect, useState } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { Button } from '../shared/Button';

export interface LibraryNoticeAnswer {
  kind: 'waiting' | 'caught_up' | 'read_only' | 'damaged' | 'unavailable' | 'new_library' | 'lost';
  text: string;
  path?: string;
  waiting?: number;
  on_disk?: number;
  in_memory?: number;
  lost?: number;
  canStartNew?: boolean;
}

export const libraryNoticePollMs = 2_000;

export const libraryNoticeTexts = {
  startNew: 'Start a new library',
  starting: 'Starting a new library…',
  startFailed: 'Tarrow could not start a new library: ',
};

function asNotice(value: unknown): LibraryNoticeAnswer | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<LibraryNoticeAnswer>;
  if (typeof v.text !== 'string' || typeof v.kind !== 'string') return null;
  return v as LibraryNoticeAnswer;
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function LibraryNotice() {
  const [notice, setNotice] = useState<LibraryNoticeAnswer | null>(null);
  const [starting, setStarting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const read = useCallback(
    (isGone: () => boolean) =>
      invokeCommand<unknown>('get_library_notice').then(
        (answer) => {
          if (!isGone()) setNotice(asNotice(answer));
        },
        () => undefined,
      ),
    [],
  );
  useEffect(() => {
    if (!isDesktopShell()) return;
    let gone = false;
    const isGone = () => gone;
    void read(isGone);
    const timer = setInterval(() => void read(isGone), libraryNoticePollMs);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [read]);
  if (!notice) return null;
  const startNew = () => {
    setStarting(true);
    setFailure(null);
    invokeCommand<unknown>('start_new_library').then(
      () => {
        setStarting(false);
        void read(() => false);
      },
      (error: unknown) => {
        setStarting(false);
        setFailure(failureText(error));
      },
    );
  };
  const serious = notice.kind === 'damaged' || notice.kind === 'unavailable' || notice.kind === 'waiting' || notice.kind === 'lost';
  return (
    <div
      className={`library-notice library-notice--${notice.kind.replace('_', '-')}`}
      role={serious ? 'alert' : 'status'}
      data-kind={notice.kind}
    >
      <p className="library-notice__text">{notice.text}</p>
      {notice.canStartNew && (
        <div className="library-notice__actions">
          <Button variant="primary" onClick={startNew} disabled={starting}>
            {starting ? libraryNoticeTexts.starting : libraryNoticeTexts.startNew}
          </Button>
        </div>
      )}
      {failure && <p className="library-notice__failure">{libraryNoticeTexts.startFailed + failure}</p>}
    </div>
  );
}
