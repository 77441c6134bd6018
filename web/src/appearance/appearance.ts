// The three appearance preferences: how each is read from page storage, how
// the colour mode resolves, and the attributes the style sheet selects on.
import { readStorage } from '../shared/storage';

export const modeKey = 'tarrow-studio.mode';
export const themeKey = 'tarrow-studio.theme';
export const highContrastKey = 'tarrow-studio.high-contrast';

export type ColorMode = 'dark' | 'light' | 'system';
export type ResolvedMode = 'dark' | 'light';
export type ThemeId = 'midnight' | 'studio-blue' | 'analog' | 'graphite';

export const themes: readonly { id: ThemeId; name: string; description: string }[] = [
  { id: 'midnight', name: 'Midnight', description: 'Violet glass on a midnight canvas.' },
  { id: 'studio-blue', name: 'Studio Blue', description: 'The original Tarrow: blue-graphite glass and a blue signal.' },
  { id: 'analog', name: 'Analog', description: 'Warm greys and an amber lamp, like an old console.' },
  { id: 'graphite', name: 'Graphite', description: 'Neutral greys, with nothing competing with the work.' },
];

export const defaultTheme: ThemeId = 'studio-blue';

// Values written by earlier versions of the page.
const olderThemes: Record<string, ThemeId> = { purple: 'midnight', blue: 'studio-blue', mono: 'graphite' };

export function readColorMode(text: string | null = readStorage(modeKey)): ColorMode {
  return text === 'light' || text === 'system' ? text : 'dark';
}

export function readTheme(text: string | null = readStorage(themeKey)): ThemeId {
  if (text === null) return defaultTheme;
  const known = themes.find((t) => t.id === text);
  if (known) return known.id;
  return Object.prototype.hasOwnProperty.call(olderThemes, text) ? olderThemes[text] : defaultTheme;
}

export function readHighContrast(text: string | null = readStorage(highContrastKey)): boolean {
  return text === 'true';
}

export const lightQuery = '(prefers-color-scheme: light)';

// Without a media-query facility "system" is dark.
export function systemIsLight(): boolean {
  try {
    return globalThis.matchMedia?.(lightQuery).matches === true;
  } catch {
    return false;
  }
}

export function resolveMode(mode: ColorMode, systemLight: boolean): ResolvedMode {
  if (mode === 'system') return systemLight ? 'light' : 'dark';
  return mode;
}

export interface AppearanceAttributes {
  'data-tarrow-theme': ThemeId;
  'data-tarrow-mode': ResolvedMode;
  'data-tarrow-contrast': 'high' | 'normal';
}

export function appearanceAttributes(theme: ThemeId, mode: ResolvedMode, highContrast: boolean): AppearanceAttributes {
  return {
    'data-tarrow-theme': theme,
    'data-tarrow-mode': mode,
    'data-tarrow-contrast': highContrast ? 'high' : 'normal',
  };
}
