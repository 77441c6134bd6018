// What the first-run setup shows, worked out from the detection answer, the
// last install answer and the connection: the step, the three progress
// tiles and the versions that tell whether Live must restart.
import { setupTexts as T } from './texts';

export interface InstallCandidate {
  path: string;
  exists: boolean;
}

// The answer of detect_bridge_install_targets.
export interface InstallTargets {
  candidates: InstallCandidate[];
  recommended: string | null;
  installed_dir: string | null;
  unavailable_remembered_root: string | null;
  script_version: string | null;
  installed_script_version: string | null;
}

// The answer of install_bridge.
export interface BridgeInstallResult {
  installed_dir: string;
  files: string[];
  removed: string[];
  script_version: string | null;
}

export type SetupStep = 'checking' | 'install' | 'connect' | 'ready';
export type TileState = 'active' | 'complete' | 'waiting';

export interface SetupFacts {
  checking: boolean;
  detection: InstallTargets | null;
  install: BridgeInstallResult | null;
  choosingOther: boolean;
  connected: boolean;
  runningVersion: string | null;
}

export interface SetupView {
  step: SetupStep;
  installedFolder: string | null;
  shippedVersion: string | null;
  restartNeeded: boolean;
  liveReady: boolean;
}

const present = (value: string | null | undefined): string | null => (value ? value : null);

export function setupView(f: SetupFacts): SetupView {
  const installedFolder = present(f.install?.installed_dir) ?? present(f.detection?.installed_dir);
  const shippedVersion = present(f.install?.script_version) ?? present(f.detection?.script_version);
  const running = present(f.runningVersion);
  const restartNeeded = f.connected && running !== null && shippedVersion !== null && running !== shippedVersion;
  const liveReady = f.connected && !restartNeeded;
  let step: SetupStep;
  if (f.checking || f.detection === null) step = 'checking';
  else if (liveReady) step = 'ready';
  else if (installedFolder !== null && !f.choosingOther) step = 'connect';
  else step = 'install';
  return { step, installedFolder, shippedVersion, restartNeeded, liveReady };
}

export interface Tile {
  label: string;
  detail: string;
  state: TileState;
}

export function setupTiles(view: SetupView, choosingOther: boolean): Tile[] {
  const { step } = view;
  const surfaceDone = view.installedFolder !== null && !choosingOther;
  let liveDetail: string = T.tileLiveNext;
  if (step === 'ready') liveDetail = T.tileLiveConnected;
  else if (view.restartNeeded) liveDetail = T.tileLiveRestart;
  else if (step === 'connect') liveDetail = T.tileLiveWaiting;
  return [
    {
      label: T.tileStudio,
      detail: step === 'checking' ? T.tileStudioChecking : T.tileStudioDone,
      state: step === 'checking' ? 'active' : 'complete',
    },
    {
      label: T.tileSurface,
      detail: surfaceDone ? T.tileSurfaceDone : T.tileSurfaceReady,
      state: step === 'checking' ? 'waiting' : step === 'install' ? 'active' : 'complete',
    },
    {
      label: T.tileLive,
      detail: liveDetail,
      state: step === 'ready' ? 'complete' : step === 'connect' ? 'active' : 'waiting',
    },
  ];
}

export function stepLabel(step: SetupStep): string {
  const tail = { checking: T.stepChecking, install: T.stepInstall, connect: T.stepConnect, ready: T.stepReady }[step];
  return T.stepPrefix + tail;
}

export function leadText(step: SetupStep): string {
  return { checking: T.leadChecking, install: T.leadInstall, connect: T.leadConnect, ready: T.leadReady }[step];
}

// The libraries offered as buttons: only when there is a choice to make.
export function candidateChoices(detection: InstallTargets | null): string[] {
  const existing = (detection?.candidates ?? []).filter((c) => c.exists).map((c) => c.path);
  return existing.length > 1 ? existing : [];
}

// A detection answer as the page can use it, whatever the native side sent.
export function readInstallTargets(answer: unknown): InstallTargets {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
  const candidates = Array.isArray(a.candidates)
    ? a.candidates
        .filter((c): c is Record<string, unknown> => !!c && typeof c === 'object' && typeof (c as { path?: unknown }).path === 'string')
        .map((c) => ({ path: c.path as string, exists: c.exists === true }))
    : [];
  return {
    candidates,
    recommended: text(a.recommended),
    installed_dir: text(a.installed_dir),
    unavailable_remembered_root: text(a.unavailable_remembered_root),
    script_version: text(a.script_version),
    installed_script_version: text(a.installed_script_version),
  };
}

export function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{(\w+)\}/g, (whole, key: string) => values[key] ?? whole);
}

// The detail of the setup notice for a Live that still runs an older script.
export function restartNoticeDetail(running: string | null, shipped: string | null): string {
  let detail: string = T.noticeRestartDetail;
  if (running && shipped) detail += fill(T.noticeRestartVersions, { running, shipped });
  return detail + T.noticeRestartLoads;
}
