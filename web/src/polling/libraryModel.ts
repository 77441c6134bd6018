// The page's copies of what lives on the native side (the capture connection,
// the sessions, the projects) and the polls that keep them fresh.
import { disconnectedStatus, type ConnectionStatus, type ProjectSummary, type SavedSession } from '../records';
import { plainMessage } from '../errors/errorWords';
import { ReadOrder } from './readOrder';
import { Store } from './store';
import {
  desktopStartStatus,
  libraryFailureText,
  nextLibraryStatus,
  recoveredSettlesAfterMs,
  type LibraryInput,
  type LibraryStatus,
} from './libraryStatus';

export type Call = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export interface Lists {
  sessions: SavedSession[];
  projects: ProjectSummary[];
}

export const connectionPollMs = 1_000;
export const hiddenPollMs = 30_000;
export const connectedListPollMs = 5_000;
export const idleListPollMs = 30_000;

export function connectionInterval(inTray: boolean): number {
  return inTray ? hiddenPollMs : connectionPollMs;
}

export function listInterval(inTray: boolean, connected: boolean): number {
  if (inTray) return hiddenPollMs;
  return connected ? connectedListPollMs : idleListPollMs;
}

// An open take without a set whose only events are heartbeats is not shown.
export function visibleSessions(sessions: readonly SavedSession[]): SavedSession[] {
  return sessions.filter(
    (s) => !(s.ended_at_ms === null && s.als_path === null && s.event_count - s.heartbeat_count <= 0),
  );
}

const connectionKeys: (keyof ConnectionStatus)[] = [
  'connected',
  'last_heartbeat_ms',
  'last_message',
  'bridge_version',
  'open_als_path',
];

function sameConnection(a: ConnectionStatus, b: ConnectionStatus): boolean {
  return connectionKeys.every((k) => a[k] === b[k]);
}

function asConnection(value: unknown): ConnectionStatus {
  const v = (value && typeof value === 'object' ? value : {}) as Partial<ConnectionStatus>;
  return {
    connected: v.connected === true,
    last_heartbeat_ms: typeof v.last_heartbeat_ms === 'number' ? v.last_heartbeat_ms : null,
    last_message: typeof v.last_message === 'string' ? v.last_message : null,
    bridge_version: typeof v.bridge_version === 'string' ? v.bridge_version : null,
    open_als_path: typeof v.open_als_path === 'string' ? v.open_als_path : null,
  };
}

// The sets a project's captures are bound to, as one comparable text. A Save
// As in Live moves the open capture to a new set path (or starts a capture on
// one), which writes a new set into the project folder; the folder facts shown
// for the project ("1 set · 2.4 MB") were measured before it.
export function projectSetPaths(project: ProjectSummary): string {
  const paths = new Set<string>();
  for (const capture of project.captures ?? []) if (capture.als_path) paths.add(capture.als_path);
  return [...paths].sort().join('\n');
}

// The projects whose folder facts a fresh project list has made stale: those
// with measured facts and a folder whose captured set paths differ from the
// previous read. A project seen for the first time has nothing to compare.
export function projectsWithNewSets(previous: ReadonlyMap<string, string>, projects: readonly ProjectSummary[]): string[] {
  return projects
    .filter((p) => {
      const before = previous.get(p.id);
      return before !== undefined && before !== projectSetPaths(p) && p.ableton_path && p.folder_metadata;
    })
    .map((p) => p.id);
}

export interface LibraryModelOptions {
  call: Call;
  timers?: Timers;
  log?: (message: string, error: unknown) => void;
  startStatus?: LibraryStatus;
}

export class LibraryModel {
  readonly connection = new Store<ConnectionStatus>(disconnectedStatus);
  readonly lists = new Store<Lists>({ sessions: [], projects: [] });
  readonly status: Store<LibraryStatus>;

  private readonly call: Call;
  private readonly timers: Timers;
  private readonly log: (message: string, error: unknown) => void;
  private readonly connectionOrder = new ReadOrder();
  // Sessions and projects are numbered apart: a re-read of the projects alone
  // must not make a later answer of both lists look old for its sessions.
  private readonly sessionOrder = new ReadOrder();
  private readonly projectOrder = new ReadOrder();
  private connectionPoll: { stop(): void; ms: number } | null = null;
  private listPoll: { stop(): void; ms: number } | null = null;
  private settleTimer: unknown = null;
  // The captured set paths of each project at the last fresh read, and the
  // projects whose folder facts are being measured again right now.
  private setPaths = new Map<string, string>();
  private readonly measuring = new Set<string>();

  constructor(options: LibraryModelOptions) {
    this.call = options.call;
    this.timers = options.timers ?? browserTimers;
    this.log = options.log ?? ((message, error) => console.error(message, error));
    this.status = new Store(options.startStatus ?? desktopStartStatus);
  }

  // Starts the connection poll at `ms`, or restarts it when the interval changed.
  runConnectionPoll(ms: number): void {
    if (this.connectionPoll?.ms === ms) return;
    this.connectionPoll?.stop();
    this.connectionPoll = this.poll(ms, (alive) => this.readConnection(alive));
  }

  runListPoll(ms: number): void {
    if (this.listPoll?.ms === ms) return;
    this.listPoll?.stop();
    this.listPoll = this.poll(ms, (alive) =>
      this.readBoth(alive).then(
        () => undefined,
        (error) => this.log('Failed to refresh projects and captures:', error),
      ),
    );
  }

  stop(): void {
    this.connectionPoll?.stop();
    this.listPoll?.stop();
    this.connectionPoll = null;
    this.listPoll = null;
    if (this.settleTimer !== null) this.timers.clearTimeout(this.settleTimer);
    this.settleTimer = null;
  }

  // One read of both lists. The answer is the fresh lists even when a newer
  // read already replaced the copies, so an action can act on what it read.
  async readBoth(alive: () => boolean = () => true): Promise<Lists> {
    const sessionTicket = this.sessionOrder.begin();
    const projectTicket = this.projectOrder.begin();
    let lists: Lists;
    try {
      const [sessions, projects] = await Promise.all([
        this.call<SavedSession[]>('list_saved_sessions'),
        this.call<ProjectSummary[]>('list_projects', { includeArchived: false }),
      ]);
      lists = { sessions: visibleSessions(sessions ?? []), projects: projects ?? [] };
    } catch (error) {
      if (alive() && this.sessionOrder.accept(sessionTicket)) {
        this.projectOrder.accept(projectTicket);
        this.applyStatus({ type: 'failed', text: libraryFailureText(plainMessage(error)) });
      }
      throw error;
    }
    if (alive()) {
      const sessionsFresh = this.sessionOrder.accept(sessionTicket);
      const projectsFresh = this.projectOrder.accept(projectTicket);
      if (sessionsFresh || projectsFresh) {
        const current = this.lists.get();
        this.lists.set({
          sessions: sessionsFresh ? lists.sessions : current.sessions,
          projects: projectsFresh ? lists.projects : current.projects,
        });
      }
      if (sessionsFresh) this.applyStatus({ type: 'loaded' });
      if (projectsFresh) this.noticeNewSets(lists.projects);
    }
    return lists;
  }

  // Re-reads the projects alone, after a change that touches only them.
  async readProjects(): Promise<ProjectSummary[]> {
    const ticket = this.projectOrder.begin();
    const projects = (await this.call<ProjectSummary[]>('list_projects', { includeArchived: false })) ?? [];
    if (this.projectOrder.accept(ticket)) {
      this.lists.set({ ...this.lists.get(), projects });
      this.noticeNewSets(projects);
    }
    return projects;
  }

  // Measures the folder of every project whose captured sets changed since the
  // last read, then re-reads the projects so their rows show what is on disk.
  private noticeNewSets(projects: readonly ProjectSummary[]): void {
    const stale = projectsWithNewSets(this.setPaths, projects).filter((id) => !this.measuring.has(id));
    this.setPaths = new Map(projects.map((p) => [p.id, projectSetPaths(p)]));
    if (stale.length === 0) return;
    for (const id of stale) this.measuring.add(id);
    void (async () => {
      try {
        for (const projectId of stale) await this.call('refresh_project_folder_metadata', { projectId });
        await this.readProjects();
      } catch (error) {
        this.log('Failed to re-read the folder of a project after a save:', error);
      } finally {
        for (const id of stale) this.measuring.delete(id);
      }
    })();
  }

  async retry(): Promise<void> {
    this.applyStatus({ type: 'retry' });
    try {
      await this.readBoth();
    } catch (error) {
      this.log('Failed to retry the project library:', error);
    }
  }

  private async readConnection(alive: () => boolean): Promise<void> {
    const ticket = this.connectionOrder.begin();
    try {
      const answer = asConnection(await this.call<unknown>('get_connection_status'));
      if (!alive() || !this.connectionOrder.accept(ticket)) return;
      if (!sameConnection(answer, this.connection.get())) this.connection.set(answer);
    } catch (error) {
      if (!alive() || !this.connectionOrder.accept(ticket)) return;
      this.log('Failed to get connection status:', error);
      const current = this.connection.get();
      if (current.connected) this.connection.set({ ...current, connected: false });
    }
  }

  private poll(ms: number, run: (alive: () => boolean) => Promise<void>): { stop(): void; ms: number } {
    let running = true;
    const alive = () => running;
    const tick = () => {
      void run(alive);
    };
    const handle = this.timers.setInterval(tick, ms);
    tick();
    return {
      ms,
      stop: () => {
        running = false;
        this.timers.clearInterval(handle);
      },
    };
  }

  private applyStatus(input: LibraryInput): void {
    const next = nextLibraryStatus(this.status.get(), input);
    this.status.set(next);
    if (next.status === 'recovered' && input.type === 'loaded') {
      if (this.settleTimer !== null) this.timers.clearTimeout(this.settleTimer);
      this.settleTimer = this.timers.setTimeout(() => {
        this.settleTimer = null;
        this.status.set(nextLibraryStatus(this.status.get(), { type: 'settled' }));
      }, recoveredSettlesAfterMs);
    }
  }
}

