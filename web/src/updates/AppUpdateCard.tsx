// The card that offers a newer Tarrow: its version and notes, "Update now"
// with the download's progress, and "Later". Shown on every view; its first
// display starts the page's one automatic check.
import { useEffect } from 'react';
import { Button } from '../shared/Button';
import { Spinner } from '../shared/Spinner';
import {
  checkOnceForThisPage,
  dismissUpdate,
  installUpdate,
  progressFraction,
  progressText,
  useUpdateState,
} from './appUpdateStore';
import './updates.css';

export function AppUpdateCard() {
  const update = useUpdateState();
  useEffect(() => checkOnceForThisPage(), []);
  const offered = update.offered;
  if (!offered?.available || update.dismissed) return null;
  const version = offered.version ?? '';
  const fraction = update.progress ? progressFraction(update.progress) : null;
  return (
    <aside className="app-update" aria-label="Tarrow update available">
      <p className="app-update__eyebrow">Tarrow update</p>
      <h2 className="app-update__title">Version {version} is ready.</h2>
      <p className="app-update__line">
        You have {offered.current_version ?? update.currentVersion ?? ''} · {version} is available
      </p>
      <p className="app-update__notes">{offered.notes || 'Includes the latest app and control surface.'}</p>
      {update.installing && update.progress && (
        <div className="app-update__progress">
          {fraction === null ? (
            <progress max={1} aria-label="Update download progress" />
          ) : (
            <progress max={1} value={fraction} aria-label="Update download progress" />
          )}
          <span>{progressText(update.progress)}</span>
        </div>
      )}
      {update.error && (
        <p className="app-update__error" role="alert">
          {update.error}
        </p>
      )}
      <div className="app-update__buttons">
        <Button disabled={update.installing} onClick={dismissUpdate}>
          Later
        </Button>
        <Button variant="primary" disabled={update.installing} onClick={() => void installUpdate()}>
          {update.installing ? (
            <>
              <Spinner /> Updating…
            </>
          ) : (
            'Update now'
          )}
        </Button>
      </div>
    </aside>
  );
}
