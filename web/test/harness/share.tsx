// A release's share panel on a page of its own, as the release preview will
// show it, over the test shell's real transport. The release's mixes come
// from the address (?mixes=a.wav|b.wav&alternate=c.wav), and the release's
// name, artist and first title can be edited, so one page serves every case.
// The listening page and manifest here are small stand-ins for the release
// organizer's own, shaped as the share flow hands them on.
import '../../src/styles/main.css';
import { useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ScreenErrorBoundary } from '../../src/errors/ScreenErrorBoundary';
import { ReleaseSharePanel } from '../../src/share/ReleaseSharePanel';
import type { ListeningEntry, ReleasePageKit, ShareRelease, ShareTrack } from '../../src/share/releaseKit';

const query = new URLSearchParams(location.search);
const mixes = (query.get('mixes') ?? '').split('|').filter(Boolean);
const alternatePath = query.get('alternate');

const escape = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const fileName = (p: string) => p.split(/[\\/]/).pop() ?? p;

const kit: ReleasePageKit<ShareRelease, ShareTrack, ListeningEntry> = {
  listeningTrackEntries: (tracks) =>
    tracks.map((t, i) => ({
      title: t.title,
      audioFileName: `${String(i + 1).padStart(2, '0')} ${fileName(t.bounce.sourcePath ?? '')}`,
      ...(t.alternate?.bounce.sourcePath
        ? { alternate: { label: t.alternate.label, audioFileName: `${String(i + 1).padStart(2, '0')} ${fileName(t.alternate.bounce.sourcePath)}` } }
        : {}),
    })),
  coverAssetFromDataUrl: () => null,
  shareUploadFiles: (tracks, entries) => [
    ...tracks.map((t, i) => ({ sourcePath: t.bounce.sourcePath ?? '', outputName: entries[i].audioFileName })),
    ...tracks.flatMap((t, i) => {
      const alt = entries[i].alternate;
      return alt && t.alternate?.bounce.sourcePath ? [{ sourcePath: t.alternate.bounce.sourcePath, outputName: alt.audioFileName }] : [];
    }),
  ],
  buildShareManifest: (projectId, release, tracks, o) => ({
    formatVersion: 1,
    shareId: o.shareId,
    sourceProjectId: projectId,
    sourceProducer: o.sourceProducer.trim() || null,
    exportedAtMs: o.exportedAtMs,
    name: release.name,
    artist: release.artist,
    tracks: tracks.map((t, i) => ({
      sourceTrackId: t.trackId,
      title: t.title,
      audioAsset: `audio/${o.entries[i].audioFileName}`,
      bounce: { id: t.bounce.id, peaks: [0.1, 0.5, 0.9] },
    })),
  }),
  reducePeaks: (peaks, max) => peaks.slice(0, max),
  buildListeningPage: (release, entries, cover) =>
    `<!doctype html><title>${escape(release.name)}</title><h1>${escape(release.name)}</h1><p>${escape(release.artist)}</p>` +
    (cover ? `<img src="${escape(cover)}">` : '') +
    entries
      .map(
        (e) =>
          `<h2>${escape(e.title)}</h2><audio src="${escape(e.audioUrl ?? '')}"></audio>` +
          (e.alternate ? `<audio data-alternate="${escape(e.alternate.label)}" src="${escape(e.alternate.audioUrl ?? '')}"></audio>` : ''),
      )
      .join(''),
};

function Harness() {
  const [name, setName] = useState('Night Drive');
  const [artist, setArtist] = useState('');
  const [firstTitle, setFirstTitle] = useState('Low Lights');
  const [sender, setSender] = useState('');
  const release = useMemo<ShareRelease>(
    () => ({ name, artist, releaseDate: '2025-06-01', notes: '', releaseType: 'ep', coverImageDataUrl: null }),
    [name, artist],
  );
  const tracks = useMemo<ShareTrack[]>(
    () =>
      mixes.map((p, i) => ({
        trackId: `track-${i + 1}`,
        title: i === 0 ? firstTitle : `Track ${i + 1}`,
        comment: '',
        bounce: { id: `mix-${i + 1}`, sourcePath: p, volume: 1 },
        alternate: i === 0 && alternatePath ? { label: 'Version B', bounce: { id: 'mix-alt', sourcePath: alternatePath } } : null,
        credit: null,
      })),
    [firstTitle],
  );
  return (
    <main className="tarrow-app share-harness" style={{ maxWidth: 720, margin: '32px auto', display: 'grid', gap: 16, alignContent: 'start' }}>
      <label>
        Release name <input value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        Artist <input value={artist} onChange={(e) => setArtist(e.target.value)} />
      </label>
      <label>
        First title <input value={firstTitle} onChange={(e) => setFirstTitle(e.target.value)} />
      </label>
      <label>
        Shared by (optional) <input value={sender} maxLength={80} placeholder="Your name" onChange={(e) => setSender(e.target.value)} />
      </label>
      <ReleaseSharePanel kit={kit} projectId="release-night-drive" project={release} tracks={tracks} senderLabel={sender} />
    </main>
  );
}

createRoot(document.getElementById('root') as HTMLElement).render(
  <ScreenErrorBoundary>
    <Harness />
  </ScreenErrorBoundary>,
);
