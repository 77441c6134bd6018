// The Changelog: one project's saved sets as a history of versions, an
// inspector for the chosen one, and from there the version's record.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ChangelogScreenProps } from './screenProps';
import { invokeCommand, isDesktopShell, revealItemInDir } from '../bridge/bridge';
import { openInLive as openSetInLive } from '../support/openInLive';
import type { ObservedSave, VersionBundle } from '../history/records';

// What the observed saves of one set of captures (`key`) are known to be.
type SavesRead = { key: string } & ({ state: 'loading' } | { state: 'unknown' } | { state: 'known'; list: ObservedSave[] });
import { useEditCounts } from '../history/editCounts';
import { groupSittings } from '../history/sittings';
import { Button } from '../shared/Button';
import { SurfaceHeader } from '../navigation/SurfaceHeader';
import { formatClockTime, formatShortDate } from '../shared/format';
import { readStorage, writeStorage } from '../shared/storage';
import {
  buildVersions,
  displayName,
  latestVersion,
  layoutLanes,
  breakText,
  linkVersions,
  capturedOnly,
  reportSession,
  versionDetail,
  versionDetailSteps,
  versionGap,
  versionPath,
  versionUnsaved,
  ownFileName,
  rowTicks,
  watchedCaptures,
  pathKey,
  type FileAge,
  type Version,
  type VersionNode,
} from '../history/versionModel';
import { readDetail, readDetailSteps, type Reading, type ReaderTarget } from './readerModel';
import { runSliced } from '../shared/slices';
import { VersionReader } from './VersionReader';
import { readVersionBundle } from './bundlePieces';
import { PresetsSection } from './PresetsSection';
import { coverArtFor } from './coverArt';
import { nativeRepository } from '../release/repository';
import { changelogActionTexts as a, changelogTexts as t } from './texts';
import { ProjectSwitcher } from './ProjectSwitcher';
import { captureWork, newestFirst } from './switcherModel';
import { RelinkDialog } from '../projects/SessionRow';
import { OpenSetNotice } from '../projects/OpenSetNotice';
import { openSetMismatch } from '../projects/projectsModel';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import type { LibraryActions } from '../polling/libraryActions';
import type { SavedSession } from '../records';
import { allSample, sampleEditCount, sampleObservedSaves, sampleVersionBundle } from '../tour/sampleChangelog';
import './changelog.css';

export const historyOrderKey = 'tarrow-studio.timeline.history-order.v1';
const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
const clock = formatClockTime;

// Chosen versions and panels per project while the page lives.
const selectedByProject = new Map<string, string>();
const readerOpenByProject = new Map<string, boolean>();
const historyOpenByProject = new Map<string, boolean>();
// The frame keeps its last focus request and target: each is applied once,
// not again whenever the Changelog is shown.
let appliedRequest: number | null = null;
let appliedTarget: unknown = null;

type DetailState =
  | { state: 'idle' }
  | { state: 'empty' }
  | { state: 'loading' }
  | { state: 'ready'; reading: Reading; stale: boolean; failedAgain: boolean; partial?: boolean }
  | { state: 'error' };

// Back to the top of the reader screen: the record's own list and whatever
// scrolls the screen around it.
function backToTop(from: HTMLElement) {
  const screen = from.closest<HTMLElement>('.changelog-view');
  const list = screen?.querySelector<HTMLElement>('.changelog-list');
  if (list) list.scrollTop = 0;
  for (let el: HTMLElement | null = screen; el; el = el.parentElement) if (el.scrollTop > 0) el.scrollTop = 0;
  window.scrollTo({ top: 0 });
}

export function ChangelogView(props: ChangelogScreenProps) {
  const { projects, projectId, activeCapture } = props;
  const project = projects.find((p) => p.id === projectId) ?? projects[0];
  const captures = useMemo(() => project?.captures ?? [], [project]);
  const captureKey = captures.map((c) => `${c.id}:${c.event_count}`).join(',');
  const counts = useEditCounts();
  // The tour's sample sessions are never counted in the library: their counts
  // come from the sample itself.
  const countOf = useCallback((ids: readonly string[]) => (allSample(ids) ? sampleEditCount(ids) : counts.countOf(ids)), [counts]);

  // The observed saves: still being read, unknown because the read failed,
  // or known. Only known saves mark a version as not saved; unknown ones
  // link the versions without them and mark nothing. A reading of another
  // project's captures counts as still loading.
  const [savesRead, setSavesRead] = useState<SavesRead>({ key: '', state: 'loading' });
  const [ages, setAges] = useState<FileAge[]>([]);
  const [watched, setWatched] = useState<Set<string> | null>(null);
  const [order, setOrder] = useState<'oldest' | 'newest'>(() => (readStorage(historyOrderKey) === 'newest' ? 'newest' : 'oldest'));
  const [selectedId, setSelectedId] = useState<string | null>(() => (project ? selectedByProject.get(project.id) ?? null : null));
  const [readerOpen, setReaderOpen] = useState(() => (project ? readerOpenByProject.get(project.id) ?? false : false));
  const [historyOpen, setHistoryOpen] = useState(() => (project ? historyOpenByProject.get(project.id) ?? true : true));
  const [detail, setDetail] = useState<DetailState>({ state: 'idle' });
  const [refreshing, setRefreshing] = useState(false);
  const [refreshFailed, setRefreshFailed] = useState(false);
  const [reread, setReread] = useState(0);
  const [which, setWhich] = useState<'all' | 'captured'>('all');
  const [switching, setSwitching] = useState(false);
  const [busy, setBusy] = useState<'check' | 'live' | 'start' | null>(null);
  const [notice, setNotice] = useState<{ text: string; failed: boolean } | null>(null);

  const ids = useMemo(() => captures.map((c) => c.id), [captureKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const idsKey = ids.join('\n');
  const savesLoading = savesRead.state === 'loading' || savesRead.key !== idsKey;
  const saves = !savesLoading && savesRead.state === 'known' ? savesRead.list : null;
  const paths = useMemo(() => [...new Set(captures.map((c) => c.als_path).filter((p): p is string => !!p))], [captureKey]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (ids.length === 0) return;
    let gone = false;
    const key = ids.join('\n');
    setSavesRead({ key, state: 'loading' });
    // The tour's sample song answers from the page's own samples.
    if (allSample(ids)) {
      setSavesRead({ key, state: 'known', list: sampleObservedSaves(ids) });
      setWatched(new Set(ids));
      setAges([]);
      return;
    }
    invokeCommand<ObservedSave[]>('get_observed_saves', { sessionIds: ids })
      .then((s) => !gone && setSavesRead({ key, state: 'known', list: s ?? [] }))
      .catch(() => !gone && setSavesRead({ key, state: 'unknown' }));
    invokeCommand<{ session_id: string; script_version: string | null }[]>('get_capture_script_versions', { sessionIds: ids })
      .then((rows) => !gone && setWatched(watchedCaptures(rows)))
      .catch(() => !gone && setWatched(null));
    if (paths.length)
      invokeCommand<FileAge[]>('get_als_file_times', { paths })
        .then((a) => !gone && setAges(a))
        .catch(() => !gone && setAges([]));
    return () => {
      gone = true;
    };
  }, [ids, paths]);

  const versions = useMemo(() => buildVersions(captures, ages), [captures, ages]);
  const nodes = useMemo(() => linkVersions(versions, saves ?? []), [versions, saves]);
  const captured = useMemo(() => capturedOnly(nodes), [nodes]);
  // The switch is offered only while some versions, not all, hold captured work.
  const offerWhich = captured.length > 0 && captured.length < nodes.length;
  const shownNodes = offerWhich && which === 'captured' ? captured : nodes;
  const shownVersions = shownNodes === nodes ? versions : shownNodes.map((n) => n.version);
  const lanes = useMemo(() => layoutLanes(shownNodes), [shownNodes]);
  const selected: Version | null = shownVersions.find((v) => v.id === selectedId) ?? latestVersion(shownVersions);
  const selectedNode = shownNodes.find((n) => n.id === selected?.id) ?? null;

  // A capture to focus selects its version, once per request.
  const focusedOnce = useRef<string | null>(null);
  useEffect(() => {
    const id = props.focusedCaptureId;
    if (!id || focusedOnce.current === id) return;
    const v = versions.find((x) => x.sessions.some((s) => s.id === id));
    if (v) {
      focusedOnce.current = id;
      setSelectedId(v.id);
    }
  }, [props.focusedCaptureId, versions]);

  // A scope request selects the version holding its capture and, unless it
  // asks for the whole project, opens the record (at the capture's sitting
  // for "sitting"); a target opens the record at the evidence it names.
  const [readerTarget, setReaderTarget] = useState<ReaderTarget | null>(null);
  useEffect(() => {
    const r = props.focusRequest;
    if (!r || appliedRequest === r.sequence) return;
    const v = versions.find((x) => x.sessions.some((s) => s.id === r.captureId));
    if (!v) return;
    appliedRequest = r.sequence;
    setSelectedId(v.id);
    if (r.scope !== 'project') setReaderOpen(true);
    if (r.scope === 'sitting') setReaderTarget({ captureId: r.captureId });
  }, [props.focusRequest, versions]);
  useEffect(() => {
    const ft = props.focusTarget as { captureId?: unknown; evidenceId?: unknown } | null;
    if (!ft || appliedTarget === ft || typeof ft.captureId !== 'string') return;
    const captureId = ft.captureId;
    const v = versions.find((x) => x.sessions.some((s) => s.id === captureId));
    if (!v) return;
    appliedTarget = ft;
    setSelectedId(v.id);
    setReaderOpen(true);
    setReaderTarget({ captureId, evidenceId: typeof ft.evidenceId === 'string' ? ft.evidenceId : null });
  }, [props.focusTarget, versions]);

  // Back from the record, the focus returns to the version's row.
  const returnFocusTo = useRef<string | null>(null);
  useEffect(() => {
    const id = returnFocusTo.current;
    if (readerOpen || !id) return;
    const row = document.getElementById(`changelog-version-${encodeURIComponent(id)}`);
    row?.focus();
    // The rows are drawn once the observed saves are in; with the history
    // closed there is no row to return to.
    if (row || !savesLoading) returnFocusTo.current = null;
  }, [readerOpen, savesLoading]);

  useEffect(() => {
    if (project && selected) selectedByProject.set(project.id, selected.id);
  }, [project, selected]);
  useEffect(() => {
    if (project) readerOpenByProject.set(project.id, readerOpen);
  }, [project, readerOpen]);
  useEffect(() => {
    if (project) historyOpenByProject.set(project.id, historyOpen);
  }, [project, historyOpen]);

  // Behind the record, the cover of the release the project became, if any.
  const [cover, setCover] = useState<string | null>(null);
  const projectName = project?.display_name ?? null;
  useEffect(() => {
    setCover(null);
    if (!readerOpen || !projectName) return;
    let gone = false;
    nativeRepository
      .load()
      .then((releases) => !gone && setCover(coverArtFor(projectName, Array.isArray(releases) ? releases : [])))
      .catch(() => !gone && setCover(null));
    return () => {
      gone = true;
    };
  }, [readerOpen, projectName]);

  const readVersion = selected && readerOpen ? selected : null;
  const versionKey = readVersion ? `${readVersion.id}|${readVersion.sessions.map((s) => `${s.id}:${s.event_count}`).join(',')}` : '';
  const lastRead = useRef<string | null>(null);
  const { record } = counts;
  useEffect(() => {
    if (!readVersion) return;
    if (readVersion.sessions.length === 0) {
      setDetail({ state: 'empty' });
      return;
    }
    const same = lastRead.current?.split('|')[0] === readVersion.id;
    let gone = false;
    const sessionIds = readVersion.sessions.map((s) => s.id);
    const sample = allSample(sessionIds);
    // A long take comes as a first look at its latest rows, drawn at once
    // (its counts still to come), then whole once its pieces are in.
    const first = (look: VersionBundle) => {
      performance.mark('changelog:first-answered');
      const reading = readDetail(versionDetail(look));
      performance.mark('changelog:first-read');
      setDetail((prev) => (prev.state === 'ready' && same ? prev : { state: 'ready', reading, stale: false, failedAgain: false, partial: true }));
    };
    // Marks on the page's timeline (performance.getEntriesByName) where a
    // reading's time goes: the answer, its model and its rows.
    const read = () => {
      performance.mark('changelog:asked');
      return (sample ? Promise.resolve(sampleVersionBundle(sessionIds)) : readVersionBundle(sessionIds, first, () => gone))
        .then(async (bundle) => {
          if (gone || !bundle) return;
          performance.mark('changelog:answered');
          // A long take's whole record is a hundred thousand records: worked
          // out a slice at a time, the page answering in between. Its events
          // are not kept past the model: the reader reads none of them.
          const d = await runSliced(versionDetailSteps(bundle, { keepEvents: false }), () => gone);
          // What the reader reads of the bundle the model now holds.
          bundle = null;
          if (!d) return;
          performance.mark('changelog:modelled');
          const reading = await runSliced(readDetailSteps(d), () => gone);
          if (!reading) return;
          lastRead.current = versionKey;
          performance.mark('changelog:read');
          setDetail({ state: 'ready', reading, stale: false, failedAgain: false });
          // The sample song's counts are never stored.
          if (sample) return;
          const sittings = groupSittings(captures);
          record(
            d.sittings
              .map((s) => ({ sitting: sittings.find((x) => x.id === s.sessionId && x.captureIds.join() === s.captureIds.join()), count: s.report.decisions.length }))
              .filter((e): e is { sitting: NonNullable<typeof e.sitting>; count: number } => !!e.sitting),
          );
        })
        .catch(() => {
          if (gone) return;
          setDetail((prev) => (prev.state === 'ready' && same ? { ...prev, failedAgain: true } : { state: 'error' }));
        });
    };
    if (same) {
      const timer = setTimeout(read, 250);
      return () => {
        gone = true;
        clearTimeout(timer);
      };
    }
    setDetail({ state: 'loading' });
    void read();
    return () => {
      gone = true;
    };
  }, [versionKey, reread]); // eslint-disable-line react-hooks/exhaustive-deps

  const refresh = useCallback(() => {
    setRefreshing(true);
    setRefreshFailed(false);
    Promise.resolve(props.onRefresh?.())
      .then(() => setReread((x) => x + 1))
      .catch(() => setRefreshFailed(true))
      .finally(() => setRefreshing(false));
  }, [props]);

  if (!project) {
    return (
      <section className="changelog-view changelog-view--empty" data-screen="timeline">
        <SurfaceHeader eyebrow={t.eyebrow} title="Changelog" />
        <p className="changelog-empty-title">{t.noProjects}</p>
        <p>{t.noProjectsHelp}</p>
        <Button variant="primary" onClick={props.onOpenProjects}>
          {t.goToProjects}
        </Button>
      </section>
    );
  }

  const linked = nodes.filter((n) => n.parentId).length;
  const byStart = [...versions];
  const index = selected ? byStart.findIndex((v) => v.id === selected.id) : -1;
  const sittingsOf = (v: Version) => groupSittings(v.sessions);
  const revisited = (v: Version) => sittingsOf(v).length > 1;
  const prevRevisited = index > 0 ? [...byStart.slice(0, index)].reverse().find(revisited) : undefined;
  const nextRevisited = index >= 0 ? byStart.slice(index + 1).find(revisited) : undefined;
  // Live now only while Live is heard: a take stays open a while after Live quits.
  const liveIds = new Set(props.connection.connected ? captures.filter((c) => c.ended_at_ms === null).map((c) => c.id) : []);
  const refreshButton = (
    <Button aria-label={t.refreshLabel} title={t.refreshTitle} disabled={refreshing || busy !== null} onClick={refresh}>
      {refreshing ? t.refreshing : t.refresh}
    </Button>
  );
  const refreshFailure = refreshFailed && (
    <p className="changelog-failure" role="alert">
      {t.refreshFailed}{' '}
      <Button disabled={refreshing} onClick={refresh}>
        {t.tryAgain}
      </Button>
    </p>
  );
  const setOrFolder = (project.ableton_shown_path ?? project.ableton_path)?.trim() || null;
  const folder = setOrFolder && /\.als$/i.test(setOrFolder) ? setOrFolder.replace(/[\\/][^\\/]*$/, '') || setOrFolder : setOrFolder;
  const checkVersions = async () => {
    setBusy('check');
    setNotice(null);
    try {
      const found = Number(await props.actions.rescanProject(project.id)) || 0;
      setNotice({ text: found > 0 ? a.newVersions(found) : a.noNewVersions, failed: false });
    } catch {
      setNotice({ text: a.checkFailed, failed: true });
    } finally {
      setBusy(null);
    }
  };
  const openLive = async () => {
    setBusy('live');
    setNotice(null);
    try {
      await props.actions.openLiveTake(project.id);
    } catch {
      setNotice({ text: a.openLiveFailed, failed: true });
    } finally {
      setBusy(null);
    }
  };
  // The open capture may be filing work under another project than the set
  // Live has open; a new session follows the set.
  const boundProject = activeCapture?.project_id ? projects.find((p) => p.id === activeCapture.project_id) : undefined;
  const mismatch = activeCapture && boundProject ? openSetMismatch(activeCapture, boundProject) : null;
  const startSession = async (set: string) => {
    setBusy('start');
    setNotice(null);
    try {
      await props.actions.endTake();
    } catch {
      setNotice({ text: a.startSessionFailed(set), failed: true });
    } finally {
      setBusy(null);
    }
  };
  const mismatchNotice = mismatch && (
    <OpenSetNotice
      className="changelog-open-set"
      mismatch={mismatch}
      starting={busy === 'start'}
      disabled={busy !== null || refreshing}
      onStart={() => void startSession(mismatch.open)}
    />
  );
  const projectActions = (
    <>
      <Button disabled={busy !== null} onClick={() => setSwitching(true)}>
        {a.switchProject}
      </Button>
      {refreshButton}
      <Button disabled={!selected || !reportSession(selected)} onClick={() => selected && props.onOpenReportFlow(reportSession(selected))}>
        {t.openHistory}
      </Button>
      {folder && (
        <Button title={a.checkVersionsTitle(folder)} disabled={busy !== null || refreshing} onClick={checkVersions}>
          {busy === 'check' ? a.checking : a.checkVersions}
        </Button>
      )}
      {props.connection.connected && (
        <Button title={a.openLiveTitle} disabled={busy !== null || refreshing} onClick={openLive}>
          {a.openLive}
        </Button>
      )}
    </>
  );
  const switcher = switching && (
    <ProjectSwitcher
      projects={projects}
      currentId={project.id}
      destination="timeline"
      onPick={(id) => {
        setSwitching(false);
        props.onSelectProject(id);
      }}
      onOpenLibrary={() => {
        setSwitching(false);
        props.onOpenProjects();
      }}
      onClose={() => setSwitching(false)}
    />
  );
  const noticeLine = notice && (
    <p className={notice.failed ? 'changelog-failure' : 'changelog-note'} role={notice.failed ? 'alert' : 'status'}>
      {notice.text}
    </p>
  );

  if (readerOpen && selected) {
    const session = reportSession(selected);
    const parent = selectedNode?.parentId ? versions.find((v) => v.id === selectedNode.parentId) ?? null : null;
    const modified = ages.find((a) => a.path && selected.alsPath && a.path.replace(/\\/g, '/').toLowerCase() === selected.alsPath)?.modified_ms ?? null;
    return (
      <section className={`changelog-view changelog-view--reader vt-reader-screen${cover ? ' has-cover' : ''}`} data-screen="timeline">
        {cover && <img className="changelog-cover" src={cover} alt="" aria-hidden="true" />}
        <SurfaceHeader
          eyebrow={t.eyebrow}
          title={displayName(selected)}
          context={t.readerContext}
          actions={
            <>
              <Button
                onClick={() => {
                  returnFocusTo.current = selected.id;
                  setReaderOpen(false);
                }}
              >
                {t.back}
              </Button>
              {refreshButton}
              <Button onClick={() => props.onOpenReportFlow(session)}>{t.openHistory}</Button>
              <Button disabled={!session} onClick={() => props.onOpenReportVersion(session)}>
                {t.openReport}
              </Button>
            </>
          }
        />
        {refreshFailure}
        <p className="changelog-eyebrow">{t.evidence}</p>
        {detail.state === 'empty' && <p className="changelog-empty">{t.empty}</p>}
        {(detail.state === 'loading' || detail.state === 'idle') && (
          <p className="changelog-loading" role="status">
            {t.loading}
          </p>
        )}
        {detail.state === 'error' && (
          <div className="changelog-failure" role="alert">
            {t.failed} <Button onClick={() => setReread((x) => x + 1)}>{t.retry}</Button>
          </div>
        )}
        {detail.state === 'ready' && detail.failedAgain && (
          <div className="changelog-failure" role="alert">
            <strong>{t.refreshVersionFailed}</strong> {t.refreshVersionFailedHelp} <Button onClick={() => setReread((x) => x + 1)}>{t.retry}</Button>
          </div>
        )}
        {detail.state === 'ready' && detail.partial && (
          <p className="changelog-loading" role="status">
            {t.loading}
          </p>
        )}
        {detail.state === 'ready' && (
          <VersionReader
            partial={detail.partial === true}
            versionId={selected.id}
            versionName={displayName(selected)}
            reading={detail.reading}
            liveCaptureIds={liveIds}
            watched={watched}
            fileModifiedMs={modified}
            captures={selected.sessions}
            target={readerTarget}
            onTargetShown={() => setReaderTarget(null)}
          />
        )}
        <PresetsSection path={versionPath(selected)} parentPath={parent ? versionPath(parent) : null} parentName={parent ? displayName(parent) : null} />
        <Button className="changelog-to-top" onClick={(e) => backToTop(e.currentTarget)}>
          <span aria-hidden="true">↑</span> {t.backToTop}
        </Button>
      </section>
    );
  }

  // Until the observed saves are in, the links are guesses: the graph waits, busy and empty.
  const rows = savesLoading ? [] : order === 'newest' ? [...shownNodes].reverse() : shownNodes;
  const latest = latestVersion(versions);
  const modifiedOf = (v: Version) => (v.alsPath ? ages.find((x) => pathKey(x.path) === v.alsPath)?.modified_ms ?? null : null);
  // Only said once the observed saves are known: while they load, or when
  // they could not be read, nothing is known about them.
  const unsavedOf = (v: Version) => versionUnsaved(v, saves, { watched, fileModifiedMs: modifiedOf(v) });
  return (
    <section className="changelog-view" data-screen="timeline">
      <SurfaceHeader
        eyebrow={t.eyebrow}
        title={project.display_name || 'Project'}
        context={versions.length > 1 ? `${plural(versions.length, 'version')} · ${linked} linked` : undefined}
        actions={projectActions}
        controls={
          <div className="changelog-nav">
            {selected && versions.length > 0 && <span>{`Version ${index + 1} of ${versions.length}`}</span>}
            <Button title="First known version" disabled={index <= 0} onClick={() => setSelectedId(byStart[0].id)}>
              First
            </Button>
            <Button title="Previous version worked in more than one session" disabled={!prevRevisited} onClick={() => prevRevisited && setSelectedId(prevRevisited.id)}>
              ‹ Revisited
            </Button>
            <Button title="Next version worked in more than one session" disabled={!nextRevisited} onClick={() => nextRevisited && setSelectedId(nextRevisited.id)}>
              Revisited ›
            </Button>
            <Button title="Latest version" disabled={!latest || latest.id === selected?.id} onClick={() => latest && setSelectedId(latest.id)}>
              Latest
            </Button>
            <label className="changelog-pick">
              <span>Version</span>
              <select aria-label="Selected version" className="ui-field" value={selected?.id ?? ''} onChange={(e) => setSelectedId(e.target.value)}>
                {versions.length === 0 && <option value="">No versions yet</option>}
                {versions.map((v) => (
                  <option key={v.id} value={v.id}>
                    {displayName(v)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        }
      />
      {refreshFailure}
      {mismatchNotice}
      {noticeLine}
      {switcher}
      <div className="changelog-body">
        <div className="changelog-history-column">
          <details
            className="changelog-history"
            aria-label="Versions in this project"
            open={historyOpen}
            onToggle={(e) => setHistoryOpen(e.currentTarget.open)}
          >
            <summary className="changelog-history__summary">
              <h2>Version history</h2>
              <span className="changelog-history__toggle">{historyOpen ? t.hideHistory : t.showHistory}</span>
            </summary>
            <div className="changelog-history__bar">
              {offerWhich && (
                <label className="changelog-pick">
                  <span>Which versions</span>
                  <select className="ui-field" value={which} onChange={(e) => {
                      const next = e.target.value === 'captured' ? 'captured' : 'all';
                      setWhich(next);
                      if (next === 'captured' && selected && !captured.some((n) => n.id === selected.id)) setSelectedId(latestVersion(captured.map((n) => n.version))?.id ?? null);
                    }}>
                    <option value="all">All versions</option>
                    <option value="captured" title="Hide versions Tarrow only found on disk">{`Captured by Tarrow · ${captured.length}`}</option>
                  </select>
                </label>
              )}
              {versions.length > 1 && (
                <label className="changelog-pick">
                  <span>History order</span>
                  <select
                    className="ui-field"
                    value={order}
                    onChange={(e) => {
                      const next = e.target.value === 'newest' ? 'newest' : 'oldest';
                      setOrder(next);
                      writeStorage(historyOrderKey, next);
                    }}
                  >
                    <option value="oldest">First at top</option>
                    <option value="newest">Latest at top</option>
                  </select>
                </label>
              )}
            </div>
            <div className="changelog-legend" role="group" aria-label={t.legendTitle}>
              <span className="changelog-legend__title">{t.legendTitle}</span>
              {t.legend.map((entry) => (
                <span key={entry.mark} className={`changelog-legend__entry is-${entry.mark}`}>
                  <svg width="22" height="14" aria-hidden="true" className="changelog-legend__mark">
                    {entry.mark === 'solid' && <line x1="2" y1="7" x2="20" y2="7" className="changelog-graph__edge" />}
                    {entry.mark === 'dashed' && <line x1="2" y1="7" x2="20" y2="7" className="changelog-graph__edge is-inferred" />}
                    {entry.mark === 'branch' && <path d="M3 13 C3 6 19 8 19 1" className="changelog-graph__edge" />}
                    {entry.mark === 'bracket' && <path d="M10 1 h-4 v12 h4" className="changelog-graph__bracket" />}
                  </svg>
                  {entry.text}
                </span>
              ))}
            </div>
            {versions.length === 0 ? (
              <div className="changelog-empty">
                <p className="changelog-empty-title">{t.noVersions}</p>
                <p>{t.noVersionsHelp}</p>
              </div>
            ) : (
              <ol
                className="changelog-graph"
                aria-busy={savesLoading}
                style={{ ['--graph-width' as string]: `${graphWidth(lanes)}px` }}
                onKeyDown={(e) => {
                  const at = rows.findIndex((n) => n.id === selected?.id);
                  const to = e.key === 'ArrowDown' ? at + 1 : e.key === 'ArrowUp' ? at - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? rows.length - 1 : null;
                  if (to === null || to < 0 || to >= rows.length) return;
                  e.preventDefault();
                  setSelectedId(rows[to].id);
                  requestAnimationFrame(() => document.getElementById(`changelog-version-${encodeURIComponent(rows[to].id)}`)?.focus());
                }}
              >
                <GraphDrawing rows={rows} layout={lanes} latestId={latest?.id ?? null} revisited={revisited} saves={saves ?? []} />
                {rows.map((n, i) => (
                  <VersionRow
                    key={n.id}
                    node={n}
                    previous={i > 0 ? rows[i - 1] : null}
                    selected={n.id === selected?.id}
                    latest={n.id === latest?.id}
                    revisited={revisited(n.version)}
                    unsaved={unsavedOf(n.version)}
                    branch={(lanes.column.get(n.id) ?? 0) > 0}
                    onSelect={() => setSelectedId(n.id)}
                    onOpen={() => {
                      setSelectedId(n.id);
                      setReaderOpen(true);
                    }}
                  />
                ))}
                {versions.length === 1 && !savesLoading && (
                  <li className="changelog-graph__start">
                    <strong>{t.historyStarts}</strong> {t.historyStartsHelp}
                  </li>
                )}
              </ol>
            )}
          </details>
          {!historyOpen && selected && (
            <div className="changelog-history__closed">
              <strong>{displayName(selected)}</strong>
              <Button onClick={() => setReaderOpen(true)}>{t.exploreShort}</Button>
            </div>
          )}
        </div>
        {selected && selectedNode ? (
          <Inspector
            node={selectedNode}
            latest={selected.id === latest?.id}
            single={versions.length === 1}
            countOf={countOf}
            activeCaptureId={activeCapture?.id ?? null}
            onExplore={() => setReaderOpen(true)}
            onReport={() => props.onOpenReportVersion(reportSession(selected))}
            actions={props.actions}
            liveIds={liveIds}
          />
        ) : (
          <aside className="changelog-inspector">
            <p className="changelog-empty-title">No version selected</p>
            <p>Pick a row to read how Tarrow knows about it, when it was worked on, and where it came from.</p>
          </aside>
        )}
      </div>
    </section>
  );
}

function VersionRow(props: { node: VersionNode; previous: VersionNode | null; selected: boolean; latest: boolean; revisited: boolean; unsaved: boolean; branch: boolean; onSelect: () => void; onOpen: () => void }) {
  const { node, previous, selected, latest, revisited, unsaved, branch } = props;
  const v = node.version;
  const gap = previous ? versionGap(Math.min(previous.version.startedAtMs, v.startedAtMs), Math.max(previous.version.startedAtMs, v.startedAtMs)) : null;
  const marks = [
    selected ? 'selected' : null,
    latest ? 'latest version' : null,
    branch ? 'on a branch' : null,
    revisited ? 'returned to' : null,
    node.inferred ? 'link not confirmed' : v.creativeEventCount === 0 ? 'no work captured' : node.parentId ? 'link Tarrow watched' : null,
  ].filter(Boolean);
  const firstOfDay = !previous || new Date(previous.version.startedAtMs).toDateString() !== new Date(v.startedAtMs).toDateString();
  const pause = previous ? breakText(Math.abs(v.startedAtMs - previous.version.startedAtMs)) : null;
  return (
    <li className={['changelog-version', selected ? 'is-selected' : ''].filter(Boolean).join(' ')}>
      {pause && (
        <span className="changelog-version__break" aria-hidden="true">
          {pause}
        </span>
      )}
      {gap && <span className={`changelog-version__gap is-${gap.weight}`}>{gap.text}</span>}
      <button
        type="button"
        id={`changelog-version-${encodeURIComponent(node.id)}`}
        className="changelog-version__main"
        aria-current={selected ? 'true' : undefined}
        aria-label={`${displayName(v)}. ${formatShortDate(v.startedAtMs)} at ${clock(v.startedAtMs)}. ${marks.join(', ')}.${unsaved ? ` ${t.unsavedSpoken}` : ''}${gap ? ` ${gap.spoken}` : ''}`}
        onClick={props.onSelect}
        onDoubleClick={props.onOpen}
      >
        <span className={['changelog-version__dot', node.inferred ? 'is-inferred' : '', revisited ? 'is-ring' : ''].filter(Boolean).join(' ')} aria-hidden="true" />
        <span className="changelog-version__when">
          {firstOfDay && <span className="changelog-version__day">{formatShortDate(v.startedAtMs)}</span>}
          {clock(v.startedAtMs)}
        </span>
        <strong className="changelog-version__name">{displayName(v)}</strong>
        {latest && <span className="changelog-badge">latest</span>}
        {branch && <span className="changelog-badge">branch</span>}
        {unsaved && (
          <span className="changelog-badge is-warn" title={t.unsavedTitle}>
            not saved
          </span>
        )}
      </button>
    </li>
  );
}

function Inspector(props: {
  node: VersionNode;
  latest: boolean;
  single: boolean;
  countOf: (ids: readonly string[]) => number | undefined;
  activeCaptureId: string | null;
  onExplore: () => void;
  onReport: () => void;
  actions: LibraryActions;
  liveIds: ReadonlySet<string>;
}) {
  const { node, latest, single } = props;
  const v = node.version;
  const newest = versionPath(v);
  const [opening, setOpening] = useState(false);
  const [message, setMessage] = useState<{ id: string; text: string } | null>(null);
  const say = (text: string) => setMessage({ id: v.id, text });
  const openInLive = async () => {
    setOpening(true);
    try {
      say((await openSetInLive(newest, latest)).message);
    } finally {
      setOpening(false);
    }
  };
  const showInFolder = async () => {
    if (!newest) return;
    if (!isDesktopShell()) return say('Showing the file in its folder is available in the Tarrow desktop app.');
    try {
      await revealItemInDir(newest);
      say('Opened the folder.');
    } catch {
      say("Couldn't open that folder. The file may have been moved or renamed.");
    }
  };
  const sittings = groupSittings(v.sessions);
  const scanned = v.sessions.filter((s) => s.take_origin === 'scanned').length;
  const origin = scanned === v.sessions.length ? 'Found on disk; Tarrow hasn\'t captured work in it yet' : scanned > 0 ? 'Found on disk, then captured by Tarrow' : 'Captured by Tarrow';
  const connection = node.basis === null ? t.connection.first : t.connection[node.basis];
  const path = versionPath(v);
  const when = (ms: number) => `${formatShortDate(ms)} · ${clock(ms)}`;
  const count = props.countOf(sittings.flatMap((s) => s.captureIds));
  const session = reportSession(v);
  return (
    <aside className="changelog-inspector">
      <p className="changelog-eyebrow">Selected version</p>
      <h2>
        {displayName(v)} {latest && <span className="changelog-badge">latest</span>}
      </h2>
      {ownFileName(v) && <p className="changelog-inspector__file">{ownFileName(v)}</p>}
      <dl className="changelog-facts">
        <div>
          <dt>Connection</dt>
          <dd title={node.reason}>{connection}</dd>
        </div>
        <div>
          <dt>Origin</dt>
          <dd>{origin}</dd>
        </div>
        <div>
          <dt>Location</dt>
          <dd className="changelog-facts__path">{path ?? t.noPath}</dd>
        </div>
        {sittings.length === 0 ? (
          <div>
            <dt>Captured work</dt>
            <dd>{t.noWork}</dd>
          </div>
        ) : single ? (
          <div>
            <dt>Captured work</dt>
            <dd>
              {sittings.length === 1 ? 'One session' : `${sittings.length} sessions`} · last {when(sittings[sittings.length - 1].endedAtMs)}
            </dd>
          </div>
        ) : (
          <>
            <div>
              <dt>First worked</dt>
              <dd>{when(sittings[0].startedAtMs)}</dd>
            </div>
            <div>
              <dt>Last worked</dt>
              <dd>{when(sittings[sittings.length - 1].endedAtMs)}</dd>
            </div>
            <div>
              <dt>Sessions</dt>
              <dd>{sittings.length === 1 ? 'Worked in one session' : `${sittings.length} separate sessions`}</dd>
            </div>
          </>
        )}
        {sittings.length > 0 && (
          <div>
            <dt>Edits</dt>
            <dd className="changelog-facts__edits">{count === undefined ? 'Counting edits' : plural(count, 'edit')}</dd>
          </div>
        )}
      </dl>
      <p className="changelog-reason">{node.reason}</p>
      <div className="changelog-actions">
        <Button variant="primary" onClick={props.onExplore}>
          {t.explore}
        </Button>
        <Button disabled={!session} onClick={props.onReport}>
          {t.openReport}
        </Button>
        <Button disabled={!newest || opening} onClick={openInLive}>
          Open in Live
        </Button>
        <Button disabled={!newest} onClick={showInFolder}>
          Show in folder
        </Button>
      </div>
      {message?.id === v.id && (
        <p className="changelog-note" role="status">
          {message.text}
        </p>
      )}
      {!session && <p className="changelog-note">There is no report for this version — Tarrow captured no session inside it.</p>}
      {!path && <p className="changelog-note">Tarrow has no file path for this version, so it can’t be opened or shown in a folder.</p>}
      <CaptureList version={v} countOf={props.countOf} actions={props.actions} liveIds={props.liveIds} />
    </aside>
  );
}

function CaptureList(props: { version: Version; countOf: (ids: readonly string[]) => number | undefined; actions: LibraryActions; liveIds: ReadonlySet<string> }) {
  const v = props.version;
  const [relinking, setRelinking] = useState<SavedSession | null>(null);
  const [deleting, setDeleting] = useState<SavedSession | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const captures = newestFirst(v.sessions);
  const fileName = v.name;
  const when = (c: SavedSession) => (c.take_origin === 'scanned' ? formatShortDate(c.started_at_ms) : `${formatShortDate(c.started_at_ms)} · ${clock(c.started_at_ms)}`);
  const workText = (c: SavedSession) => {
    const work = captureWork(c, v.sessions);
    if (work.kind === 'scanned') return ` · ${a.scanned}`;
    const live = props.liveIds.has(c.id) ? a.liveNow : '';
    if (work.kind === 'part') return `${live}${a.partOfLonger}`;
    if (work.kind === 'none') return `${live}${a.noEdits}`;
    const n = props.countOf(work.captureIds);
    return `${live} · ${n === undefined ? a.countingEdits : plural(n, 'edit')}`;
  };
  return (
    <details className="changelog-captures" open>
      <summary>
        {a.captures} <span className="changelog-badge">{captures.length}</span>
      </summary>
      <p className="changelog-note">{a.capturesNote(displayName(v))}</p>
      {failure && (
        <p className="changelog-failure" role="alert">
          {failure}
        </p>
      )}
      <ul className="changelog-captures__list">
        {captures.map((c) => (
          <li key={c.id} className="changelog-captures__row">
            <span>
              {when(c)}
              {workText(c)}
            </span>
            <span className="changelog-captures__actions">
              {c.project_id && (
                <Button aria-label={a.relinkLabel(when(c))} onClick={() => setRelinking(c)}>
                  {a.relink}
                </Button>
              )}
              <Button aria-label={a.deleteLabel(when(c))} onClick={() => setDeleting(c)}>
                {a.delete}
              </Button>
            </span>
          </li>
        ))}
      </ul>
      {relinking && (
        <RelinkDialog
          capture={relinking}
          listSets={props.actions.listProjectSets}
          onClose={() => setRelinking(null)}
          onChoose={(path) => {
            const c = relinking;
            setRelinking(null);
            setFailure(null);
            props.actions.relinkTake(c.id, path).catch(() => setFailure(a.relinkFailed));
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={a.deleteTitle(when(deleting))}
          removes={['This capture and the work Tarrow filed in it']}
          keeps={[...a.deleteKeeps(fileName)]}
          irreversible
          confirmLabel={a.deleteConfirm}
          failureTitle={a.deleteFailed}
          onCancel={() => setDeleting(null)}
          onConfirm={async () => {
            await props.actions.deleteCapture(deleting.id);
            setDeleting(null);
          }}
        />
      )}
    </details>
  );
}

// The drawing beside the rows: a column per packed lane, a dot per version,
// edges from parent to child (dashed when inferred, curved across columns),
// a ring on a version worked in more than once and a bracket on the latest.
const graphRowPx = 96;
const graphWidth = (layout: ReturnType<typeof layoutLanes>) => Math.max(148, 20 * layout.columnDepth.length + 128);
const dotX = (column: number) => 120 + 20 * column;

function GraphDrawing(props: {
  rows: readonly VersionNode[];
  layout: ReturnType<typeof layoutLanes>;
  latestId: string | null;
  revisited: (v: Version) => boolean;
  // The observed saves when known; unknown ones draw no save ticks.
  saves: readonly ObservedSave[];
}) {
  const { rows, layout } = props;
  const rowOf = new Map(rows.map((n, i) => [n.id, i]));
  const y = (i: number) => i * graphRowPx + graphRowPx / 2;
  const width = graphWidth(layout);
  return (
    <svg className="changelog-graph__drawing" width={width} height={rows.length * graphRowPx} aria-hidden="true">
      {layout.edges.map((e) => {
        const a = rowOf.get(e.from);
        const b = rowOf.get(e.to);
        if (a === undefined || b === undefined) return null;
        const x1 = dotX(layout.column.get(e.from) ?? 0);
        const x2 = dotX(layout.column.get(e.to) ?? 0);
        const y1 = y(a);
        const y2 = y(b);
        const mid = (y1 + y2) / 2;
        const d = x1 === x2 ? `M${x1} ${y1} L${x2} ${y2}` : `M${x1} ${y1} C${x1} ${mid} ${x2} ${mid} ${x2} ${y2}`;
        return <path key={`${e.from}>${e.to}`} d={d} className={['changelog-graph__edge', e.inferred ? 'is-inferred' : ''].filter(Boolean).join(' ')} />;
      })}
      {rows.map((n, i) => {
        const x = dotX(layout.column.get(n.id) ?? 0);
        const cy = y(i);
        return (
          <g key={n.id} className={['changelog-graph__node', n.inferred ? 'is-inferred' : ''].filter(Boolean).join(' ')}>
            {rowTicks(n.version, props.saves).map((tick, k) => (
              <path
                key={k}
                d={`M${x - 5} ${i * graphRowPx + tick.at * graphRowPx} h10`}
                className={`changelog-graph__tick is-${tick.kind}`}
                data-tick={tick.kind}
              />
            ))}
            {props.revisited(n.version) && <circle cx={x} cy={cy} r={10} className="changelog-graph__ring" />}
            <circle cx={x} cy={cy} r={6} className="changelog-graph__dot" />
            {n.id === props.latestId && <path d={`M${x - 14} ${cy - 14} h-4 v28 h4`} className="changelog-graph__bracket" />}
          </g>
        );
      })}
    </svg>
  );
}
