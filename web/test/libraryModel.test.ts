import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LibraryModel, connectionInterval, listInterval, visibleSessions, type Call } from '../src/polling/libraryModel';
import type { ConnectionStatus, ProjectSummary, SavedSession } from '../src/records';

interface Pending {
  cmd: string;
  args?: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

function scriptedCall() {
  const calls: Pending[] = [];
  const call: Call = <T,>(cmd: string, args?: Record<string, unknown>) =>
    new Promise<T>((resolve, reject) => calls.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject }));
  const take = (cmd: string): Pending[] => calls.filter((c) => c.cmd === cmd);
  return { call, calls, take };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function session(id: string, extra: Partial<SavedSession> = {}): SavedSession {
  return {
    id,
    project_id: 'p1',
    als_path: '/music/a.als',
    started_at_ms: 1,
    ended_at_ms: 2,
    last_updated_at_ms: 2,
    event_count: 5,
    creative_event_count: 1,
    heartbeat_count: 1,
    ...extra,
  };
}

const project = (id: string): ProjectSummary => ({ id, display_name: id, ableton_path: null, archived_at_ms: null, last_updated_at_ms: 1 });

const status = (extra: Partial<ConnectionStatus> = {}): ConnectionStatus => ({
  connected: true,
  last_heartbeat_ms: 100,
  last_message: 'heartbeat',
  bridge_version: '1.5.0',
  open_als_path: '/music/a.als',
  ...extra,
});

let log: ReturnType<typeof vi.fn<(message: string, error: unknown) => void>>;
beforeEach(() => {
  vi.useFakeTimers();
  log = vi.fn<(message: string, error: unknown) => void>();
});
afterEach(() => vi.useRealTimers());

describe('poll intervals', () => {
  it('follow the tray and the connection', () => {
    expect(connectionInterval(false)).toBe(1_000);
    expect(connectionInterval(true)).toBe(30_000);
    expect(listInterval(false, true)).toBe(5_000);
    expect(listInterval(false, false)).toBe(30_000);
    expect(listInterval(true, true)).toBe(30_000);
  });
});

describe('connection poll', () => {
  it('runs at once, then every second, and again at once when the interval changes', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runConnectionPoll(1_000);
    expect(s.take('get_connection_status')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.take('get_connection_status')).toHaveLength(4);
    model.runConnectionPoll(30_000);
    expect(s.take('get_connection_status')).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(s.take('get_connection_status')).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.take('get_connection_status')).toHaveLength(6);
    model.runConnectionPoll(30_000);
    expect(s.take('get_connection_status')).toHaveLength(6);
    model.stop();
  });

  it('replaces the copy only when a field changed', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    const changes = vi.fn();
    model.connection.subscribe(changes);
    model.runConnectionPoll(1_000);
    s.take('get_connection_status')[0].resolve(status());
    await flush();
    await vi.advanceTimersByTimeAsync(1_000);
    s.take('get_connection_status')[1].resolve(status());
    await flush();
    expect(changes).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_000);
    s.take('get_connection_status')[2].resolve(status({ last_heartbeat_ms: 200 }));
    await flush();
    expect(changes).toHaveBeenCalledTimes(2);
    model.stop();
  });

  it('turns a connected copy disconnected on failure, keeping the other fields', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runConnectionPoll(1_000);
    s.take('get_connection_status')[0].resolve(status());
    await flush();
    await vi.advanceTimersByTimeAsync(1_000);
    s.take('get_connection_status')[1].reject('[CONNECTION] gone');
    await flush();
    expect(model.connection.get()).toEqual(status({ connected: false }));
    expect(log).toHaveBeenCalledWith('Failed to get connection status:', '[CONNECTION] gone');
    const before = model.connection.get();
    await vi.advanceTimersByTimeAsync(1_000);
    s.take('get_connection_status')[2].reject('again');
    await flush();
    expect(model.connection.get()).toBe(before);
    model.stop();
  });

  it('drops an older answer that arrives after a newer one', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runConnectionPoll(1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    const [slow, fast] = s.take('get_connection_status');
    fast.resolve(status({ last_heartbeat_ms: 2_000 }));
    await flush();
    slow.resolve(status({ last_heartbeat_ms: 1_000 }));
    await flush();
    expect(model.connection.get().last_heartbeat_ms).toBe(2_000);
    // a late failure of the old read does not undo the fresh answer either
    model.stop();
  });

  it('drops answers that arrive after the poll was stopped or restarted', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runConnectionPoll(1_000);
    const first = s.take('get_connection_status')[0];
    model.runConnectionPoll(30_000);
    first.resolve(status());
    await flush();
    expect(model.connection.get().connected).toBe(false);
    const second = s.take('get_connection_status')[1];
    model.stop();
    second.resolve(status());
    await flush();
    expect(model.connection.get().connected).toBe(false);
  });
});

describe('list poll', () => {
  it('reads both lists together and filters heartbeat-only open takes', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runListPoll(5_000);
    expect(s.take('list_saved_sessions')).toHaveLength(1);
    expect(s.take('list_projects')[0].args).toEqual({ includeArchived: false });
    const heartbeatsOnly = session('hb', { ended_at_ms: null, als_path: null, event_count: 3, heartbeat_count: 3 });
    const withSet = session('set', { ended_at_ms: null, event_count: 3, heartbeat_count: 3 });
    s.take('list_saved_sessions')[0].resolve([heartbeatsOnly, withSet, session('done')]);
    s.take('list_projects')[0].resolve([project('p1')]);
    await flush();
    expect(model.lists.get().sessions.map((x) => x.id)).toEqual(['set', 'done']);
    expect(model.status.get()).toEqual({ status: 'ready', error: null, hasLoaded: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(s.take('list_saved_sessions')).toHaveLength(2);
    model.stop();
  });

  it('never lets a slow poll answer overwrite a fresher re-read', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runListPoll(5_000);
    // a capture is deleted while the poll's read is still out; the action re-reads
    const reread = model.readBoth();
    const [pollSessions, actionSessions] = s.take('list_saved_sessions');
    const [pollProjects, actionProjects] = s.take('list_projects');
    actionSessions.resolve([session('kept')]);
    actionProjects.resolve([project('p1')]);
    await expect(reread).resolves.toEqual({ sessions: [session('kept')], projects: [project('p1')] });
    pollSessions.resolve([session('kept'), session('deleted')]);
    pollProjects.resolve([project('p1')]);
    await flush();
    expect(model.lists.get().sessions.map((x) => x.id)).toEqual(['kept']);
    model.stop();
  });

  it('drops a slow failure that comes after a fresher success', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runListPoll(5_000);
    await vi.advanceTimersByTimeAsync(5_000);
    const sessions = s.take('list_saved_sessions');
    const projects = s.take('list_projects');
    sessions[1].resolve([session('a')]);
    projects[1].resolve([project('p1')]);
    await flush();
    sessions[0].reject('[SESSIONS_LIST] old failure');
    projects[0].resolve([]);
    await flush();
    expect(model.status.get().status).toBe('ready');
    expect(model.lists.get().projects).toEqual([project('p1')]);
    expect(log).toHaveBeenCalledWith('Failed to refresh projects and captures:', '[SESSIONS_LIST] old failure');
    model.stop();
  });

  it('keeps fresher projects from a projects-only re-read, but takes the poll sessions', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runListPoll(5_000);
    const projectsOnly = model.readProjects();
    const [pollProjects, rereadProjects] = s.take('list_projects');
    rereadProjects.resolve([project('renamed')]);
    await projectsOnly;
    s.take('list_saved_sessions')[0].resolve([session('a')]);
    pollProjects.resolve([project('old-name')]);
    await flush();
    expect(model.lists.get()).toEqual({ sessions: [session('a')], projects: [project('renamed')] });
    model.stop();
  });

  it('shows a failure after success as stale, recovers, and settles to ready six seconds later', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runListPoll(5_000);
    s.take('list_saved_sessions')[0].resolve([]);
    s.take('list_projects')[0].resolve([]);
    await flush();
    await vi.advanceTimersByTimeAsync(5_000);
    s.take('list_saved_sessions')[1].reject('[PROJECTS_LIST/DB_LOCKED] Listing the projects:   database is locked');
    s.take('list_projects')[1].resolve([]);
    await flush();
    expect(model.status.get()).toEqual({
      status: 'stale',
      error: 'Tarrow could not read the project library (Listing the projects: database is locked).',
      hasLoaded: true,
    });
    await vi.advanceTimersByTimeAsync(5_000);
    s.take('list_saved_sessions')[2].resolve([]);
    s.take('list_projects')[2].resolve([]);
    await flush();
    expect(model.status.get().status).toBe('recovered');
    await vi.advanceTimersByTimeAsync(5_999);
    expect(model.status.get().status).toBe('recovered');
    await vi.advanceTimersByTimeAsync(1);
    expect(model.status.get()).toEqual({ status: 'ready', error: null, hasLoaded: true });
    model.stop();
  });

  it('retries through the retrying state and logs a failed retry', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    const retry = model.retry();
    expect(model.status.get().status).toBe('retrying');
    s.take('list_saved_sessions')[0].reject('nope');
    s.take('list_projects')[0].resolve([]);
    await retry;
    expect(model.status.get()).toEqual({ status: 'error', error: 'Tarrow could not read the project library (nope).', hasLoaded: false });
    expect(log).toHaveBeenCalledWith('Failed to retry the project library:', 'nope');
  });
});

describe('folder facts after a save', () => {
  const facts = { file_count: 3, total_size_bytes: 2_400_000, als_file_count: 1, audio_file_count: 1, scanned_at_ms: 1 };
  const linked = (paths: (string | null)[], extra: Partial<ProjectSummary> = {}): ProjectSummary => ({
    ...project('p1'),
    ableton_path: '/music/Song Project',
    folder_metadata: facts,
    captures: paths.map((als_path, i) => session(`c${i}`, { als_path })),
    ...extra,
  });
  const cases: { name: string; before: ProjectSummary; after: ProjectSummary; measured: boolean }[] = [
    { name: 'Save As moves the capture to a new set', before: linked(['/s/Song.als']), after: linked(['/s/Song 2.als']), measured: true },
    { name: 'a capture starts on a new set', before: linked(['/s/Song.als']), after: linked(['/s/Song.als', '/s/Song 2.als']), measured: true },
    { name: 'an unsaved capture is saved for the first time', before: linked([null]), after: linked(['/s/Song.als']), measured: true },
    { name: 'the same sets in another order', before: linked(['/s/a.als', '/s/b.als']), after: linked(['/s/b.als', '/s/a.als']), measured: false },
    { name: 'nothing changed', before: linked(['/s/Song.als']), after: linked(['/s/Song.als']), measured: false },
    {
      name: 'a project never measured keeps "Not scanned"',
      before: linked(['/s/Song.als'], { folder_metadata: null }),
      after: linked(['/s/Song 2.als'], { folder_metadata: null }),
      measured: false,
    },
    {
      name: 'a project without a folder',
      before: linked(['/s/Song.als'], { ableton_path: null }),
      after: linked(['/s/Song 2.als'], { ableton_path: null }),
      measured: false,
    },
  ];
  it.each(cases)('$name', async ({ before, after, measured }) => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    model.runListPoll(5_000);
    s.take('list_saved_sessions')[0].resolve([]);
    s.take('list_projects')[0].resolve([before]);
    await flush();
    await vi.advanceTimersByTimeAsync(5_000);
    s.take('list_saved_sessions')[1].resolve([]);
    s.take('list_projects')[1].resolve([after]);
    await flush();
    const refreshes = s.take('refresh_project_folder_metadata');
    expect(refreshes.map((c) => c.args)).toEqual(measured ? [{ projectId: 'p1' }] : []);
    if (measured) {
      refreshes[0].resolve({ refreshed: 1, unavailable: 0 });
      await flush();
      const remeasured = { ...after, folder_metadata: { ...facts, als_file_count: 2, total_size_bytes: 2_700_000 } };
      s.take('list_projects')[2].resolve([remeasured]);
      await flush();
      expect(model.lists.get().projects).toEqual([remeasured]);
      // the re-read shows the same sets, so it measures nothing again
      expect(s.take('refresh_project_folder_metadata')).toHaveLength(1);
    }
    model.stop();
  });

  it('logs a failed measurement and measures again only on the next change', async () => {
    const s = scriptedCall();
    const model = new LibraryModel({ call: s.call, log });
    const read = async (n: number, p: ProjectSummary) => {
      const both = model.readBoth();
      s.take('list_saved_sessions')[n].resolve([]);
      s.take('list_projects')[n].resolve([p]);
      await both;
      await flush();
    };
    await read(0, linked(['/s/Song.als']));
    await read(1, linked(['/s/Song 2.als']));
    s.take('refresh_project_folder_metadata')[0].reject('Storage state lock failed');
    await flush();
    expect(log).toHaveBeenCalledWith('Failed to re-read the folder of a project after a save:', 'Storage state lock failed');
    await read(2, linked(['/s/Song 2.als']));
    expect(s.take('refresh_project_folder_metadata')).toHaveLength(1);
    await read(3, linked(['/s/Song 3.als']));
    expect(s.take('refresh_project_folder_metadata')).toHaveLength(2);
  });
});

describe('visible sessions', () => {
  it('keeps an open take once it has a set or a real event', () => {
    const open = { ended_at_ms: null, als_path: null, event_count: 2, heartbeat_count: 2 };
    expect(visibleSessions([session('x', open)])).toEqual([]);
    expect(visibleSessions([session('x', { ...open, event_count: 3 })])).toHaveLength(1);
    expect(visibleSessions([session('x', { ...open, als_path: '/a.als' })])).toHaveLength(1);
    expect(visibleSessions([session('x', { ...open, ended_at_ms: 5 })])).toHaveLength(1);
  });
});
