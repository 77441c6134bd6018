// One mix of a track: its player and waveform, its measurements and checks,
// its volume, its timed comments and its menu.
import { useState } from 'react';
import { Button } from '../shared/Button';
import { estimateText, estimateTexts, masteringDetails, masteringFlags, measuredPeakDb, mixFacts, spotifyNormalPreview, tooShortForRange } from './mixFacts';
import { timeText } from './exportContents';
import { versionLabel } from './model';
import type { Mix } from './records';
import { organizerTexts as t } from './texts';
import { WaveformBars } from './WaveformBars';
import { WaveformDetail } from './WaveformDetail';
import { useDismiss } from './useDismiss';

export interface MixCardProps {
  mix: Mix;
  position: number;
  isFinal: boolean;
  channels?: string[];
  playing: boolean;
  progress: number;
  busy: boolean;
  onPlay: () => void;
  onSeek: (fraction: number) => void;
  onMarkFinal: () => void;
  onVolume: (v: number) => void;
  onComment: (text: string) => void;
  onDeleteComment: (id: string) => void;
  onJump: (timeSec: number) => void;
  onReplace: () => void;
  onShowInFolder: () => void;
  onMove: () => void;
  onRemove: () => void;
  readMixBytes: (mix: Mix) => Promise<ArrayBuffer | null>;
  // Comments the playhead just crossed, lit for a moment.
  litComments?: ReadonlySet<string>;
  // "Comment in 0:07" while a comment is close ahead of the playhead.
  comingUp?: string | null;
}

export function MixCard(props: MixCardProps) {
  const { mix, position, isFinal, playing, progress } = props;
  const [draft, setDraft] = useState('');
  const [menu, setMenu] = useState(false);
  const menuRef = useDismiss<HTMLDivElement>(menu, () => setMenu(false));
  const [zoomOpen, setZoomOpen] = useState(false);
  const facts = mixFacts(mix);
  const flags = masteringFlags(mix);
  const estimate = spotifyNormalPreview(mix.integratedLufs, mix.peakKind === 'true' ? measuredPeakDb(mix) : null);
  const marks = mix.durationSec > 0 ? mix.timedComments.map((c) => Math.min(1, c.timeSec / mix.durationSec)) : [];
  return (
    <li className={`organizer-mix${isFinal ? ' is-final' : ''}`} data-mix-id={mix.id}>
      <div className="organizer-mix__head">
        <span className="organizer-mix__version" aria-hidden="true">{versionLabel(position)}</span>
        <button type="button" className="organizer-mix__play" aria-label={playing ? t.pause(mix.fileName) : t.play(mix.fileName)} onClick={props.onPlay}>
          {playing ? '❚❚' : '▶'}
        </button>
        <span className="organizer-mix__name">{mix.fileName}</span>
        <Button aria-pressed={zoomOpen} onClick={() => setZoomOpen((z) => !z)}>{zoomOpen ? t.closeZoom : t.zoomWaveform}</Button>
        {isFinal ? <span className="organizer-badge">{t.final}</span> : <Button onClick={props.onMarkFinal}>{t.markFinal}</Button>}
        <div className="organizer-menu" ref={menuRef}>
          <Button aria-expanded={menu} aria-label={t.mixMenu(mix.fileName)} onClick={() => setMenu((m) => !m)}>⋯</Button>
          {menu && (
            <div className="organizer-menu__items" role="menu">
              <button role="menuitem" type="button" disabled={props.busy} onClick={() => { setMenu(false); props.onReplace(); }}>{t.replace}</button>
              <button role="menuitem" type="button" onClick={() => { setMenu(false); props.onShowInFolder(); }}>{t.showInFolder}</button>
              <button role="menuitem" type="button" onClick={() => { setMenu(false); props.onMove(); }}>{t.moveMix}</button>
              <button role="menuitem" type="button" onClick={() => { setMenu(false); props.onRemove(); }}>{t.removeMix}</button>
            </div>
          )}
        </div>
      </div>
      <WaveformBars peaks={mix.peaks} channels={mix.waveformChannels ?? props.channels} points={mix.waveformPoints} progress={progress} marks={marks} label={`Seek ${mix.fileName}`} onSeek={props.onSeek} />
      {zoomOpen && (
        <WaveformDetail
          key={`${mix.id}:${mix.added_at_ms}`}
          mix={mix}
          channels={mix.waveformChannels ?? props.channels}
          progress={progress}
          playing={playing}
          readMixBytes={props.readMixBytes}
          onSeek={props.onSeek}
        />
      )}
      <dl className="organizer-facts">
        {facts.map((f) => (
          <div key={f.label} className="organizer-fact">
            <dt>{f.label}{f.tag ? <abbr title={f.label}> {f.tag}</abbr> : null}</dt>
            <dd>{f.value}</dd>
          </div>
        ))}
      </dl>
      {tooShortForRange(mix) && <p className="organizer-muted">{estimateTexts.tooShort}</p>}
      <details className="organizer-details">
        <summary>{t.masteringDetails}</summary>
        <dl className="organizer-facts">
          {masteringDetails(mix).map((f) => (
            <div key={f.label} className="organizer-fact">
              <dt>{f.label}</dt>
              <dd>{f.value}</dd>
            </div>
          ))}
        </dl>
      </details>
      <div className="organizer-checks" aria-label={t.checks}>
        {flags.length === 0 ? <p className="organizer-muted">{t.noChecks}</p> : (
          <ul>{flags.map((f) => <li key={f.text} className={`organizer-flag organizer-flag--${f.severity}`}>{f.text}</li>)}</ul>
        )}
        <p className="organizer-estimate">
          <strong>{estimateTexts.title}: </strong>
          {estimate ? estimateText(estimate) : estimateTexts.unavailable}
        </p>
        {estimate && <p className="organizer-estimate organizer-estimate__note">{estimateTexts.note}</p>}
      </div>
      <label className="organizer-volume">
        <span>{t.volume(mix.fileName)}</span>
        <input type="range" min={0} max={1} step={0.01} value={mix.volume} onChange={(e) => props.onVolume(Number(e.target.value))} />
      </label>
      <p className="organizer-coming-up" role="status" aria-live="polite">{props.comingUp ?? ''}</p>
      <ul className="organizer-comments">
        {[...mix.timedComments].sort((a, b) => a.timeSec - b.timeSec).map((c) => (
          <li key={c.id} className={props.litComments?.has(c.id) ? 'is-lit' : undefined} data-comment-id={c.id}>
            <button type="button" className="organizer-comment__time" onClick={() => props.onJump(c.timeSec)}>{timeText(c.timeSec)}</button>
            {mix.durationSec > 0 && c.timeSec > mix.durationSec && <span className="organizer-comment__past">{t.pastTheEnd}</span>}
            <span>{c.text}</span>
            <button type="button" aria-label={t.deleteComment(timeText(c.timeSec))} onClick={() => props.onDeleteComment(c.id)}>×</button>
          </li>
        ))}
      </ul>
      <form
        className="organizer-comment-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!draft.trim()) return;
          props.onComment(draft.trim());
          setDraft('');
        }}
      >
        <input aria-label={t.comment} placeholder={t.comment} value={draft} onChange={(e) => setDraft(e.target.value)} />
        <button type="submit" className="ui-button ui-button--secondary" disabled={!draft.trim()}>{t.addComment}</button>
      </form>
    </li>
  );
}
