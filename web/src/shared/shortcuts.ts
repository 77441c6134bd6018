// How shortcuts are written and read, on a Mac and elsewhere.
import { isMacPlatform } from './platform';

export function shortcutLabel(digit: number, mac: boolean = isMacPlatform()): string {
  return mac ? `⌥${digit}` : `Alt+${digit}`;
}

export function settingsShortcut(mac: boolean = isMacPlatform()): { label: string; keys: string } {
  return mac ? { label: '⌘,', keys: 'Meta+,' } : { label: 'Ctrl+,', keys: 'Control+,' };
}

export interface ShortcutRow {
  modifier: string;
  key: string;
  label: string;
}

export function shortcutList(surfaces: readonly { digit: number; label: string }[], mac: boolean = isMacPlatform()): ShortcutRow[] {
  const alt = mac ? '⌥ Option' : 'Alt';
  return [
    ...surfaces.map((s) => ({ modifier: alt, key: String(s.digit), label: s.label })),
    { modifier: mac ? '⌘ Command' : 'Ctrl', key: ',', label: 'Settings' },
  ];
}

// The digit of the physical key, else the key's own character when it is one digit.
export function keyDigit(event: Pick<KeyboardEvent, 'code' | 'key'>): number | undefined {
  const byCode = /^(?:Digit|Numpad)(\d)$/.exec(event.code ?? '');
  if (byCode) return Number(byCode[1]);
  if (/^\d$/.test(event.key ?? '')) return Number(event.key);
  return undefined;
}
