// The toast both capture prompts use: a status region in the top right corner
// that leaves after 8 seconds unless the pointer or the focus is on it, and
// goes for good with its close button, Escape or a sideways swipe.
import { useEffect, useId, useRef, type ReactNode, type WheelEvent } from 'react';
import { promptTexts as T } from './texts';

export const toastLeaveMs = 8_000;
export const swipeMinPx = 40;
const swipeGestureGapMs = 250;

export interface AwayToastProps {
  title: string;
  detail: ReactNode;
  actionLabel: string;
  onAction: () => void;
  onDismiss: () => void;
  onLeave: () => void;
  className?: string;
}

export function AwayToast({ title, detail, actionLabel, onAction, onDismiss, onLeave, className }: AwayToastProps) {
  const titleId = useId();
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const gesture = useRef({ x: 0, y: 0, at: 0 });
  const handlers = useRef({ onDismiss, onLeave });
  handlers.current = { onDismiss, onLeave };

  const startLeave = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => handlers.current.onLeave(), toastLeaveMs);
  };
  const stopLeave = () => clearTimeout(timer.current);

  useEffect(() => {
    startLeave();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') handlers.current.onDismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      stopLeave();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const onWheel = (event: WheelEvent<HTMLElement>) => {
    const g = gesture.current;
    if (event.timeStamp - g.at > swipeGestureGapMs) {
      g.x = 0;
      g.y = 0;
    }
    g.at = event.timeStamp;
    g.x += event.deltaX;
    g.y += event.deltaY;
    if (Math.abs(g.x) > swipeMinPx && Math.abs(g.x) > Math.abs(g.y)) handlers.current.onDismiss();
  };

  return (
    <aside
      role="status"
      aria-labelledby={titleId}
      className={['away-toast', className].filter(Boolean).join(' ')}
      onPointerEnter={stopLeave}
      onPointerLeave={startLeave}
      onFocus={stopLeave}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) startLeave();
      }}
      onWheel={onWheel}
    >
      <div className="away-toast__body">
        <strong id={titleId}>{title}</strong>
        <p className="away-toast__detail">{detail}</p>
        <button type="button" className="away-toast__go" onClick={onAction}>
          {actionLabel}
        </button>
      </div>
      <button type="button" className="away-toast__close" aria-label={T.dismiss} onClick={onDismiss}>
        ×
      </button>
    </aside>
  );
}
