// The export dialog: the project's record as a printable report, a plain
// text log or a CSV file, with an id printed on every export.
import { useEffect, useMemo, useRef, useState } from 'react';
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
import { formatDateTime, plural, setNameOf, versionsOf, type Report } from './reportModel';
import { groupSittings } from '../history/sittings';
import {
  defaultChoice,
  exportCsv,
  exportReflections,
  exportSessions,
  exportFileName,
  exportRecords,
  exportText,
  formatLabels,
  kindLabels,
  localDateKey,
  newExportId,
  processingCategories,
  sectionLabels,
  selectRecords,
  settingsSummary,
  type ExportSection,
  type ExportChoice,
  type ExportFormat,
  type ExportKind,
  type ExportOrder,
} from './reportExport';
import { loadReflections } from './reflections';
import { PrintableReport, reflectionTexts, type ReflectionsState } from './PrintableReport';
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
  const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
  const str = (value: unknown): string => (typeof value === 'string' ? value : '');
  const kinds = Array.isArray(last.kinds) ? last.kinds.filter((k): k is ExportKind => k in kindLabels) : defaultChoice.kinds;
  const format = pick(last.format, formats, defaultChoice.format);
  const sections = Array.isArray(last.sections)
    ? last.sections.filter((k): k is ExportSection => k in sectionLabels)
    : defaultChoice.sections;
  const tags: Record<string, string> = {};
  if (last.deviceTags && typeof last.deviceTags === 'object') {
    for (const [k, v] of Object.entries(last.deviceTags as Record<string, unknown>)) {
      if (typeof v === 'string' && (processingCategories as readonly string[]).includes(v)) tags[k.toLowerCase()] = v;
    }
  }
  const date = (value: unknown) => (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value) ? value : '');
  return {
    format,
    order: pick(last.order, orders, defaultChoice.order),
    direction: pick(last.direction, ['oldest', 'newest'] as const, defaultChoice.direction),
    kinds,
    scopeMode: pick(last.scopeMode, ['project', 'versions', 'sessions'] as const, 'project'),
    versionIds: texts(last.versionIds),
    sessionIds: texts(last.sessionIds),
    captureIds: [],
    fromDate: date(last.fromDate),
    toDate: date(last.toDate),
    sections,
    processing: (processingCategories as readonly string[]).includes(str(last.processing)) ? str(last.processing) : '',
    track: str(last.track),
    device: str(last.device),
    parameter: str(last.parameter),
    minAmount: /^\d*\.?\d*$/.test(str(last.minAmount)) ? str(last.minAmount) : '',
    reading: pick(last.reading, ['every', 'net'] as const, 'every'),
    deviceTags: tags,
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
  const [reflections, setReflections] = useState<ReflectionsState>({ status: 'loading' });
  const [reflectionsAttempt, setReflectionsAttempt] = useState(0);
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
  // The button that changed the step is gone with it: the focus goes to the
  // new step's title, so Escape and Tab still work inside the dialog.
  const titleRef = useRef<HTMLHeadingElement>(null);
  const firstStep = useRef(true);
  useEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    const dialog = titleRef.current?.closest('[role="dialog"]');
    if (dialog && !dialog.contains(document.activeElement)) titleRef.current?.focus();
  }, [step]);
  const [reportId, setReportId] = useState(() => newExportId());
  const [status, setStatus] = useState<string | null>(null);
  const [printing, setPrinting] = useState(false);
  const producerName = (readStorage(producerNameKey) ?? '').trim();
  const captureIds = captures.map((c) => c.id);

  useEffect(() => {
    let live = true;
    setLoadError(null);
    loadReport(captures).then(
      (r) => live && setReport(r),
      (e) => live && setLoadError(errorText(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  // Reflections that could not be read are not "none": the export waits for
  // them, or says they failed, rather than print that nothing matches.
  useEffect(() => {
    let live = true;
    setReflections({ status: 'loading' });
    loadReflections().then(
      (list) => live && setReflections({ status: 'ready', list }),
      () => live && setReflections({ status: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [reflectionsAttempt]);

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
  const versions = useMemo(
    () => versionsOf(captures).map((v) => ({ id: v[0].als_path ?? `capture:${v[0].id}`, name: setNameOf(v), ids: v.map((c) => c.id) })),
    [captures],
  );
  const sittings = useMemo(
    () =>
      groupSittings(captures).map((s) => ({
        id: s.captureIds[0],
        ids: s.captureIds,
        label: `${setNameOf(captures.filter((c) => s.captureIds.includes(c.id)), 'Untitled set')} · ${formatDateTime(s.startedAtMs)}`,
      })),
    [captures],
  );
  const scopeIds =
    choice.scopeMode === 'versions'
      ? versions.filter((v) => choice.versionIds.includes(v.id)).flatMap((v) => v.ids)
      : choice.scopeMode === 'sessions'
        ? sittings.filter((s) => choice.sessionIds.includes(s.id)).flatMap((s) => s.ids)
        : captureIds;
  const effective: ExportChoice = { ...choice, captureIds: scopeIds };
  const selection = useMemo(() => selectRecords(records, effective), [records, JSON.stringify(effective)]);
  const scopeSet = new Set(scopeIds);
  const scoped = records.filter((r) => r.kind !== 'moments' && r.captureId !== null && scopeSet.has(r.captureId));
  const days = [...new Set([...scoped.map((r) => localDateKey(r.atMs)), choice.fromDate, choice.toDate].filter(Boolean))].sort();
  const dated = scoped.filter((r) => {
    const d = localDateKey(r.atMs);
    return (!choice.fromDate || d >= choice.fromDate) && (!choice.toDate || d <= choice.toDate);
  });
  const distinct = (list: string[]) => [...new Set(list.filter(Boolean))].sort((a, b) => a.localeCompare(b));
  const focusLists = {
    processing: distinct(
      dated.filter((r) => r.kind === 'parameter').map((r) => choice.deviceTags[r.device.toLowerCase()] || r.processing),
    ),
    track: distinct(dated.map((r) => r.track)),
    device: distinct(dated.map((r) => r.device)),
    parameter: distinct(dated.filter((r) => r.device === choice.device).map((r) => r.parameter)),
  };
  const dayLabel = (key: string) => {
    const [y, m, d] = key.split('-').map(Number);
    return new Date(y, m - 1, d).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric', year: 'numeric' });
  };
  const presetsOf = (): { name: string; settings: ExportChoice }[] => {
    try {
      const value = (JSON.parse(readStorage(settingsKey) ?? '{}') as { presets?: unknown }).presets;
      return Array.isArray(value)
        ? value
            .filter((p): p is { name: string; settings: unknown } => typeof p?.name === 'string')
            .map((p) => ({ name: p.name, settings: restoreChoice(JSON.stringify({ last: p.settings })) }))
        : [];
    } catch {
      return [];
    }
  };
  const [presets, setPresets] = useState(presetsOf);
  const [presetName, setPresetName] = useState('');
  const storePresets = (list: { name: string; settings: ExportChoice }[]) => {
    setPresets(list);
    setRememberFailed(!writeStorage(settingsKey, JSON.stringify({ last: choice, presets: list })));
  };
  // The sections of a text or CSV export are the format's, not a choice.
  const comparable = (c: ExportChoice) => ({ ...c, captureIds: [], asOfMs: undefined, sections: c.format === 'pdf' ? c.sections : [] });
  const sameSettings = (a: ExportChoice, b: ExportChoice) => JSON.stringify(comparable(a)) === JSON.stringify(comparable(b));
  const [history, setHistory] = useState(() => readHistory(exportHistoryPrefix + projectKey));
  const openAgain = (entry: HistoryEntry) => {
    const settings = restoreChoice(JSON.stringify({ last: entry.settings }));
    setChoice(() => ({ ...settings, asOfMs: entry.exportedAtMs }));
    setReportId(entry.id);
    setStep('preview');
  };
  const stamp = { reportId, producerName };
  const fileText = choice.format === 'csv' ? exportCsv(selection.records, stamp) : exportText(selection.records, projectName, stamp);
  const evidenceLine = `${choice.order === 'chronological' ? 'Chronological' : `Grouped by ${T.groupedBy[choice.order as keyof typeof T.groupedBy]}`} · ${T.directions[choice.direction]} · ${choice.reading === 'net' ? 'Net control results' : 'Every recorded move'}`;

  const remember = (format: ExportFormat) => {
    const key = exportHistoryPrefix + projectKey;
    const entry: HistoryEntry = {
      id: reportId,
      exportedAtMs: choice.asOfMs ?? Date.now(),
      format,
      producerName,
      projectName,
      changeCount: selection.changeCount,
      versionCount: selection.versionCount,
      settings: choice,
    };
    const next = withHistoryEntry(readHistory(key), entry);
    if (!writeStorage(key, JSON.stringify(next)))
      setStatus('Exported, but this export could not be added to the history on this computer.');
    else setHistory(next);
    // The id is printed on what was just exported; the next export is
    // another one. A past export opened again keeps its own.
    if (choice.asOfMs === undefined) setIdSpent(true);
  };
  const [idSpent, setIdSpent] = useState(false);
  // Drawn once the print dialog is done with the page that shows the id.
  useEffect(() => {
    if (!idSpent || printing) return;
    setIdSpent(false);
    setReportId(newExportId());
  }, [idSpent, printing]);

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

  const generatedAtMs = Date.now();
  const printedReflections: ReflectionsState =
    reflections.status === 'ready' ? { status: 'ready', list: exportReflections(reflections.list, scopeIds, choice) } : reflections;
  const reflectionsWanted = choice.format === 'pdf' && choice.sections.includes('reflections');
  const reflectionsPending = reflectionsWanted && reflections.status !== 'ready';
  const printable = report && (
    <PrintableReport
      report={report}
      selection={selection}
      sessions={exportSessions(captures.filter((c) => scopeSet.has(c.id)), choice, generatedAtMs)}
      reflections={printedReflections}
      choice={effective}
      sections={choice.format === 'pdf' ? choice.sections : ['evidence']}
      projectName={projectName}
      reportId={reportId}
      producerName={producerName}
      generatedAtMs={generatedAtMs}
      evidenceLine={evidenceLine}
    />
  );

  return (
    <>
      {createPortal(
      <ModalDialog labelledBy="report-export-title" onClose={onClose} className="report-export" backdropClassName="report-dialog__backdrop">
        <header className="report-export__head">
          <div>
            <p className="report-card__eyebrow">{T.eyebrow}</p>
            <h2 id="report-export-title" ref={titleRef} tabIndex={-1}>{step === 'settings' ? T.chooseTitle : T.previewTitle}</h2>
            <p className="report-card__lead">
              {projectName}
              {step === 'preview' && choice.asOfMs !== undefined && ` · Reopened ${reportId}, the record as it stood on ${formatDateTime(choice.asOfMs)}`}
            </p>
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
            <fieldset>
              <legend>Scope</legend>
              {(
                [
                  ['project', 'Whole project'],
                  ['versions', 'Chosen versions'],
                  ['sessions', 'Chosen sessions'],
                ] as const
              ).map(([mode, label]) => (
                <label key={mode} className="report-export__radio">
                  <input
                    type="radio"
                    name="export-scope"
                    checked={choice.scopeMode === mode}
                    onChange={() =>
                      setChoice((c) => ({
                        ...c,
                        scopeMode: mode,
                        versionIds: mode === 'versions' && c.versionIds.length === 0 ? versions.map((v) => v.id) : c.versionIds,
                        sessionIds: mode === 'sessions' && c.sessionIds.length === 0 ? sittings.map((x) => x.id) : c.sessionIds,
                      }))
                    }
                  />
                  {label}
                </label>
              ))}
              {choice.scopeMode === 'versions' && (
                <div role="group" aria-label="Versions" className="report-export__list">
                  {versions.map((v) => (
                    <label key={v.id} className="report-export__radio">
                      <input
                        type="checkbox"
                        checked={choice.versionIds.includes(v.id)}
                        onChange={() =>
                          setChoice((c) => ({
                            ...c,
                            versionIds: c.versionIds.includes(v.id) ? c.versionIds.filter((x) => x !== v.id) : [...c.versionIds, v.id],
                          }))
                        }
                      />
                      {v.name}
                    </label>
                  ))}
                </div>
              )}
              {choice.scopeMode === 'sessions' && (
                <div role="group" aria-label="Sessions" className="report-export__list">
                  {sittings.map((x) => (
                    <label key={x.id} className="report-export__radio">
                      <input
                        type="checkbox"
                        checked={choice.sessionIds.includes(x.id)}
                        onChange={() =>
                          setChoice((c) => ({
                            ...c,
                            sessionIds: c.sessionIds.includes(x.id) ? c.sessionIds.filter((y) => y !== x.id) : [...c.sessionIds, x.id],
                          }))
                        }
                      />
                      {x.label}
                    </label>
                  ))}
                </div>
              )}
            </fieldset>
            <div className="report-export__row">
              <label className="ui-field">
                From date
                <select value={choice.fromDate} onChange={(e) => setChoice((c) => ({ ...c, fromDate: e.target.value }))}>
                  <option value="">First day worked</option>
                  {days.filter((d) => !choice.toDate || d <= choice.toDate).map((d) => <option key={d} value={d}>{dayLabel(d)}</option>)}
                </select>
              </label>
              <label className="ui-field">
                To date
                <select value={choice.toDate} onChange={(e) => setChoice((c) => ({ ...c, toDate: e.target.value }))}>
                  <option value="">Last day worked</option>
                  {days.filter((d) => !choice.fromDate || d >= choice.fromDate).map((d) => <option key={d} value={d}>{dayLabel(d)}</option>)}
                </select>
              </label>
            </div>
            <section className="report-export__group" aria-labelledby="report-export-include">
              <h3 id="report-export-include">{T.include}</h3>
              {choice.format === 'pdf' ? (
                <fieldset>
                  <legend>{T.sections}</legend>
                  {(Object.keys(sectionLabels) as ExportSection[]).map((k) => (
                    <label key={k} className="report-export__radio">
                      <input
                        type="checkbox"
                        checked={choice.sections.includes(k)}
                        onChange={() =>
                          setChoice((c) => ({ ...c, sections: c.sections.includes(k) ? c.sections.filter((x) => x !== k) : [...c.sections, k] }))
                        }
                      />
                      {sectionLabels[k]}
                    </label>
                  ))}
                </fieldset>
              ) : (
                <p className="report-card__foot">{T.evidenceOnlyHint}</p>
              )}
              {!producerName && <p className="report-card__foot">{T.noProducerHint}</p>}
              {reflectionsPending &&
                (reflections.status === 'failed' ? (
                  <p className="report-notice" role="alert">
                    {reflectionTexts.failed} <Button onClick={() => setReflectionsAttempt((a) => a + 1)}>{T.retry}</Button>
                  </p>
                ) : (
                  <p className="report-loading" role="status"><Spinner /> {reflectionTexts.loading}</p>
                ))}
              <fieldset aria-label={T.kindsGroup}>
                <legend>{T.kinds}</legend>
                {(Object.keys(kindLabels) as ExportKind[]).map((k) => (
                  <label key={k} className="report-export__radio">
                    <input type="checkbox" checked={choice.kinds.includes(k)} onChange={() => toggleKind(k)} />
                    {kindLabels[k]}
                  </label>
                ))}
              </fieldset>
            </section>
            <fieldset>
              <legend>Focus the evidence</legend>
              <div className="report-export__row">
                <label className="ui-field">
                  Processing
                  <select value={choice.processing} onChange={(e) => setChoice((c) => ({ ...c, processing: e.target.value }))}>
                    <option value="">All processing</option>
                    {focusLists.processing.map((x) => <option key={x} value={x}>{x}</option>)}
                  </select>
                </label>
                <label className="ui-field">
                  Ableton track
                  <select value={choice.track} onChange={(e) => setChoice((c) => ({ ...c, track: e.target.value }))}>
                    <option value="">All tracks</option>
                    {focusLists.track.map((x) => <option key={x} value={x}>{x}</option>)}
                  </select>
                </label>
                <label className="ui-field">
                  Device
                  <select value={choice.device} onChange={(e) => setChoice((c) => ({ ...c, device: e.target.value, parameter: '' }))}>
                    <option value="">All devices</option>
                    {focusLists.device.map((x) => <option key={x} value={x}>{x}</option>)}
                  </select>
                </label>
                <label className="ui-field">
                  Parameter
                  <select value={choice.parameter} onChange={(e) => setChoice((c) => ({ ...c, parameter: e.target.value }))}>
                    <option value="">All parameters</option>
                    {focusLists.parameter.map((x) => <option key={x} value={x}>{x}</option>)}
                  </select>
                </label>
                <label className="ui-field">
                  Minimum absolute change
                  <input
                    type="number"
                    min={0}
                    step="any"
                    placeholder="Any amount"
                    value={choice.minAmount}
                    onChange={(e) => setChoice((c) => ({ ...c, minAmount: e.target.value }))}
                  />
                </label>
                <label className="ui-field">
                  Control reading
                  <select value={choice.reading} onChange={(e) => setChoice((c) => ({ ...c, reading: e.target.value as 'every' | 'net' }))}>
                    <option value="every">Every move</option>
                    <option value="net">Net result</option>
                  </select>
                </label>
                {choice.device && (
                  <label className="ui-field">
                    Classify {choice.device} as
                    <select
                      value={choice.deviceTags[choice.device.toLowerCase()] ?? ''}
                      onChange={(e) =>
                        setChoice((c) => {
                          const tags = { ...c.deviceTags };
                          if (e.target.value) tags[c.device.toLowerCase()] = e.target.value;
                          else delete tags[c.device.toLowerCase()];
                          return { ...c, deviceTags: tags };
                        })
                      }
                    >
                      <option value="">Automatic / Other if unknown</option>
                      {processingCategories.map((x) => <option key={x} value={x}>{x}</option>)}
                    </select>
                  </label>
                )}
              </div>
              <p className="report-card__foot">
                Amount uses each parameter’s recorded unit. Moves without comparable numeric values are omitted when this filter is set.
              </p>
            </fieldset>
            <section className="report-export__group" aria-labelledby="report-export-order">
              <h3 id="report-export-order">{T.orderAndFormat}</h3>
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
              <fieldset>
                <legend>{T.format}</legend>
                {formats.map((f) => (
                  <label key={f} className="report-export__radio">
                    <input type="radio" name="export-format" checked={choice.format === f} onChange={() => setChoice((c) => ({ ...c, format: f, sections: f === 'pdf' ? c.sections : ['evidence'] }))} />
                    {formatLabels[f]}
                  </label>
                ))}
              </fieldset>
            </section>
            <section className="report-export__saved" aria-labelledby="report-export-saved">
              <h3 id="report-export-saved">Saved settings</h3>
              <p className="report-card__foot">Kept for {projectName} on this computer. Pick one to fill in every choice at once.</p>
              <div className="report-export__row">
                <label className="ui-field">
                  Name these settings
                  <input value={presetName} placeholder="Mix notes for engineer" onChange={(e) => setPresetName(e.target.value)} />
                </label>
                <Button
                  disabled={!presetName.trim()}
                  onClick={() => {
                    const name = presetName.trim();
                    const { asOfMs: _asOf, ...settings } = choice;
                    storePresets([...presets.filter((p) => p.name !== name), { name, settings: { ...settings, captureIds: [] } }]);
                    setPresetName('');
                  }}
                >
                  Save
                </Button>
              </div>
              {presets.length === 0 ? (
                <p className="report-card__foot">
                  Nothing saved yet. Set things up the way you like, name it, and it will be here next time you export {projectName}.
                </p>
              ) : (
                <ul className="report-export__presets">
                  {presets.map((p) => (
                    <li key={p.name} className={sameSettings(p.settings, choice) ? 'is-active' : undefined}>
                      <button type="button" className="report-link" aria-pressed={sameSettings(p.settings, choice)} onClick={() => setChoice(() => p.settings)}>
                        {p.name}
                      </button>{' '}
                      <span className="report-card__foot">{settingsSummary(p.settings)}</span>{' '}
                      <Button aria-label={`Remove ${p.name}`} onClick={() => storePresets(presets.filter((x) => x.name !== p.name))}>Remove</Button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            {history.length > 0 && (
              <section className="report-export__saved" aria-labelledby="report-export-past">
                <h3 id="report-export-past">Past exports</h3>
                <ul className="report-export__presets">
                  {history.map((h) => (
                    <li key={h.id}>
                      <strong>{h.id}</strong>{' '}
                      <span className="report-card__foot">
                        {h.format === 'pdf' ? 'PDF' : h.format === 'csv' ? 'CSV' : 'Text'} · {formatDateTime(h.exportedAtMs)} · {plural(h.changeCount, 'edit')}
                        {h.producerName ? ` · ${h.producerName}` : ''}
                      </span>{' '}
                      <Button aria-label={`Open ${h.id} again`} onClick={() => openAgain(h)}>Open again</Button>
                    </li>
                  ))}
                </ul>
                <p className="report-card__foot">Every export gets an id printed on it. Open one again to rebuild it as it was exported, with the same id.</p>
              </section>
            )}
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
            {choice.processing ? `${choice.processing}: ` : ''}
            {plural(selection.changeCount, 'captured edit')} on {plural(selection.deviceCount, 'device')} across {plural(selection.versionCount, 'version')}
            {selection.records.length === 0 && T.nothingMatches}
          </span>
          <span className="report-export__actions">
            {step === 'preview' ? (
              <Button onClick={() => setStep('settings')}>{T.backToSettings}</Button>
            ) : (
              <Button disabled={!report} onClick={() => { setReportId(newExportId()); setChoice(({ asOfMs: _asOf, ...c }) => c); setStep('preview'); }}>{T.previewExport}</Button>
            )}
            <Button variant="primary" disabled={!report || selection.records.length === 0 || reflectionsPending} onClick={act}>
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
