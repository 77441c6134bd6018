// What the page says in a browser preview where a feature needs the desktop
// program. Screens that offer these features read their sentence from here.
export const previewTexts = {
  openSetInLive: 'Opening a set in Live works in the Tarrow desktop app.',
  songExport: 'Exporting a song works in the Tarrow desktop app.',
  showSetInFolder: 'Showing the file in its folder is available in the Tarrow desktop app.',
  organizerShowInFolder: 'Showing a file in its folder only works in the Tarrow desktop app.',
  organizerImportShared: 'Importing a shared release is available in the Tarrow desktop app.',
  organizerPortableExport: 'Portable export is available in the Tarrow desktop app.',
  mostUsedTitle: 'Most Used needs saved Ableton sets',
  mostUsedText: "Open Tarrow's desktop app to read the newest saved .als file in each project.",
} as const;

// The failure of a command that has no preview behaviour of its own.
export function needsDesktopApp(cmd: string): string {
  return `${cmd} needs the Tarrow desktop app.`;
}
