import { describe, expect, it } from 'vitest';
import { fnv1a64Hex, shareFingerprint } from '../src/share/fingerprint';
import { shareProgressText } from '../src/share/progress';
import { placeholderMediaUrl, placeholderShareId, publishRelease } from '../src/share/publish';
import { shareReadinessMessage, updateReadinessMessage } from '../src/share/readiness';
import type { PreparedShare, ShareInvoke } from '../src/share/records';
import type { ListeningEntry, ReleasePageKit, ShareRelease, ShareTrack } from '../src/share/releaseKit';
import { isShareCancelled, shareSizeError, toShareError } from '../src/share/shareErrors';

describe('fnv1a64Hex', () => {
  it.each([
    ['', 'cbf29ce484222325'],
    ['a', 'af63dc4c8601ec8c'],
    ['Night Drive', '0339bc2b355c9769'],
    // One UTF-16 unit for é, not its two UTF-8 bytes (which give 0ac21707b7181e01).
    ['é', 'af64644c8602d3a4'],
    // A character outside the basic plane is its two surrogate units.
    ['🎵', 'e5e3130a24167a0a'],
  ])('hashes %j as %s', (text, hex) => {
    expect(fnv1a64Hex(text)).toBe(hex);
  });
});

describe('shareProgressText', () => {
  it.each([
    [null, 'Starting...'],
    [{ stage: 'preparing', done: 0, total: 5 }, 'Preparing 1 of 5...'],
    [{ stage: 'preparing', done: 2, total: 2 }, 'Preparing 2 of 2...'],
    [{ stage: 'uploading', done: 0, total: 3 }, 'Uploading 1 of 3...'],
    [{ stage: 'uploading', done: 3, total: 3 }, 'Publishing...'],
    [{ stage: 'uploading', done: 0, total: 0 }, 'Publishing...'],
  ])('%j reads %s', (progress, text) => {
    expect(shareProgressText(progress && { projectId: 'r1', ...progress })).toBe(text);
  });
});

describe('toShareError', () => {
  it.each([
    [{ status: 409, code: 'stale_version', message: 'Newer', missing: [] }, { status: 409, code: 'stale_version', message: 'Newer' }],
    [{ status: 'x', code: 'network', message: 'Dropped' }, { status: 0, code: 'network', message: 'Dropped' }],
    ['Plain words', { status: 0, code: 'local', message: 'Plain words' }],
    [42, { status: 0, code: 'local', message: 'Sharing failed. Try again.' }],
    [{ message: 'no code' }, { status: 0, code: 'local', message: 'Sharing failed. Try again.' }],
    [null, { status: 0, code: 'local', message: 'Sharing failed. Try again.' }],
  ])('reads %j', (value, error) => {
    expect(toShareError(value)).toEqual(error);
  });

  it('tells a cancelled share from a failed one', () => {
    expect(isShareCancelled(toShareError({ status: 0, code: 'cancelled', message: 'Sharing was cancelled.' }))).toBe(true);
    expect(isShareCancelled(toShareError('cancelled'))).toBe(false);
  });
});

const release = (over: Partial<ShareRelease> = {}): ShareRelease => ({
  name: 'Night Drive',
  artist: 'Ada',
  releaseDate: '2025-06-01',
  notes: '',
  releaseType: 'ep',
  coverImageDataUrl: null,
  ...over,
});

const track = (n: number, over: Partial<ShareTrack> = {}): ShareTrack => ({
  trackId: `t${n}`,
  title: `Song ${n}`,
  comment: '',
  bounce: { id: `m${n}`, sourcePath: `/mixes/${n}.wav`, volume: 0.9 },
  alternate: null,
  credit: null,
  ...over,
});

describe('shareReadinessMessage', () => {
  const unlocated = (n: number) => track(n, { bounce: { id: `m${n}`, sourcePath: null } });
  it.each<[string, ShareRelease, ShareTrack[], string | null]>([
    ['no tracks', release(), [], 'Mark a final version on at least one track to share this release.'],
    ['one unlocated', release({ name: '' }), [unlocated(1), track(2)], '1 final mix must be located before sharing.'],
    ['two unlocated', release(), [unlocated(1), unlocated(2)], '2 final mixes must be located before sharing.'],
    [
      'an unlocated alternate does not count',
      release(),
      [track(1, { alternate: { label: 'Version B', bounce: { id: 'a1', sourcePath: null } } })],
      null,
    ],
    ['blank artist', release({ artist: '  ' }), [track(1)], 'Add an artist before sharing.'],
    ['blank name', release({ name: ' ' }), [track(1)], 'Add a release name before sharing.'],
    ['both blank', release({ name: '', artist: '' }), [track(1)], 'Add a release name and an artist before sharing.'],
    ['ready', release(), [track(1)], null],
  ])('%s', (_, r, tracks, message) => {
    expect(shareReadinessMessage(r, tracks)).toBe(message);
  });

  it('speaks of updating under a published link', () => {
    expect(updateReadinessMessage('Add an artist before sharing.')).toBe('Add an artist before updating this link.');
    expect(updateReadinessMessage('Mark a final version on at least one track to share this release.')).toBe(
      'Mark a final version on at least one track to share this release.',
    );
  });
});

describe('shareSizeError', () => {
  it.each([
    ['player page', 1_048_577, 1_048_576, "This release's player page is 1025 KB, over the 1024 KB a share link can hold. Try sharing fewer tracks."],
    ['release description', 262_145, 262_144, "This release's release description is 257 KB, over the 256 KB a share link can hold. Try sharing fewer tracks."],
  ])('%s of %d bytes', (what, bytes, limit, message) => {
    expect(shareSizeError(what, bytes, limit)).toEqual({ status: 0, code: 'local', message });
  });
});

// A release organizer in miniature: the page names every address it was
// given, and can be padded to an exact size to meet the limits.
interface Entry extends ListeningEntry {
  peaks: number[];
}

function makeKit(pad: { page?: (size: number) => string; manifestNotes?: string } = {}) {
  const pages: { entries: Entry[]; cover: string | null | undefined; html: string }[] = [];
  const kit: ReleasePageKit<ShareRelease, ShareTrack, Entry> = {
    listeningTrackEntries: (tracks) =>
      tracks.map((t) => ({
        title: t.title,
        audioFileName: `${t.trackId}.wav`,
        peaks: Array.from({ length: 2000 }, (_, i) => (i % 10) / 10),
        ...(t.alternate?.bounce.sourcePath ? { alternate: { label: t.alternate.label, audioFileName: `${t.trackId}b.wav` } } : {}),
      })),
    coverAssetFromDataUrl: (url) => (url?.startsWith('data:image/png;base64,') ? { fileName: 'cover.png', bytes: [1, 2, 3] } : null),
    shareUploadFiles: (tracks, entries) => [
      ...tracks.map((t, i) => ({ sourcePath: t.bounce.sourcePath ?? '', outputName: entries[i].audioFileName })),
      ...tracks.flatMap((t, i) =>
        entries[i].alternate ? [{ sourcePath: t.alternate?.bounce.sourcePath ?? '', outputName: entries[i].alternate!.audioFileName }] : [],
      ),
    ],
    buildShareManifest: (projectId, r, tracks, o) => ({
      formatVersion: 1,
      shareId: o.shareId,
      sourceProjectId: projectId,
      sourceProducer: o.sourceProducer.trim() || null,
      exportedAtMs: o.exportedAtMs,
      name: r.name,
      notes: pad.manifestNotes ?? '',
      coverAsset: o.coverAsset,
      tracks: tracks.map((t, i) => ({
        sourceTrackId: t.trackId,
        audioAsset: `audio/${o.entries[i].audioFileName}`,
        bounce: { id: t.bounce.id, peaks: o.entries[i].peaks, waveformChannels: [[1]], waveformPoints: 1024 },
      })),
    }),
    reducePeaks: (peaks, max) => peaks.slice(0, max),
    buildListeningPage: (r, entries, cover) => {
      const real = JSON.stringify({ name: r.name, entries, cover });
      const html = pad.page && entries.some((e) => e.audioUrl === placeholderMediaUrl()) ? pad.page(real.length) : real;
      pages.push({ entries, cover, html });
      return html;
    },
  };
  return { kit, pages };
}

function fakeService(answer: (args: Record<string, unknown>) => PreparedShare) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === 'share_prepare') return answer(args);
    if (cmd === 'share_commit')
      return { projectId: args.projectId, shareId: 's1', url: 'https://x/s/s1', version: 1, publishedAtMs: 5, fingerprint: args.fingerprint };
    throw new Error(`unexpected ${cmd}`);
  }) as ShareInvoke;
  return { invoke, calls };
}

const everyFile = (args: Record<string, unknown>): PreparedShare => ({
  shareId: 'AbCdEfGhIjKlMnOpQrStUv',
  url: 'https://x/s/AbCdEfGhIjKlMnOpQrStUv',
  audio: (args.files as { outputName: string }[]).map((f) => ({ entryName: `audio/${f.outputName}`, mediaUrl: `https://x/m/${f.outputName}.mp3` })),
  coverUrl: args.cover ? 'https://x/m/cover.png' : null,
});

describe('publishRelease', () => {
  const tracks = [track(1, { alternate: { label: 'Version B', bounce: { id: 'a1', sourcePath: '/mixes/1b.wav' } } }), track(2)];

  it('measures with stand-in addresses, uploads, then commits the page with the service addresses', async () => {
    const { kit, pages } = makeKit();
    const { invoke, calls } = fakeService(everyFile);
    const order: string[] = [];
    const link = await publishRelease(invoke, kit, {
      projectId: 'r1',
      project: release({ coverImageDataUrl: 'data:image/png;base64,AAEC' }),
      tracks,
      senderLabel: '  Ada  ',
      now: () => 1_750_000_000_000,
      onPublishing: () => order.push(`publishing after ${calls.length} calls`),
    });
    expect(calls.map((c) => c.cmd)).toEqual(['share_prepare', 'share_commit']);
    expect(order).toEqual(['publishing after 1 calls']);
    expect(calls[0].args).toEqual({
      projectId: 'r1',
      cover: { fileName: 'cover.png', bytes: [1, 2, 3] },
      files: [
        { sourcePath: '/mixes/1.wav', outputName: 't1.wav' },
        { sourcePath: '/mixes/2.wav', outputName: 't2.wav' },
        { sourcePath: '/mixes/1b.wav', outputName: 't1b.wav' },
      ],
    });
    // The measured page had only stand-ins; the published one only real addresses.
    const measured = pages.find((p) => p.entries[0].audioUrl === placeholderMediaUrl())!;
    expect(measured.cover).toBe(placeholderMediaUrl());
    expect(measured.entries.flatMap((e) => [e.audioUrl, e.alternate?.audioUrl].filter(Boolean))).toEqual(Array(3).fill(placeholderMediaUrl()));
    const commit = calls[1].args as { html: string; manifest: string; fingerprint: string };
    expect(pages.filter((p) => p.html === commit.html)).toHaveLength(1);
    expect(commit.html).not.toContain('/m/stream/');
    expect(JSON.parse(commit.html).entries.map((e: Entry) => [e.audioUrl, e.alternate?.audioUrl])).toEqual([
      ['https://x/m/t1.wav.mp3', 'https://x/m/t1b.wav.mp3'],
      ['https://x/m/t2.wav.mp3', undefined],
    ]);
    expect(JSON.parse(commit.html).cover).toBe('https://x/m/cover.png');
    const manifest = JSON.parse(commit.manifest);
    expect(manifest.shareId).toBe('AbCdEfGhIjKlMnOpQrStUv');
    expect(manifest.sourceProducer).toBe('Ada');
    expect(manifest.coverAsset).toBe('cover.png');
    expect(manifest.tracks[0].bounce.peaks).toHaveLength(500);
    expect(manifest.tracks[0].bounce).not.toHaveProperty('waveformChannels');
    expect(manifest.tracks[0].bounce).not.toHaveProperty('waveformPoints');
    expect(commit.fingerprint).toBe(shareFingerprint(kit, release({ coverImageDataUrl: 'data:image/png;base64,AAEC' }), tracks));
    expect(link.version).toBe(1);
  });

  // 'a' then 'é's: the UTF-8 size is the given one while .length is about half.
  const pageOfBytes = (bytes: number) => () => (bytes % 2 ? 'a' : '') + 'é'.repeat(Math.floor(bytes / 2));

  it.each([
    [1_048_576, null],
    [1_048_577, "This release's player page is 1025 KB, over the 1024 KB a share link can hold. Try sharing fewer tracks."],
  ])('a player page of %d bytes', async (bytes, message) => {
    const { kit } = makeKit({ page: pageOfBytes(bytes) });
    const { invoke, calls } = fakeService(everyFile);
    const run = publishRelease(invoke, kit, { projectId: 'r1', project: release(), tracks, senderLabel: '' });
    if (message) {
      await expect(run).rejects.toEqual({ status: 0, code: 'local', message });
      expect(calls).toEqual([]);
    } else {
      await run;
      expect(calls.map((c) => c.cmd)).toEqual(['share_prepare', 'share_commit']);
    }
  });

  it('refuses a release description over 256 KB before anything is sent', async () => {
    const base = makeKit();
    const measuredSize = new TextEncoder().encode(
      JSON.stringify(
        (await import('../src/share/publish')).trimShareManifest(
          base.kit,
          base.kit.buildShareManifest('r1', release(), tracks, {
            entries: base.kit.listeningTrackEntries(tracks),
            coverAsset: null,
            sourceProducer: '',
            shareId: placeholderShareId,
            exportedAtMs: 0,
          }),
        ),
      ),
    ).length;
    for (const [extra, message] of [
      [262_144 - measuredSize, null],
      [262_145 - measuredSize, "This release's release description is 257 KB, over the 256 KB a share link can hold. Try sharing fewer tracks."],
    ] as const) {
      const { kit } = makeKit({ manifestNotes: 'n'.repeat(extra) });
      const { invoke, calls } = fakeService(everyFile);
      const run = publishRelease(invoke, kit, { projectId: 'r1', project: release(), tracks, senderLabel: '', now: () => 0 });
      if (message) {
        await expect(run).rejects.toEqual({ status: 0, code: 'local', message });
        expect(calls).toEqual([]);
      } else {
        await run;
      }
    }
  });

  it('publishes without an alternate the service did not take, and stops for a missing final mix', async () => {
    const { kit } = makeKit();
    const withoutAlternate = fakeService((args) => ({ ...everyFile(args), audio: everyFile(args).audio.filter((a) => a.entryName !== 'audio/t1b.wav') }));
    await publishRelease(withoutAlternate.invoke, kit, { projectId: 'r1', project: release(), tracks, senderLabel: '' });
    const html = JSON.parse((withoutAlternate.calls[1].args as { html: string }).html);
    expect(html.entries[0]).not.toHaveProperty('alternate');
    expect(html.entries[0].audioUrl).toBe('https://x/m/t1.wav.mp3');

    const withoutFinal = fakeService((args) => ({ ...everyFile(args), audio: everyFile(args).audio.filter((a) => a.entryName !== 'audio/t2.wav') }));
    await expect(publishRelease(withoutFinal.invoke, kit, { projectId: 'r1', project: release(), tracks, senderLabel: '' })).rejects.toEqual({
      status: 0,
      code: 'local',
      message: 'Song 2 was not uploaded. Try again.',
    });
    expect(withoutFinal.calls.map((c) => c.cmd)).toEqual(['share_prepare']);
  });

  it('refuses a release that is not ready without calling anything', async () => {
    const { kit } = makeKit();
    const { invoke, calls } = fakeService(everyFile);
    await expect(publishRelease(invoke, kit, { projectId: 'r1', project: release({ artist: '' }), tracks, senderLabel: '' })).rejects.toEqual({
      status: 0,
      code: 'local',
      message: 'Add an artist before sharing.',
    });
    expect(calls).toEqual([]);
  });

  it('passes a rejection of the native side on unchanged', async () => {
    const { kit } = makeKit();
    const stale = { status: 409, code: 'stale_version', message: 'This link was updated from another copy of Tarrow. Update it again to publish this version.', currentVersion: 4 };
    const invoke = (async (cmd: string) => {
      if (cmd === 'share_prepare') return everyFile({ files: [{ outputName: 't1.wav' }, { outputName: 't2.wav' }, { outputName: 't1b.wav' }] });
      throw stale;
    }) as ShareInvoke;
    await expect(publishRelease(invoke, kit, { projectId: 'r1', project: release(), tracks, senderLabel: '' })).rejects.toBe(stale);
  });
});

describe('shareFingerprint', () => {
  const { kit } = makeKit();
  const base = { release: release({ coverImageDataUrl: 'data:image/png;base64,AAEC' }), tracks: [track(1), track(2)] };
  const of = (r: ShareRelease, tracks: ShareTrack[]) => shareFingerprint(kit, r, tracks);
  const reference = of(base.release, base.tracks);

  it('is 16 hexadecimal digits and ignores spaces around the name and artist', () => {
    expect(reference).toMatch(/^[0-9a-f]{16}$/);
    expect(of({ ...base.release, name: ' Night Drive ', artist: 'Ada ' }, base.tracks)).toBe(reference);
  });

  it.each<[string, ShareRelease, ShareTrack[]]>([
    ['a track title', base.release, [track(1, { title: 'Renamed' }), track(2)]],
    ['a review comment', base.release, [track(1, { comment: 'Louder' }), track(2)]],
    ['a mix volume', base.release, [track(1, { bounce: { id: 'm1', sourcePath: '/mixes/1.wav', volume: 0.5 } }), track(2)]],
    ['the final mix', base.release, [track(1, { bounce: { id: 'm9', sourcePath: '/mixes/1.wav', volume: 0.9 } }), track(2)]],
    ['the cover', { ...base.release, coverImageDataUrl: null }, base.tracks],
    ['the chosen alternate', base.release, [track(1, { alternate: { label: 'Version B', bounce: { id: 'a1' } } }), track(2)]],
    ['the credit', base.release, [track(1, { credit: '3 sessions' }), track(2)]],
    ['a timed comment of the final mix', base.release, [track(1, { bounce: { id: 'm1', sourcePath: '/mixes/1.wav', volume: 0.9, timedComments: [{ timeSec: 3, text: 'here' }] } }), track(2)]],
    ['the track order', base.release, [track(2), track(1)]],
    ['the release type', { ...base.release, releaseType: 'album' }, base.tracks],
  ])('changes with %s', (_, r, tracks) => {
    expect(of(r, tracks)).not.toBe(reference);
  });

  it('stays when only the audio file moves under the same mix', () => {
    expect(of(base.release, [track(1, { bounce: { id: 'm1', sourcePath: '/elsewhere/1.wav', volume: 0.9 } }), track(2)])).toBe(reference);
  });

  it('changes with the listening page template', () => {
    const other = makeKit();
    const changed = { ...other.kit, buildListeningPage: (r: ShareRelease, e: Entry[], c?: string | null) => other.kit.buildListeningPage(r, e, c) + '<!-- v2 -->' };
    expect(shareFingerprint(changed, base.release, base.tracks)).not.toBe(reference);
  });
});
