// Report a problem: one plain-text report, shown exactly as it would go out,
// with the window picture and the latest session's capture when the producer
// keeps them. Send (when this copy has a report inbox), copy or save.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { appVersion, chooseSaveFile, invokeCommand, isDesktopShell } from '../bridge/bridge';
import { describeFailure } from '../errors/errorWords';
import { problemLog } from '../errors/problemLog';
import { readJourney, type JourneyEntry } from '../journey/journey';
import type { ConnectionStatus } from '../records';
import { Button } from '../shared/Button';
import { copyText } from '../shared/clipboard';
import { ModalDialog } from '../shared/ModalDialog';
import { Spinner } from '../shared/Spinner';
import {
  buildProblemReport,
  buildReportSummary,
  platformName,
  problemReportFileName,
  sentItems,
  type BridgeMetrics,
  type CaptureBundleFile,
  type DiagnosticFacts,
} from './problemReport';
import { reportTexts as T } from './reportTexts';
import './report.css';

export interface ReportDialogProps {
  open: boolean;
  onClose: () => void;
  connection: ConnectionStatus;
  focusProblemId: string | null;
  producerName: string | null;
}

type Busy = 'none' | 'send' | 'copy' | 'save';

function failureText(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  return text.replace(/^Error:\s*/, '');
}

function failureStatus(title: string, error: unknown, recovery: string): string {
  const f = describeFailure(title, error, recovery);
  return [`${title}.`, f.cause, f.recovery].filter(Boolean).join(' ');
}

export function ReportDialog({ open, onClose, connection, focusProblemId, producerName }: ReportDialogProps) {
  const desktop = isDesktopShell();
  const problems = useSyncExternalStore(
    (l) => problemLog.subscribe(l),
    () => problemLog.list(),
    () => problemLog.list(),
  );
  const [note, setNote] = useState('');
  const [generatedMs, setGeneratedMs] = useState(() => Date.now());
  const [journey, setJourney] = useState<JourneyEntry[]>([]);
  const [version, setVersion] = useState<string | null>(null);
  const [metrics, setMetrics] = useState<BridgeMetrics | null>(null);
  const [facts, setFacts] = useState<DiagnosticFacts | null>(null);
  const [sendingAvailable, setSendingAvailable] = useState(false);
  const [screenshot, setScreenshot] = useState<string | null>(null);
  const [screenshotKept, setScreenshotKept] = useState(true);
  const [capture, setCapture] = useState<CaptureBundleFile | null>(null);
  const [captureKept, setCaptureKept] = useState(true);
  const [status, setStatus] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>('none');
  const [sent, setSent] = useState(false);
  const [ready, setReady] = useState(!desktop);
  const noteRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    let objectUrl: string | null = null;
    setGeneratedMs(Date.now());
    setJourney(readJourney());
    setStatus(null);
    setBusy('none');
    setSent(false);
    setScreenshotKept(true);
    setCaptureKept(true);
    setCapture(null);
    if (!desktop) {
      setReady(true);
      return;
    }
    void (async () => {
      const available = await invokeCommand<boolean>('report_sending_available').catch(() => false);
      if (!live) return;
      setSendingAvailable(available === true);
      if (available === true) {
        try {
          const bytes = await invokeCommand<ArrayBuffer>('capture_report_snapshot');
          if (!live) return;
          objectUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
          setScreenshot(objectUrl);
        } catch {
          // no picture: the report goes without it
        }
      }
      if (!live) return;
      setReady(true);
      const bundle = await invokeCommand<CaptureBundleFile>('export_capture_bundle', { sessionId: null }).catch(() => null);
      if (!live) return;
      if (bundle && bundle.event_count > 0) setCapture(bundle);
      const m = await invokeCommand<BridgeMetrics>('get_bridge_metrics').catch(() => null);
      if (!live) return;
      setMetrics(m);
      const f = await invokeCommand<DiagnosticFacts>('get_diagnostic_facts').catch(() => null);
      if (!live) return;
      setFacts(f);
      const v = await appVersion().catch(() => null);
      if (live) setVersion(v);
    })();
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
      setScreenshot(null);
      setReady(!desktop);
    };
  }, [open, desktop]);

  useEffect(() => {
    if (open && ready) noteRef.current?.focus();
  }, [open, ready]);

  // A button that turns disabled under the focus ("Sent") drops it to the
  // page; bring it back so Escape and Tab still work in the dialog.
  useEffect(() => {
    if (!open || busy !== 'none') return;
    const active = document.activeElement;
    if (!active || active === document.body) noteRef.current?.focus();
  }, [open, busy, sent, status]);

  const screenshotGoes = sendingAvailable && screenshot !== null && screenshotKept;
  const captureGoes = sendingAvailable && capture !== null && captureKept;
  const model = useMemo(
    () => ({
      generatedMs,
      appVersion: version,
      platform: globalThis.navigator?.userAgent ?? null,
      connection: {
        connected: connection.connected,
        bridgeVersion: connection.bridge_version,
        lastHeartbeatMs: connection.last_heartbeat_ms,
      },
      metrics,
      problems,
      journey,
      note,
      focusErrorId: focusProblemId,
      facts,
      producerName,
      screenshotIncluded: screenshotGoes,
    }),
    [generatedMs, version, connection, metrics, problems, journey, note, focusProblemId, facts, producerName, screenshotGoes],
  );
  const report = useMemo(() => buildProblemReport(model), [model]);

  if (!open || !ready) return null;

  const focus = focusProblemId ? problems.find((p) => p.id === focusProblemId) : undefined;
  const idle = busy === 'none';

  const send = async () => {
    if (!sendingAvailable || !idle) return;
    setBusy('send');
    try {
      await invokeCommand('send_problem_report', {
        summary: buildReportSummary(model, platformName(globalThis.navigator)),
        report,
        fileName: problemReportFileName(generatedMs),
        includeScreenshot: screenshotGoes,
        capture: captureGoes && capture ? { file_name: capture.file_name, text: capture.text } : null,
      });
      setSent(true);
      setStatus(T.sentStatus);
    } catch (error) {
      setStatus(failureText(error) + T.stillHere);
    } finally {
      setBusy('none');
    }
  };

  const copy = async () => {
    if (!idle) return;
    setBusy('copy');
    const ok = await copyText(report);
    setStatus(ok ? T.copied : T.noClipboard);
    setBusy('none');
  };

  const saveText = async (
    title: string,
    defaultPath: string,
    filter: { name: string; extensions: string[] },
    contents: string,
    done: string,
    failed: string,
    recovery: string,
  ) => {
    if (!idle) return;
    setBusy('save');
    try {
      const path = await chooseSaveFile({ title, defaultPath, filters: [filter] });
      if (!path) return;
      try {
        await invokeCommand('write_text_file', { path, contents });
        setStatus(done);
      } catch (error) {
        setStatus(failureStatus(failed, error, recovery));
      }
    } catch (error) {
      setStatus(failureStatus(failed, error, recovery));
    } finally {
      setBusy('none');
    }
  };

  const privacy =
    (sendingAvailable ? T.privacySending(sentItems(screenshotGoes, captureGoes)) : T.privacyManual) +
    T.privacyAlways +
    (sendingAvailable ? '' : T.privacyManualEnd);

  return (
    <ModalDialog labelledBy="report-title" onClose={onClose} className="report" backgroundSelector=".tarrow-page">
      <header className="report__head">
        <div>
          <h2 id="report-title">{T.title}</h2>
          <p className="report__lead">
            {focus ? T.reporting(focus.message) : problems.length === 0 ? T.nothingWrong : T.recorded(problems.length)}
          </p>
        </div>
        <Button onClick={onClose}>{T.close}</Button>
      </header>
      <div className="report__body">
        <label className="report__note">
          <span className="report__label">{T.noteLabel}</span>
          <textarea
            ref={noteRef}
            rows={3}
            value={note}
            placeholder={T.notePlaceholder}
            aria-label={T.noteName}
            onChange={(e) => setNote(e.target.value)}
          />
        </label>
        {sendingAvailable && screenshot && (
          <section className="report__part">
            {screenshotKept && <img className="report__shot" src={screenshot} alt={T.screenshotAlt} />}
            <div>
              <h3 className="report__label">{T.screenshotLabel}</h3>
              <p>{screenshotKept ? T.screenshotKept : T.screenshotRemoved}</p>
              <Button disabled={!idle || sent} onClick={() => setScreenshotKept((k) => !k)}>
                {screenshotKept ? T.removeScreenshot : T.restoreScreenshot}
              </Button>
            </div>
          </section>
        )}
        {capture && (
          <section className="report__part">
            <div>
              <h3 className="report__label">{T.captureLabel}</h3>
              <p>{captureKept || !sendingAvailable ? T.captureKept(capture.event_count, capture.events_dropped) : T.captureRemoved}</p>
              <div className="report__buttons">
                {sendingAvailable && (
                  <Button disabled={!idle || sent} onClick={() => setCaptureKept((k) => !k)}>
                    {captureKept ? T.removeCapture : T.restoreCapture}
                  </Button>
                )}
                <Button
                  disabled={!idle}
                  onClick={() =>
                    void saveText(
                      T.captureSaveTitle,
                      capture.file_name,
                      { name: 'Tarrow capture', extensions: ['jsonl'] },
                      capture.text,
                      T.captureSaved,
                      T.captureSaveFailed,
                      T.captureSaveRecovery,
                    )
                  }
                >
                  {T.saveCapture}
                </Button>
              </div>
            </div>
          </section>
        )}
        <section className="report__preview">
          <h3 className="report__label">{screenshotGoes ? T.previewWithShot : T.preview}</h3>
          <pre aria-label={T.previewName} tabIndex={0}>
            {report}
          </pre>
        </section>
      </div>
      <footer className="report__foot">
        {status && (
          <p className="report__status" role="status">
            {status}
          </p>
        )}
        <p className="report__privacy">{privacy}</p>
        <div className="report__actions">
        {problems.length > 0 && (
          <Button
            disabled={!idle}
            onClick={() => {
              problemLog.clear();
              setStatus(T.cleared);
            }}
          >
            {T.clear}
          </Button>
        )}
        <span className="report__spacer" />
        {desktop && (
          <Button
            disabled={!idle}
            onClick={() =>
              void saveText(
                T.saveTitle,
                problemReportFileName(generatedMs),
                { name: 'Text', extensions: ['txt'] },
                report,
                T.saved,
                T.saveFailed,
                T.saveRecovery,
              )
            }
          >
            {busy === 'save' ? T.saving : T.save}
          </Button>
        )}
        <Button variant={sendingAvailable ? 'secondary' : 'primary'} disabled={!idle} onClick={() => void copy()}>
          {busy === 'copy' ? T.copying : T.copy}
        </Button>
        {sendingAvailable && (
          <Button variant="primary" disabled={!idle || sent} onClick={() => void send()}>
            {busy === 'send' ? (
              <>
                <Spinner /> {T.sending}
              </>
            ) : sent ? (
              T.sent
            ) : (
              T.send
            )}
          </Button>
        )}
        </div>
      </footer>
    </ModalDialog>
  );
}
