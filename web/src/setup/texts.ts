// The texts of the first-run setup and the setup notice.
export const setupTexts = {
  eyebrow: 'Tarrow Studio',
  tagline: 'Your toolkit as an artist. It remembers your work.',
  tag: 'SETUP',
  stepPrefix: 'SETUP · ',
  stepChecking: 'PREPARING',
  // Numbered as the progress tiles are: finding the library is the first
  // step, and Tarrow takes it alone.
  stepInstall: '02',
  stepConnect: '03',
  stepReady: 'READY',
  titleReady: 'Your studio is connected.',
  title: 'Let’s connect Tarrow to Ableton.',
  leadChecking: 'Tarrow is checking this machine before setup begins.',
  leadInstall:
    'Tarrow includes everything it needs. We’ll place one control surface in your Ableton User Library, then confirm Live can reach it.',
  leadConnect: 'The control surface is installed. Complete the steps below while Tarrow listens for Live.',
  leadReady: 'Tarrow hears Live and is listening. Your next edit in Ableton goes into the record.',

  progressLabel: 'Setup progress',
  tileStudio: 'Your studio',
  tileStudioChecking: 'Finding Ableton…',
  tileStudioDone: 'Library located',
  tileSurface: 'Control surface',
  tileSurfaceDone: 'Installed and verified',
  tileSurfaceReady: 'Ready to install',
  tileLive: 'Live connection',
  tileLiveConnected: 'Ableton connected',
  tileLiveRestart: 'Restart required',
  tileLiveWaiting: 'Waiting for Live…',
  tileLiveNext: 'Up next',

  checkingTitle: 'Preparing this machine',
  checkingText: 'Checking your Ableton library and the control surface bundled with Tarrow.',
  checkAgain: 'Check again',
  detectFailed: 'Couldn\'t check your Ableton setup',
  detectRecovery: 'Choose Check again. If it keeps failing, use Report a problem.',

  installEyebrow: 'Step 2 of 3',
  installTitle: 'Install the Tarrow control surface',
  installText:
    'This lets Ableton share project changes with Tarrow. It stays on this computer and communicates only through the local connection.',
  assuranceAccount: 'No account or project upload',
  assuranceSync: 'Updates are kept in sync by Tarrow',
  libraryLabel: 'Ableton User Library',
  libraryPlaceholder: 'Choose your User Library',
  browse: 'Browse…',
  browseTitle: 'Choose your Ableton User Library',
  browseFailed: 'Couldn\'t open the folder picker',
  browseRecovery: 'Type or paste the User Library path into the field instead.',
  unavailableBefore: 'The previous library at ',
  unavailableAfter: ' is unavailable.',
  detectedLabel: 'Detected Ableton libraries',
  install: 'Install Control Surface',
  installing: 'Installing and verifying…',
  includedVersion: 'Included script v',
  installFailed: 'Couldn\'t install the control surface',

  connectEyebrow: 'Step 3 of 3',
  connectTitle: 'Restart Ableton to finish',
  connectText:
    'The script is installed, but Live only loads it when it starts. Restart Ableton now, then choose Tarrow as a control surface. Keep Tarrow open while you do.',
  installedAt: 'Installed at ',
  instructions: [
    { title: 'Restart Ableton Live', text: 'Quit it completely (save your set if it asks), then open it again.' },
    { title: 'Open Preferences → Link, Tempo & MIDI', text: 'Find an empty Control Surface slot.' },
    { title: 'Choose Tarrow', text: 'MIDI Input and Output can stay set to None.' },
  ],
  restartLoadTitle: 'Restart Ableton to load the current script',
  restartLoadText: 'Live is still running v{running}; Tarrow installed v{shipped}.',
  stillWaitingTitle: 'Still waiting for Ableton',
  stillWaitingText:
    'Usually Live hasn\'t been restarted yet. Quit Ableton fully, open it again, and choose Tarrow in a Control Surface slot.',
  waitingTitle: 'Waiting for Ableton to connect',
  waitingText: 'This finishes automatically when Live connects.',
  chooseOther: 'Choose a different User Library',

  readyEyebrow: 'Connection verified',
  readyTitle: 'Tarrow is listening to Ableton.',
  readyText: 'The setup screen will not appear again on this machine. You can revisit connection details from Settings.',
  producerLabel: 'Producer name ',
  producerOptional: 'optional',
  producerPlaceholder: 'Your name or alias',
  enter: 'Enter Tarrow',
  entering: 'Opening Tarrow…',
  completeFailed: 'Couldn\'t save that setup is complete',
  completeRecovery: 'Choose Enter Tarrow again. The control surface is installed and stays installed.',

  footer: ['ARTIST TOOLKIT · LOCAL', 'LINUX', 'ABLETON LIVE 11 · 12'],

  noticeRestartTitle: 'Restart Ableton to finish updating',
  noticeRestartDetail: 'Tarrow has already updated the control surface.',
  noticeRestartVersions: ' Ableton is still running v{running}; Tarrow v{shipped} is ready.',
  noticeRestartLoads: ' Live only loads it when it starts up.',
  noticeNotWiredTitle: 'Ableton isn\'t connected to Tarrow',
  noticeNotWiredDetail:
    'The control surface is installed, but Live isn\'t talking to it yet. Setup walks through the two steps only you can do.',
  noticeOpenSetup: 'Open setup',
} as const;

// How long the connect step waits before its texts say it is still waiting.
export const stillWaitingMs = 45_000;
