// The guided tour's words, in English; every one passes through the
// translation. The titles of the question steps carry their straight
// quotation marks, which belong to the text.
export const tourControlTexts = {
  stepCount: 'Tour · step {n} of {total}',
  skipTour: 'Skip tour',
  back: 'Back',
  next: 'Next',
  start: 'Start tour',
  finish: 'Finish',
  later: 'Later',
  skipForNow: 'Skip for now',
} as const;

export interface TourStepTexts {
  id: string;
  title: string;
  body: string;
  action?: string;
  arrivedTitle?: string;
  arrivedBody?: string;
  finishAction?: string;
  finishedBody?: string;
}

export const tourNoteTexts = {
  oneSong: 'Your folder is connected: 1 song is waiting for you when the tour ends.',
  songs: 'Your folder is connected: {n} songs are waiting for you when the tour ends.',
} as const;

export const tourStepTexts: readonly TourStepTexts[] = [
  {
    id: 'welcome',
    title: 'A quick tour of Tarrow',
    body: 'Tarrow remembers your work in Ableton: every session, every saved version of a song, and how long you spent on it. This tour uses a sample song, Nightdrive, which is gone when the tour ends. Along the way you connect your music folder, so your own songs show up.',
  },
  {
    id: 'status',
    title: 'Is Tarrow listening?',
    body: "Nothing is remembered unless this says Listening, then Capturing while you work. If it doesn't, open Live, go to Preferences, Link, Tempo & MIDI, and choose Tarrow in an empty Control Surface slot.",
  },
  {
    id: 'folder',
    title: 'Then point Tarrow at your music folder',
    body: 'Tarrow finds the songs you already have in the folder your Ableton projects live in: the one holding folders like "Nightdrive Project". It is usually in Documents or Music, or on an external drive. Tarrow only reads the .als files. Nothing is moved, renamed or uploaded.',
    action: 'Click Connect Folder and choose that folder.',
  },
  {
    id: 'projects',
    title: 'Every song lands here on its own',
    body: 'Open a set in Ableton and Tarrow files it as a project, one row per song. There is nothing to save or name in Tarrow.',
  },
  {
    id: 'open-timeline',
    title: '"Which version had the good drop?"',
    body: 'The Changelog answers that: every saved .als of a song, in the order you made them.',
    action: 'Click Changelog in the sidebar.',
    arrivedTitle: 'Every version, in order',
    arrivedBody:
      'Each row is one saved .als file. When you save a copy, Tarrow links it to the file it came from, so a branch shows where you went back to an older file and carried on from there.',
  },
  {
    id: 'open-version',
    title: 'Open a version to see what you did',
    body: 'Inside a version is every session you spent on that file.',
    action: "Click Explore this version's changelog.",
    arrivedTitle: 'Inside one version',
    arrivedBody:
      'Each session on this file, when it happened, and the edits Tarrow caught, in order. Search finds a track, device or knob, so you can find the moment you changed it.',
  },
  {
    id: 'open-report',
    title: '"How long have I spent on this song?"',
    body: 'The Report adds it up for one session, one version or the whole song.',
    action: 'Click Report in the sidebar.',
  },
  {
    id: 'log',
    title: 'The Log is your hours',
    body: 'Like playtime in a game: when each session opened and closed, and the time in between. Export PDF when a client or collaborator asks what you did.',
  },
  {
    id: 'open-signature',
    title: '"What\'s my go-to kick?"',
    body: 'Most Used shows what you reach for most, across every song.',
    action: 'Click Most Used in the sidebar.',
    arrivedTitle: 'Your sound, counted',
    arrivedBody:
      'Most Used reads the newest saved set in each of your projects and ranks the presets, samples, chains and plugins you reach for most. Until Tarrow can read your own sets, the tour shows a sample here.',
  },
  {
    id: 'open-organizer',
    title: '"Is the EP actually finished?"',
    body: 'Organizer is where a release comes together.',
    action: 'Click Organizer in the sidebar.',
    arrivedTitle: 'A release, song by song',
    arrivedBody: "Organizer holds a release: its songs in order, each song's set, and the mixes you bounced, with loudness measured.",
  },
  {
    id: 'open-preview',
    title: '"How does it play, start to finish?"',
    body: 'Preview release plays the songs in order, the way a listener hears them.',
    action: 'Click Preview release.',
    arrivedTitle: 'Hear it, then send it',
    arrivedBody:
      'Play a song and click its waveform to jump around. Export preview saves the whole release as one file you can send for feedback, with your notes on each song.',
  },
  {
    id: 'open-planner',
    title: '"When am I getting this done?"',
    body: 'Planner puts your studio time on a calendar.',
    action: 'Click Planner in the sidebar.',
    arrivedTitle: 'Sessions, tasks and dates',
    arrivedBody: 'Planner puts the sessions you worked, the tasks you plan and your release dates on one calendar.',
  },
  {
    id: 'open-notes',
    title: '"What was I going to try next?"',
    body: 'Notes keeps your ideas next to your songs.',
    action: 'Click Notes in the sidebar.',
    arrivedTitle: 'Ideas that wait for you',
    arrivedBody: 'Notes keeps ideas on this computer. Link one to a song and it is waiting when you open that song again.',
  },
  {
    id: 'connect',
    title: 'Connect your music folder',
    body: "Pick the folder that holds all your Ableton projects (one song's project folder works too). Tarrow adds every song and saved version already there, even ones you made before Tarrow. You can take this tour again from Settings.",
    finishAction: 'Connect my music folder',
    finishedBody:
      'Your music folder is connected. When you finish, Nightdrive goes and Projects shows your own songs. You can take this tour again from Settings.',
  },
];
