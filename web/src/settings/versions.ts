// What the "What's running" section says: the version rows and the verdict,
// worked out from the facts the panel gathers on opening.
import { scriptState, type ScriptState } from '../polling/scriptState';
import { verdictTexts as V } from './texts';

export interface InstallAnswer {
  script_version?: string | null;
  installed_dir?: string | null;
  installed_script_version?: string | null;
}

export interface VersionFacts {
  appVersion: string | null;
  shippedScriptVersion: string | null;
  runningScriptVersion: string | null;
  connected: boolean;
  installPath: string | null;
  // Absent (undefined) when there is no install answer at all.
  installedScriptVersion: string | null | undefined;
  capturePortConflict: boolean;
}

export function versionFacts(parts: {
  appVersion: string | null;
  install: InstallAnswer | null;
  portConflict: boolean;
  connected: boolean;
  bridgeVersion: string | null;
}): VersionFacts {
  const { install } = parts;
  return {
    appVersion: parts.appVersion,
    shippedScriptVersion: textOrNull(install?.script_version),
    runningScriptVersion: textOrNull(parts.bridgeVersion),
    connected: parts.connected,
    installPath: textOrNull(install?.installed_dir),
    installedScriptVersion: install === null ? undefined : textOrNull(install.installed_script_version),
    capturePortConflict: parts.portConflict,
  };
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function panelScriptState(f: VersionFacts): ScriptState {
  return scriptState(f.connected, f.runningScriptVersion, f.installPath ? { installedDir: f.installPath, shippedVersion: f.shippedScriptVersion } : null);
}

export function scriptMismatch(f: VersionFacts): boolean {
  return f.connected && f.runningScriptVersion !== null && f.shippedScriptVersion !== null && f.runningScriptVersion !== f.shippedScriptVersion;
}

// A Windows path keeps one kind of separator on screen.
export function displayInstallPath(path: string): string {
  return path.includes('\\') ? path.replace(/\//g, '\\') : path;
}

export type VerdictTone = 'action' | 'waiting' | 'ready';

export interface Verdict {
  tone: VerdictTone;
  title: string;
  detail: string;
  // Filled in after translation; `unknownInstalled` asks for the translated "unknown".
  values?: Record<string, string>;
  unknownInstalled?: boolean;
  translated: boolean;
}

export function verdictFor(f: VersionFacts): Verdict {
  if (f.capturePortConflict) return { tone: 'action', title: V.conflictTitle, detail: V.conflictDetail, translated: true };
  const state = panelScriptState(f);
  if (state === 'restart-required') {
    const shipped = f.shippedScriptVersion ?? '';
    if (f.installedScriptVersion !== undefined && f.installedScriptVersion !== f.shippedScriptVersion) {
      return {
        tone: 'action',
        title: V.outOfDateTitle,
        detail: V.outOfDateDetail,
        values: { path: f.installPath ?? '', installed: f.installedScriptVersion ?? '', shipped },
        unknownInstalled: f.installedScriptVersion === null,
        translated: false,
      };
    }
    return { tone: 'action', title: V.restartTitle, detail: V.restartDetail, values: { running: f.runningScriptVersion ?? '', shipped }, translated: true };
  }
  if (state === 'installed-not-wired') return { tone: 'action', title: V.notWiredTitle, detail: V.notWiredDetail, translated: true };
  if (state === 'first-run') return { tone: 'waiting', title: V.firstRunTitle, detail: V.firstRunDetail, translated: true };
  if (f.runningScriptVersion) return { tone: 'ready', title: V.matchesTitle, detail: V.matchesDetail, translated: true };
  return { tone: 'ready', title: V.connectedTitle, detail: V.connectedDetail, translated: true };
}
