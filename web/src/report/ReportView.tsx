// The Report: the captured record of one session, one version or the whole
// project, in four tabs under a header that picks the scope, with the
// producer's reflections and the exports.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { ReportScreenProps } from './screenProps';
import type { ReportScope, ReportTab } from '../navigation/navigation';
import type { SavedSession } from '../records';
import { SurfaceHeader } from '../navigation/SurfaceHeader';
import { Button } from '../shared/Button';
import { EmptyState } from '../shared/EmptyState';
import { Spinner } from '../shared/Spinner';
import { errorText } from './errorText';
import { loadReport } from './reportLoad';
import {
  dateRange,
  formatDateTime,
  projectCaptures,
  reportSessionsOf,
  scopeCaptures,
  scopeTexts,
  setNameOf,
  versionsOf,
  type Report,
} from './reportModel';
import { groupSittings } from '../history/sittings';
import { reportTexts as T } from './texts';
import { ReportLogTab } from './ReportLogTab';
import { ReportOverviewTab } from './ReportOverviewTab';
import { ReportChainsTab } from './ReportChainsTab';
import { ReportHistoryTab } from './ReportHistoryTab';
import { ReflectionsPanel } from './ReflectionsPanel';
import { EvidenceDialog, type EvidenceRequest } from './EvidenceDialog';
import { ExportDialog } from './ExportDialog';
import { ReportProjectSwitcher } from './ReportProjectSwitcher';
import './report.css';

const scopes: ReportScope[] = ['sitting', 'version', 'project'];
const tabs: ReportTab[] = ['log', 'flow', 'devices', 'overview'];

// Each state is of the captures it was read for (`ids`).
type LoadState = { ids: string } & (
  | { status: 'loading'; report: Report | null }
  | { status: 'ready'; report: Report }
  | { status: 'failed'; report: Report | null; error: string }
);

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 30_000);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

// The inputs the frame handed the screen, kept on it for the frame's tests.
function screenFacts(props: ReportScreenProps) {
  return {
    'data-screen': 'recap',
    'data-capture-id': props.captureId ?? '',
    'data-scope': props.scope,
    'data-tab': props.tab,
    'data-new-since': props.newSince ? `${props.newSince.fromMs}-${props.newSince.untilMs}` : '',
  };
}

export function ReportView(props: ReportScreenProps) {
  const { sessions, captureId, projects, scope, tab } = props;
  const chosen: SavedSession | undefined = sessions.find((s) => s.id === captureId);
  const project = projects.find((p) => p.id === (chosen?.project_id ?? props.reportProjectId));
  const now = useNow();

  if (!chosen) {
    if (projects.length === 0) {
      return (
        <section className="report-screen" aria-label="Report" {...screenFacts(props)}>
          <EmptyState
            eyebrow={T.eyebrow}
            title={T.noProjectsTitle}
            description={T.noProjectsText}
            action={<Button variant="primary" onClick={props.onOpenProjects}>{T.goToProjects}</Button>}
          />
        </section>
      );
    }
    return (
      <section className="report-screen" aria-label="Report" {...screenFacts(props)}>
        <EmptyState
          title={project?.display_name ?? T.chooseProject}
          description={project ? T.noWorkInProject : T.noCaptureNow}
          action={
            <ReportProjectSwitcher
              projects={projects}
              currentId={project?.id ?? null}
              onPick={(id) => props.onPickProject(id, scope)}
              onOpenProjects={props.onOpenProjects}
            />
          }
        />
      </section>
    );
  }
  return <ScopedReport {...props} chosen={chosen} projectName={project?.display_name ?? null} now={now} scope={scope} tab={tab} />;
}

function ScopedReport(props: ReportScreenProps & { chosen: SavedSession; projectName: string | null; now: number }) {
  const { chosen, sessions, scope, tab, now } = props;
  const scoped = useMemo(() => scopeCaptures(sessions, chosen, scope, props.projectName), [sessions, chosen, scope, props.projectName]);
  const captureIds = scoped.captures.map((c) => c.id);
  const idsKey = captureIds.join('|');
  const totalEvents = scoped.captures.reduce((n, c) => n + c.event_count, 0);
  const eventStep = Math.floor(totalEvents / 25);
  const [held, setState] = useState<LoadState>({ ids: idsKey, status: 'loading', report: null });
  // Until the read of another scope's captures begins, what is held is the
  // last scope's: never shown under this one's heading.
  const state: LoadState = held.ids === idsKey ? held : { ids: idsKey, status: 'loading', report: null };
  const [attempt, setAttempt] = useState(0);
  const [evidence, setEvidence] = useState<EvidenceRequest | null>(null);
  const [exporting, setExporting] = useState(false);
  const lastIds = useRef('');
  const loadedEvents = useRef(0);
  const eventsNow = useRef(totalEvents);
  eventsNow.current = totalEvents;
  const exportButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    const fresh = lastIds.current !== idsKey;
    lastIds.current = idsKey;
    const run = () => {
      setState((s) => ({ ids: idsKey, status: 'loading', report: fresh ? null : s.report }));
      const asked = eventsNow.current;
      loadReport(scoped.captures).then(
        (report) => {
          if (!live) return;
          loadedEvents.current = asked;
          setState({ ids: idsKey, status: 'ready', report });
        },
        (error) => live && setState((s) => ({ ids: idsKey, status: 'failed', report: s.report, error: errorText(error) })),
      );
    };
    // New records refresh after a moment, keeping the old report on screen.
    const timer = fresh ? (run(), 0) : window.setTimeout(run, 350);
    return () => {
      live = false;
      if (timer) window.clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idsKey, eventStep, attempt]);

  const report = state.report;
  const open = scoped.captures.some((c) => c.ended_at_ms === null);
  const reportSessions = useMemo(() => reportSessionsOf(scoped.captures), [scoped.captures]);
  const retry = useCallback(() => setAttempt((a) => a + 1), []);
  const newRecords = state.status === 'ready' ? Math.max(0, totalEvents - loadedEvents.current) : 0;

  const context = [
    scope !== 'project' ? scoped.setName : null,
    report ? dateRange(report.items) : state.status === 'loading' ? T.loadingRecord : T.recordNotLoaded,
    open ? T.captureOpen : null,
  ].filter(Boolean).join(' · ');

  // Project history always reads the whole project; leaving it returns to
  // the scope it was opened from, so a look at the history does not change
  // what the other tabs count without a word.
  const scopeBeforeHistory = useRef<ReportScope | null>(null);
  const chooseTab = (next: ReportTab) => {
    if (next === 'flow') {
      if (tab !== 'flow' && scope !== 'project') scopeBeforeHistory.current = scope;
      props.onOpenReport(chosen.id, 'project', next);
      return;
    }
    const back = tab === 'flow' ? scopeBeforeHistory.current : null;
    scopeBeforeHistory.current = null;
    props.onOpenReport(chosen.id, back ?? scope, next);
  };
  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const i = tabs.indexOf(tab);
    let next: number | null = null;
    if (event.key === 'ArrowRight') next = (i + 1) % tabs.length;
    else if (event.key === 'ArrowLeft') next = (i - 1 + tabs.length) % tabs.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = tabs.length - 1;
    if (next === null) return;
    event.preventDefault();
    chooseTab(tabs[next]);
    window.setTimeout(() => document.getElementById(`report-tab-${tabs[next!]}`)?.focus(), 0);
  };

  return (
    <section className="report-screen" aria-label="Report" {...screenFacts(props)}>
      <SurfaceHeader
        eyebrow={`${T.eyebrow} · ${scopeTexts[scope].label}`}
        title={scoped.title}
        context={<span className="report-context">{context}</span>}
        actions={
          <>
            <ReportProjectSwitcher
              projects={props.projects}
              currentId={chosen.project_id}
              onPick={(id) => props.onPickProject(id, scope)}
              onOpenProjects={props.onOpenProjects}
            />
            <Button ref={exportButton} disabled={!report} onClick={() => setExporting(true)}>{T.exportButton}</Button>
            <Button onClick={() => props.onOpenChangelog(chosen.id, undefined, scope)}>{T.openChangelog} →</Button>
          </>
        }
        controls={
          tab === 'flow' ? undefined : (
            <div className="report-controls">
              <div className="report-scope" role="radiogroup" aria-label={T.scopeGroup}>
                {scopes.map((s) => (
                  <label key={s} className={`report-scope__option${s === scope ? ' is-chosen' : ''}`}>
                    <input type="radio" name="report-scope" checked={s === scope} onChange={() => props.onOpenReport(chosen.id, s, tab)} />
                    <span className="report-scope__label">{scopeTexts[s].label}</span>
                    <span className="report-scope__hint">{scopeTexts[s].description}</span>
                  </label>
                ))}
              </div>
              {scope !== 'project' && (
                <VersionControls sessions={sessions} chosen={chosen} scope={scope} onOpen={(id) => props.onOpenReport(id, scope, tab)} />
              )}
            </div>
          )
        }
      />

      {state.status === 'failed' && (
        <div className="report-notice" role="alert">
          <p>{report ? T.refreshFailed : T.loadFailed} {T.nothingChanged}</p>
          <p className="report-notice__detail">{state.error}</p>
          <Button onClick={retry}>{T.retry}</Button>
        </div>
      )}
      {newRecords > 0 && (
        <div className="report-notice report-notice--new" role="status">
          <p>
            {newRecords} new capture records available.{' '}
            <Button onClick={retry}>Update report</Button>
          </p>
        </div>
      )}
      {!report && state.status === 'loading' && (
        <div className="report-loading"><Spinner /> {T.building}</div>
      )}

      {report && (
        <>
          <div className="report-tabs">
            <div role="tablist" aria-label={T.tabList} onKeyDown={onTabKey}>
              {tabs.map((t) => (
                <button
                  key={t}
                  id={`report-tab-${t}`}
                  type="button"
                  role="tab"
                  aria-selected={t === tab}
                  aria-controls="report-panel"
                  tabIndex={t === tab ? 0 : -1}
                  className={`report-tab${t === tab ? ' is-active' : ''}`}
                  onClick={() => chooseTab(t)}
                >
                  {T.tabs[t]}
                </button>
              ))}
            </div>
            <Button className="report-refresh" aria-label={T.refresh} title={T.refresh} onClick={retry}>
              ↻
            </Button>
          </div>
          <div id="report-panel" role="tabpanel" aria-labelledby={`report-tab-${tab}`} className="report-panel">
            {tab === 'log' && (
              <ReportLogTab
                report={report}
                captures={scoped.captures}
                sessions={reportSessions}
                scope={scope}
                now={now}
                newSince={props.newSince}
                onEvidence={setEvidence}
              />
            )}
            {tab === 'overview' && <ReportOverviewTab report={report} scopeLabel={scoped.label} onEvidence={setEvidence} />}
            {tab === 'devices' && <ReportChainsTab report={report} />}
            {tab === 'flow' && (
              <ReportHistoryTab
                report={report}
                captureCount={scoped.captures.length}
                onOpenChangelog={(captureId, evidenceId) => props.onOpenChangelog(captureId, { captureId, evidenceId }, scope)}
              />
            )}
          </div>
          <AboutReport report={report} />
          <ReflectionsPanel
            scopeKey={`${scope}:${scope === 'project' ? chosen.project_id ?? chosen.id : scope === 'version' ? chosen.als_path ?? chosen.id : captureIds[0]}`}
            scopeLabel={scoped.label}
            captureIds={captureIds}
            now={now}
          />
        </>
      )}

      {evidence && report && (
        <EvidenceDialog
          request={evidence}
          report={report}
          onClose={() => setEvidence(null)}
          onOpenChangelog={(captureId, evidenceId) => {
            setEvidence(null);
            props.onOpenChangelog(captureId, { captureId, evidenceId }, scope);
          }}
        />
      )}
      {exporting && (
        <ExportDialog
          projectName={scoped.title}
          projectKey={chosen.project_id ?? chosen.id}
          captures={scopeCaptures(sessions, chosen, 'project', props.projectName).captures}
          allCaptures={sessions}
          onClose={() => setExporting(false)}
        />
      )}
    </section>
  );
}

// The version cycler and, in the session scope, the session select: choosing
// a version opens its last capture with events in the same scope.
function VersionControls({
  sessions,
  chosen,
  scope,
  onOpen,
}: {
  sessions: readonly SavedSession[];
  chosen: SavedSession;
  scope: ReportScope;
  onOpen: (captureId: string) => void;
}) {
  const all = projectCaptures(sessions, chosen);
  const versions = versionsOf(all);
  const index = Math.max(0, versions.findIndex((v) => v.some((c) => c.id === chosen.id)));
  const version = versions[index] ?? [chosen];
  const openVersion = (i: number) => {
    const v = versions[(i + versions.length) % versions.length];
    const withEvents = v.filter((c) => c.event_count > 0);
    onOpen((withEvents[withEvents.length - 1] ?? v[0]).id);
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowLeft') openVersion(index - 1);
    else if (event.key === 'ArrowRight') openVersion(index + 1);
    else return;
    event.preventDefault();
  };
  const name = version.length > 0 ? setNameOf(version) : 'No version';
  const sittings = groupSittings(version);
  const inSitting = sittings.some((s) => s.captureIds.includes(chosen.id));
  const selected = sittings.find((s) => s.captureIds.includes(chosen.id))?.captureIds[0] ?? chosen.id;
  return (
    <div className="report-version">
      <div className="report-version__cycler" role="group" aria-label="Version" onKeyDown={onKey}>
        <Button aria-label="Previous version" title="Previous version" disabled={versions.length < 2} onClick={() => openVersion(index - 1)}>‹</Button>
        <span className="report-version__name">{name}</span>
        <Button aria-label="Next version" title="Next version" disabled={versions.length < 2} onClick={() => openVersion(index + 1)}>›</Button>
        {versions.length <= 12 ? (
          <span className="report-pips" role="img" aria-label={`Version ${index + 1} of ${versions.length}`}>
            {versions.map((_, i) => <span key={i} className={`report-pip${i === index ? ' is-current' : ''}`} />)}
          </span>
        ) : (
          <span className="report-rail" role="img" aria-label={`Version ${index + 1} of ${versions.length}`}>
            <span className="report-rail__mark" style={{ left: `${(index / (versions.length - 1)) * 100}%` }} />
          </span>
        )}
      </div>
      {scope === 'sitting' && (
        <label className="report-session-select">
          <span>Session</span>{' '}
          <select value={selected} onChange={(e) => onOpen(e.target.value)}>
            {!inSitting && <option value={chosen.id}>{formatDateTime(chosen.started_at_ms)}</option>}
            {sittings.map((s) => (
              <option key={s.captureIds[0]} value={s.captureIds[0]}>{formatDateTime(s.startedAtMs)}</option>
            ))}
          </select>
        </label>
      )}
    </div>
  );
}

// What the figures can and cannot say, under the tabs.
function AboutReport({ report }: { report: Report }) {
  const watched = report.watchedTracks ?? null;
  const limited = report.limitedDevices ?? 0;
  return (
    <details className="report-about">
      <summary>About this report</summary>
      <p>Tarrow counts captured edits and saved moments. It cannot measure listening, thinking, or edits made while capture was off.</p>
      <dl>
        <dt>Track coverage</dt>
        <dd>{watched === null ? 'Selection coverage unavailable' : `${watched} tracks selected during capture`}</dd>
        <dt>Capture limits</dt>
        <dd>{limited ? `${limited} devices exceeded the control limit` : 'No device-limit warnings recorded'}</dd>
      </dl>
      <p>
        Selected tracks may not have been captured continuously. Tarrow keeps tracks with the same name separate when it cannot
        confirm they are the same track.
      </p>
      <p>Work types describe recorded edits. Times use your local timezone.</p>
    </details>
  );
}
