// The pickers' words; all of them pass through the translation. The theme
// names and descriptions live with the themes.
export const appearanceTexts = {
  mode: 'Mode',
  dark: 'Dark',
  light: 'Light',
  system: 'Match system',
  colorTheme: 'Color theme',
  selected: 'Selected',
} as const;
