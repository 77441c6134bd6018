import { useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { openUrl } from '../bridge/bridge';
import { errorText } from '../errors/errorWords';
import { helpAddress, helpTopics, type HelpTopic } from '../shared/help';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { copyText } from '../shared/clipboard';
import { sharedTexts } from '../shared/texts';
import { useT } from '../i18n/LanguageProvider';

// Where the desktop has no browser to hand the address to, the producer is
// told so and given the address to open themselves.
function HelpUnopened({ address, reason, onClose }: { address: string; reason: string; onClose(): void }) {
  const headingId = useId();
  const field = useRef<HTMLInputElement>(null);
  const [copied, setCopied] = useState<boolean | null>(null);
  return createPortal(
    <ModalDialog labelledBy={headingId} onClose={onClose} className="help-unopened" initialFocus={field}>
      <h2 id={headingId} className="help-unopened__title">{sharedTexts.helpUnopened}</h2>
      {reason && <p className="help-unopened__reason">{reason}</p>}
      <p className="help-unopened__text">{sharedTexts.helpCopyAddress}</p>
      <input
        ref={field}
        className="help-unopened__address"
        readOnly
        value={address}
        aria-label={sharedTexts.helpAddressLabel}
        onFocus={(e) => e.currentTarget.select()}
      />
      {copied !== null && (
        <p className="help-unopened__copied" role="status">{copied ? sharedTexts.copied : sharedTexts.copyFailed}</p>
      )}
      <div className="help-unopened__actions">
        <Button onClick={() => void copyText(address).then(setCopied)}>{sharedTexts.copyAddress}</Button>
        <Button variant="primary" onClick={onClose}>{sharedTexts.close}</Button>
      </div>
    </ModalDialog>,
    document.body,
  );
}

export function HelpLink({ topic }: { topic: HelpTopic }) {
  const t = useT();
  const name = t(sharedTexts.helpLink, { label: helpTopics[topic].label });
  const address = helpAddress(topic);
  const [unopened, setUnopened] = useState<string | null>(null);
  const open = () => {
    openUrl(address).then(
      () => setUnopened(null),
      (error: unknown) => setUnopened(errorText(error)),
    );
  };
  return (
    <>
      <button type="button" className="help-link" aria-label={name} title={name} onClick={open}>
        ?
      </button>
      {unopened !== null && <HelpUnopened address={address} reason={unopened} onClose={() => setUnopened(null)} />}
    </>
  );
}
