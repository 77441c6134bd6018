// Once Tarrow refuses the page's calls because it restarted, the page stops
// (its polls end with it) and says what to do instead of showing whatever
// error the refused call left behind.
import { useSyncExternalStore, type ReactNode } from 'react';
import { restartedText, shellRefused, watchShellRefused } from '../bridge/bridge';
import { BrandMark } from '../shared/BrandMark';

export function RestartGuard({ children }: { children: ReactNode }) {
  const refused = useSyncExternalStore(watchShellRefused, shellRefused, shellRefused);
  if (!refused) return <>{children}</>;
  return (
    <main className="page-restarted">
      <BrandMark />
      <p role="alert" className="page-restarted__text">{restartedText}</p>
    </main>
  );
}
