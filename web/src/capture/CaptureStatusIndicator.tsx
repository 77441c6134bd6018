import { useEffect, useRef, useState } from 'react';
import type { CaptureActivity, ConnectionStatus, SavedSession } from '../records';
import { isDesktopShell, listenEvent } from '../bridge/bridge';
import { compactLabel, readCaptureStatus } from './readCaptureStatus';
import { captureTexts } from './texts';

const clockTickMs = 1_000;
const recognitionFlashMs = 700;

export interface CaptureStatusIndicatorProps {
  connection: ConnectionStatus;
  session?: SavedSession | null;
  variant?: 'full' | 'compact';
  className?: string;
}

export function CaptureStatusIndicator({ connection, session = null, variant = 'full', className }: CaptureStatusIndicatorProps) {
  const [now, setNow] = useState(() => Date.now());
  const [activity, setActivity] = useState<CaptureActivity | null>(null);
  const [flash, setFlash] = useState(false);

  // The clock runs only while connected, so the heartbeat and saved windows
  // take effect between polls without waking an idle page.
  useEffect(() => {
    if (!connection.connected) return;
    const timer = setInterval(() => setNow(Date.now()), clockTickMs);
    return () => clearInterval(timer);
  }, [connection.connected]);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let gone = false;
    let stop: (() => void) | undefined;
    listenEvent<CaptureActivity>('tarrow-capture-activity', (e) => {
      setActivity(e.payload ?? null);
      setNow(Date.now());
    })
      .then((s) => {
        if (gone) s();
        else stop = s;
      })
      .catch((error) => console.error(captureTexts.subscriptionFailed, error));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const lastSavedAtMs =
    activity && (!session || activity.session_id === session.id) ? activity.saved_at_ms : null;
  const reading = readCaptureStatus({ connection, session, nowMs: now, lastSavedAtMs });

  const previousSet = useRef<string | undefined | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    const first = previousSet.current === null;
    const changed = !first && previousSet.current !== reading.setName;
    previousSet.current = reading.setName;
    if (!changed) return;
    clearTimeout(flashTimer.current);
    if (reading.setName) {
      setFlash(true);
      flashTimer.current = setTimeout(() => setFlash(false), recognitionFlashMs);
    } else {
      setFlash(false);
    }
  }, [reading.setName]);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const stateClasses = [
    `is-${reading.stage}`,
    reading.live ? 'is-live' : 'is-offline',
    flash ? 'is-recognized' : '',
    className ?? '',
  ];

  if (variant === 'full') {
    return (
      <div className={['capture-status', ...stateClasses].filter(Boolean).join(' ')} role="group" aria-label={captureTexts.regionName}>
        <span className="capture-status__dot" aria-hidden="true" />
        <span className="capture-status__copy">
          <strong>{reading.title}</strong>
          <span>{reading.detail}</span>
        </span>
      </div>
    );
  }

  const pill = readCaptureStatus({ connection, session, nowMs: now, lastSavedAtMs: null });
  const label = compactLabel(pill);
  const name = `${label}. ${pill.detail}`;
  const classes = ['capture-readout', ...stateClasses, 'ui-status', 'tarrow-sidebar__status', pill.live ? 'is-connected' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div role="status" className={classes} title={name} aria-label={name}>
      <span className="ui-status__dot tarrow-sidebar__status-dot" aria-hidden="true" />
      <span className="tarrow-sidebar__status-label-full">{label}</span>
    </div>
  );
}
