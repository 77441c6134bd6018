// The start screen: a welcome, the producer's name, the capture line and a
// snapshot of the library.
import { useId, type FormEvent } from 'react';
import type { ConnectionStatus, SavedSession } from '../records';
import { BrandMark } from '../shared/BrandMark';
import { Spinner } from '../shared/Spinner';
import { readCaptureStatus } from '../capture/readCaptureStatus';
import { useT, type Translate } from '../i18n/LanguageProvider';
import { startupTexts as T } from './texts';

export interface StartupScreenProps {
  producerName: string;
  onProducerNameChange: (name: string) => void;
  connection: ConnectionStatus;
  activeCapture: SavedSession | undefined;
  loading: boolean;
  libraryRead: boolean;
  projectCount: number;
  sessionCount: number;
  editCount: number | undefined;
  capturingCount: number;
  onEnter: () => void;
}

export function headline(t: Translate, name: string, firstVisit: boolean): string {
  const trimmed = name.trim();
  if (!trimmed) return t(firstVisit ? T.welcome : T.welcomeBack);
  const text = t(firstVisit ? T.welcomeName : T.welcomeBackName, { name: trimmed });
  return /[.!?…]$/.test(trimmed) && text.endsWith('.') ? text.slice(0, -1) : text;
}

export function StartupScreen(props: StartupScreenProps) {
  const t = useT();
  const nameId = useId();
  const { producerName, onProducerNameChange, connection, activeCapture, loading, libraryRead, projectCount } = props;
  const firstVisit = !loading && libraryRead && projectCount === 0;
  const reading = readCaptureStatus({ connection, session: activeCapture ?? null, nowMs: Date.now(), lastSavedAtMs: null });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onEnter();
  };

  let snapshotHeading;
  if (loading) snapshotHeading = (<><Spinner /> {t(T.opening)}</>);
  else if (!libraryRead) snapshotHeading = t(T.unavailable);
  else if (projectCount === 0) snapshotHeading = t(T.empty);
  else snapshotHeading = t(T.ready);

  const edits = props.editCount === undefined ? '…' : props.editCount.toLocaleString();

  return (
    <main className="startup-screen">
      <div className="startup-screen__shell">
        <section className="startup-hero" aria-label={t(T.heroLabel)}>
          <BrandMark />
          <p className="startup-eyebrow">{t(T.eyebrow)}</p>
          <p className="startup-hero__tagline">{t(T.tagline)}</p>
          <p className="startup-eyebrow startup-hero__kicker">{t(T.kicker)}</p>
          <h1 className="startup-hero__headline">{headline(t, producerName, firstVisit)}</h1>
          <p className="startup-hero__intro">{t(T.intro)}</p>
        </section>
        <div className="startup-side">
          <form className="startup-login" onSubmit={submit}>
            <p className="startup-eyebrow">{t(T.profileEyebrow)}</p>
            <h2>{t(T.profileHeading)}</h2>
            <p>{t(T.profileText)}</p>
            <label htmlFor={nameId}>{t(T.nameLabel)}</label>
            <input
              id={nameId}
              type="text"
              autoComplete="name"
              placeholder={t(T.namePlaceholder)}
              value={producerName}
              onChange={(e) => onProducerNameChange(e.target.value)}
            />
            <button type="submit" className="startup-action">{t(T.open)}</button>
            <p
              className={['startup-bridge', reading.live ? 'is-connected' : 'is-offline'].join(' ')}
              title={reading.stage === 'bridge' && activeCapture ? t(T.bridgeTooltip) : undefined}
            >
              <span className="startup-bridge__dot" aria-hidden="true" />
              <span>{t(reading.title)}</span>
              {reading.setName && <span>{' · ' + reading.setName}</span>}
            </p>
          </form>
          <section className="startup-snapshot" aria-label={t(T.snapshotLabel)}>
            <p className="startup-eyebrow">{t(T.snapshotEyebrow)}</p>
            <h2>{snapshotHeading}</h2>
            {!loading && !libraryRead && <p>{t(T.unavailableText)}</p>}
            {!loading && libraryRead && projectCount === 0 && <p>{t(T.emptyText)}</p>}
            {!loading && libraryRead && projectCount > 0 && (
              <dl className="startup-snapshot__figures">
                <div><dt>{t(T.figureProjects)}</dt><dd>{projectCount.toLocaleString()}</dd></div>
                <div><dt>{t(T.figureSessions)}</dt><dd>{props.sessionCount.toLocaleString()}</dd></div>
                <div><dt>{t(T.figureEdits)}</dt><dd>{edits}</dd></div>
                <div><dt>{t(T.figureCapturing)}</dt><dd>{props.capturingCount}</dd></div>
              </dl>
            )}
            <p className="startup-snapshot__strip">
              <span>{t(T.stripProjects)}</span>
              <span>{t(T.stripChangelog)}</span>
              <span>{t(T.stripReport)}</span>
            </p>
          </section>
        </div>
      </div>
    </main>
  );
}
