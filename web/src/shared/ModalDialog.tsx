// One focus handling for every dialog: the background goes inert, the focus
// stays inside, Escape and the backdrop close, and the focus goes back.
import { useEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { holdInert, releaseInert } from './inert';

const focusableSelector = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (el) => el.tabIndex >= 0 && !el.hidden && el.getClientRects().length > 0,
  );
}

export interface ModalDialogProps {
  labelledBy?: string;
  ariaLabel?: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  backdropClassName?: string;
  initialFocus?: RefObject<HTMLElement | null>;
  backgroundSelector?: string;
  returnFocusFallback?: () => HTMLElement | null | undefined;
  // A full-window page (the settings) draws its own frame instead of the
  // dialog box and its backdrop.
  baseClassName?: string;
  baseBackdropClassName?: string;
}

export function ModalDialog({
  labelledBy,
  ariaLabel,
  onClose,
  children,
  className,
  backdropClassName,
  initialFocus,
  backgroundSelector = '.tarrow-app',
  returnFocusFallback,
  baseClassName = 'ui-dialog',
  baseBackdropClassName = 'ui-dialog__backdrop',
}: ModalDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const fallbackRef = useRef(returnFocusFallback);
  fallbackRef.current = returnFocusFallback;

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const background = document.querySelector(backgroundSelector);
    if (background) holdInert(background);
    initialFocus?.current?.focus();
    const dialog = dialogRef.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus();
    return () => {
      if (background) releaseInert(background);
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
      else fallbackRef.current?.()?.focus();
    };
    // The dialog's life is its mount: the background is fixed for that life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closeRef.current();
      return;
    }
    if (event.key !== 'Tab' || !dialogRef.current) return;
    const items = focusables(dialogRef.current);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === dialogRef.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const onBackdropDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) closeRef.current();
  };

  return (
    <div className={[baseBackdropClassName, backdropClassName].filter(Boolean).join(' ')} onMouseDown={onBackdropDown}>
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={labelledBy ? undefined : ariaLabel}
        tabIndex={-1}
        className={[baseClassName, className].filter(Boolean).join(' ')}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
