// Pairing a phone: a one-time code shown as a QR picture and as text, the
// list of phones that have opened Tarrow, and their disconnect buttons. While
// a new code waits for its phone, the list is asked again every 3 seconds.
import { useCallback, useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import type { PairingCode, Phone, ShareInvoke } from './records';
import { phoneAppHost } from './settings';
import { toShareError } from './shareErrors';
import { shareTexts as t } from './texts';
import './share.css';

export const phonePollMs = 3_000;

const dayAndMonth = (ms: number) => new Date(ms).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

export interface ConnectPhonePanelProps {
  invoke?: ShareInvoke;
  makeCode: boolean;
}

export function ConnectPhonePanel({ invoke = invokeCommand, makeCode }: ConnectPhonePanelProps) {
  const [pairing, setPairing] = useState<PairingCode | null>(null);
  const [phones, setPhones] = useState<Phone[]>([]);
  const [error, setError] = useState<string | null>(null);

  const seen = phones.filter((p) => p.lastSeenAt != null);
  const connected = pairing !== null && seen.some((p) => p.id === pairing.id);
  const waiting = pairing !== null && !connected;

  useEffect(() => {
    let alive = true;
    const refresh = () =>
      invoke<Phone[]>('phone_list').then(
        (list) => alive && setPhones(list),
        () => {},
      );
    if (!waiting) {
      void refresh();
      return () => {
        alive = false;
      };
    }
    const timer = setInterval(() => void refresh(), phonePollMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [waiting, invoke]);

  useEffect(() => {
    if (!makeCode) return;
    let alive = true;
    setError(null);
    invoke<PairingCode>('phone_connect', { label: null }).then(
      (code) => alive && setPairing(code),
      (failure) => alive && setError(toShareError(failure).message),
    );
    return () => {
      alive = false;
    };
  }, [makeCode, invoke]);

  const disconnect = useCallback(
    (id: string) => {
      invoke('phone_disconnect', { id }).then(
        () => setPhones((list) => list.filter((p) => p.id !== id)),
        (failure) => setError(toShareError(failure).message),
      );
    },
    [invoke],
  );

  return (
    <div className="connect-phone__panel">
      {makeCode && (
        <div className="connect-phone__code">
          {pairing && !connected ? (
            <img
              width={240}
              height={240}
              src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(pairing.qrSvg)}`}
              alt={t.qrAlt}
            />
          ) : (
            !pairing && !error && <p className="connect-phone__state">{t.makingCode}</p>
          )}
          {pairing && !connected && (
            <p className="connect-phone__state">
              {t.orType}
              <b className="connect-phone__typed">{pairing.code}</b>
              {t.at}
              {phoneAppHost(pairing.pairUrl)}
              {t.worksOnce}
            </p>
          )}
          {connected && (
            <p className="connect-phone__state" role="status">
              {t.connected}
            </p>
          )}
        </div>
      )}
      {error && (
        <p className="share-link__error" role="alert">
          {error}
        </p>
      )}
      <h3 className="connect-phone__subtitle">{t.homeScreen}</h3>
      <div className="connect-phone__steps">
        {[
          { name: t.iphone, steps: t.iphoneSteps },
          { name: t.android, steps: t.androidSteps },
        ].map(({ name, steps }) => (
          <section key={name} aria-label={name}>
            <h4 className="connect-phone__platform">{name}</h4>
            <ol>
              {steps.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          </section>
        ))}
      </div>
      {seen.length > 0 && (
        <>
          <h3 className="connect-phone__subtitle">{t.connectedPhones}</h3>
          <ul className="connect-phone__list" aria-label={t.connectedPhones}>
            {seen.map((phone) => (
              <li key={phone.id}>
                <span className="connect-phone__name">{phone.label || t.phone}</span>
                <span className="connect-phone__when">
                  {t.lastOpened}
                  {dayAndMonth(phone.lastSeenAt as number)}
                </span>
                <button type="button" className="px-btn" onClick={() => disconnect(phone.id)}>
                  {t.disconnect}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
