// The capture prompts' words, in English.
export const promptTexts = {
  awayTitle: 'While you were away',
  savedOne: 'Tarrow saved {n} session',
  savedMany: 'Tarrow saved {n} sessions',
  inProject: ' in {name}',
  inProjects: ' in {k} projects',
  openLog: 'Open the Log',
  seeProjects: 'See Projects',
  dismiss: 'Dismiss',
  edit: 'edit',
  edits: 'edits',
  saveReminderWhat: 'the save reminder',
  checkFailed: 'Failed to check for unsaved work:',
} as const;

export const firstTimeTexts = {
  'new-song': {
    title: 'New song in Tarrow',
    detail: 'You opened {projectName} in Ableton, so Tarrow started a project for it. There is nothing to set up.',
    action: 'See it in Projects',
  },
  'new-version': {
    title: "That's version {versions}",
    detail: '{projectName} is on a new .als file. The Timeline lines it up with the others, so you can step back to any of them.',
    action: 'See it in the Changelog',
  },
  'session-done': {
    title: 'Session saved',
    detail: 'Your session on {projectName} has ended. The Log has how long you worked and what you changed.',
    action: 'Open the Log',
  },
} as const;
