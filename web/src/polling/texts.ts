// The words of the library's own actions: the folder picker's title and the
// log lines of a take that could not be started, ended or opened.
export const libraryTexts = {
  newTakeFailed: 'Failed to start a new take:',
  endTakeFailed: 'Failed to end take:',
  openTakeFailed: 'Failed to open project take:',
  folderDialogTitle: 'Choose an Ableton project folder, or the folder that holds all of them',
} as const;
