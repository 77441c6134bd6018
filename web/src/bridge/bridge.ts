// The one road from the page to the native side. Components never touch the
// shell's transport themselves: they call the functions here, which also
// decide what happens when the page runs as a plain browser preview.
import { previewCommand } from '../preview/previewCommands';
import { askedOfPage, askPageForPaths } from './pathDialog';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ShellTransport {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void>;
}

declare global {
  // Set by the shell's bridge script before the main bundle runs.
  var __TARROW_SHELL__: ShellTransport | undefined;
}

export function shellTransport(): ShellTransport | undefined {
  return globalThis.__TARROW_SHELL__;
}

export function isDesktopShell(): boolean {
  return shellTransport() !== undefined;
}

export type CommandArgs = Record<string, unknown>;

// A page left open while Tarrow restarted holds the key of the run that
// ended, and the new run refuses every call it makes (HTTP 403). No retry can
// help: the page says to open the new address, and asks nothing more.
export const restartedText = 'Tarrow restarted. Open the address it printed, or reopen Tarrow.';
// A page left open after Tarrow stopped reaches nothing at its address: it
// says so, and asks only whether Tarrow is back (a new run refuses it, as
// above; the same run, briefly unreachable, answers again).
export const stoppedText = 'Tarrow stopped. Start it again, then open the address it prints.';

export type ShellReach = 'answering' | 'stopped' | 'refused';
let reach: ShellReach = 'answering';
const reachWatchers = new Set<() => void>();

export function shellReach(): ShellReach {
  return reach;
}

export function watchShellReach(watcher: () => void): () => void {
  reachWatchers.add(watcher);
  return () => reachWatchers.delete(watcher);
}

function reachIs(next: ShellReach) {
  if (reach === next || reach === 'refused') return;
  reach = next;
  for (const watcher of [...reachWatchers]) watcher();
}

function isRefusal(error: unknown): boolean {
  return error instanceof Error && /\(HTTP 403\)$/.test(error.message);
}

// The shell's script names a call that found nothing at the page's address.
function isUnreachable(error: unknown): boolean {
  return error instanceof Error && error.name === 'TarrowUnreachable';
}

function reachText(): string {
  return reach === 'refused' ? restartedText : stoppedText;
}

function call<T>(shell: ShellTransport, cmd: string, args: CommandArgs): Promise<T> {
  return (shell.invoke(cmd, args) as Promise<T>).then(
    (answer) => {
      reachIs('answering');
      return answer;
    },
    (error: unknown) => {
      if (isRefusal(error)) reachIs('refused');
      else if (isUnreachable(error)) reachIs('stopped');
      else throw error;
      throw new Error(reachText());
    },
  );
}

// No retry, time-out or queue: every caller waits for its own answer and
// shows its own failure. While Tarrow is stopped or refuses the page, calls
// fail at once with the sentence that says so.
export function invokeCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const shell = shellTransport();
  if (!shell) return previewCommand(cmd, args) as Promise<T>;
  if (reach !== 'answering') return Promise.reject(new Error(reachText()));
  return call<T>(shell, cmd, args);
}

// Asks whether Tarrow answers again after it stopped; the answer, or the
// refusal of a new run, changes the reach for every watcher.
export async function probeShell(): Promise<void> {
  const shell = shellTransport();
  if (!shell || reach !== 'stopped') return;
  await call(shell, 'get_connection_status', {}).catch(() => undefined);
}

export type StopListening = () => void;

// Events from any source are taken; the stop function tells the shell to stop
// delivering and forgets the handler. In a preview nothing is ever delivered.
export async function listenEvent<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<StopListening> {
  const shell = shellTransport();
  if (!shell) return () => {};
  const stop = await shell.listen(event, handler as (e: ShellEvent) => void);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stop();
  };
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
  filters?: FileFilter[];
}

// Answers a path, a list of paths, or null when the chooser was cancelled.
// A program without a window leaves the question to the page's path dialog.
export async function chooseFiles(options: OpenDialogOptions): Promise<string | string[] | null> {
  const answer = await invokeCommand<unknown>('plugin:dialog|open', { options });
  const asked = askedOfPage(answer);
  if (!asked) return answer as string | string[] | null;
  const paths = await askPageForPaths({ ...asked, title: options.title, filters: options.filters ?? [], multiple: !!options.multiple });
  if (!paths || paths.length === 0) return null;
  return options.multiple ? paths : paths[0];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export async function chooseSaveFile(options: SaveDialogOptions): Promise<string | null> {
  const answer = await invokeCommand<unknown>('plugin:dialog|save', { options });
  const asked = askedOfPage(answer);
  if (!asked) return answer as string | null;
  const paths = await askPageForPaths({ ...asked, title: options.title, filters: options.filters ?? [], multiple: false });
  return paths?.[0] ?? null;
}

export function appVersion(): Promise<string> {
  return invokeCommand<string>('plugin:app|version');
}

// Opening addresses, showing files and the notification permission come from
// small modules of their own, so the main bundle does not carry them.
export async function openUrl(url: string): Promise<void> {
  const { openUrlInShell } = await import('./opener');
  return openUrlInShell(url);
}

export async function revealItemInDir(paths: string | string[]): Promise<void> {
  const { revealInShell } = await import('./opener');
  return revealInShell(paths);
}

export async function shellNotificationPermission(): Promise<boolean> {
  const { isNotificationPermissionGranted } = await import('./notification');
  return isNotificationPermissionGranted();
}
