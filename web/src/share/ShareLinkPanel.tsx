// The share panel of a release's preview: share the release, copy, update or
// turn off its link, and offer the phone when none has been connected.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { copyText } from '../shared/clipboard';
import { ConnectPhoneDialog } from './ConnectPhoneDialog';
import { shareProgressText } from './progress';
import { updateReadinessMessage } from './readiness';
import type { Phone, ShareInvoke } from './records';
import type { ShareLinkState } from './useShareLink';
import { shareTexts as t } from './texts';
import './share.css';

const copiedForMs = 2_000;

function StopSharing({ working, onStop }: { working: boolean; onStop: () => Promise<void> }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  if (!asking) {
    return (
      <button type="button" className="px-btn" disabled={working || busy} onClick={() => setAsking(true)}>
        {t.stopSharing}
      </button>
    );
  }
  return (
    <span className="share-link__confirm">
      <span>{t.stopQuestion}</span>
      <button
        type="button"
        className="px-btn share-link__danger"
        disabled={working || busy}
        onClick={() => {
          setAsking(false);
          setBusy(true);
          void onStop().finally(() => setBusy(false));
        }}
      >
        {t.stopSharing}
      </button>
      <button type="button" className="px-btn" onClick={() => setAsking(false)}>
        {t.keepIt}
      </button>
    </span>
  );
}

function CopyLink({ url }: { url: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedForMs);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button type="button" className="px-btn" onClick={() => void copyText(url).then((ok) => ok && setCopied(true))}>
      {copied ? t.copied : t.copyLink}
    </button>
  );
}

// Offers the phone only once the list has answered and no phone has opened
// Tarrow yet; asked again each time the pairing dialog closes.
function PhonePrompt({ invoke }: { invoke: ShareInvoke }) {
  const [seen, setSeen] = useState<boolean | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (open) return;
    let alive = true;
    invoke<Phone[]>('phone_list').then(
      (phones) => alive && setSeen(phones.some((p) => p.lastSeenAt != null)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [open, invoke]);
  return (
    <>
      {seen === false && (
        <div className="share-link__row share-link__phone">
          <p className="share-link__note">{t.phonePrompt}</p>
          <button type="button" className="px-btn" onClick={() => setOpen(true)}>
            {t.connectPhone}
          </button>
        </div>
      )}
      {open && <ConnectPhoneDialog invoke={invoke} onClose={() => setOpen(false)} />}
    </>
  );
}

export interface ShareLinkPanelProps {
  state: ShareLinkState | null;
  invoke?: ShareInvoke;
}

export function ShareLinkPanel({ state, invoke = invokeCommand }: ShareLinkPanelProps) {
  if (!state || !state.ready) return null;
  const { link, upToDate, working, canCancel, progress, error, disabledReason } = state;
  const published = !!link && link.version !== null;
  const note = !published || !disabledReason ? disabledReason : upToDate ? null : updateReadinessMessage(disabledReason);
  const progressRow = working && (
    <>
      <span className="share-link__state" role="status">
        {shareProgressText(progress)}
      </span>
      {canCancel && (
        <button type="button" className="px-btn" onClick={state.onCancel}>
          {t.cancel}
        </button>
      )}
    </>
  );
  return (
    <section className="share-link" aria-label={t.panel}>
      {published && link ? (
        <div className="share-link__row">
          <label className="share-link__url">
            <span className="sr-only">{t.linkAddress}</span>
            <input type="text" readOnly value={link.url} onFocus={(e) => e.currentTarget.select()} />
          </label>
          <CopyLink url={link.url} />
          {working ? (
            progressRow
          ) : upToDate ? (
            <span className="share-link__state">{t.upToDate}</span>
          ) : (
            <button type="button" className="px-btn px-btn--primary" disabled={!!disabledReason} onClick={state.onPublish}>
              {t.updateLink}
            </button>
          )}
          <StopSharing working={working} onStop={state.onStop} />
        </div>
      ) : (
        <>
          <p className="share-link__note">{t.intro}</p>
          <div className="share-link__row">
            {working ? (
              progressRow
            ) : (
              <button type="button" className="px-btn px-btn--primary" disabled={!!disabledReason} onClick={state.onPublish}>
                {t.shareLink}
              </button>
            )}
          </div>
        </>
      )}
      {error ? (
        <p className="share-link__error" role="alert">
          {error}
        </p>
      ) : (
        !working && note && <p className="share-link__note">{note}</p>
      )}
      <PhonePrompt invoke={invoke} />
    </section>
  );
}
