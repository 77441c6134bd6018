// The export dialog: the project's record as a printable report, a plain
// text log or a CSV file, with an id printed on every export.
import { useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { chooseSaveFile, invokeCommand, isDesktopShell } from '../bridge/bridge';
import type { SavedSession } from '../records';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { Spinner } from '../shared/Spinner';
import { readStorage, writeStorage } from '../shared/storage';
import { producerNameKey } from '../polling/pageStorageKeys';
import { errorText } from './errorText';
import { loadReport } from './reportLoad';
import { plural, setNameOf, versionsOf, type Report } from './reportModel';
import {
  defaultChoice,
  exportCsv,
  exportFileName,
  exportRecords,
  exportText,
  formatLabels,
  kindLabels,
  newExportId,
  selectRecords,
  type ExportChoice,
  type ExportFormat,
  type ExportKind,
  type ExportOrder,
} from './reportExport';
import { loadReflections, type ReportReflection } from './reflections';
import { PrintableReport } from './PrintableReport';
import { exportTexts as T } from './texts';

interface Props {
  projectName: string;
  projectKey: string;
  captures: readonly SavedSession[];
  allCaptures: readonly SavedSession[];
  onClose: () => void;
}

export const exportHistoryPrefix = 'tarrow.report-export-history.v1.';
export const exportSettingsPrefix = 'tarrow.report-export.v1.';

// The last choices of a project merged over the defaults: anything unknown
// is dropped, so an older or damaged entry never breaks the dialog.
export function restoreChoice(text: string | null): ExportChoice {
  let last: Record<string, unknown> = {};
  try {
    const stored: unknown = JSON.parse(text ?? '{}');
    const value = (stored as { last?: unknown } | null)?.last;
    if (value && typeof value === 'object') last = value as Record<string, unknown>;
  } catch {
    return defaultChoice;
  }
  const pick = <K extends string>(value: unknown, allowed: readonly K[], fallback: K): K =>
    allowed.includes(value as K) ? (value as K) : fallback;
  const kinds = Array.isArray(last.kinds) ? last.kinds.filter((k): k is ExportKind => k in kindLabels) : defaultChoice.kinds;
  return {
    format: pick(last.format, formats, defaultChoice.format),
    order: pick(last.order, orders, defaultChoice.order),
    direction: pick(last.direction, ['oldest', 'newest'] as const, defaultChoice.direction),
    kinds,
  };
}
const historyLimit = 100;

interface HistoryEntry {
  id: string;
  exportedAtMs: number;
  format: ExportFormat;
  producerName: string;
  projectName: string;
  changeCount: number;
  versionCount: number;
  settings: ExportChoice;
}

function readHistory(key: string): HistoryEntry[] {
  try {
    const value: unknown = JSON.parse(readStorage(key) ?? '[]');
    return Array.isArray(value) ? (value as HistoryEntry[]) : [];
  } catch {
    return [];
  }
}

// Newest first, at most 100, no id twice.
export function withHistoryEntry(history: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...history.filter((h) => h.id !== entry.id)].slice(0, historyLimit);
}

const orders: ExportOrder[] = ['chronological', 'version', 'track', 'device'];
const formats: ExportFormat[] = ['pdf', 'text', 'csv'];

export function ExportDialog({ projectName, projectKey, captures, allCaptures, onClose }: Props) {
  const [report, setReport] = useState<Report | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [reflections, setReflections] = useState<ReportReflection[] | null>(null);
  const settingsKey = exportSettingsPrefix + projectKey;
  const [choice, setChoiceState] = useState<ExportChoice>(() => restoreChoice(readStorage(settingsKey)));
  const [rememberFailed, setRememberFailed] = useState(false);
  const setChoice = (change: (c: ExportChoice) => ExportChoice) => {
    const next = change(choice);
    setChoiceState(next);
    let presets: unknown = [];
    try {
      presets = (JSON.parse(readStorage(settingsKey) ?? '{}') as { presets?: unknown }).presets ?? [];
    } catch {
      presets = [];
    }
    setRememberFailed(!writeStorage(settingsKey, JSON.stringify({ last: next, presets })));
  };
  const [step, setStep] = useState<'settings' | 'preview'>('settings');
  const [reportId, setReportId] = useState(() => newExportId());
  const [status, setStatus] = useState<string | null>(null);
  const [printing, setPrinting] = useState(false);
  const producerName = (readStorage(producerNameKey) ?? '').trim();
  const captureIds = captures.map((c) => c.id);

  useEffect(() => {
    let live = true;
    setLoadError(null);
    loadReport(captureIds).then(
      (r) => live && setReport(r),
      (e) => live && setLoadError(errorText(e)),
    );
    loadReflections().then(
      (list) => live && setReflections(list),
      () => live && setReflections([]),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  const versionNames = useMemo(() => {
    const names = new Map<string, string>();
    for (const version of versionsOf(allCaptures.filter((c) => captureIds.includes(c.id)))) {
      const name = setNameOf(version);
      for (const c of version) names.set(c.id, name);
    }
    return names;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [allCaptures, captureIds.join('|')]);

  const records = useMemo(() => (report ? exportRecords(report, versionNames) : []), [report, versionNames]);
  const selection = useMemo(() => selectRecords(records, choice), [records, choice]);
  const stamp = { reportId, producerName };
  const fileText = choice.format === 'csv' ? exportCsv(selection.records, stamp) : exportText(selection.records, projectName, stamp);
  const evidenceLine = `${choice.order === 'chronological' ? 'Chronological' : `Grouped by ${T.orders[choice.order].toLowerCase()}`} · ${T.directions[choice.direction]} · Every recorded move`;

  const remember = (format: ExportFormat) => {
    const key = exportHistoryPrefix + projectKey;
    const entry: HistoryEntry = {
      id: reportId,
      exportedAtMs: Date.now(),
      format,
      producerName,
      projectName,
      changeCount: selection.changeCount,
      versionCount: selection.versionCount,
      settings: choice,
    };
    if (!writeStorage(key, JSON.stringify(withHistoryEntry(readHistory(key), entry))))
      setStatus('Exported, but this export could not be added to the history on this computer.');
  };

  useEffect(() => {
    if (!printing) return;
    const done = () => setPrinting(false);
    window.addEventListener('afterprint', done);
    const timer = window.setTimeout(() => window.print(), 0);
    return () => {
      window.removeEventListener('afterprint', done);
      window.clearTimeout(timer);
    };
  }, [printing]);

  const saveFile = async () => {
    const format = choice.format === 'csv' ? 'csv' : 'text';
    const name = exportFileName(projectName, format);
    const ext = format === 'csv' ? 'csv' : 'txt';
    if (!isDesktopShell()) {
      const blob = new Blob([fileText], { type: format === 'csv' ? 'text/csv;charset=utf-8' : 'text/plain;charset=utf-8' });
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = name;
      a.click();
      URL.revokeObjectURL(a.href);
      remember(choice.format);
      return;
    }
    const path = await chooseSaveFile({ title: T.saveTitle, defaultPath: name, filters: [{ name: format === 'csv' ? 'CSV' : 'Text', extensions: [ext] }] });
    if (!path) return;
    try {
      await invokeCommand('write_text_file', { path, contents: fileText });
      setStatus(T.saved(path.split(/[\\/]/).pop() ?? path));
      remember(choice.format);
    } catch (error) {
      setStatus(T.saveFailed(format === 'csv' ? 'CSV' : 'text', errorText(error)));
    }
  };

  const act = () => {
    if (choice.format === 'pdf') {
      remember('pdf');
      setPrinting(true);
    } else {
      void saveFile();
    }
  };

  const toggleKind = (kind: ExportKind) =>
    setChoice((c) => ({ ...c, kinds: c.kinds.includes(kind) ? c.kinds.filter((k) => k !== kind) : [...c.kinds, kind] }));

  const printable = report && (
    <PrintableReport
      report={report}
      selection={selection}
      captures={captures}
      reflections={reflections}
      projectName={projectName}
      reportId={reportId}
      producerName={producerName}
      generatedAtMs={Date.now()}
      evidenceLine={evidenceLine}
    />
  );

  return (
    <>
      {createPortal(
      <ModalDialog labelledBy="report-export-title" onClose={onClose} className="report-export">
        <header className="report-export__head">
          <div>
            <p className="report-card__eyebrow">{T.eyebrow}</p>
            <h2 id="report-export-title">{step === 'settings' ? T.chooseTitle : T.previewTitle}</h2>
            <p className="report-card__lead">{projectName}</p>
          </div>
          <Button aria-label={T.closeLabel} onClick={onClose}>{T.close}</Button>
        </header>

        {!report && !loadError && <p className="report-loading"><Spinner /> {T.preparing}</p>}
        {loadError && (
          <p className="report-notice" role="alert">
            {T.loadFailed}<Button onClick={() => setAttempt((a) => a + 1)}>{T.retry}</Button>
          </p>
        )}

        {report && step === 'settings' && (
          <div className="report-export__settings">
            {!producerName && <p className="report-card__foot">{T.noProducerHint}</p>}
            <fieldset>
              <legend>{T.format}</legend>
              {formats.map((f) => (
                <label key={f} className="report-export__radio">
                  <input type="radio" name="export-format" checked={choice.format === f} onChange={() => setChoice((c) => ({ ...c, format: f }))} />
                  {formatLabels[f]}
                </label>
              ))}
            </fieldset>
            <fieldset>
              <legend>{T.kinds}</legend>
              {(Object.keys(kindLabels) as ExportKind[]).map((k) => (
                <label key={k} className="report-export__radio">
                  <input type="checkbox" checked={choice.kinds.includes(k)} onChange={() => toggleKind(k)} />
                  {kindLabels[k]}
                </label>
              ))}
            </fieldset>
            <div className="report-export__row">
              <label className="ui-field">
                {T.groupBy}
                <select value={choice.order} onChange={(e) => setChoice((c) => ({ ...c, order: e.target.value as ExportOrder }))}>
                  {orders.map((o) => <option key={o} value={o}>{T.orders[o]}</option>)}
                </select>
              </label>
              <label className="ui-field">
                {T.within}
                <select value={choice.direction} onChange={(e) => setChoice((c) => ({ ...c, direction: e.target.value as 'oldest' | 'newest' }))}>
                  <option value="oldest">{T.directions.oldest}</option>
                  <option value="newest">{T.directions.newest}</option>
                </select>
              </label>
            </div>
          </div>
        )}

        {report && step === 'preview' && (
          <div className="report-export__preview" tabIndex={0} aria-label="Export preview">
            {choice.format === 'pdf' ? printable : <pre className="report-export__file" aria-label="Export file text" tabIndex={0}>{fileText}</pre>}
          </div>
        )}

        {rememberFailed && <p className="report-export__status">Export choices could not be remembered on this computer.</p>}
        {status && <p className="report-export__status" role="status">{status}</p>}

        <footer className="report-export__foot">
          <span>
            {plural(selection.changeCount, 'captured edit')} on {plural(selection.deviceCount, 'device')} across {plural(selection.versionCount, 'version')}
            {selection.records.length === 0 && T.nothingMatches}
          </span>
          <span className="report-export__actions">
            {step === 'preview' ? (
              <Button onClick={() => setStep('settings')}>{T.backToSettings}</Button>
            ) : (
              <Button disabled={!report} onClick={() => { setReportId(newExportId()); setStep('preview'); }}>{T.previewExport}</Button>
            )}
            <Button variant="primary" disabled={!report || selection.records.length === 0} onClick={act}>
              {choice.format === 'pdf' ? T.exportPdf : choice.format === 'csv' ? T.exportCsv : T.exportText}
            </Button>
          </span>
        </footer>
      </ModalDialog>,
        document.body,
      )}
      {printing && printable && createPortal(<div className="report-print">{printable}</div>, document.body)}
    </>
  );
}
