export const sharedTexts = {
  removes: 'This removes',
  keeps: 'This keeps',
  cancel: 'Cancel',
  irreversible: "This can't be undone.",
  working: 'Working…',
  couldNotFinish: "Couldn't finish: ",
  gotIt: 'Got it',
  helpLink: 'How {label} works (opens the Tarrow website)',
} as const;
