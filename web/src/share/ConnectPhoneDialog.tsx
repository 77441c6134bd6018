// The pairing view over the whole page, as the share panel opens it: every
// opening asks for a new code.
import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { invokeCommand } from '../bridge/bridge';
import { ModalDialog } from '../shared/ModalDialog';
import { ConnectPhonePanel } from './ConnectPhonePanel';
import type { ShareInvoke } from './records';
import { shareTexts as t } from './texts';

export interface ConnectPhoneDialogProps {
  invoke?: ShareInvoke;
  onClose: () => void;
}

export function ConnectPhoneDialog({ invoke = invokeCommand, onClose }: ConnectPhoneDialogProps) {
  const closeRef = useRef<HTMLButtonElement>(null);
  return createPortal(
    <ModalDialog labelledBy="connect-phone-title" onClose={onClose} className="connect-phone" initialFocus={closeRef} backgroundSelector="#root">
      <h2 id="connect-phone-title" className="connect-phone__title">
        {t.dialogTitle}
      </h2>
      <p className="connect-phone__note">{t.dialogNote}</p>
      <ConnectPhonePanel invoke={invoke} makeCode />
      <div className="connect-phone__actions">
        <button ref={closeRef} type="button" className="px-btn" onClick={onClose}>
          {t.close}
        </button>
      </div>
    </ModalDialog>,
    document.body,
  );
}
