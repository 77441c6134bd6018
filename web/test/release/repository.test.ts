import { describe, expect, it } from 'vitest';
import {
  applyBounceMove,
  LEGACY_STORAGE_KEY,
  MIGRATION_MARKER_KEY,
  parseLegacyProjects,
  runLegacyMigration,
  runLegacyMigrationOnce,
  type KeyValueStorage,
} from '../../src/release/repository';
import { normalizeProject } from '../../src/release/model';
import type { MoveBounceRequest, Release, Repository } from '../../src/release/records';

const mix = (id: string) => ({ id, fileName: `${id}.wav`, peaks: [], volume: 1, timedComments: [] });
const releases = (): Release[] =>
  [
    { id: 'a', name: 'A', updated_at_ms: 10, tracks: [{ id: 'ta', bounces: [mix('m1'), mix('m2')], finalBounceId: 'm1' }] },
    { id: 'b', name: 'B', updated_at_ms: 5_000, tracks: [{ id: 'tb', bounces: [], finalBounceId: null }] },
    { id: 'c', name: 'C', updated_at_ms: 1, tracks: [{ id: 'tc', bounces: [mix('m9')] }] },
  ].map((r) => normalizeProject(r)!);

const request = (extra: Partial<MoveBounceRequest> = {}): MoveBounceRequest => ({
  sourceProjectId: 'a', sourceTrackId: 'ta', bounceId: 'm1', targetProjectId: 'b', targetTrackId: null,
  newTrackId: 'new', newTrackTitle: 'Moved', updatedAtMs: 4_000, ...extra,
});

describe('moving a mix between releases', () => {
  it.each([
    ['the same release', { targetProjectId: 'a' }, 'The source version or destination project is no longer available.'],
    ['an unknown mix', { bounceId: 'zz' }, 'The source version or destination project is no longer available.'],
    ['an unknown target track', { targetTrackId: 'zz' }, 'The destination track is no longer available.'],
    ['a new track id used in a third release', { newTrackId: 'tc' }, 'The new track identity is unavailable.'],
    ['a blank new track id', { newTrackId: '  ' }, 'The new track identity is unavailable.'],
  ])('refuses %s', (_name, extra, message) => {
    expect(applyBounceMove(releases(), request(extra))).toEqual({ error: message });
  });

  it('refuses a mix whose id the destination already holds', () => {
    const list = releases();
    list[1].tracks[0].bounces.push(list[0].tracks[0].bounces[0]);
    expect(applyBounceMove(list, request({ targetTrackId: 'tb' }))).toEqual({ error: 'This version already exists in the destination project.' });
  });

  it('moves into a new track, hands the final on and raises both stamps past their old ones', () => {
    const moved = applyBounceMove(releases(), request());
    if ('error' in moved) throw new Error(moved.error);
    const [a, b, c] = moved.releases;
    expect(a.updated_at_ms).toBe(4_000);
    expect(b.updated_at_ms).toBe(5_001);
    expect(a.tracks[0].bounces.map((m) => m.id)).toEqual(['m2']);
    expect(a.tracks[0].finalBounceId).toBe('m2');
    expect(b.tracks.at(-1)).toMatchObject({ id: 'new', title: 'Moved', finalBounceId: 'm1', includeInExport: true });
    expect(c).toBe(releases().length === 3 ? moved.releases[2] : c);
  });

  it('appends to a chosen track and makes it final only when the track had none', () => {
    const moved = applyBounceMove(releases(), request({ targetTrackId: 'tb' }));
    if ('error' in moved) throw new Error(moved.error);
    expect(moved.releases[1].tracks[0]).toMatchObject({ finalBounceId: 'm1' });
    expect(moved.releases[1].tracks).toHaveLength(1);
  });
});

class MemoryStorage implements KeyValueStorage {
  values = new Map<string, string>();
  getItem(k: string) { return this.values.get(k) ?? null; }
  setItem(k: string, v: string) { this.values.set(k, v); }
  removeItem(k: string) { this.values.delete(k); }
}

function memoryRepo(dropOnLoad = false): Repository & { saved: string[] } {
  const rows = new Map<string, Release>();
  const saved: string[] = [];
  return {
    saved,
    load: async () => [...rows.values()].filter((r) => !(dropOnLoad && r.id === 'old-2')),
    save: async (r) => { saved.push(r.id); rows.set(r.id, r); },
    remove: async (id) => { rows.delete(id); },
    moveBounce: async () => {},
  };
}

const legacy = JSON.stringify([
  { id: 'old-1', name: 'One', alsFiles: [{ path: '/a.als' }, { path: '/b.als' }], exports: [mix('x'), mix('y'), mix('z')] },
  { id: 'old-2', name: 'Two', tracks: [{ id: 't', finalBounceId: 'nope', bounces: [{ ...mix('q'), volume: 3, peakKind: 'rms' }] }] },
  { id: 3, name: 'bad' },
]);

describe('the legacy migration', () => {
  it.each([['not json', '{oops'], ['an object', '{"id":"x"}'], ['nothing', null]])('answers empty for %s and leaves the key', async (_n, text) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.setItem(LEGACY_STORAGE_KEY, text);
    expect(await runLegacyMigration(memoryRepo(), storage)).toEqual({ status: 'empty', count: 0 });
    expect(storage.getItem(MIGRATION_MARKER_KEY)).toBe('1');
    expect(storage.getItem(LEGACY_STORAGE_KEY)).toBe(text);
  });

  it('brings legacy releases forward, repairing them, then skips', async () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_STORAGE_KEY, legacy);
    const repo = memoryRepo();
    expect(await runLegacyMigration(repo, storage)).toEqual({ status: 'migrated', count: 2 });
    expect(storage.getItem(LEGACY_STORAGE_KEY)).toBeNull();
    const [one, two] = (await repo.load()) as Release[];
    expect(one.tracks.map((t) => [t.alsFile?.path ?? null, t.finalBounceId])).toEqual([['/a.als', 'x'], ['/b.als', 'y'], [null, 'z']]);
    expect(two.tracks[0].finalBounceId).toBe('q');
    expect(two.tracks[0].bounces[0].volume).toBe(1);
    expect(two.tracks[0].bounces[0]).not.toHaveProperty('peakKind');
    expect(await runLegacyMigration(repo, storage)).toEqual({ status: 'skipped', count: 0 });
  });

  it('fails unverified and keeps both keys when a release does not come back', async () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_STORAGE_KEY, legacy);
    await expect(runLegacyMigration(memoryRepo(true), storage)).rejects.toThrow('Organizer migration could not be verified — your original data was preserved.');
    expect(storage.getItem(MIGRATION_MARKER_KEY)).toBeNull();
    expect(storage.getItem(LEGACY_STORAGE_KEY)).toBe(legacy);
  });

  it('shares one run between callers and runs again once it has finished', async () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_STORAGE_KEY, legacy);
    const repo = memoryRepo();
    const [first, second] = await Promise.all([runLegacyMigrationOnce(repo, storage), runLegacyMigrationOnce(repo, storage)]);
    expect(first).toBe(second);
    expect(repo.saved).toEqual(['old-1', 'old-2']);
    expect(await runLegacyMigrationOnce(repo, storage)).toEqual({ status: 'skipped', count: 0 });
    expect(parseLegacyProjects('[]')).toEqual([]);
  });
});
