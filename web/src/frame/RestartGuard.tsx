// Once Tarrow stops answering the page, or refuses its calls because it
// restarted, the page stops (its polls end with it) and says what to do
// instead of showing whatever error the failed call left behind. A stopped
// Tarrow is asked now and then whether it is back: the same run brings the
// page back, a new one turns the notice into the restart's.
import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { probeShell, restartedText, shellReach, stoppedText, watchShellReach } from '../bridge/bridge';
import { BrandMark } from '../shared/BrandMark';

const probeEveryMs = 2_000;

export function RestartGuard({ children }: { children: ReactNode }) {
  const reach = useSyncExternalStore(watchShellReach, shellReach, shellReach);
  useEffect(() => {
    if (reach !== 'stopped') return;
    const timer = window.setInterval(() => void probeShell(), probeEveryMs);
    return () => window.clearInterval(timer);
  }, [reach]);
  if (reach === 'answering') return <>{children}</>;
  return (
    <main className="page-restarted" data-reach={reach}>
      <BrandMark />
      <p role="alert" className="page-restarted__text">{reach === 'refused' ? restartedText : stoppedText}</p>
    </main>
  );
}
