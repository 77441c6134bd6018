// The release preview's now-playing bar: the current track with previous,
// play or pause and next, where it is, and the listening volume with mute.
import { timeText } from './exportContents';
import type { ListeningVolume } from './previewPlayer';
import { organizerTexts as t } from './texts';

const iconProps = { width: 16, height: 16, viewBox: '0 0 16 16', 'aria-hidden': true, focusable: false } as const;
const SkipIcon = ({ back }: { back: boolean }) => (
  <svg {...iconProps}><g fill="currentColor" transform={back ? 'matrix(-1 0 0 1 16 0)' : undefined}><path d="M3 3l8 5-8 5z" /><rect x="11.5" y="3" width="2" height="10" /></g></svg>
);
const SpeakerIcon = ({ waves }: { waves: 0 | 1 | 2 }) => (
  <svg {...iconProps}>
    <path fill="currentColor" d="M2 6h3l4-3v10l-4-3H2z" />
    <g fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round">
      {waves === 0 && <path d="M11 6l4 4M15 6l-4 4" />}
      {waves >= 1 && <path d="M11 6.2a2.5 2.5 0 010 3.6" />}
      {waves === 2 && <path d="M12.8 4.2a5.2 5.2 0 010 7.6" />}
    </g>
  </svg>
);

export interface NowPlayingBarProps {
  title: string;
  artist: string;
  playing: boolean;
  elapsedSec: number;
  lengthSec: number;
  hasPrevious: boolean;
  hasNext: boolean;
  multiTrack: boolean;
  listening: ListeningVolume;
  onToggle: () => void;
  onPrevious: () => void;
  onNext: () => void;
  onSeek: (fraction: number) => void;
  onListening: (v: ListeningVolume) => void;
}

export function NowPlayingBar(props: NowPlayingBarProps) {
  const { listening } = props;
  const fraction = props.lengthSec > 0 ? Math.min(1, props.elapsedSec / props.lengthSec) : 0;
  return (
    <div className="organizer-nowplaying" role="region" aria-label={t.nowPlaying}>
      <div className="organizer-nowplaying__buttons">
        {props.multiTrack && <button type="button" className="organizer-nowplaying__skip" aria-label={t.previousTrack} disabled={!props.hasPrevious} onClick={props.onPrevious}><SkipIcon back /></button>}
        <button type="button" className="organizer-mix__play" aria-label={props.playing ? t.pause(props.title) : t.play(props.title)} onClick={props.onToggle}>
          {props.playing ? '❚❚' : '▶'}
        </button>
        {props.multiTrack && <button type="button" className="organizer-nowplaying__skip" aria-label={t.nextTrack} disabled={!props.hasNext} onClick={props.onNext}><SkipIcon back={false} /></button>}
      </div>
      <div className="organizer-nowplaying__what">
        <strong>{props.title}</strong>
        {props.artist && <span className="organizer-muted">{props.artist}</span>}
      </div>
      <div className="organizer-nowplaying__where">
        <span className="organizer-nowplaying__time">{timeText(props.elapsedSec)}</span>
        <input type="range" aria-label={t.seekCurrent} min={0} max={1000} step={1} value={Math.round(fraction * 1000)} onChange={(e) => props.onSeek(Number(e.target.value) / 1000)} />
        <span className="organizer-nowplaying__time">{timeText(props.lengthSec)}</span>
      </div>
      <div className="organizer-nowplaying__volume">
        <button type="button" className="organizer-nowplaying__skip" aria-pressed={listening.muted} aria-label={listening.muted ? t.unmute : t.mute} onClick={() => props.onListening({ ...listening, muted: !listening.muted })}>
          <SpeakerIcon waves={listening.muted || listening.level === 0 ? 0 : listening.level < 0.5 ? 1 : 2} />
        </button>
        <input type="range" aria-label={t.listeningVolume} min={0} max={100} step={1} value={Math.round(listening.level * 100)} onChange={(e) => props.onListening({ level: Number(e.target.value) / 100, muted: false })} />
      </div>
    </div>
  );
}
