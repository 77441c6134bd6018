// Where the Organizer keeps its releases: the library through the organizer
// commands in the desktop program, an IndexedDB store in a plain browser.
// Beside them, the page's own mix-move rule and the one-time migration of
// releases an earlier page kept in localStorage.
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { lastPathComponent } from './model';
import type { Mix, MoveBounceRequest, Release, Repository, TimedComment, Track } from './records';

export const LEGACY_STORAGE_KEY = 'tarrow-studio.organizer.v1';
export const MIGRATION_MARKER_KEY = 'tarrow-studio.organizer.migrated.v1';

export const moveTexts = {
  gone: 'The source version or destination project is no longer available.',
  trackGone: 'The destination track is no longer available.',
  trackIdTaken: 'The new track identity is unavailable.',
  duplicate: 'This version already exists in the destination project.',
  notSaved: 'Move was not saved.',
  unverified: 'Organizer migration could not be verified — your original data was preserved.',
};

export const nativeRepository: Repository = {
  load: () => invokeCommand<unknown[]>('list_organizer_projects'),
  save: async (project) => {
    await invokeCommand('save_organizer_project', { project });
  },
  remove: async (projectId) => {
    await invokeCommand('delete_organizer_project', { projectId });
  },
  moveBounce: async (request) => {
    await invokeCommand('move_organizer_bounce', { request });
  },
};

const dbName = 'tarrow-studio-organizer';
const storeName = 'projects';

function openDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(dbName, 1);
    open.onupgradeneeded = () => {
      if (!open.result.objectStoreNames.contains(storeName)) open.result.createObjectStore(storeName, { keyPath: 'id' });
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error ?? new Error('IndexedDB open failed'));
  });
}

async function withStore<T>(mode: IDBTransactionMode, fallback: string, work: (store: IDBObjectStore, tx: IDBTransaction) => Promise<T> | T): Promise<T> {
  const db = await openDb();
  try {
    const tx = db.transaction(storeName, mode);
    const done = new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onabort = () => reject(tx.error ?? new Error(fallback));
      tx.onerror = () => reject(tx.error ?? new Error(fallback));
    });
    let result: T;
    try {
      result = await work(tx.objectStore(storeName), tx);
    } catch (failure) {
      done.catch(() => {});
      throw failure;
    }
    await done;
    return result;
  } finally {
    db.close();
  }
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

const stampOf = (r: unknown) => (typeof (r as Release)?.updated_at_ms === 'number' ? (r as Release).updated_at_ms : 0);

export const indexedDbRepository: Repository = {
  load: () =>
    withStore('readonly', 'IndexedDB request failed', async (store) => {
      const all = await request(store.getAll());
      return [...all].sort((a, b) => stampOf(b) - stampOf(a));
    }),
  save: (project) =>
    withStore('readwrite', 'IndexedDB save failed', (store) => {
      store.put(project);
    }),
  remove: (projectId) =>
    withStore('readwrite', 'IndexedDB delete failed', (store) => {
      store.delete(projectId);
    }),
  moveBounce: async (req) => {
    let refusal: Error | null = null;
    try {
      await withStore('readwrite', moveTexts.notSaved, async (store, tx) => {
        const all = (await request(store.getAll())) as Release[];
        const moved = applyBounceMove(all, req);
        if ('error' in moved) {
          refusal = new Error(moved.error);
          tx.abort();
          return;
        }
        for (const r of moved.releases) {
          if (r.id === req.sourceProjectId || r.id === req.targetProjectId) store.put(r);
        }
      });
    } catch (failure) {
      if (refusal) throw refusal;
      throw failure instanceof Error && failure.message ? failure : new Error(moveTexts.notSaved);
    }
    if (refusal) throw refusal;
  },
};

export function organizerRepository(): Repository {
  return isDesktopShell() ? nativeRepository : indexedDbRepository;
}

export function applyBounceMove(releases: Release[], req: MoveBounceRequest): { releases: Release[] } | { error: string } {
  const source = releases.find((r) => r.id === req.sourceProjectId);
  const target = releases.find((r) => r.id === req.targetProjectId);
  const sourceTrack = source?.tracks.find((t) => t.id === req.sourceTrackId);
  const mix = sourceTrack?.bounces.find((b) => b.id === req.bounceId);
  if (!source || !target || !sourceTrack || !mix || source.id === target.id) return { error: moveTexts.gone };
  if (req.targetTrackId && !target.tracks.some((t) => t.id === req.targetTrackId)) return { error: moveTexts.trackGone };
  if (!req.targetTrackId) {
    const id = req.newTrackId.trim();
    if (!id || releases.some((r) => r.tracks.some((t) => t.id === req.newTrackId))) return { error: moveTexts.trackIdTaken };
  }
  if (target.tracks.some((t) => t.bounces.some((b) => b.id === mix.id))) return { error: moveTexts.duplicate };

  const stamp = (r: Release) => Math.max(req.updatedAtMs, r.updated_at_ms + 1);
  const nextSource: Release = {
    ...source,
    updated_at_ms: stamp(source),
    tracks: source.tracks.map((t) => {
      if (t.id !== sourceTrack.id) return t;
      const bounces = t.bounces.filter((b) => b.id !== mix.id);
      const finalBounceId = t.finalBounceId === mix.id ? bounces[0]?.id ?? null : t.finalBounceId;
      return { ...t, bounces, finalBounceId };
    }),
  };
  const nextTarget: Release = {
    ...target,
    updated_at_ms: stamp(target),
    tracks: req.targetTrackId
      ? target.tracks.map((t) =>
          t.id === req.targetTrackId ? { ...t, bounces: [...t.bounces, mix], finalBounceId: t.finalBounceId ?? mix.id } : t,
        )
      : [
          ...target.tracks,
          { id: req.newTrackId, title: req.newTrackTitle, comment: '', includeInExport: true, alsFile: null, bounces: [mix], finalBounceId: mix.id },
        ],
  };
  return { releases: releases.map((r) => (r.id === source.id ? nextSource : r.id === target.id ? nextTarget : r)) };
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const random6 = () => Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
const numberOr = <T>(v: unknown, d: T): number | T => (isNumber(v) ? v : d);

function legacyComment(v: unknown, now: number): TimedComment | null {
  if (!isObject(v) || !isText(v.id)) return null;
  return { id: v.id, timeSec: numberOr(v.timeSec, 0), text: isText(v.text) ? v.text : '', created_at_ms: numberOr(v.created_at_ms, now) };
}

const measurementKeys = [
  'integratedLufs', 'dynamicRangeLu', 'maxMomentaryLufs', 'maxMomentaryTimeSec', 'maxShortTermLufs', 'maxShortTermTimeSec',
  'samplePeakDb', 'clippedSampleCount', 'dcOffsetDb', 'stereoCorrelation', 'stereoBalanceDb', 'bitDepth',
  'leadingSilenceSec', 'trailingSilenceSec',
] as const;

function legacyMix(v: unknown, now: number): Mix | null {
  if (!isObject(v) || !isText(v.id)) return null;
  const mix: Mix = {
    id: v.id,
    fileName: isText(v.fileName) ? v.fileName : '',
    fileSizeBytes: numberOr(v.fileSizeBytes, 0),
    durationSec: numberOr(v.durationSec, 0),
    sampleRate: numberOr(v.sampleRate, 0),
    channelCount: numberOr(v.channelCount, 0),
    peakDb: numberOr(v.peakDb, 0),
    peaks: Array.isArray(v.peaks) ? v.peaks.filter(isNumber) : [],
    volume: isNumber(v.volume) ? Math.min(1, Math.max(0, v.volume)) : 1,
    added_at_ms: numberOr(v.added_at_ms, now),
    timedComments: Array.isArray(v.timedComments) ? v.timedComments.map((c) => legacyComment(c, now)).filter((c): c is TimedComment => c !== null) : [],
  };
  if (isText(v.sourcePath)) mix.sourcePath = v.sourcePath;
  if (Array.isArray(v.waveformChannels)) mix.waveformChannels = v.waveformChannels.filter(isText);
  if (isNumber(v.waveformPoints)) mix.waveformPoints = v.waveformPoints;
  for (const key of measurementKeys) (mix as unknown as Record<string, unknown>)[key] = numberOr(v[key], null);
  if (v.peakKind === 'true' || v.peakKind === 'sample') mix.peakKind = v.peakKind;
  if (isNumber(v.analysisVersion)) mix.analysisVersion = v.analysisVersion;
  return mix;
}

function legacySet(v: unknown): Track['alsFile'] {
  if (!isObject(v) || !isText(v.path)) return null;
  return { id: isText(v.id) ? v.id : `als-${random6()}`, path: v.path, name: isText(v.name) ? v.name : lastPathComponent(v.path) };
}

export function mapLegacyToNative(v: unknown, now: number = Date.now()): Release | null {
  if (!isObject(v) || !isText(v.id) || !isText(v.name)) return null;
  let tracks: Track[];
  if (Array.isArray(v.tracks)) {
    tracks = v.tracks.filter(isObject).map((t) => {
      const list = Array.isArray(t.bounces) ? t.bounces : isObject(t.bounce) ? [t.bounce] : [];
      const bounces = list.map((b) => legacyMix(b, now)).filter((b): b is Mix => b !== null);
      return {
        id: isText(t.id) ? t.id : `track-${random6()}`,
        title: isText(t.title) ? t.title : '',
        comment: isText(t.comment) ? t.comment : '',
        includeInExport: t.includeInExport !== false,
        alsFile: legacySet(t.alsFile),
        bounces,
        finalBounceId: isText(t.finalBounceId) && bounces.some((b) => b.id === t.finalBounceId) ? t.finalBounceId : bounces[0]?.id ?? null,
      };
    });
  } else {
    const sets = Array.isArray(v.alsFiles) ? v.alsFiles : isText(v.alsPath) ? [{ path: v.alsPath, name: v.alsName }] : [];
    const exports = Array.isArray(v.exports) ? v.exports : [];
    const prefix = `track-${random6()}-`;
    tracks = Array.from({ length: Math.max(sets.length, exports.length) }, (_, n) => {
      const mix = legacyMix(exports[n], now);
      return { id: `${prefix}${n}`, title: '', comment: '', includeInExport: true, alsFile: legacySet(sets[n]), bounces: mix ? [mix] : [], finalBounceId: mix?.id ?? null };
    });
  }
  const type = v.releaseType;
  return {
    id: v.id,
    name: v.name,
    artist: isText(v.artist) ? v.artist : '',
    releaseDate: isText(v.releaseDate) ? v.releaseDate : '',
    notes: isText(v.notes) ? v.notes : '',
    releaseType: type === 'ep' || type === 'single' ? type : 'album',
    coverImageDataUrl: isText(v.coverImageDataUrl) && v.coverImageDataUrl.startsWith('data:image/') ? v.coverImageDataUrl : null,
    tracks,
    created_at_ms: numberOr(v.created_at_ms, now),
    updated_at_ms: numberOr(v.updated_at_ms, now),
  } as Release;
}

export function parseLegacyProjects(text: string | null | undefined): Release[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map((v) => mapLegacyToNative(v)).filter((r): r is Release => r !== null);
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface MigrationResult {
  status: 'skipped' | 'empty' | 'migrated';
  count: number;
}

export async function runLegacyMigration(repo: Repository, storage: KeyValueStorage): Promise<MigrationResult> {
  if (storage.getItem(MIGRATION_MARKER_KEY) === '1') return { status: 'skipped', count: 0 };
  const legacy = parseLegacyProjects(storage.getItem(LEGACY_STORAGE_KEY));
  if (legacy.length === 0) {
    storage.setItem(MIGRATION_MARKER_KEY, '1');
    return { status: 'empty', count: 0 };
  }
  for (const release of legacy) await repo.save(release);
  const loaded = await repo.load();
  const ids = new Set(loaded.map((r) => (r as Release)?.id));
  if (legacy.some((r) => !ids.has(r.id))) throw new Error(moveTexts.unverified);
  storage.setItem(MIGRATION_MARKER_KEY, '1');
  storage.removeItem(LEGACY_STORAGE_KEY);
  return { status: 'migrated', count: legacy.length };
}

const running = new WeakMap<KeyValueStorage, Promise<MigrationResult>>();

export function runLegacyMigrationOnce(repo: Repository, storage: KeyValueStorage): Promise<MigrationResult> {
  const current = running.get(storage);
  if (current) return current;
  const run = runLegacyMigration(repo, storage).finally(() => running.delete(storage));
  running.set(storage, run);
  return run;
}

export async function loadReleaseProjects(
  repo: Repository = organizerRepository(),
  storage: KeyValueStorage | undefined = typeof window === 'undefined' ? undefined : window.localStorage,
): Promise<unknown[]> {
  if (storage) {
    try {
      await runLegacyMigrationOnce(repo, storage);
    } catch (failure) {
      console.error('Organizer migration did not complete; showing stored projects:', failure);
    }
  }
  return repo.load();
}
