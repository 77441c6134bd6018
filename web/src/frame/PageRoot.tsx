// The page's one root: its shared state, its three modes (first-run setup,
// startup screen, frame) and every navigation between the surfaces.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { ErrorContext } from '../errors/ErrorContext';
import { EditCountProvider, useEditCounts } from '../history/editCounts';
import { groupSittings } from '../history/sittings';
import { usePageData } from '../polling/usePageData';
import { makeLibraryActions } from '../polling/libraryActions';
import { producerNameKey, readAchievementsEnabled, storeAchievementsEnabled } from '../polling/pageStorageKeys';
import { scriptState } from '../polling/scriptState';
import { readDailyPlanSetting, readSaveReminder, storeDailyPlanSetting, storeSaveReminder, type DailyPlanSetting } from '../polling/dailyPlan';
import { sendDailyPlan, useDailyPlanReminder } from './useDailyPlanReminder';
import { useAppearance } from '../appearance/useAppearance';
import { readStorage, writeStorage } from '../shared/storage';
import { FirstRunSetup } from '../setup/FirstRunSetup';
import { SetupNotice } from '../setup/SetupNotice';
import { AppUpdateCard } from '../updates/AppUpdateCard';
import { ReportDialog } from '../support/ReportDialog';
import { SettingsPanel } from '../settings/SettingsPanel';
import { OrganizeDialog, type OrganizeRequest } from '../organize/OrganizeDialog';
import { OrganizeNotices } from '../organize/OrganizeNotices';
import { organizeApi } from '../organize/organizeApi';
import { ProjectsView } from '../projects/ProjectsView';
import { liesInFolder } from '../projects/projectsModel';
import { isArchived, type ProjectSummary, type SavedSession } from '../records';
import { GuidedTour } from '../tour/GuidedTour';
import type { TourOutcome } from '../tour/steps';
import { sampleProjectId, sampleProjects, sampleSessions } from '../tour/sampleLibrary';
import { sampleSignatureRows, tourSignaturePrefix } from '../tour/sampleSignature';
import { buildSampleRelease } from '../tour/sampleRelease';
import { loadReleaseProjects } from '../release/repository';
import {
  autoStartDecision,
  guardSample,
  navAfterTour,
  navForTour,
  readTourOutcome,
  rememberSelection,
  storeTourOutcome,
  tourAsked,
  type RememberedSelection,
} from '../tour/tourState';
import { useCapturePrompts } from '../prompts/useCapturePrompts';
import { PromptToasts } from '../prompts/PromptToasts';
import { useSaveReminder } from './useSaveReminder';
import { ProjectRecognizedNotice } from '../recognition/ProjectRecognizedNotice';
import { memoryLoaders } from '../recognition/memoryLoaders';
import { keepLastSeen, matchProject, nextRecognition, recognitionAfterReload } from '../recognition/recognition';
import { recordJourneyEvent } from '../journey/journey';
import { ChangelogView } from '../changelog/ChangelogView';
import { AchievementsButton } from '../achievements/AchievementsButton';
import { AchievementsDialog } from '../achievements/AchievementsDialog';
import { Unlocks } from '../achievements/Unlocks';
import { useAchievements } from '../achievements/useAchievements';
import { ReportView } from '../report/ReportView';
import { decideKey } from './keyboard';
import { LibraryGate } from './LibraryGate';
import { preloadChunksWhenIdle } from './lazyScreens';
import {
  activeCapture as findActiveCapture,
  automaticEntry,
  currentCaptureId as findCurrentCaptureId,
  initialNav,
  liveCapture,
  openChangelogForCapture,
  openChangelogForProject,
  openReportForCapture,
  pickReportProject,
  projectOf,
  reportTargetChoice,
  selectionAfterDelete,
  type NavState,
  type ReportScope,
  type ReportTab,
} from '../navigation/navigation';
import { StartupScreen } from './StartupScreen';
import { StudioFrame } from './StudioFrame';
import { LibraryNotice } from '../capture/LibraryNotice';
import { surfaceById, surfaceByDigit, type Surface, type SurfaceId } from '../navigation/surfaces';
import { frameTexts } from './texts';

type FirstRun = 'checking' | 'required' | 'complete';

// What the screens show while the tour runs, in place of the library.
const tourLists = { sessions: sampleSessions as SavedSession[], projects: sampleProjects as ProjectSummary[] };

export const tourReloadFailed = 'Failed to reload the library after the tour:';

function readProducerName(): string {
  return readStorage(producerNameKey) ?? '';
}

// The notification permission is asked for only when a reminder is turned on,
// from a module of its own.
async function notificationsAllowed(desktop: boolean): Promise<boolean> {
  if (!desktop) return false;
  const { ensureNotificationPermission } = await import('../bridge/notification');
  return ensureNotificationPermission();
}

export function PageRoot() {
  const desktop = useMemo(() => isDesktopShell(), []);
  const [nav, setNav] = useState<NavState>(initialNav);
  const [firstRun, setFirstRun] = useState<FirstRun>(desktop ? 'checking' : 'complete');
  const [producerName, setProducerName] = useState(readProducerName);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [problemRequest, setProblemRequest] = useState<{ errorId: string | null } | null>(null);
  const [organizeRequest, setOrganizeRequest] = useState<OrganizeRequest | null>(null);
  const [justConnected, setJustConnected] = useState<{ path: string; projectIds: string[] } | null>(null);
  const autoEntryDone = useRef(false);
  const appearance = useAppearance();
  const [achievementsEnabled, setAchievementsEnabled] = useState(() => readAchievementsEnabled());
  const [dailyPlan, setDailyPlan] = useState<DailyPlanSetting>(() => readDailyPlanSetting());
  const [saveReminder, setSaveReminder] = useState(() => readSaveReminder());
  const dailyPlanRef = useRef(dailyPlan);
  dailyPlanRef.current = dailyPlan;

  const openPlanner = useCallback(() => setNav((n) => ({ ...n, entered: true, surface: 'planner' })), []);
  const data = usePageData(desktop, firstRun === 'complete', openPlanner);
  useDailyPlanReminder(desktop, dailyPlan);
  const connection = data.connection;

  // The guided tour. The polls keep writing the live lists while it runs;
  // the screens see the sample song instead, and the live lists come back
  // when it ends. The ref changes at once, before any later poll answer.
  const [tourRunning, setTourRunning] = useState(false);
  const tourRef = useRef(false);
  const remembered = useRef<RememberedSelection | null>(null);
  const tourCheckSpent = useRef(false);
  const [connectedSongs, setConnectedSongs] = useState<number | null>(null);
  const [connectRequest, setConnectRequest] = useState(0);
  const live = data.lists;
  const { sessions, projects } = tourRunning ? tourLists : live;
  const inFrame = firstRun === 'complete' && nav.entered;

  // Achievements count the producer's own library, never the tour's sample.
  const achievementsOn = achievementsEnabled && !tourRunning;
  const achievements = useAchievements({
    enabled: achievementsOn,
    desktop,
    sessions: live.sessions,
    projectCount: live.projects.length,
    lastHeartbeatMs: data.connection.last_heartbeat_ms,
  });
  const [achievementsOpen, setAchievementsOpen] = useState(false);
  const openAchievements = () => {
    achievements.dismiss();
    setAchievementsOpen(true);
  };
  const previewAchievement = (kind: 'small' | 'big') => {
    setSettingsOpen(false);
    achievements.preview(kind);
  };
  const navNow = useRef(nav);
  navNow.current = nav;
  const rereadNow = useRef(data.rereadBoth);
  rereadNow.current = data.rereadBoth;

  // First-run gate: asked once, inside the desktop shell only.
  useEffect(() => {
    if (!desktop) return;
    invokeCommand<unknown>('is_onboarding_complete')
      .then((done) => setFirstRun(done === true ? 'complete' : 'required'))
      .catch(() => setFirstRun('required'));
  }, [desktop]);

  useEffect(() => preloadChunksWhenIdle(), []);

  const changeAchievements = (on: boolean) => {
    setAchievementsEnabled(on);
    storeAchievementsEnabled(on);
    if (!on) setAchievementsOpen(false);
  };

  // Turning the daily plan on needs the notification permission; any other
  // change is taken at once. A write that fails still applies until reload.
  const changeDailyPlan = async (next: DailyPlanSetting): Promise<boolean> => {
    try {
      if (next.enabled && !dailyPlanRef.current.enabled && !(await notificationsAllowed(desktop))) return false;
      storeDailyPlanSetting(next);
      dailyPlanRef.current = next;
      setDailyPlan(next);
      return true;
    } catch (error) {
      console.error(frameTexts.dailyPlanUpdateFailed, error);
      return false;
    }
  };

  const changeSaveReminder = async (on: boolean): Promise<boolean> => {
    try {
      if (on && !(await notificationsAllowed(desktop))) return false;
    } catch {
      return false;
    }
    storeSaveReminder(on);
    setSaveReminder(on);
    return true;
  };

  const changeProducerName = (name: string) => {
    setProducerName(name);
    writeStorage(producerNameKey, name);
  };

  const completeOnboarding = async (): Promise<boolean> => {
    try {
      await invokeCommand('complete_onboarding');
      setFirstRun('complete');
      setNav((n) => ({ ...n, entered: true }));
      return true;
    } catch (error) {
      console.error(frameTexts.onboardingFailed, error);
      return false;
    }
  };

  const startTour = useCallback(() => {
    if (tourRef.current) return;
    tourRef.current = true;
    remembered.current = rememberSelection(navNow.current);
    setConnectedSongs(null);
    setNav((n) => navForTour(n));
    setSettingsOpen(false);
    setTourRunning(true);
  }, []);

  const finishTour = useCallback(
    (outcome: TourOutcome) => {
      storeTourOutcome(outcome);
      tourRef.current = false;
      setTourRunning(false);
      setNav((n) => navAfterTour(n, remembered.current));
      if (outcome === 'connect') setConnectRequest((c) => c + 1);
      if (desktop) rereadNow.current().catch((error) => console.error(tourReloadFailed, error));
    },
    [desktop],
  );

  // Once per page life, the desktop page lands on the work it last saw,
  // unless the user already went in on their own.
  const libraryLoading = data.status.status === 'loading';
  useEffect(() => {
    if (!desktop || autoEntryDone.current || firstRun !== 'complete' || libraryLoading) return;
    autoEntryDone.current = true;
    setNav((n) => (n.entered ? n : automaticEntry(n, { sessions, projects, connected: connection.connected })));
  }, [desktop, firstRun, libraryLoading, sessions, projects, connection.connected]);

  // The tour starts by itself once: at once when the address asks for it,
  // else on the first start after setup, once the library has loaded.
  useEffect(() => {
    if (tourCheckSpent.current) return;
    const decision = autoStartDecision({
      asked: tourAsked(window.location.search),
      desktop,
      entered: nav.entered,
      firstRunComplete: firstRun === 'complete',
      libraryLoading,
      storedOutcome: readTourOutcome(),
    });
    if (decision === 'wait') return;
    tourCheckSpent.current = true;
    if (decision === 'start') startTour();
  }, [desktop, nav.entered, firstRun, libraryLoading, startTour]);

  useEffect(() => {
    if (inFrame) recordJourneyEvent('screen_view', { screen: nav.surface });
  }, [inFrame, nav.surface]);

  // Entering the frame or changing the surface starts at the top.
  useEffect(() => {
    if (nav.entered) window.scrollTo(0, 0);
  }, [nav.entered, nav.surface]);

  const lib = { sessions, projects, connected: connection.connected };
  const choose = (surface: Surface) =>
    setNav((n) => (surface.id === 'recap' ? reportTargetChoice(n, lib) : { ...n, surface: surface.id }));

  const navRef = useRef({ settingsOpen, choose });
  navRef.current = { settingsOpen, choose };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = decideKey(event, navRef.current.settingsOpen);
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      if (action.type === 'close-settings') setSettingsOpen(false);
      else if (action.type === 'open-settings') setSettingsOpen(true);
      else {
        const surface = surfaceByDigit(action.digit);
        if (surface) navRef.current.choose(surface);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const active = findActiveCapture(sessions);
  const currentCapture = findCurrentCaptureId(nav, sessions);
  const scopeLabel =
    firstRun !== 'complete' ? frameTexts.scopeSetup : nav.entered ? surfaceById(nav.surface).label : frameTexts.scopeStartup;

  const actions = useMemo(
    () =>
      makeLibraryActions({
        rereadBoth: data.rereadBoth,
        rereadProjects: data.rereadProjects,
        afterDelete: (fresh) => setNav((n) => selectionAfterDelete(n, fresh)),
        selectTake: (sessionId, projectId, showChangelog) =>
          setNav((n) => ({
            ...n,
            selectedCaptureId: sessionId ?? n.selectedCaptureId,
            currentProjectId: projectId ?? n.currentProjectId,
            surface: showChangelog ? 'timeline' : n.surface,
          })),
        folderConnected: (path) => setJustConnected({ path, projectIds: [] }),
        guard: (id) => guardSample(id, tourRef.current),
        projectsAfterConnect: (fresh) => {
          if (tourRef.current) setConnectedSongs(fresh.filter((p) => !isArchived(p)).length);
        },
      }),
    // The re-read functions close over the model, which lives as long as the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [data.model],
  );

  const toChangelogForCapture = (captureId?: string | null, focusTarget?: unknown, focusScope?: string) =>
    setNav((n) => openChangelogForCapture(n, sessions, captureId, focusTarget, focusScope));
  const toReportForCapture = (captureId?: string | null, scope?: ReportScope, tab?: ReportTab) =>
    setNav((n) => openReportForCapture(n, sessions, captureId, scope, tab));
  const toProjects = () => setNav((n) => ({ ...n, surface: 'projects' }));
  const toChangelogForProject = (projectId: string) => setNav((n) => openChangelogForProject(n, projectId));

  const organize = (projectId: string) => {
    const summary = data.folderSummaries.get(projectId);
    if (!summary) return;
    const onlySets = sessions.filter((s) => s.project_id === projectId && s.als_path).map((s) => s.als_path as string);
    setOrganizeRequest({ folder: summary.folder, onlySets, folderIsProject: !summary.loose, projectId });
  };

  // Changes whenever the projects or their folders do, so the organize
  // notices read the journals again.
  const organizeRefreshKey = live.projects.map((p) => `${p.id}\u0000${p.ableton_path ?? ''}`).join('\u0001');

  const projectOfCapture = (captureId: string | null) => projectOf(live.sessions, captureId);
  const reportProject = nav.reportProjectId ?? projectOfCapture(nav.reportCaptureId);
  const lookedAt =
    nav.surface === 'timeline'
      ? (nav.currentProjectId ?? projectOfCapture(currentCapture))
      : nav.surface === 'recap'
        ? reportProject
        : null;
  const prompts = useCapturePrompts({
    sessions: live.sessions,
    projects: live.projects,
    visit: data.visit,
    surface: nav.surface,
    inFrame,
    tourRunning,
    libraryLoaded: data.status.hasLoaded,
    unlockShowing: achievementsOn && achievements.unlocked.length > 0,
    lookedAtProjectId: lookedAt,
    reportProjectId: reportProject,
  });
  useSaveReminder(desktop, saveReminder, sessions.find((s) => s.id === currentCapture));

  // The set open in Live, recognised against the projects on screen (only
  // the sample during the tour, so nothing matches then).
  const matchedProject = useMemo(() => matchProject(connection.open_als_path, projects), [connection.open_als_path, projects]);
  const [recognition, setRecognition] = useState(recognitionAfterReload);
  useEffect(() => {
    setRecognition((m) =>
      nextRecognition(m, { entered: inFrame, connected: connection.connected, openPath: connection.open_als_path, matchedProjectId: matchedProject }),
    );
  }, [inFrame, connection.connected, connection.open_als_path, matchedProject]);
  useEffect(() => keepLastSeen(recognition.last), [recognition.last]);
  const loaders = useMemo(() => memoryLoaders(desktop), [desktop]);

  const reportCaptureForScreen = (): string | null => {
    if (nav.reportProjectId && !nav.reportCaptureId) return null;
    if (nav.reportCaptureId) return nav.reportCaptureId;
    if (!connection.connected) return null;
    return liveCapture(sessions)?.id ?? null;
  };

  // The folder connected last, with the library's projects inside it; gone
  // once none of them is left.
  const justConnectedNow = useMemo(() => {
    if (!justConnected) return null;
    const projectIds = projects
      .filter((p) => [p.ableton_shown_path, p.ableton_path].some((at) => at && liesInFolder(at, justConnected.path)))
      .map((p) => p.id);
    return projectIds.length > 0 ? { path: justConnected.path, projectIds } : null;
  }, [justConnected, projects]);

  const renderMain = (id: 'projects' | 'timeline' | 'recap') => {
    if (id === 'projects') {
      return (
        <ProjectsView
          projects={projects}
          unassignedSessions={sessions.filter((s) => !s.project_id)}
          activeCapture={active}
          currentCaptureId={currentCapture}
          currentProjectId={nav.currentProjectId}
          libraryStatus={data.status}
          onRetry={data.retry}
          actions={actions}
          desktop={desktop}
          knownFolderProjectIds={new Set(desktop ? data.folderSummaries.keys() : [])}
          looseFolderProjectIds={new Set(desktop ? [...data.folderSummaries].filter(([, s]) => s.loose).map(([id]) => id) : [])}
          folderSummariesCurrent={!desktop || data.folderSummariesCurrent}
          liveConnected={connection.connected}
          justConnectedFolder={tourRunning ? null : justConnectedNow}
          onDismissJustConnected={() => setJustConnected(null)}
          sinceLastVisit={prompts.sinceLastVisit}
          newSessions={prompts.newSessions}
          hintsAllowed={!tourRunning}
          connectRequest={connectRequest}
          onOpenChangelogForProject={toChangelogForProject}
          onOpenChangelogForCapture={toChangelogForCapture}
          onOpenReportForCapture={toReportForCapture}
          onOrganize={organize}
          libraryNotice={
            desktop && !tourRunning ? (
              <OrganizeNotices api={organizeApi} refreshKey={organizeRefreshKey} onReload={data.rereadBoth} />
            ) : null
          }
        />
      );
    }
    if (id === 'timeline') {
      const projectId = nav.currentProjectId ?? projectOf(sessions, currentCapture);
      return (
        <LibraryGate status={data.status} onRetry={data.retry}>
          <ChangelogView
            connection={connection}
            activeCapture={active}
            projects={projects}
            projectId={projectId}
            onSelectProject={toChangelogForProject}
            focusedCaptureId={currentCapture}
            focusTarget={nav.changelogFocus}
            focusRequest={nav.focusRequest}
            onOpenReportVersion={(captureId) => toReportForCapture(captureId, 'version')}
            onOpenReportFlow={(captureId) => toReportForCapture(captureId, 'project', 'flow')}
            onOpenProjects={toProjects}
            onRefresh={desktop ? () => void data.rereadBoth().catch(() => {}) : undefined}
            actions={actions}
          />
        </LibraryGate>
      );
    }
    return (
      <LibraryGate status={data.status} onRetry={data.retry}>
        <ReportView
          captureId={reportCaptureForScreen()}
          projects={projects}
          reportProjectId={nav.reportProjectId}
          onPickProject={(projectId, scope) => setNav((n) => pickReportProject(n, sessions, projectId, scope))}
          sessions={sessions}
          scope={nav.reportScope}
          tab={nav.reportTab}
          onOpenReport={toReportForCapture}
          onOpenChangelog={toChangelogForCapture}
          onOpenProjects={toProjects}
          newSince={prompts.newSince}
        />
      </LibraryGate>
    );
  };

  const lazyProps = (id: SurfaceId): Record<string, unknown> => {
    switch (id) {
      case 'signature':
        if (!tourRunning) return { onOpenProject: toChangelogForProject };
        // During the tour the sample rows stand in when no set of the
        // library can be read; the made-up songs open the sample song.
        return {
          onOpenProject: (projectId: string) =>
            toChangelogForProject(projectId.startsWith(tourSignaturePrefix) ? sampleProjectId : projectId),
          fallback: sampleSignatureRows,
          desktop: true,
          ...(desktop ? {} : { load: async () => [] }),
        };
      case 'organizer':
        return {
          showNowPlaying: nav.surface !== 'organizer',
          onOpenOrganizer: () => setNav((n) => ({ ...n, surface: 'organizer' })),
          sessions,
          ...(tourRunning ? { sample: buildSampleRelease } : {}),
        };
      case 'planner':
        return {
          projects,
          loadReleases: loadReleaseProjects,
          onOpenOrganizer: () => setNav((n) => ({ ...n, surface: 'organizer' })),
          onOpenChangelogForCapture: toChangelogForCapture,
        };
      case 'notes':
        return { projects, onOpenChangelogForProject: toChangelogForProject, tour: tourRunning };
      case 'keybpm':
        return { projects };
      default:
        return {};
    }
  };

  const errorContext = useMemo(
    () => ({ scope: scopeLabel, openReport: (problemId?: string) => setProblemRequest({ errorId: problemId ?? null }) }),
    [scopeLabel],
  );

  let mode;
  if (firstRun !== 'complete') {
    mode = (
      <FirstRunSetup
        checking={firstRun === 'checking'}
        connection={connection}
        producerName={producerName}
        onProducerNameChange={changeProducerName}
        onComplete={completeOnboarding}
      />
    );
  } else if (!nav.entered) {
    mode = (
      <>
        <Startup
          producerName={producerName}
          onProducerNameChange={changeProducerName}
          connection={connection}
          active={active}
          status={data.status}
          projectCount={projects.length}
          sessions={sessions}
          onEnter={() => setNav((n) => ({ ...n, entered: true }))}
        />
        <AppUpdateCard />
      </>
    );
  } else {
    const install = data.installInfo;
    mode = (
      <>
        <StudioFrame
          surface={nav.surface}
          notice={
            <SetupNotice
              state={scriptState(connection.connected, connection.bridge_version, install)}
              runningVersion={connection.bridge_version}
              shippedVersion={install?.shippedVersion ?? null}
              everConnected={data.everConnected}
              onOpenSetup={() => setSettingsOpen(true)}
            />
          }
          connection={connection}
          activeCapture={active}
          onChoose={choose}
          onReturnToStartup={() => setNav((n) => ({ ...n, entered: false }))}
          onOpenSettings={() => setSettingsOpen(true)}
          onReportProblem={() => setProblemRequest({ errorId: null })}
          renderMain={renderMain}
          lazyProps={lazyProps}
          rebuildKey={tourRunning ? 'tour' : 'live'}
          achievements={
            achievementsOn && achievements.factsArrived ? (
              <AchievementsButton list={achievements.list} loggedMs={achievements.loggedMs} onOpen={openAchievements} />
            ) : undefined
          }
        />
        {achievementsOn && <Unlocks unlocked={achievements.unlocked} onDismiss={achievements.dismiss} onOpen={openAchievements} />}
        {achievementsOn && achievementsOpen && (
          <AchievementsDialog
            list={achievements.list}
            loggedMs={achievements.loggedMs}
            earnedAt={achievements.earnedAt}
            nowMs={Date.now()}
            onClose={() => setAchievementsOpen(false)}
          />
        )}
        <AppUpdateCard />
        <PromptToasts
          prompts={prompts}
          actions={{
            openProjects: toProjects,
            openChangelogForCapture: (captureId) => toChangelogForCapture(captureId),
            openLogForCapture: (captureId) => toReportForCapture(captureId, 'project', 'log'),
          }}
        />
        <ProjectRecognizedNotice request={tourRunning ? null : recognition.request} projects={projects} sessions={sessions} loaders={loaders} />
        {tourRunning && <GuidedTour surface={nav.surface} connectedSongs={connectedSongs} onFinish={finishTour} />}
      </>
    );
  }

  return (
    <EditCountProvider sessions={sessions} enabled={desktop && !tourRunning}>
      <ErrorContext.Provider value={errorContext}>
        <div className="tarrow-page">
          {/* The frame shows it in its notice slot; before the frame, above the page. */}
          {!(nav.entered && firstRun === 'complete') && (
            <div className="tarrow-page__library-notice">
              <LibraryNotice />
            </div>
          )}
          {mode}
        </div>
        {nav.entered && firstRun === 'complete' && (
          <SettingsPanel
            open={settingsOpen}
            theme={appearance.theme}
            onThemeChange={appearance.setTheme}
            highContrast={appearance.highContrast}
            onHighContrastChange={appearance.setHighContrast}
            colorMode={appearance.colorMode}
            onColorModeChange={appearance.setColorMode}
            achievementsEnabled={achievementsEnabled}
            onAchievementsEnabledChange={changeAchievements}
            onPreviewAchievement={previewAchievement}
            dailyPlanReminder={dailyPlan}
            onDailyPlanReminderChange={changeDailyPlan}
            saveReminderEnabled={saveReminder}
            onSaveReminderChange={changeSaveReminder}
            onSendTestReminder={() => (desktop ? sendDailyPlan() : Promise.resolve('not-sent' as const))}
            connection={connection}
            onStartTour={startTour}
            onClose={() => setSettingsOpen(false)}
          />
        )}
        {organizeRequest && (
          <OrganizeDialog
            request={organizeRequest}
            onClose={(changed) => {
              setOrganizeRequest(null);
              if (changed) void data.rereadBoth().catch(() => {});
            }}
          />
        )}
        <ReportDialog
          open={problemRequest !== null}
          focusProblemId={problemRequest?.errorId ?? null}
          producerName={producerName}
          connection={connection}
          onClose={() => setProblemRequest(null)}
        />
      </ErrorContext.Provider>
    </EditCountProvider>
  );
}

// The start screen with the figures it reads from the library and the edit counts.
function Startup(props: {
  producerName: string;
  onProducerNameChange: (name: string) => void;
  connection: ReturnType<typeof usePageData>['connection'];
  active: ReturnType<typeof findActiveCapture>;
  status: ReturnType<typeof usePageData>['status'];
  projectCount: number;
  sessions: ReturnType<typeof usePageData>['lists']['sessions'];
  onEnter: () => void;
}) {
  const counts = useEditCounts();
  const sittings = groupSittings(props.sessions);
  const editCount = counts.countOf(sittings.flatMap((s) => s.captureIds));
  const loading = props.status.status === 'loading';
  const libraryRead = props.status.hasLoaded && (props.status.status === 'ready' || props.status.status === 'recovered');
  return (
    <StartupScreen
      producerName={props.producerName}
      onProducerNameChange={props.onProducerNameChange}
      connection={props.connection}
      activeCapture={props.active}
      loading={loading}
      libraryRead={libraryRead}
      projectCount={props.projectCount}
      sessionCount={sittings.length}
      editCount={sittings.length === 0 ? 0 : editCount}
      capturingCount={props.active ? 1 : 0}
      onEnter={props.onEnter}
    />
  );
}
