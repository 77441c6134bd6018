// One track of the release desk: its title and review notes, its place in
// the list, its linked Ableton set and its mixes.
import { useRef } from 'react';
import { Button } from '../shared/Button';
import type { Mix, Track } from './records';
import { organizerTexts as t } from './texts';
import { MixCard } from './MixCard';
import { MixProfile } from './MixProfile';

export interface TrackCardProps {
  track: Track;
  index: number;
  count: number;
  open: boolean;
  busy: boolean;
  desktop: boolean;
  waveforms: Map<string, string[]>;
  playingId: string | null;
  currentId: string | null;
  progress: number;
  onTitle: (title: string) => void;
  onNotes: (notes: string) => void;
  onMove: (delta: -1 | 1) => void;
  // While its handle is dragged, the track takes the place of the one under the pointer.
  onDragOver: (overTrackId: string) => void;
  onToggleExport: () => void;
  onRemove: () => void;
  onLink: () => void;
  onUnlink: () => void;
  onOpenInLive: () => void;
  onShowSetInFolder: () => void;
  liveMessage?: string;
  onOpen: () => void;
  onAddMix: () => void;
  mixActions: (mix: Mix) => Omit<Parameters<typeof MixCard>[0], 'mix' | 'position' | 'isFinal' | 'playing' | 'progress' | 'busy' | 'channels'>;
}

export function TrackCard(props: TrackCardProps) {
  const { track, index, count } = props;
  const title = track.title.trim() || t.untitledTrack;
  // The drag is followed on the window: reordering moves this card's
  // element, which would lose a capture held on the handle itself.
  const onDragOver = useRef(props.onDragOver);
  onDragOver.current = props.onDragOver;
  const startDrag = (pointerId: number) => {
    const dragTo = (x: number, y: number) => {
      const over = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-track-id]');
      const id = over?.dataset.trackId;
      if (id && id !== track.id) onDragOver.current(id);
    };
    const move = (e: PointerEvent) => {
      if (e.pointerId === pointerId) dragTo(e.clientX, e.clientY);
    };
    const end = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      if (e.type === 'pointerup') dragTo(e.clientX, e.clientY);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };
  return (
    <li className={`organizer-track${track.includeInExport ? '' : ' is-hidden'}`} data-track-id={track.id}>
      <div className="organizer-track__head">
        <button
          type="button"
          className="organizer-track__handle"
          aria-label={t.dragTrack(title)}
          title={t.dragTrack(title)}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            startDrag(e.pointerId);
          }}
        >
          <svg width="10" height="16" viewBox="0 0 10 16" aria-hidden="true" focusable="false"><g fill="currentColor">{[2, 8, 14].flatMap((y) => [<circle key={`a${y}`} cx="2.5" cy={y} r="1.5" />, <circle key={`b${y}`} cx="7.5" cy={y} r="1.5" />])}</g></svg>
        </button>
        <span className="organizer-track__num">{String(index + 1).padStart(2, '0')}</span>
        <input className="organizer-track__title" aria-label={t.trackTitle} placeholder={t.untitledTrack} value={track.title} onChange={(e) => props.onTitle(e.target.value)} />
        <Button aria-label={t.moveUpLabel(title)} disabled={index === 0} onClick={() => props.onMove(-1)}>{t.moveUp}</Button>
        <Button aria-label={t.moveDownLabel(title)} disabled={index === count - 1} onClick={() => props.onMove(1)}>{t.moveDown}</Button>
        <Button onClick={props.onToggleExport}>{track.includeInExport ? t.hide : t.show}</Button>
        <Button variant="danger" onClick={props.onRemove}>{t.removeTrack}</Button>
      </div>
      <textarea className="organizer-track__notes" aria-label={t.reviewNotes} placeholder={t.reviewNotes} value={track.comment} onChange={(e) => props.onNotes(e.target.value)} rows={2} />
      <div className="organizer-track__set">
        {track.alsFile ? (
          <>
            <span className="organizer-set-name">{track.alsFile.name}</span>
            <Button onClick={props.onOpenInLive}>{t.openInLive}</Button>
            <Button onClick={props.onShowSetInFolder}>{t.showInFolder}</Button>
            <Button onClick={props.onUnlink}>{t.unlinkSet}</Button>
          </>
        ) : (
          props.desktop && <Button onClick={props.onLink}>{t.linkSet}</Button>
        )}
        {props.liveMessage && <span className="organizer-muted" role="status">{props.liveMessage}</span>}
      </div>
      {props.open && track.bounces.length >= 2 && <MixProfile mixes={track.bounces} finalId={track.finalBounceId} />}
      {props.open ? (
        <ol className="organizer-mixes">
          {track.bounces.map((mix, position) => (
            <MixCard
              key={mix.id}
              mix={mix}
              position={position}
              isFinal={track.finalBounceId === mix.id}
              channels={props.waveforms.get(mix.id)}
              playing={props.playingId === mix.id}
              progress={props.currentId === mix.id ? props.progress : 0}
              busy={props.busy}
              {...props.mixActions(mix)}
            />
          ))}
        </ol>
      ) : (
        track.bounces.length > 0 && <Button onClick={props.onOpen}>{`Show ${track.bounces.length} mix${track.bounces.length === 1 ? '' : 'es'}`}</Button>
      )}
      <Button variant="primary" disabled={props.busy} onClick={props.onAddMix}>{t.addMix}</Button>
    </li>
  );
}
