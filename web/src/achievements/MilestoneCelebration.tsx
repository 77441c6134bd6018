// The big celebration of a major achievement: the whole window, a falling
// rain of pieces and a card; it goes by itself, on Escape or a click outside.
import { useEffect, useRef, type CSSProperties } from 'react';
import type { Achievement } from './achievementsModel';
import { Emblem } from './Emblem';
import { unlockedHeading } from './UnlockToast';

export const celebrationMs = 6_000;
export const rainPieces = 90;

export function rainPiece(i: number) {
  return { left: (61 * i) % 100, delayMs: (23 * i) % 900, driftPx: ((37 * i) % 160) - 80, fallMs: 1_900 + ((53 * i) % 1_200) };
}

export function MilestoneCelebration({ lead, count, onDismiss, onOpen }: { lead: Achievement; count: number; onDismiss: () => void; onOpen: () => void }) {
  const niceRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const timer = setTimeout(onDismiss, celebrationMs);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onDismiss();
    };
    window.addEventListener('keydown', onKey);
    niceRef.current?.focus();
    return () => {
      clearTimeout(timer);
      window.removeEventListener('keydown', onKey);
    };
  }, [onDismiss]);
  return (
    <div className="achievement-celebration" role="status" onMouseDown={(e) => e.target === e.currentTarget && onDismiss()}>
      <span className="achievement-celebration__rain" aria-hidden="true">
        {Array.from({ length: rainPieces }, (_, i) => {
          const p = rainPiece(i);
          return (
            <span
              key={i}
              className="achievement-celebration__piece"
              style={{ left: `${p.left}%`, animationDelay: `${p.delayMs}ms`, animationDuration: `${p.fallMs}ms`, '--drift': `${p.driftPx}px` } as CSSProperties}
            />
          );
        })}
      </span>
      <div className="achievement-celebration__card">
        <Emblem achievement={lead} size="xl" earned />
        <p className="achievement-celebration__heading">{unlockedHeading(count)}</p>
        <h2 className="achievement-celebration__title">{lead.title}</h2>
        <p className="achievement-celebration__goal">{count > 1 ? `${lead.goal} · and ${count - 1} more` : lead.goal}</p>
        <div className="achievement-celebration__actions">
          <button type="button" className="ui-button ui-button--primary" onClick={onOpen}>
            See achievements
          </button>
          <button ref={niceRef} type="button" className="ui-button ui-button--secondary" onClick={onDismiss}>
            Nice
          </button>
        </div>
      </div>
    </div>
  );
}
