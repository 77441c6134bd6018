import { describe, expect, it } from 'vitest';
import { neighbourTrack, offersResume, playbackGain, previewKeyAction, readResume, resumeKey, writeResume } from '../../src/release/previewPlayer';

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() { return items.size; },
    clear: () => items.clear(),
    getItem: (k) => items.get(k) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (k) => void items.delete(k),
    setItem: (k, v) => void items.set(k, String(v)),
  };
}

describe('where listening stopped', () => {
  it('is kept per release under its own key and read back clamped', () => {
    const storage = memoryStorage();
    writeResume(storage, 'org-1', { trackId: 'track-a', position: 0.4 });
    writeResume(storage, 'org-2', { trackId: 'track-b', position: 0.9 });
    expect(storage.getItem('tarrow-preview-resume:org-1')).toBe('{"trackId":"track-a","position":0.4}');
    expect(readResume(storage, 'org-1')).toEqual({ trackId: 'track-a', position: 0.4 });
    expect(readResume(storage, 'org-2')).toEqual({ trackId: 'track-b', position: 0.9 });
    storage.setItem(resumeKey('org-3'), '{"trackId":"t","position":7}');
    expect(readResume(storage, 'org-3')).toEqual({ trackId: 't', position: 1 });
    writeResume(storage, 'org-1', null);
    expect(readResume(storage, 'org-1')).toBeNull();
  });

  it.each([
    ['no record', null],
    ['broken JSON', '{"trackId":'],
    ['a position that is not a number', '{"trackId":"t","position":"half"}'],
    ['no track', '{"position":0.5}'],
  ])('reads %s as nothing', (_name, text) => {
    const storage = memoryStorage();
    if (text !== null) storage.setItem(resumeKey('org-1'), text);
    expect(readResume(storage, 'org-1')).toBeNull();
  });

  it('survives storage that refuses every call', () => {
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); }, removeItem: () => { throw new Error('denied'); } };
    expect(readResume(refusing, 'org-1')).toBeNull();
    expect(() => writeResume(refusing, 'org-1', { trackId: 't', position: 0.5 })).not.toThrow();
    expect(readResume(undefined, 'org-1')).toBeNull();
  });

  it.each([
    [{ trackId: 'b', position: 0.5 }, true],
    [{ trackId: 'b', position: 0 }, false],
    [{ trackId: 'b', position: 1 }, false],
    [{ trackId: 'gone', position: 0.5 }, false],
    [null, false],
  ])('offers %j as a place to resume: %s', (point, offered) => {
    expect(offersResume(point, ['a', 'b'])).toBe(offered);
  });
});

describe('the next and previous track', () => {
  const tracks = [{ trackId: 'a' }, { trackId: 'b' }, { trackId: 'c' }];
  it.each([
    ['a', 1, 'b'],
    ['b', -1, 'a'],
    ['c', 1, null],
    ['a', -1, null],
    ['missing', 1, null],
    [null, 1, null],
  ] as const)('from %s by %d is %s', (from, delta, want) => {
    expect(neighbourTrack(tracks, from, delta)?.trackId ?? null).toBe(want);
  });
});

describe('the gain a mix plays at', () => {
  it.each([
    [0.8, null, 0.8],
    [0.8, { level: 0.5, muted: false }, 0.4],
    [0.8, { level: 0.5, muted: true }, 0],
    [1.7, { level: 1, muted: false }, 1],
    [Number.NaN, { level: 0.25, muted: false }, 0.25],
    [1, { level: -2, muted: false }, 0],
  ])('mix volume %s under %j plays at %s', (mix, listening, want) => {
    expect(playbackGain(mix, listening)).toBeCloseTo(want, 9);
  });
});

describe('keys the preview answers', () => {
  const none = { ctrl: false, alt: false, meta: false };
  it.each([
    [' ', none, { tagName: 'DIV' }, 'toggle'],
    [' ', none, null, 'toggle'],
    ['ArrowLeft', none, { tagName: 'BODY' }, 'back'],
    ['ArrowRight', none, { tagName: 'SECTION' }, 'forward'],
    // Typing, and controls that own these keys, keep them.
    [' ', none, { tagName: 'INPUT', type: 'text' }, null],
    ['ArrowLeft', none, { tagName: 'INPUT', type: 'range' }, null],
    [' ', none, { tagName: 'TEXTAREA' }, null],
    [' ', none, { tagName: 'BUTTON' }, null],
    ['ArrowRight', none, { tagName: 'SELECT' }, null],
    [' ', none, { tagName: 'DIV', isContentEditable: true }, null],
    ['ArrowRight', none, { tagName: 'CANVAS' }, null],
    [' ', { ctrl: true, alt: false, meta: false }, { tagName: 'DIV' }, null],
    ['k', none, { tagName: 'DIV' }, null],
  ] as const)('%j with %j on %j does %s', (key, modifiers, target, want) => {
    expect(previewKeyAction(key, modifiers, target)).toBe(want);
  });
});
