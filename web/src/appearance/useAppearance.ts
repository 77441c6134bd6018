// The page root's appearance: the three stored values, applied to the root
// element and written back after the first render and on every change.
import { useCallback, useLayoutEffect, useState, useSyncExternalStore } from 'react';
import { writeStorage } from '../shared/storage';
import {
  highContrastKey,
  lightQuery,
  modeKey,
  readColorMode,
  readHighContrast,
  readTheme,
  resolveMode,
  systemIsLight,
  themeKey,
  type ColorMode,
  type ResolvedMode,
  type ThemeId,
} from './appearance';

// Watches the system's appearance only while the mode is "system"; every
// consumer keeps its own watch.
export function useResolvedMode(mode: ColorMode): ResolvedMode {
  const subscribe = useCallback(
    (changed: () => void) => {
      if (mode !== 'system') return () => {};
      let query: MediaQueryList | undefined;
      try {
        query = globalThis.matchMedia?.(lightQuery);
      } catch {
        query = undefined;
      }
      if (!query) return () => {};
      query.addEventListener('change', changed);
      return () => query.removeEventListener('change', changed);
    },
    [mode],
  );
  const light = useSyncExternalStore(subscribe, () => mode === 'system' && systemIsLight(), () => false);
  return resolveMode(mode, light);
}

export interface Appearance {
  theme: ThemeId;
  setTheme: (theme: ThemeId) => void;
  highContrast: boolean;
  setHighContrast: (on: boolean) => void;
  colorMode: ColorMode;
  setColorMode: (mode: ColorMode) => void;
  resolvedMode: ResolvedMode;
}

export function useAppearance(root: HTMLElement = document.documentElement): Appearance {
  const [theme, setTheme] = useState<ThemeId>(() => readTheme());
  const [highContrast, setHighContrast] = useState(() => readHighContrast());
  const [colorMode, setColorMode] = useState<ColorMode>(() => readColorMode());
  const resolvedMode = useResolvedMode(colorMode);

  // Layout effects, so the first frame already shows the stored palette.
  // Writing back at start also replaces an older theme value in storage.
  useLayoutEffect(() => {
    root.setAttribute('data-tarrow-theme', theme);
    writeStorage(themeKey, theme);
  }, [root, theme]);
  useLayoutEffect(() => {
    root.setAttribute('data-tarrow-contrast', highContrast ? 'high' : 'normal');
    writeStorage(highContrastKey, highContrast ? 'true' : 'false');
  }, [root, highContrast]);
  useLayoutEffect(() => {
    root.setAttribute('data-tarrow-mode', resolvedMode);
    writeStorage(modeKey, colorMode);
  }, [root, colorMode, resolvedMode]);

  return { theme, setTheme, highContrast, setHighContrast, colorMode, setColorMode, resolvedMode };
}
