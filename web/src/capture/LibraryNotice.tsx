// What the program says about its library while something is wrong with it:
// events waiting because the library can't be written, kept on disk or only
// in memory (and, once they are stored, that it has caught up), events that
// could be kept nowhere, or what the start found (a read-only or a damaged
// file). The sentences are the native side's own; the page shows them as
// they are, read every few seconds.
import { useEffect, useState } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';

export interface LibraryNoticeAnswer {
  kind: 'waiting' | 'caught_up' | 'read_only' | 'damaged' | 'lost';
  text: string;
  path?: string;
  waiting?: number;
  on_disk?: number;
  in_memory?: number;
  lost?: number;
}

export const libraryNoticePollMs = 2_000;

function asNotice(value: unknown): LibraryNoticeAnswer | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<LibraryNoticeAnswer>;
  if (typeof v.text !== 'string' || typeof v.kind !== 'string') return null;
  return v as LibraryNoticeAnswer;
}

export function LibraryNotice() {
  const [notice, setNotice] = useState<LibraryNoticeAnswer | null>(null);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let gone = false;
    const read = () =>
      invokeCommand<unknown>('get_library_notice').then(
        (answer) => {
          if (!gone) setNotice(asNotice(answer));
        },
        () => undefined,
      );
    void read();
    const timer = setInterval(read, libraryNoticePollMs);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, []);
  if (!notice) return null;
  const serious = notice.kind === 'damaged' || notice.kind === 'waiting' || notice.kind === 'lost';
  return (
    <div
      className={`library-notice library-notice--${notice.kind.replace('_', '-')}`}
      role={serious ? 'alert' : 'status'}
      data-kind={notice.kind}
    >
      {notice.text}
    </div>
  );
}
