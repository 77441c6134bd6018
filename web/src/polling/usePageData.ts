// PageRoot's copies of the native side, kept current by polls and events.
// In a browser preview nothing is polled or listened to and the library counts
// as loaded and empty.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { invokeCommand, listenEvent } from '../bridge/bridge';
import { disconnectedStatus, type ConnectionStatus, type ProjectSummary } from '../records';
import { LibraryModel, connectionInterval, listInterval, type Lists } from './libraryModel';
import { previewStartStatus, type LibraryStatus } from './libraryStatus';
import type { InstallInfo } from './scriptState';
import { readEverConnected, readLastSeen, storeEverConnected, storeLastSeen } from './pageStorageKeys';
import { Store } from './store';

export interface VisitWindow {
  leftAtMs: number | null;
  returnedAtMs: number;
}

export interface FolderSummary {
  folder: string;
  loose: boolean;
}

export interface PageData {
  model: LibraryModel | null;
  connection: ConnectionStatus;
  lists: Lists;
  status: LibraryStatus;
  inTray: boolean;
  visit: VisitWindow;
  everConnected: boolean;
  installInfo: InstallInfo | null;
  folderSummaries: ReadonlyMap<string, FolderSummary>;
  // The summaries answer the current list of projects and folders (false
  // while they are read again after it changed).
  folderSummariesCurrent: boolean;
  rereadBoth(): Promise<Lists>;
  rereadProjects(): Promise<ProjectSummary[]>;
  retry(): void;
}

const emptyLists: Lists = { sessions: [], projects: [] };
const previewStores = {
  connection: new Store<ConnectionStatus>(disconnectedStatus),
  lists: new Store<Lists>(emptyLists),
  status: new Store<LibraryStatus>(previewStartStatus),
};

function readFolderSummaries(answer: unknown): Map<string, FolderSummary> {
  const map = new Map<string, FolderSummary>();
  if (!Array.isArray(answer)) return map;
  for (const entry of answer) {
    if (!entry || typeof entry !== 'object') continue;
    const { projectId, folder, loose } = entry as Record<string, unknown>;
    if (typeof projectId !== 'string' || typeof folder !== 'string') continue;
    map.set(projectId, { folder, loose: loose !== false });
  }
  return map;
}

export function usePageData(desktop: boolean, firstRunComplete: boolean, onOpenPlanner: () => void): PageData {
  const model = useMemo(() => (desktop ? new LibraryModel({ call: invokeCommand }) : null), [desktop]);
  const stores = model ?? previewStores;
  const connection = useSyncExternalStore(stores.connection.subscribe, stores.connection.get);
  const lists = useSyncExternalStore(stores.lists.subscribe, stores.lists.get);
  const status = useSyncExternalStore(stores.status.subscribe, stores.status.get);

  const [inTray, setInTray] = useState(false);
  const [visit, setVisit] = useState<VisitWindow>(() => ({ leftAtMs: readLastSeen(), returnedAtMs: Date.now() }));
  const [everConnected, setEverConnected] = useState(readEverConnected);
  const [installInfo, setInstallInfo] = useState<InstallInfo | null>(null);
  const [folderSummaries, setFolderSummaries] = useState<ReadonlyMap<string, FolderSummary>>(new Map());
  const [summariesKey, setSummariesKey] = useState<string | null>(null);
  const openPlanner = useRef(onOpenPlanner);
  openPlanner.current = onOpenPlanner;

  useEffect(() => () => model?.stop(), [model]);

  useEffect(() => {
    model?.runConnectionPoll(connectionInterval(inTray));
  }, [model, inTray]);

  useEffect(() => {
    model?.runListPoll(listInterval(inTray, connection.connected));
  }, [model, inTray, connection.connected]);

  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (gone ? stop() : stops.push(stop));
    listenEvent<boolean>('tarrow://window-visibility', (e) => {
      const visible = e.payload === true;
      setInTray(!visible);
      if (visible) setVisit({ leftAtMs: readLastSeen(), returnedAtMs: Date.now() });
      else storeLastSeen(Date.now());
    })
      .then(keep)
      .catch((error) => console.error('Failed to listen for window visibility:', error));
    listenEvent('tarrow://open-planner', () => openPlanner.current())
      .then(keep)
      .catch((error) => console.error('Failed to listen for the planner request:', error));
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [desktop]);

  useEffect(() => {
    const onPageHide = () => storeLastSeen(Date.now());
    window.addEventListener('pagehide', onPageHide);
    return () => window.removeEventListener('pagehide', onPageHide);
  }, []);

  const shouldMarkEverConnected = connection.connected || lists.sessions.length > 0;
  useEffect(() => {
    if (!shouldMarkEverConnected || everConnected) return;
    storeEverConnected();
    setEverConnected(true);
  }, [shouldMarkEverConnected, everConnected]);

  useEffect(() => {
    if (!desktop || !firstRunComplete) return;
    let gone = false;
    invokeCommand<{ installed_dir?: string | null; script_version?: string | null }>('detect_bridge_install_targets')
      .then((targets) => {
        if (!gone) setInstallInfo({ installedDir: targets?.installed_dir ?? null, shippedVersion: targets?.script_version ?? null });
      })
      .catch(() => {
        if (!gone) setInstallInfo(null);
      });
    return () => {
      gone = true;
    };
  }, [desktop, firstRunComplete]);

  const folderKey = JSON.stringify(lists.projects.map((p) => [p.id, p.ableton_path ?? null]));
  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    invokeCommand<unknown>('organize_folder_summaries')
      .then((answer) => {
        if (gone) return;
        setFolderSummaries(readFolderSummaries(answer));
        setSummariesKey(folderKey);
      })
      .catch(() => {
        // the last map stays; it answers this list as well as it can
        if (!gone) setSummariesKey(folderKey);
      });
    return () => {
      gone = true;
    };
  }, [desktop, folderKey]);

  return {
    model,
    connection,
    lists,
    status,
    inTray,
    visit,
    everConnected,
    installInfo,
    folderSummaries,
    folderSummariesCurrent: summariesKey === folderKey,
    rereadBoth: () => (model ? model.readBoth() : Promise.resolve(lists)),
    rereadProjects: () => (model ? model.readProjects() : Promise.resolve(lists.projects)),
    retry: () => {
      void model?.retry();
    },
  };
}
