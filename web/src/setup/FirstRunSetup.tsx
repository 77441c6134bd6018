// The first-run setup: find the User Library, install the control surface,
// wait for Live to connect, then enter Tarrow. Shown in place of the
// surfaces until onboarding is complete.
import { useEffect, useId, useRef, useState } from 'react';
import { chooseFiles, invokeCommand } from '../bridge/bridge';
import { describeFailure } from '../errors/errorWords';
import { ErrorNotice } from '../errors/ErrorNotice';
import type { Failure } from '../errors/failure';
import { libraryKind, recordJourneyEvent } from '../journey/journey';
import type { ConnectionStatus } from '../records';
import { BrandMark } from '../shared/BrandMark';
import { Button } from '../shared/Button';
import { HelpLink } from '../navigation/HelpLink';
import { Spinner } from '../shared/Spinner';
import {
  candidateChoices,
  fill,
  leadText,
  readInstallTargets,
  setupTiles,
  setupView,
  stepLabel,
  type BridgeInstallResult,
  type InstallTargets,
} from './setupModel';
import { setupTexts as T, stillWaitingMs } from './texts';

export interface FirstRunSetupProps {
  checking: boolean;
  connection: ConnectionStatus;
  producerName: string;
  onProducerNameChange: (name: string) => void;
  onComplete: () => Promise<boolean>;
}

function firstPath(chosen: string | string[] | null): string | null {
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return chosen;
}

export function FirstRunSetup({ checking, connection, producerName, onProducerNameChange, onComplete }: FirstRunSetupProps) {
  const fieldId = useId();
  const nameId = useId();
  const [detection, setDetection] = useState<InstallTargets | null>(null);
  const [path, setPath] = useState('');
  const [install, setInstall] = useState<BridgeInstallResult | null>(null);
  const [choosingOther, setChoosingOther] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [retry, setRetry] = useState(0);
  const [stillWaiting, setStillWaiting] = useState(false);
  const opened = useRef(false);

  useEffect(() => {
    if (checking || opened.current) return;
    opened.current = true;
    recordJourneyEvent('setup_opened');
  }, [checking]);

  useEffect(() => {
    if (checking) return;
    let gone = false;
    setFailure(null);
    invokeCommand<unknown>('detect_bridge_install_targets')
      .then((answer) => {
        if (gone) return;
        const targets = readInstallTargets(answer);
        setDetection(targets);
        setPath(targets.recommended ?? '');
        recordJourneyEvent('setup_library_detected', {
          candidates: targets.candidates.filter((c) => c.exists).length,
          existing_script: targets.installed_dir !== null,
          recommended_kind: libraryKind(targets.recommended ?? ''),
        });
      })
      .catch((error: unknown) => {
        if (!gone) setFailure(describeFailure(T.detectFailed, error, T.detectRecovery));
      });
    return () => {
      gone = true;
    };
  }, [checking, retry]);

  const view = setupView({
    checking,
    detection,
    install,
    choosingOther,
    connected: connection.connected,
    runningVersion: connection.bridge_version ?? null,
  });
  const { step } = view;

  useEffect(() => {
    if (step === 'ready') recordJourneyEvent('setup_live_connected');
    if (step !== 'connect') return;
    recordJourneyEvent('setup_waiting_for_live');
    const timer = window.setTimeout(() => setStillWaiting(true), stillWaitingMs);
    return () => {
      window.clearTimeout(timer);
      setStillWaiting(false);
    };
  }, [step]);

  const browse = async () => {
    try {
      const chosen = firstPath(
        await chooseFiles({ directory: true, multiple: false, defaultPath: path.trim() ? path : undefined, title: T.browseTitle }),
      );
      if (chosen === null) return;
      setPath(chosen);
      recordJourneyEvent('setup_library_browsed', { library_kind: libraryKind(chosen) });
    } catch (error) {
      setFailure(describeFailure(T.browseFailed, error, T.browseRecovery));
    }
  };

  const installNow = async () => {
    setInstalling(true);
    setFailure(null);
    recordJourneyEvent('setup_install_started');
    try {
      const answer = await invokeCommand<BridgeInstallResult>('install_bridge', { targetRoot: path });
      setInstall(answer);
      setChoosingOther(false);
      recordJourneyEvent('setup_install_succeeded', { version: answer?.script_version || 'unknown', library_kind: libraryKind(path) });
    } catch (error) {
      recordJourneyEvent('setup_install_failed');
      setFailure(describeFailure(T.installFailed, error));
    } finally {
      setInstalling(false);
    }
  };

  const enter = async () => {
    setFinishing(true);
    setFailure(null);
    if (await onComplete()) {
      recordJourneyEvent('setup_completed');
      return;
    }
    setFailure({ title: T.completeFailed, recovery: T.completeRecovery });
    setFinishing(false);
  };

  const tiles = setupTiles(view, choosingOther);
  const choices = candidateChoices(detection);

  let panel;
  if (step === 'checking') {
    panel = (
      <section className="setup-panel setup-panel--checking" aria-labelledby={`${fieldId}-checking`}>
        <h2 id={`${fieldId}-checking`}>
          {!failure && <Spinner />} {T.checkingTitle}
        </h2>
        <p>{T.checkingText}</p>
        {failure && (
          <>
            <ErrorNotice failure={failure} />
            <Button variant="primary" onClick={() => setRetry((r) => r + 1)}>
              {T.checkAgain}
            </Button>
          </>
        )}
      </section>
    );
  } else if (step === 'install') {
    panel = (
      <section className="setup-panel" aria-labelledby={`${fieldId}-install`}>
        <p className="setup-eyebrow">{T.installEyebrow}</p>
        <h2 id={`${fieldId}-install`}>{T.installTitle}</h2>
        <p>{T.installText}</p>
        <ul className="setup-assurances">
          <li>{T.assuranceAccount}</li>
          <li>{T.assuranceSync}</li>
        </ul>
        <label className="setup-field-label" htmlFor={fieldId}>
          {T.libraryLabel}
        </label>
        <div className="setup-field">
          <input
            id={fieldId}
            type="text"
            spellCheck={false}
            placeholder={T.libraryPlaceholder}
            value={path}
            onChange={(event) => setPath(event.target.value)}
          />
          <Button onClick={() => void browse()}>{T.browse}</Button>
        </div>
        {detection?.unavailable_remembered_root && (
          <p className="setup-warning" role="note">
            {T.unavailableBefore}
            <code>{detection.unavailable_remembered_root}</code>
            {T.unavailableAfter}
          </p>
        )}
        {choices.length > 0 && (
          <div className="setup-candidates" role="group" aria-label={T.detectedLabel}>
            {choices.map((choice) => (
              <Button key={choice} className={choice === path ? 'is-chosen' : undefined} onClick={() => setPath(choice)}>
                {choice}
              </Button>
            ))}
          </div>
        )}
        <Button variant="primary" className="setup-primary" disabled={installing || path.trim() === ''} onClick={() => void installNow()}>
          {installing ? T.installing : T.install}
        </Button>
        {detection?.script_version && <p className="setup-meta">{T.includedVersion + detection.script_version}</p>}
      </section>
    );
  } else if (step === 'connect') {
    let waitTitle: string = T.waitingTitle;
    let waitText: string = T.waitingText;
    if (view.restartNeeded) {
      waitTitle = T.restartLoadTitle;
      waitText = fill(T.restartLoadText, { running: connection.bridge_version ?? '', shipped: view.shippedVersion ?? '' });
    } else if (stillWaiting) {
      waitTitle = T.stillWaitingTitle;
      waitText = T.stillWaitingText;
    }
    panel = (
      <section className="setup-panel" aria-labelledby={`${fieldId}-connect`}>
        <p className="setup-eyebrow">{T.connectEyebrow}</p>
        <h2 id={`${fieldId}-connect`}>{T.connectTitle}</h2>
        <p>{T.connectText}</p>
        {view.installedFolder && (
          <p className="setup-meta">
            {T.installedAt}
            <code>{view.installedFolder}</code>
          </p>
        )}
        <ol className="setup-instructions">
          {T.instructions.map((item, index) => (
            <li key={item.title}>
              <span className="setup-instructions__number">{String(index + 1).padStart(2, '0')}</span>
              <span>
                <strong>{item.title}</strong>
                <span>{item.text}</span>
              </span>
            </li>
          ))}
        </ol>
        <div className="setup-waiting" role="status">
          {!view.restartNeeded && <Spinner />}
          <span>
            <strong>{waitTitle}</strong>
            <span>{waitText}</span>
          </span>
        </div>
        <button type="button" className="setup-text-button" onClick={() => setChoosingOther(true)}>
          {T.chooseOther}
        </button>
      </section>
    );
  } else {
    panel = (
      <section className="setup-panel setup-panel--ready" aria-labelledby={`${fieldId}-ready`}>
        <span className="setup-check" aria-hidden="true">✓</span>
        <p className="setup-eyebrow">{T.readyEyebrow}</p>
        <h2 id={`${fieldId}-ready`}>{T.readyTitle}</h2>
        <p>{T.readyText}</p>
        <label className="setup-field-label" htmlFor={nameId}>
          {T.producerLabel}
          <span className="setup-optional">{T.producerOptional}</span>
        </label>
        <input
          id={nameId}
          className="setup-name"
          type="text"
          autoComplete="name"
          placeholder={T.producerPlaceholder}
          value={producerName}
          onChange={(event) => onProducerNameChange(event.target.value)}
        />
        <Button variant="primary" className="setup-primary" disabled={finishing} onClick={() => void enter()}>
          {finishing ? T.entering : T.enter}
        </Button>
      </section>
    );
  }

  return (
    <main className="first-run-setup" data-step={step}>
      <div className="first-run-setup__shell">
        <header className="setup-header">
          <BrandMark size="sm" />
          <div>
            <p className="setup-eyebrow">{T.eyebrow}</p>
            <p className="setup-tagline">{T.tagline}</p>
          </div>
          <span className="setup-tag">{T.tag}</span>
          <HelpLink topic="setup" />
        </header>
        <p className="setup-step">{stepLabel(step)}</p>
        <h1 className="setup-title">{step === 'ready' ? T.titleReady : T.title}</h1>
        <p className="setup-lead">{leadText(step)}</p>
        <ol className="setup-tiles" aria-label={T.progressLabel}>
          {tiles.map((tile, index) => (
            <li key={tile.label} className={`setup-tile is-${tile.state}`} data-state={tile.state} aria-current={tile.state === 'active' ? 'step' : undefined}>
              <span className="setup-tile__number">{String(index + 1).padStart(2, '0')}</span>
              <strong>{tile.label}</strong>
              <span>{tile.detail}</span>
            </li>
          ))}
        </ol>
        {panel}
        {step !== 'checking' && failure && <ErrorNotice failure={failure} className="setup-failure" />}
        <footer className="setup-footer">
          {T.footer.map((part) => (
            <span key={part}>{part}</span>
          ))}
        </footer>
      </div>
    </main>
  );
}
