// The small celebration: a toast with a burst of confetti, gone by itself.
import { useEffect, type CSSProperties } from 'react';
import type { Achievement } from './achievementsModel';
import { Emblem } from './Emblem';

export const toastMs = 8_000;
export const confettiPieces = 28;

export function unlockedHeading(n: number): string {
  return n === 1 ? 'Achievement unlocked' : `${n} achievements unlocked`;
}

export function UnlockToast({ lead, count, onDismiss, onOpen }: { lead: Achievement; count: number; onDismiss: () => void; onOpen: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onDismiss, toastMs);
    return () => clearTimeout(timer);
  }, [onDismiss]);
  return (
    <div className="achievement-toast" role="status">
      <span className="achievement-toast__confetti" aria-hidden="true">
        {Array.from({ length: confettiPieces }, (_, i) => (
          <span
            key={i}
            className="achievement-toast__piece"
            style={{ '--reach': `${90 + ((37 * i) % 90)}px`, '--turn': `${(360 / confettiPieces) * i}deg` } as CSSProperties}
          />
        ))}
      </span>
      <button type="button" className="achievement-toast__body" onClick={onOpen}>
        <Emblem achievement={lead} size="md" earned />
        <span className="achievement-toast__words">
          <span className="achievement-toast__heading">{unlockedHeading(count)}</span>
          <strong className="achievement-toast__title">{count > 1 ? `${lead.title} and ${count - 1} more` : lead.title}</strong>
          {count === 1 && <span className="achievement-toast__goal">{lead.goal}</span>}
        </span>
      </button>
      <button type="button" className="achievement-toast__dismiss" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
