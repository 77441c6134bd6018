// One wording for every destructive confirmation.
import { useEffect, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { ErrorNotice } from './ErrorNotice';
import { describeFailure } from './errorWords';
import type { Failure } from './failure';
import { sharedTexts } from '../shared/texts';

export interface ConfirmDialogProps {
  title: string;
  removes: string[];
  keeps?: string[];
  // A third list, for what the action also removes when the first list
  // says what it puts back (an undo).
  alsoRemoves?: string[];
  alsoRemovesLabel?: string;
  irreversible?: boolean;
  destructive?: boolean;
  removesLabel?: string;
  keepsLabel?: string;
  confirmLabel: string;
  busyLabel?: string;
  cancelLabel?: string;
  onConfirm: () => Promise<unknown> | unknown;
  onCancel: () => void;
  failureTitle?: string;
  returnFocusFallback?: () => HTMLElement | null | undefined;
}

export function ConfirmDialog({
  title,
  removes,
  keeps = [],
  alsoRemoves = [],
  alsoRemovesLabel = sharedTexts.removes,
  irreversible = false,
  destructive = true,
  removesLabel = sharedTexts.removes,
  keepsLabel = sharedTexts.keeps,
  confirmLabel,
  busyLabel,
  cancelLabel = sharedTexts.cancel,
  onConfirm,
  onCancel,
  failureTitle,
  returnFocusFallback,
}: ConfirmDialogProps) {
  const headingId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);

  const close = () => {
    if (!busy) onCancel();
  };

  const confirm = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await onConfirm();
      setBusy(false);
    } catch (error) {
      setFailure(describeFailure(failureTitle ?? sharedTexts.couldNotFinish + confirmLabel.toLowerCase(), error));
      setBusy(false);
    }
  };

  // After a failure the focus goes to Cancel, once the render that enables
  // it again has been committed: a frame callback could run before that
  // render and find the button still disabled.
  useEffect(() => {
    if (failure) cancelRef.current?.focus();
  }, [failure]);

  return createPortal(
    <ModalDialog
      labelledBy={headingId}
      onClose={close}
      className="ui-confirm"
      initialFocus={cancelRef}
      backgroundSelector="#root"
      returnFocusFallback={returnFocusFallback}
    >
      <h2 id={headingId} className="ui-confirm__title">{title}</h2>
      <p className="ui-confirm__label">{removesLabel}</p>
      <ul className="ui-confirm__list">{removes.map((item, i) => <li key={i}>{item}</li>)}</ul>
      {keeps.length > 0 && (
        <>
          <p className="ui-confirm__label">{keepsLabel}</p>
          <ul className="ui-confirm__list">{keeps.map((item, i) => <li key={i}>{item}</li>)}</ul>
        </>
      )}
      {alsoRemoves.length > 0 && (
        <>
          <p className="ui-confirm__label">{alsoRemovesLabel}</p>
          <ul className="ui-confirm__list">{alsoRemoves.map((item, i) => <li key={i}>{item}</li>)}</ul>
        </>
      )}
      {irreversible && <p className="ui-confirm__warning">{sharedTexts.irreversible}</p>}
      {failure && <ErrorNotice failure={failure} />}
      <div className="ui-confirm__actions">
        <Button ref={cancelRef} disabled={busy} onClick={close}>{cancelLabel}</Button>
        <Button variant={destructive ? 'danger' : 'primary'} disabled={busy} onClick={confirm}>
          {busy ? busyLabel ?? sharedTexts.working : confirmLabel}
        </Button>
      </div>
    </ModalDialog>,
    document.body,
  );
}
