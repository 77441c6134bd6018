// "Move mix to another release": the destination release and track.
import { useId, useState } from 'react';
import { createPortal } from 'react-dom';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';
import { displayName } from './model';
import type { Release } from './records';
import { organizerTexts as t } from './texts';

export interface MoveMixDialogProps {
  others: Release[];
  onMove: (targetProjectId: string, targetTrackId: string | null) => Promise<void>;
  onClose: () => void;
}

export function MoveMixDialog({ others, onMove, onClose }: MoveMixDialogProps) {
  const heading = useId();
  const [target, setTarget] = useState(others[0]?.id ?? '');
  const [track, setTrack] = useState('');
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const chosen = others.find((r) => r.id === target);
  return createPortal(
    <ModalDialog labelledBy={heading} onClose={() => !busy && onClose()} className="organizer-move">
      <h2 id={heading}>{t.moveTitle}</h2>
      {others.length === 0 ? (
        <p>{t.moveNoOther}</p>
      ) : (
        <>
          <p>{t.moveText}</p>
          <label>
            <span>{t.moveRelease}</span>
            <select value={target} disabled={busy} onChange={(e) => { setTarget(e.target.value); setTrack(''); }}>
              {others.map((r) => <option key={r.id} value={r.id}>{displayName(r)}</option>)}
            </select>
          </label>
          <label>
            <span>{t.moveTrack}</span>
            <select value={track} disabled={busy} onChange={(e) => setTrack(e.target.value)}>
              <option value="">{t.moveNewTrack}</option>
              {chosen?.tracks.map((tr, i) => <option key={tr.id} value={tr.id}>{`${i + 1}. ${tr.title.trim() || t.untitledTrack}`}</option>)}
            </select>
          </label>
        </>
      )}
      {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}
      <div className="organizer-dialog__actions">
        <Button disabled={busy} onClick={onClose}>{t.cancel}</Button>
        {others.length > 0 && (
          <Button
            variant="primary"
            disabled={busy || !target}
            onClick={async () => {
              setBusy(true);
              try {
                await onMove(target, track || null);
                onClose();
              } catch (e) {
                setFailure(describeFailure(t.moveFailed, e, t.moveRecovery));
                setBusy(false);
              }
            }}
          >
            {busy ? t.moving : t.moveConfirm}
          </Button>
        )}
      </div>
    </ModalDialog>,
    document.body,
  );
}
