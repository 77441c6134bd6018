// The settings panel's words. Those in `settingsTexts` pass through the
// translation; those in `englishOnlyTexts` never do.
export const settingsTexts = {
  closeSettings: 'Close settings',
  close: 'Close',
  title: 'Settings',
  saved: 'Saved on this computer only. Your projects are never changed.',
  sections: 'Settings sections',

  appearance: 'Appearance',
  higherContrast: 'Higher contrast',
  higherContrastDetail: 'Bolder text and borders.',

  language: 'Language',
  languageDetail: 'Some screens are still English only.',
  interfaceLanguage: 'Interface language',

  achievements: 'Achievements',
  showAchievements: 'Show achievements',
  showAchievementsDetail: 'Milestones and your Ableton time in the sidebar.',
  tryCelebration: 'Try the celebration',
  smallUnlock: 'Small unlock',
  bigMilestone: 'Big milestone',

  opening: 'Opening and closing',
  openWithAbleton: 'Open Tarrow when Ableton starts',
  openWithAbletonDetail: 'Opens in the tray and starts capturing.',
  keepInTray: 'Keep running in the tray when closed',
  keepInTrayDetail: 'Off means closing the window quits Tarrow.',

  reminders: 'Reminders',
  dailyReminder: 'Daily reminder',
  dailyReminderDetail: 'Today’s tasks and release dates, once a day.',
  dailyReminderName: 'Enable daily studio plan reminder',
  reminderTime: 'Reminder time',
  sendTest: 'Send test',
  sending: 'Sending…',
  saveReminder: 'Remind me to save',
  saveReminderDetail: 'When your set has gone 20 minutes unsaved.',
  saveReminderName: 'Remind me to save unsaved work',
  stopReminders: 'To stop all reminders, quit Tarrow from the tray.',
  dailyOn: 'Daily studio plan is on.',
  dailyOff: 'Daily studio plan is off.',
  notificationsUnavailable: "The desktop's notifications are unavailable or were not allowed.",
  testSent: 'Test notification sent.',
  planReadFailed: "Tarrow couldn't read today's tasks and releases, so no notification was sent.",

  phone: 'Phone',
  phoneTitle: 'Tarrow on your phone',

  running: "What's running",
  runningDetail: 'Tarrow and its Ableton script need to match.',
  appRow: 'Tarrow app',
  shippedRow: 'Script shipped',
  runningRow: 'Script running',
  installedRow: 'Installed at',
  unknown: 'unknown',
  updates: 'Updates',
  updatesNote: 'Tarrow also checks each time it starts.',

  shortcuts: 'Shortcuts',

  tour: 'Tour of Tarrow',
  replayTitle: 'Replay the tour',
  replayDetail: 'Uses a sample song. Your library is not touched.',
  replay: 'Replay tour',
} as const;

export const verdictTexts = {
  conflictTitle: 'Another Tarrow has the capture port',
  conflictDetail:
    'A second Tarrow is already running and receiving from Ableton. This window shows the same history but records nothing itself. Quit the other one from the system tray — closing its window only hides it.',
  outOfDateTitle: "The script in Live's folder is out of date",
  outOfDateDetail:
    'Ableton loads the script from {path}, and the copy there is v{installed}, not v{shipped}. Restarting Ableton would load the old one again. Quit Tarrow from the system tray and open it, so it can rewrite the script in that folder.',
  restartTitle: 'Restart Ableton',
  restartDetail:
    'Ableton is still running script v{running}. This build ships v{shipped} and has already written it to disk — Live only reads that folder when it starts.',
  notWiredTitle: "Ableton isn't talking to Tarrow",
  notWiredDetail:
    "The script is installed but no heartbeat is arriving. Either Live hasn't been restarted since it was installed, or Tarrow isn't selected under Preferences → Link/Tempo/MIDI → Control Surface.",
  firstRunTitle: 'No script installed yet',
  firstRunDetail: "Tarrow hasn't installed its control surface into an Ableton User Library yet.",
  matchesTitle: 'Script matches',
  matchesDetail: 'Ableton is running the script this build ships.',
  connectedTitle: 'Connected',
  connectedDetail:
    "Ableton is connected but hasn't reported which script version it loaded, so Tarrow can't confirm it matches this build.",
} as const;

export const englishOnlyTexts = {
  escKey: 'Esc',
  updateReady: 'Version {version} is ready — see the update card.',
  upToDate: 'Tarrow is up to date.',
  checkForUpdates: 'Check for updates',
  checking: 'Checking…',
} as const;
