import { describe, expect, it } from 'vitest';
import { applySinglesNaming, displayName, editedStamp, isFreshProject, newRelease, normalizeProject, projectForStorage, versionLabel } from '../../src/release/model';
import type { Release } from '../../src/release/records';

const mix = (id: string, fileName = `${id}.wav`, extra: Record<string, unknown> = {}) => ({ id, fileName, durationSec: 1, peaks: [], ...extra });

describe('reading a stored release', () => {
  it('refuses objects without a text id or name', () => {
    expect(normalizeProject({ id: 1, name: 'x' })).toBeNull();
    expect(normalizeProject({ id: 'x' })).toBeNull();
    expect(normalizeProject('x')).toBeNull();
  });

  it('repairs finals, volumes and unknown types', () => {
    const r = normalizeProject({
      id: 'r', name: 'EP', releaseType: 'mixtape', coverImageDataUrl: 'http://x/cover.png',
      tracks: [
        { id: 't1', finalBounceId: 'gone', bounces: [mix('a', 'a.wav', { volume: 3 }), mix('b')] },
        { id: 't2', bounces: [] },
        'junk',
        { bounce: mix('legacy') },
      ],
    }, 5)!;
    expect(r.releaseType).toBe('album');
    expect(r.coverImageDataUrl).toBeNull();
    expect(r.tracks.map((t) => t.finalBounceId)).toEqual(['a', null, 'legacy']);
    expect(r.tracks[0].bounces[0].volume).toBe(1);
    expect(r.tracks[2].id).toMatch(/^track-5-[0-9a-z]{6}$/);
    expect(r.created_at_ms).toBe(5);
  });

  it('turns a release without tracks into one track per linked set or export', () => {
    const r = normalizeProject({
      id: 'r', name: 'Old',
      alsFiles: [{ path: 'C:\\Music\\One.als' }, { path: '/m/Two.als', name: 'Two' }],
      exports: [mix('e1'), mix('e2'), mix('e3')],
    })!;
    expect(r.tracks.map((t) => [t.alsFile?.name ?? null, t.finalBounceId, t.bounces.length])).toEqual([
      ['One.als', 'e1', 1], ['Two', 'e2', 1], [null, 'e3', 1],
    ]);
  });

  it('keeps waveforms in the storage form only for the mixes asked for, and never a non-finite number', () => {
    const r = normalizeProject({ id: 'r', name: '', tracks: [{ id: 't', bounces: [mix('a', 'a.wav', { waveformChannels: ['x'], peakDb: -Infinity, peaks: [0.5, NaN, Infinity, 1] }), mix('b', 'b.wav', { waveformChannels: ['y'] })] }] })!;
    const stored = projectForStorage(r, (id) => id === 'b');
    expect(stored.tracks[0].bounces.map((b) => b.waveformChannels)).toEqual([undefined, ['y']]);
    expect(stored.tracks[0].bounces[0]).not.toHaveProperty('peakDb');
    expect(JSON.parse(JSON.stringify(stored)).tracks[0].bounces[0].peaks).toEqual([0.5, 1, 1, 1]);
    expect(JSON.parse(JSON.stringify(stored)).tracks[0].bounces[0].ownsAudioFile).toBe(false);
  });
});

describe('names and labels', () => {
  it.each([
    [0, 'A'], [25, 'Z'], [26, '27'],
  ])('version %d is %s', (pos, label) => expect(versionLabel(pos)).toBe(label));

  it('names a release by its name, else by its first mix file, else New release', () => {
    const r = normalizeProject({ id: 'r', name: '  ', tracks: [{ id: 't', bounces: [] }, { id: 'u', bounces: [mix('a', 'Night Drive.final.wav')] }] })!;
    expect(displayName(r)).toBe('Night Drive.final');
    expect(displayName({ ...r, tracks: [] })).toBe('New release');
  });
});

describe('the naming rule for singles', () => {
  const single = (name: string, title: string): Release =>
    normalizeProject({ id: 'r', name, releaseType: 'single', tracks: [{ id: 't', title, bounces: [mix('m', 'Night Drive.wav')] }] })!;

  it('names a new blank single after its mix file and titles its track the same', () => {
    const r = applySinglesNaming(single('', ''), null);
    expect(r.name).toBe('Night Drive');
    expect(r.tracks[0].title).toBe('Night Drive');
  });

  it('renames the track with the release and the release with its first track', () => {
    const before = single('Night Drive', 'Night Drive');
    expect(applySinglesNaming(single('Late Drive', 'Night Drive'), before).tracks[0].title).toBe('Late Drive');
    expect(applySinglesNaming(single('Night Drive', 'Dawn'), before).name).toBe('Dawn');
  });

  it('returns the very same release when nothing changes', () => {
    const r = single('Night Drive', 'Night Drive');
    expect(applySinglesNaming(r, r)).toBe(r);
  });
});

describe('edits and fresh releases', () => {
  it('raises the stamp on every edit, even within one millisecond', () => {
    expect(editedStamp(100, 100)).toBe(101);
    expect(editedStamp(101, 100)).toBe(102);
    expect(editedStamp(100, 500)).toBe(500);
  });

  it('counts a new release as fresh until something is entered', () => {
    const r = newRelease(7);
    expect(r.id).toBe('org-7');
    expect(isFreshProject(r)).toBe(true);
    expect(isFreshProject({ ...r, artist: 'x' })).toBe(false);
    expect(isFreshProject({ ...r, origin: 'imported' })).toBe(false);
    expect(isFreshProject({ ...r, tracks: [{ ...r.tracks[0], title: 'x' }] })).toBe(false);
  });
});
