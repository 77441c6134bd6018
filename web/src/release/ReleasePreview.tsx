// The release as its listener will hear it: the included tracks with their
// final mixes (and an earlier mix for A/B listening), the sender's name, and
// the ways out: the release package, and the share link beside it.
import type { ReactNode } from 'react';
import { Button } from '../shared/Button';
import { previewTracks, timeText } from './exportContents';
import { displayName, finalMix, versionLabel } from './model';
import type { Release } from './records';
import type { SavedSession } from '../records';
import { organizerTexts as t } from './texts';
import { WaveformBars } from './WaveformBars';

export interface ReleasePreviewProps {
  release: Release;
  waveforms: Map<string, string[]>;
  playingId: string | null;
  currentId: string | null;
  progress: number;
  sharedBy: string;
  exporting: boolean;
  status: string | null;
  shareSlot?: ReactNode;
  // Album play, auto-play and the place to resume, above the tracks.
  transport?: ReactNode;
  // The now-playing bar, below everything.
  bar?: ReactNode;
  sessions?: readonly SavedSession[];
  onShowTime?: (show: boolean) => void;
  onSharedBy: (text: string) => void;
  onPlay: (mixId: string) => void;
  onSeek: (mixId: string, fraction: number) => void;
  onAlternate: (trackId: string, mixId: string | null) => void;
  onExport: () => void;
  onBack: () => void;
}

export function ReleasePreview(props: ReleasePreviewProps) {
  const { release } = props;
  const tracks = previewTracks(release, props.sessions);
  const noFinal = release.tracks.filter((tr) => tr.includeInExport && !finalMix(tr)).length;
  const hidden = release.tracks.filter((tr) => !tr.includeInExport).length;
  return (
    <section className="organizer-preview" aria-label="Release preview">
      <div className="organizer-preview__head">
        <Button onClick={props.onBack}>{t.back}</Button>
        <h2>{displayName(release)}</h2>
        {release.artist.trim() && <p className="organizer-muted">{release.artist.trim()}</p>}
      </div>
      {tracks.length === 0 ? <p className="organizer-muted">{t.noPreviewTracks}</p> : props.transport}
      <ol className="organizer-preview__tracks">
        {tracks.map((pt, i) => {
          const track = release.tracks.find((tr) => tr.id === pt.trackId)!;
          const mix = pt.bounce;
          const others = track.bounces.filter((b) => b.id !== mix.id);
          return (
            <li key={pt.trackId} className="organizer-preview__track">
              <button type="button" className="organizer-mix__play" aria-label={props.playingId === mix.id ? t.pause(pt.title) : t.play(pt.title)} onClick={() => props.onPlay(mix.id)}>
                {props.playingId === mix.id ? '❚❚' : '▶'}
              </button>
              <span className="organizer-track__num">{String(i + 1).padStart(2, '0')}</span>
              <div className="organizer-preview__body">
                <div className="organizer-preview__title">{pt.title}<span className="organizer-muted"> {timeText(mix.durationSec)}</span></div>
                {pt.credit && <p className="organizer-preview__credit">{pt.credit}</p>}
                {pt.comment.trim() && <p className="organizer-muted">{pt.comment.trim()}</p>}
                <WaveformBars peaks={mix.peaks} channels={mix.waveformChannels ?? props.waveforms.get(mix.id)} points={mix.waveformPoints} progress={props.currentId === mix.id ? props.progress : 0} label={`Seek ${pt.title}`} onSeek={(f) => props.onSeek(mix.id, f)} />
                {others.length > 0 && (
                  <label className="organizer-preview__alt">
                    <span>{t.compareWith(pt.title)}</span>
                    <select value={pt.alternate?.bounce.id ?? ''} onChange={(e) => props.onAlternate(pt.trackId, e.target.value || null)}>
                      <option value="">{t.noEarlierMix}</option>
                      {track.bounces.map((b, pos) => (b.id === mix.id ? null : <option key={b.id} value={b.id}>{`Version ${versionLabel(pos)} · ${b.fileName}`}</option>))}
                    </select>
                  </label>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      {noFinal > 0 && <p className="organizer-muted">{t.leftOutNoFinal(noFinal)}</p>}
      {hidden > 0 && <p className="organizer-muted">{t.leftOutHidden(hidden)}</p>}
      <div className="organizer-preview__out">
        <label className="organizer-switch">
          <input type="checkbox" role="switch" checked={release.shareShowTime} onChange={(e) => props.onShowTime?.(e.target.checked)} />
          <span>{t.showTime}</span>
        </label>
        <label className="organizer-field">
          <span>{t.sharedBy}</span>
          <input maxLength={80} value={props.sharedBy} onChange={(e) => props.onSharedBy(e.target.value)} />
        </label>
        <Button variant="primary" disabled={props.exporting || tracks.length === 0} onClick={props.onExport}>
          {props.exporting ? t.exporting : t.exportPreview}
        </Button>
        {props.status && <p className="organizer-status" role="status">{props.status}</p>}
        {/* The share link's panel sits here, beside the package export. */}
        {props.shareSlot}
      </div>
      {props.bar}
    </section>
  );
}
