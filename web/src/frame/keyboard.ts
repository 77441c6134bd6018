// The one window key listener of the page, as a decision over a key event.
import { keyDigit } from '../shared/shortcuts';

export type KeyAction =
  | { type: 'close-settings' }
  | { type: 'open-settings' }
  | { type: 'surface'; digit: number }
  | null;

function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as HTMLElement;
  if (el.closest('input, textarea, select')) return true;
  return el.isContentEditable === true || el.closest('[contenteditable=""], [contenteditable="true"]') !== null;
}

export function decideKey(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'altKey' | 'ctrlKey' | 'metaKey' | 'target'>,
  settingsOpen: boolean,
): KeyAction {
  if (event.key === 'Escape' && settingsOpen) return { type: 'close-settings' };
  if ((event.ctrlKey || event.metaKey) && (event.key === ',' || event.code === 'Comma')) return { type: 'open-settings' };
  if (!event.altKey || event.ctrlKey || event.metaKey) return null;
  if (isEditable(event.target)) return null;
  const digit = keyDigit(event);
  if (digit === undefined || digit < 1 || digit > 9) return null;
  return { type: 'surface', digit };
}
