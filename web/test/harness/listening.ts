// The listening page that a release package holds, built on a page of its
// own: a browser test hands over a release and its mixes' audio, the mixes
// are measured as the Organizer measures them, and the page comes back as
// the package export writes it, with the names its audio files go by.
import { measureMixFile } from '../../src/release/measureMix';
import { base64ToBytes } from '../../src/release/mixAnalysis';
import { normalizeProject } from '../../src/release/model';
import { portableTracks, previewTracks } from '../../src/release/exportContents';
import { buildListeningPage } from '../../src/release/listeningPage';

interface Built {
  html: string;
  files: { name: string; mixId: string }[];
}

async function listeningPackage(raw: unknown, audio: Record<string, string>, cover: string | null): Promise<Built> {
  const release = normalizeProject(raw);
  if (!release) throw new Error('not a release');
  for (const track of release.tracks) {
    for (const mix of track.bounces) {
      const bytes = audio[mix.id] ? base64ToBytes(audio[mix.id]) : null;
      if (!bytes) continue;
      const m = await measureMixFile(new Blob([bytes as Uint8Array<ArrayBuffer>]));
      Object.assign(mix, {
        durationSec: m.durationSec, sampleRate: m.sampleRate, channelCount: m.channelCount, peaks: m.peaks,
        waveformChannels: m.waveformChannels, waveformPoints: m.waveformPoints, integratedLufs: m.integratedLufs, peakDb: m.truePeakDb,
      });
    }
  }
  const tracks = previewTracks(release);
  const portable = portableTracks(tracks);
  return { html: buildListeningPage(release, portable, cover), files: portable.map((p, i) => ({ name: p.audioFileName, mixId: tracks[i].bounce.id })) };
}

(window as unknown as { listeningPackage: typeof listeningPackage }).listeningPackage = listeningPackage;
document.body.dataset.ready = '1';
