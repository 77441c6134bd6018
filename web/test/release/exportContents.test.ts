import { describe, expect, it } from 'vitest';
import {
  buildManifest,
  commentsDocument,
  coverAsset,
  defaultPackageName,
  packageFiles,
  packageSlug,
  portableName,
  portableTracks,
  previewTracks,
  reducePeaks,
  timeText,
} from '../../src/release/exportContents';
import type { Mix, Release, Track } from '../../src/release/records';

function mix(id: string, extra: Partial<Mix> = {}): Mix {
  return {
    id, fileName: `${id}.wav`, sourcePath: `/mixes/${id}.wav`, fileSizeBytes: 1, durationSec: 60, sampleRate: 44_100,
    channelCount: 2, peakDb: -1, peaks: [0.5], volume: 1, added_at_ms: 1, timedComments: [], ...extra,
  };
}
function track(id: string, bounces: Mix[], extra: Partial<Track> = {}): Track {
  return { id, title: '', comment: '', includeInExport: true, alsFile: null, bounces, finalBounceId: bounces[0]?.id ?? null, ...extra };
}
function release(tracks: Track[], extra: Partial<Release> = {}): Release {
  return {
    id: 'org-1', name: 'Night Drive', artist: 'Lumen', releaseDate: '2026-05-01', notes: '', releaseType: 'ep',
    coverImageDataUrl: null, tracks, created_at_ms: 1, updated_at_ms: 2, origin: 'native', sourceProducer: null, shareShowTime: false,
    ...extra,
  };
}

describe('the tracks a listener hears', () => {
  it('leaves out hidden tracks and tracks without a final mix, naming the rest by their place', () => {
    const r = release([
      track('a', [mix('a1')], { includeInExport: false }),
      track('b', [mix('b1')], { finalBounceId: 'gone' }),
      track('c', [mix('c1'), mix('c2'), mix('c3')], { shareAlternateBounceId: 'c3' }),
      track('d', [mix('d1')], { title: '  Outro ', shareAlternateBounceId: 'd1' }),
    ]);
    const tracks = previewTracks(r);
    expect(tracks.map((t) => [t.trackId, t.title, t.alternate?.label])).toEqual([
      ['c', 'Track 3', 'Version C'],
      ['d', 'Outro', undefined],
    ]);
  });

  it('lists finals first, then alternates that have a file, and drops an alternate without one', () => {
    const r = release([
      track('a', [mix('a1'), mix('a2')], { title: 'One', shareAlternateBounceId: 'a2' }),
      track('b', [mix('b1'), mix('b2', { sourcePath: undefined })], { title: 'Two', shareAlternateBounceId: 'b2' }),
    ]);
    const tracks = previewTracks(r);
    const portable = portableTracks(tracks);
    expect(portable[1].alternate).toBeUndefined();
    expect(packageFiles(tracks, portable)).toEqual([
      { sourcePath: '/mixes/a1.wav', outputName: '01 - One.wav' },
      { sourcePath: '/mixes/b1.wav', outputName: '02 - Two.wav' },
      { sourcePath: '/mixes/a2.wav', outputName: '01 - One (Version B).wav' },
    ]);
  });

  it('carries the track notes and the final mix\'s timed comments to the listening page', () => {
    const comments = [
      { id: 'c1', timeSec: 40, text: 'bridge', created_at_ms: 1 },
      { id: 'c2', timeSec: 5, text: '  ', created_at_ms: 1 },
    ];
    const r = release([
      track('a', [mix('a1', { timedComments: comments })], { title: 'One', comment: '  louder vocal \n' }),
      track('b', [mix('b1')], { title: 'Two' }),
    ]);
    const tracks = previewTracks(r);
    const portable = portableTracks(tracks);
    expect(portable.map((t) => [t.notes, t.timedComments])).toEqual([
      ['louder vocal', [{ timeSec: 40, text: 'bridge' }]],
      [undefined, undefined],
    ]);
  });
});

describe('portable names', () => {
  it.each([
    [0, 'Intro: Part 1/2?', 'Intro.WAV', '01 - Intro Part 1 2.wav'],
    [0, 'A/B: Mix?', 'take.WAV', '01 - A B Mix.wav'],
    [0, '...', 'x.wav', '01 - Track 1.wav'],
    [0, '', 'x.wav', '01 - Track 1.wav'],
    [1, 'Song', 'x.aiff', '02 - Song.aiff'],
    [1, 'Song', 'x.abcdef', '02 - Song.wav'],
    [9, 'Tab\there..and', 'x', '10 - Tab here and.wav'],
  ])('%d, %j, %j gives %j', (index, title, file, want) => {
    expect(portableName(index, title, file)).toBe(want);
  });

  it('cuts a long title so the whole name is 120 bytes, counting UTF-8 bytes', () => {
    expect(new TextEncoder().encode(portableName(0, 'a'.repeat(200), 'x.wav')).length).toBe(120);
    const wide = portableName(0, 'é'.repeat(200), 'x.wav');
    expect(new TextEncoder().encode(wide).length).toBeLessThanOrEqual(120);
    expect(new TextEncoder().encode(wide).length).toBeGreaterThanOrEqual(119);
  });
});

describe('package names and cover', () => {
  it.each([
    ['Ça va — EP #1', 'ca-va-ep-1'],
    ['!!!', 'track'],
    ['x'.repeat(100), 'x'.repeat(72)],
  ])('the slug of %j is %j', (name, slug) => {
    expect(packageSlug(name)).toBe(slug);
  });

  it('names a release without a name new-release-preview', () => {
    expect(defaultPackageName('')).toBe('new-release-preview');
    expect(defaultPackageName('Night Drive')).toBe('night-drive-preview');
  });

  it.each([
    ['data:image/jpeg;base64,/9j/', { fileName: 'cover.jpg', bytes: [255, 216, 255] }],
    ['data:image/png;base64,iVBO\nRw==', { fileName: 'cover.png', bytes: [137, 80, 78, 71] }],
    ['data:image/gif;base64,R0lG', null],
    ['data:image/png,plain', null],
    [null, null],
  ])('%j gives %j', (url, want) => {
    expect(coverAsset(url)).toEqual(want);
  });
});

describe('the comments document', () => {
  it('is written line by line with CR LF, comments in time order', () => {
    const r = release([
      track('a', [mix('Take', { timedComments: [
        { id: 'c2', timeSec: 3700, text: ' louder here ', created_at_ms: 1 },
        { id: 'c1', timeSec: 75, text: 'kick', created_at_ms: 1 },
        { id: 'c3', timeSec: 80, text: '  ', created_at_ms: 1 },
      ] })], { title: 'First', comment: 'check bass' }),
      track('b', [mix('Other')]),
    ], { notes: ' Rough masters ' });
    expect(commentsDocument(r, previewTracks(r))).toBe(
      [
        'Night Drive', 'Lumen', '2026-05-01', '',
        'RELEASE NOTES', 'Rough masters', '',
        'TRACK COMMENTS', '',
        '01 - First', 'Exported mix: 01 - First.wav', 'Source mix: Take.wav', 'Track notes: check bass',
        'Timestamped comments:', '  [1:15] kick', '  [1:01:40] louder here', '',
        '02 - Track 2', 'Exported mix: 02 - Track 2.wav', 'Source mix: Other.wav', 'Track notes: None',
        'Timestamped comments: None',
      ].join('\r\n') + '\r\n',
    );
  });

  it.each([
    [NaN, '0:00'], [-1, '0:00'], [59.5, '1:00'], [75, '1:15'], [3700, '1:01:40'],
  ])('%d s reads %s', (s, text) => expect(timeText(s)).toBe(text));
});

describe('the manifest', () => {
  it('keeps at most 500 peaks, each the larger of its pair, and drops the file path and envelope', () => {
    const peaks = Array.from({ length: 1000 }, (_, i) => (i % 2 ? 0.25 : 0.5));
    const r = release([track('a', [mix('a1', { peaks, waveformChannels: ['AAA'], waveformPoints: 1 })], { title: 'One' })]);
    const tracks = previewTracks(r);
    const m = buildManifest('org-1', r, tracks, { portable: portableTracks(tracks), coverAsset: null, senderLabel: '  ', shareId: 's', exportedAtMs: 9 });
    const t = (m.tracks as Record<string, unknown>[])[0];
    const bounce = t.bounce as Record<string, unknown>;
    expect((bounce.peaks as number[]).length).toBe(500);
    expect((bounce.peaks as number[]).every((p) => p === 0.5)).toBe(true);
    expect(bounce).not.toHaveProperty('sourcePath');
    expect(bounce).not.toHaveProperty('waveformChannels');
    expect(t.audioAsset).toBe('audio/01 - One.wav');
    expect(m.sourceProducer).toBeNull();
    expect(m.formatVersion).toBe(1);
  });

  it('keeps up to the limit, clamped, rounded and without what is not a number', () => {
    expect(reducePeaks([1.2, NaN, 0.12345, -1], 500)).toEqual([1, 0.123, 0]);
  });
});
