// The Projects surface: the producer's library, one row per project, with
// its summary, notices, filter, orders, paging, unfiled sessions and the
// archived projects. The frame owns the data; this view only asks it.
import './projects.css';
import { Suspense, lazy, useEffect, useMemo, useRef, useState } from 'react';
import type { ProjectsScreenProps } from './screenProps';
import type { ProjectSummary, SavedSession } from '../records';
import { chooseFiles } from '../bridge/bridge';
import { openInLive as openSetInLive, type OpenInLiveResult } from '../support/openInLive';
import { libraryTexts } from '../polling/texts';
import { groupSittings, type Sitting } from '../history/sittings';
import { useEditCounts } from '../history/editCounts';
import { SurfaceHeader } from '../navigation/SurfaceHeader';
import { StatusNotice } from '../shared/StatusNotice';
import { Spinner } from '../shared/Spinner';
import { Button } from '../shared/Button';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure, errorText } from '../errors/errorWords';
import { formatShortDate } from '../shared/format';
import {
  deletionOrder,
  figuresOf,
  filterProjects,
  nextSort,
  openSetMismatch,
  pageStep,
  partialDeleteText,
  plural,
  sortChoices,
  sortProjects,
  unfiledRows,
  type ProjectFigures,
  type SortDirection,
  type SortKey,
} from './projectsModel';
import { ProjectRow } from './ProjectRow';
import { SessionRow } from './SessionRow';
import { ArchivedProjects } from './ArchivedProjects';
import { FolderSuggestion, type Suggestion } from './FolderSuggestion';
import { failureTitleOf, useAction } from './useAction';
import { OpenSetNotice } from './OpenSetNotice';
import { chooseTip, dismissTip, folderConnectedOnce, markTipHandled, readDismissedTips, tipHandled, type Tip } from './tips';
import { projectsTexts as T } from './texts';
import { maxOf } from '../shared/extent';

export interface ProjectsViewProps extends ProjectsScreenProps {
  nowMs?: number;
}

// The export dialog is read in only when a project's Export tile opens it.
const SongExportDialog = lazy(() => import('../songExport/SongExportDialog').then((m) => ({ default: m.SongExportDialog })));

const heads: { label: string; key: SortKey | null; className: string }[] = [
  { label: 'Name', key: 'name', className: 'projects-head__name' },
  { label: 'Sessions', key: 'takes', className: 'projects-head__sessions' },
  { label: 'Updated', key: 'updated', className: 'projects-head__updated' },
  { label: 'Files', key: null, className: 'projects-head__files' },
];

async function chooseFolder(): Promise<string | null> {
  const answer = await chooseFiles({ directory: true, multiple: false, title: libraryTexts.folderDialogTitle });
  return (Array.isArray(answer) ? answer[0] : answer) ?? null;
}

function firstSuggestion(answer: unknown): Suggestion | null {
  if (!Array.isArray(answer) || !answer[0] || typeof answer[0] !== 'object') return null;
  const r = answer[0] as Record<string, unknown>;
  if (typeof r.path !== 'string') return null;
  const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
  return {
    path: r.path,
    name: typeof r.name === 'string' ? r.name : r.path,
    newSongs: count(r.newSongs) ?? 0,
    source: r.source === 'captured' ? 'captured' : 'usual',
    sets: count(r.sets),
    versionSets: count(r.versionSets),
    looseSets: count(r.looseSets),
    knownSets: count(r.knownSets),
    backupSets: count(r.backupSets),
  };
}

export function ProjectsView(props: ProjectsViewProps) {
  const { projects, unassignedSessions, libraryStatus: status, actions } = props;
  const nowMs = props.nowMs ?? Date.now();
  const counts = useEditCounts();
  const act = useAction();
  const [filter, setFilter] = useState('');
  const [sort, setSort] = useState<{ key: SortKey; direction: SortDirection }>({ key: 'updated', direction: 'desc' });
  const [pageSize, setPageSize] = useState(pageStep);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [newOpen, setNewOpen] = useState(false);
  const newCommitted = useRef(false);
  const [suggestion, setSuggestion] = useState<Suggestion | null>(null);
  const [cardAsked, setCardAsked] = useState(false);
  const [cardDismissed, setCardDismissed] = useState(false);
  const lookup = useRef<Promise<Suggestion | null>>(Promise.resolve(null));
  const [exportSet, setExportSet] = useState<string | null>(null);
  const [tipDone, setTipDone] = useState(tipHandled);

  const loading = status.status === 'loading' || (status.status === 'retrying' && !status.hasLoaded);
  const locked = loading || act.busy !== null;

  const figureCache = useMemo(() => new Map<string, ProjectFigures>(), [projects]);
  const figures = (p: ProjectSummary) => {
    let f = figureCache.get(p.id);
    if (!f) {
      f = figuresOf(p);
      figureCache.set(p.id, f);
    }
    return f;
  };

  const lookForSuggestions = () => {
    if (!props.desktop) return;
    const pending = actions.suggestFolders().then(firstSuggestion, () => null);
    lookup.current = pending;
    void pending.then((s) => {
      if (lookup.current === pending) setSuggestion(s);
    });
  };
  useEffect(lookForSuggestions, [props.desktop]);

  const importFolder = async (path: string | null) => {
    setCardAsked(false);
    await act.run(
      'Importing projects...',
      async () => {
        // The chooser is asked here, so a cancelled one is told from a
        // folder that brought nothing new.
        const folder = path ?? (await chooseFolder());
        if (!folder) return null;
        const n = await actions.connectFolder(null, folder);
        return n > 0 ? `Imported ${n} ${plural(n, 'project', 'projects')} from that folder.` : T.noNewProjects;
      },
      (error) => describeFailure(T.importFailed, error, T.importRecovery),
    );
    lookForSuggestions();
  };

  // With the card already on screen, Connect Folder is a choice of another
  // folder: showing the card again would do nothing the producer could see.
  const connectFlow = async (cardShown = false) => {
    if (cardShown) return importFolder(null);
    const s = await lookup.current;
    if (s) {
      setSuggestion(s);
      setCardAsked(true);
      setCardDismissed(false);
    } else await importFolder(null);
  };

  const lastRequest = useRef(props.connectRequest);
  useEffect(() => {
    if (props.connectRequest === lastRequest.current) return;
    lastRequest.current = props.connectRequest;
    void connectFlow();
  });

  const filtered = useMemo(() => filterProjects(projects, filter), [projects, filter]);
  const sorted = useMemo(
    () => sortProjects(filtered, sort.key, sort.direction, figures, (ids) => counts.countOf(ids)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [filtered, sort, counts],
  );
  const shown = sorted.slice(0, pageSize);
  const hidden = sorted.length - shown.length;
  const filtering = filter.trim() !== '';

  // A newly connected folder: grow the page so its last project shows.
  useEffect(() => {
    const ids = props.justConnectedFolder?.projectIds;
    if (!ids || ids.length === 0) return;
    const last = maxOf(ids.map((id) => sorted.findIndex((p) => p.id === id)));
    if (last >= pageSize) setPageSize(last + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.justConnectedFolder]);

  const changeList = (work: () => void) => {
    work();
    setPageSize(pageStep);
  };

  const allCaptures = useMemo(
    () => [...projects.flatMap((p) => p.captures ?? []), ...unassignedSessions],
    [projects, unassignedSessions],
  );
  const sittingCount = useMemo(
    () => projects.reduce((n, p) => n + figures(p).sittings.length, 0) + groupSittings(unassignedSessions).length,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [projects, unassignedSessions],
  );
  const libraryEdits = counts.countOf(allCaptures.map((c) => c.id));

  const active = props.activeCapture;
  const selected = allCaptures.find((c) => c.id === props.currentCaptureId);
  const reportCapture = useMemo(() => {
    if (active && active.event_count > 0) return active;
    if (active?.project_id) {
      const others = allCaptures.filter((c) => c.project_id === active.project_id && c.id !== active.id && c.event_count > 0);
      if (others.length) return others.reduce((a, b) => (b.last_updated_at_ms > a.last_updated_at_ms ? b : a));
    }
    if (selected && selected.event_count > 0) return selected;
    let best: SavedSession | undefined = active ?? selected;
    for (const c of allCaptures) if (!best || c.last_updated_at_ms > best.last_updated_at_ms) best = c;
    return best;
  }, [active, selected, allCaptures]);

  const mismatch = useMemo(() => {
    if (!active?.project_id) return null;
    const p = projects.find((x) => x.id === active.project_id);
    return p ? openSetMismatch(active, p) : null;
  }, [active, projects]);

  const deleteSitting = async (captureId: string, sitting: Sitting | null) => {
    const order = deletionOrder(captureId, sitting ? [sitting] : []);
    let done = 0;
    for (const id of order) {
      try {
        await actions.deleteCapture(id);
      } catch (error) {
        if (done === 0) throw error;
        throw new Error(partialDeleteText(done, order.length, errorText(error)));
      }
      done += 1;
    }
  };

  // A refusal is shown as the sentence that says why, the native error
  // (with what the desktop's helper said) under its details.
  const openInLive = (path: string, latest: boolean) => {
    const label = 'Opening in Live...';
    let refused: OpenInLiveResult | null = null;
    void act.run(
      label,
      async () => {
        const answer = await openSetInLive(path, latest);
        if (!answer.ok) {
          refused = answer;
          throw new Error(answer.message);
        }
        return answer.message;
      },
      (error) => {
        const shown: OpenInLiveResult | null = refused;
        if (!shown) return describeFailure(failureTitleOf(label), error);
        return { title: failureTitleOf(label), cause: shown.message, detail: shown.detail };
      },
    );
  };

  const rowProps = {
    activeId: active?.id ?? null,
    projects,
    disabled: locked,
    nowMs,
    run: act.run,
    onRename: (id: string, name: string) => actions.renameCapture(id, name),
    onMove: (id: string, projectId: string | null) => actions.moveCapture(id, projectId as string),
    onDelete: deleteSitting,
    onRelink: (id: string, path: string) => actions.relinkTake(id, path),
    listSets: (projectId: string) => actions.listProjectSets(projectId),
    onOpenReport: (id: string) => props.onOpenReportForCapture(id, 'project'),
    onOpenChangelog: (id: string) => props.onOpenChangelogForCapture(id),
    onOpenInLive: openInLive,
  };

  const justIds = new Set(props.justConnectedFolder?.projectIds ?? []);
  const unfiled = unfiledRows(unassignedSessions, filter, nowMs);
  const unfiledLongest = Math.max(1, ...unfiled.map((r) => r.runMs));

  const commitNew = (text: string) => {
    if (newCommitted.current) return;
    newCommitted.current = true;
    const name = text.trim();
    if (!name) {
      setNewOpen(false);
      return;
    }
    void act.run('Adding project...', async () => {
      try {
        await actions.createProject(name);
      } finally {
        setNewOpen(false);
      }
    });
  };

  const severalSongs = props.folderSummariesCurrent ? props.knownFolderProjectIds : null;
  const tip = useMemo(
    () =>
      props.hintsAllowed && status.hasLoaded && !loading && !tipDone
        ? chooseTip(projects, readDismissedTips(), folderConnectedOnce(), severalSongs)
        : null,
    [props.hintsAllowed, status.hasLoaded, loading, tipDone, projects, severalSongs],
  );
  // Following a tip or dismissing it retires it for good, and no other tip
  // shows until the page loads again.
  const handleTip = (t: Tip, follow: boolean) => {
    dismissTip(t.id);
    markTipHandled();
    setTipDone(true);
    if (!follow) return;
    if (t.id === 'connect-folder') void connectFlow();
    else if (t.id === 'first-session') props.onOpenChangelogForCapture(t.captureId);
    else if (t.id === 'versions') props.onOpenChangelogForProject(t.projectId);
    else props.onOpenReportForCapture(t.captureId, 'project', 'log');
  };

  const showCard =
    suggestion !== null && status.hasLoaded && !loading && act.busy === null && (cardAsked || (!cardDismissed && projects.length === 0));

  let statusLine;
  if (act.failure) statusLine = <ErrorNotice failure={act.failure} onDismiss={() => act.setFailure(null)} />;
  else if (act.busy) statusLine = <p className="projects-status" role="status"><Spinner /> {act.busy}</p>;
  else if (act.message) statusLine = <p className="projects-status" role="status">{act.message}</p>;
  else if (loading) statusLine = <p className="projects-status" role="status"><Spinner /> {status.status === 'retrying' ? T.retryingLibrary : T.openingLibrary}</p>;

  const retry = () => props.onRetry();
  const away = props.sinceLastVisit;
  const awayEdits = away ? counts.countOf(away.captureIds) : undefined;

  let body;
  if (loading) {
    body = (
      <div className="projects-loading" aria-busy="true">
        <p className="sr-only">{T.loadingProjects}</p>
        {[0, 1, 2, 3].map((i) => <div key={i} className="projects-row projects-row--placeholder" />)}
      </div>
    );
  } else if (status.status === 'error' && !status.hasLoaded) {
    body = (
      <div className="ui-empty-state">
        <strong className="ui-empty-state__title">{T.unavailable}</strong>
        <p className="ui-empty-state__text">{(status.error ?? '') + T.unavailableMore}</p>
        <Button onClick={retry}>{T.retryLibrary}</Button>
      </div>
    );
  } else if (shown.length === 0 && !newOpen) {
    body = projects.length === 0 ? (
      <div className="ui-empty-state">
        <strong className="ui-empty-state__title">{T.noProjects}</strong>
        <p className="ui-empty-state__text">{T.noProjectsText}</p>
      </div>
    ) : (
      <div className="ui-empty-state">
        <strong className="ui-empty-state__title">{`${T.nothingMatches} "${filter.trim()}".`}</strong>
        <p className="ui-empty-state__text">{T.tryDifferent}</p>
      </div>
    );
  }

  return (
    <section
      className="projects-view"
      data-screen="projects"
      data-project-ids={projects.map((p) => p.id).join(' ')}
      data-connect-request={String(props.connectRequest)}
      data-new-sessions={[...props.newSessions].map(([id, n]) => `${id}:${n}`).join(' ')}
      data-since-last-visit={away ? String(away.sittings) : ''}
      data-hints={String(props.hintsAllowed)}
    >
      <SurfaceHeader eyebrow={T.eyebrow} title={T.title} context={T.context} helpTopic="projects" />

      {/* The organizer's notices come first: an interrupted or finished
          reorganisation says what happened to the folders listed below. */}
      {props.libraryNotice}

      {tip && (
        <aside className="projects-tip" aria-label="Tip" data-tip={tip.id}>
          <p>{tip.text}</p>
          <Button variant="primary" onClick={() => handleTip(tip, true)}>{tip.action}</Button>
          <button type="button" className="projects-tip__dismiss" aria-label="Dismiss this tip" title="Dismiss this tip" onClick={() => handleTip(tip, false)}>
            ×
          </button>
        </aside>
      )}

      {showCard && suggestion && (
        <FolderSuggestion
          suggestion={suggestion}
          focus={cardAsked}
          disabled={locked}
          onConnect={() => void importFolder(suggestion.path)}
          onChoose={() => void importFolder(null)}
          onNotNow={() => {
            setCardAsked(false);
            setCardDismissed(true);
          }}
        />
      )}

      {away && (
        <p className="projects-away">
          {T.sinceVisit}
          {formatShortDate(away.sinceMs)} <strong>{away.sittings}</strong> {plural(away.sittings, 'session', 'sessions')}
          {away.projects.length > 0 && (
            <>
              {' in '}
              {away.projects.map((ap, i) => (
                <span key={ap.id}>
                  {i > 0 && ', '}
                  <button
                    type="button"
                    className="projects-link"
                    aria-label={`Open ${ap.name} on the Changelog at the latest session`}
                    onClick={() => props.onOpenChangelogForCapture(ap.latestCaptureId)}
                  >
                    {ap.name}
                  </button>
                </span>
              ))}
            </>
          )}
          {' · '}
          {awayEdits === undefined ? T.countingEdits : <><strong>{awayEdits.toLocaleString()}</strong>{plural(awayEdits, ' captured edit', ' captured edits')}</>}
        </p>
      )}

      <dl className="projects-summary">
        <div><dt>{plural(projects.length, 'project', 'projects')}</dt><dd>{projects.length}</dd></div>
        <div><dt>{plural(sittingCount, 'session', 'sessions')}</dt><dd>{sittingCount}</dd></div>
        <div>
          <dt>{libraryEdits === undefined ? T.countingEdits : plural(libraryEdits, 'captured edit', 'captured edits')}</dt>
          <dd>{libraryEdits === undefined ? '…' : libraryEdits.toLocaleString()}</dd>
        </div>
        {/* A take stays open a while after Live quits; it is captured only while Live is heard, as the sidebar says. */}
        <div><dt>{T.capturingNow}</dt><dd>{active && props.liveConnected ? '1' : '0'}</dd></div>
      </dl>

      {mismatch && (
        <OpenSetNotice
          mismatch={mismatch}
          starting={!!act.busy}
          disabled={locked}
          onStart={() => void act.run(`Starting a session for ${mismatch.open}...`, () => actions.endTake())}
        />
      )}
      {statusLine}

      {status.hasLoaded && (status.status === 'stale' || status.status === 'retrying') && (
        <StatusNotice
          tone={status.status}
          title={status.status === 'retrying' ? T.retryingLibrary : T.refreshFailed}
          text={`${status.error ?? ''} ${projects.length > 0 || unassignedSessions.length > 0 ? T.lastGood : T.lastGoodEmpty}`}
          action={status.status === 'stale' ? <Button onClick={retry}>{T.retryLibrary}</Button> : undefined}
        />
      )}
      {status.status === 'recovered' && <StatusNotice tone="recovered" title={T.reconnected} text={T.reconnectedText} />}

      <div className="projects-explorer">
        <div className="projects-toolbar">
          <label className="projects-filter">
            <span className="sr-only">{T.filter}</span>
            <input
              className="ui-field"
              type="search"
              placeholder={T.filter}
              aria-label={T.filter}
              value={filter}
              onChange={(e) => changeList(() => setFilter(e.target.value))}
            />
            {filter && (
              <button type="button" className="projects-filter__clear" aria-label={T.clearFilter} onClick={() => changeList(() => setFilter(''))}>
                ×
              </button>
            )}
          </label>
          <label className="projects-sort">
            {T.sortBy}
            <select
              className="ui-field"
              value={sortChoices.findIndex((c) => c.key === sort.key && c.direction === sort.direction)}
              onChange={(e) => {
                const c = sortChoices[Number(e.target.value)];
                changeList(() => setSort({ key: c.key, direction: c.direction }));
              }}
            >
              {sortChoices.map((c, i) => <option key={c.label} value={i}>{c.label}</option>)}
            </select>
          </label>
          {reportCapture && (
            <Button
              variant="primary"
              disabled={locked}
              title={`Open the producer report for every session in ${reportCapture.project_name?.trim() || 'this project'}`}
              onClick={() => props.onOpenReportForCapture(reportCapture.id, 'project')}
            >
              {reportCapture.ended_at_ms === null ? T.openLiveReport : T.openReport}
            </Button>
          )}
          <Button disabled={locked} onClick={() => void connectFlow(showCard)}>{T.connectFolder}</Button>
          <Button
            disabled={locked}
            title={T.refreshFilesTitle}
            onClick={() =>
              void act.run('Reading connected folders...', async () => {
                const r = (await actions.refreshFolderFacts()) as { refreshed?: number; unavailable?: number } | null;
                const refreshed = r?.refreshed ?? 0;
                const unavailable = r?.unavailable ?? 0;
                if (refreshed === 0) return T.noConnected;
                const tail = unavailable > 0 ? ` · ${unavailable} ${plural(unavailable, 'folder', 'folders')} unavailable` : '';
                return `Updated file details for ${refreshed} ${plural(refreshed, 'project', 'projects')}${tail}.`;
              })
            }
          >
            {T.refreshFiles}
          </Button>
          <Button
            disabled={locked || newOpen}
            onClick={() => {
              newCommitted.current = false;
              setNewOpen(true);
            }}
          >
            {T.newProject}
          </Button>
        </div>

        {props.justConnectedFolder && props.justConnectedFolder.projectIds.length > 0 && (
          <div className="projects-just-connected" role="status">
            <p>
              {(props.justConnectedFolder.path.trim().replace(/[\\/]+$/, '').split(/[\\/]/).pop() || props.justConnectedFolder.path.trim())}
              {' is in your library. '}
              {props.justConnectedFolder.projectIds.length === 1 ? 'Its project is' : `Its ${props.justConnectedFolder.projectIds.length} projects are`}
              {' marked Just connected below.'}
            </p>
            <Button onClick={props.onDismissJustConnected}>{T.dismiss}</Button>
          </div>
        )}

        {(filtering || hidden > 0) && !loading && (
          <p className="projects-visible">
            {filtering && <strong>{T.searchResults} </strong>}
            {`${shown.length} visible`}
            {hidden > 0 && ` · ${hidden} more`}
          </p>
        )}

        <div className="projects-head" role="presentation">
          <span className="projects-head__toggle" />
          {heads.map((h) =>
            h.key ? (
              <button
                key={h.label}
                type="button"
                className={h.className}
                aria-label={`Sort by ${h.label}`}
                onClick={() => changeList(() => setSort((s) => nextSort(s, h.key!)))}
              >
                {h.label}
                {sort.key === h.key && <span aria-hidden="true">{sort.direction === 'asc' ? ' ↑' : ' ↓'}</span>}
              </button>
            ) : (
              <span key={h.label} className={h.className}>{h.label}</span>
            ),
          )}
          <span className="projects-head__actions" />
        </div>

        {body}
        {!loading && (shown.length > 0 || newOpen) && (
          <ul className="projects-rows">
            {newOpen && (
              <li className="projects-row projects-row--new">
                <div className="projects-row__main">
                  <span className="projects-row__toggle" />
                  <span className="projects-row__name">
                    <input
                      className="ui-field"
                      autoFocus
                      placeholder={T.newProjectName}
                      aria-label={T.newProjectName}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter') commitNew(e.currentTarget.value);
                        if (e.key === 'Escape') {
                          newCommitted.current = true;
                          setNewOpen(false);
                        }
                      }}
                      onBlur={(e) => commitNew(e.currentTarget.value)}
                    />
                  </span>
                  <span className="projects-row__sessions">0</span>
                  <span className="projects-row__updated">now</span>
                  <span className="projects-row__files">—</span>
                  <span className="projects-row__actions" />
                </div>
              </li>
            )}
            {shown.map((p) => (
              <ProjectRow
                key={p.id}
                project={p}
                figures={figures(p)}
                expanded={filtering || expanded.has(p.id)}
                onToggle={() =>
                  setExpanded((set) => {
                    const next = new Set(set);
                    if (next.has(p.id)) next.delete(p.id);
                    else next.add(p.id);
                    return next;
                  })
                }
                current={props.currentProjectId === p.id}
                justConnected={justIds.has(p.id)}
                newSessions={props.newSessions.get(p.id) ?? 0}
                liveConnected={props.liveConnected}
                organizable={props.knownFolderProjectIds.has(p.id)}
                organizeLoose={props.looseFolderProjectIds.has(p.id)}
                selectedId={props.currentCaptureId}
                disabled={locked}
                rows={rowProps}
                onRename={(name) => void act.run('Renaming project...', () => actions.renameProject(p.id, name))}
                onArchive={() => void act.run('Archiving project...', () => actions.archiveProject(p.id))}
                onConnect={() =>
                  void act.run('Connecting folder...', async () => {
                    await actions.connectFolder(p.id, null);
                  })
                }
                onRescan={() =>
                  void act.run('Rescanning folder...', async () => {
                    await actions.rescanProject(p.id);
                  })
                }
                onNewSession={() => void act.run('Starting new session...', () => actions.newTake(p.id))}
                onSplit={() => props.onOrganize(p.id)}
                onExport={(path) => setExportSet(path)}
                onOpenReport={(id) => props.onOpenReportForCapture(id, 'project')}
                onOpenChangelog={() => props.onOpenChangelogForProject(p.id)}
              />
            ))}
          </ul>
        )}

        {!loading && (hidden > 0 || shown.length > pageStep) && (
          <div className="projects-more">
            <strong>{T.moreInLibrary}</strong>
            <span>{hidden > 0 ? `${hidden} ${plural(hidden, 'project', 'projects')} not shown yet` : T.allVisible}</span>
            {shown.length > pageStep && <Button onClick={() => setPageSize(pageStep)}>{T.showFewer}</Button>}
            {hidden > 0 && <Button onClick={() => setPageSize(sorted.length)}>{T.showAll}</Button>}
            {hidden > 0 && <Button onClick={() => setPageSize((n) => n + pageStep)}>{`Show ${Math.min(pageStep, hidden)} more`}</Button>}
          </div>
        )}

        {!loading && unfiled.length > 0 && (
          <section className="projects-unfiled" aria-label={T.unfiled}>
            <h2>
              {T.unfiled} <span>{unfiled.length} {plural(unfiled.length, 'session', 'sessions')}{T.waiting}</span>
            </h2>
            <ul>
              {unfiled.map((r) => (
                <SessionRow
                  key={r.capture.id}
                  {...rowProps}
                  row={r}
                  longestMs={unfiledLongest}
                  latestSet={r.capture.als_path}
                  selected={props.currentCaptureId === r.capture.id}
                />
              ))}
            </ul>
          </section>
        )}

        {props.desktop && !loading && (
          <ArchivedProjects
            list={() => actions.listArchivedProjects()}
            restore={(id) => actions.restoreProject(id)}
            disabled={locked}
          />
        )}
      </div>

      {exportSet && (
        <Suspense fallback={null}>
          <SongExportDialog
            setPath={exportSet}
            onClose={() => setExportSet(null)}
            onExported={(message) => {
              act.setFailure(null);
              act.setMessage(message);
            }}
          />
        </Suspense>
      )}
    </section>
  );
}
