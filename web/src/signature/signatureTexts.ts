// The Most Used screen's words.
import type { TallyName } from './signatureModel';

export const mostUsedTexts = {
  eyebrow: 'Most Used',
  title: 'Your most used sounds across projects',
  readAgain: 'Read again',
  basedOn: 'Based on the latest saved sets Tarrow could read.',
  sample: 'A sample, so the tour has something to show. Your own saved sets replace it once Tarrow can read them.',
  outsideTitle: 'Most Used needs saved Ableton sets',
  outsideText: "Open Tarrow's desktop app to read the newest saved .als file in each project.",
  loadingFirst: 'Reading the newest saved set of every project…',
  loadingAgain: 'Reading your projects again…',
  emptyTitle: 'No saved sets to read yet',
  emptyText: "Connect a project folder in Projects. Once Tarrow knows a project's .als files, the newest one is read here.",
  noneReadTitle: 'None of your sets could be read',
  noneReadText: "Tarrow knows your projects, but couldn't read a saved set from any of them. The reasons are below.",
  failedTitle: "Couldn't read your projects",
  failedKept: "Your sets are untouched. What's shown is from the last successful read.",
  failedFresh: 'Your sets are untouched. Try again; if it keeps failing, report it with the detail below.',
  tryAgain: 'Try again',
  mostCommon: 'Most common',
  noneFound: 'None found',
  savedIn: 'Saved in {names}',
  showAll: 'Show all {n}',
  showTop: 'Show top {n}',
  showDetails: 'Show details',
  hideDetails: 'Hide details',
  file: 'File',
  setAsideGap: "{n} {projects} set aside because {their} data didn't add up",
  unreadableGap: "{n} {projects} couldn't be read",
  unreadableWhy: 'The newest set was open mid-save, damaged, or too large to read.',
  missingGap: '{n} {projects} with no set on disk',
  missingWhy: 'Tarrow knows these projects, but none of their .als files are where they were. Relink them from Projects.',
  checkScope: 'Most Used',
  checkFailed: 'A Most Used ranking failed its consistency check',
  bigRackNote: 'A big rack (more than 8 devices) counts by its name; open it to see what it holds.',
} as const;

export const glanceFacts: ReadonlyArray<{ tally: TallyName; title: string }> = [
  { tally: 'instruments', title: 'Instrument' },
  { tally: 'presets', title: 'Preset' },
  { tally: 'kicks', title: 'Kick' },
  { tally: 'snares', title: 'Snare' },
  { tally: 'samples', title: 'Sample' },
  { tally: 'chains', title: 'Effect chain' },
  { tally: 'masterChains', title: 'Master chain' },
  { tally: 'plugins', title: 'Plugin' },
];

export interface SectionText {
  tally: TallyName;
  title: string;
  hint: string;
  empty: string;
  usesWord: string | null;
}

export const sections: readonly SectionText[] = [
  {
    tally: 'instruments',
    title: 'Instruments',
    hint: 'Whatever plays the notes on a MIDI track, from Serum and Vital to Operator and Simpler. Instrument Racks are opened, so a generator rack counts as the synth inside it. Drum Racks, drum synths and anything named for a drum are left out: they\'re under kick and snare.',
    empty: 'No instruments on MIDI tracks in these sets.',
    usesWord: 'track',
  },
  {
    tally: 'presets',
    title: 'Presets',
    hint: "Synth and instrument presets Tarrow can read: Serum 2, Vital, Massive, and Live's own instruments and racks. Left out: drum kits and drum sounds (they're under kick and snare), Init patches, and racks Live makes when converting audio to MIDI. Serum 1 and most VST2 plugins don't store a name in the set.",
    empty: 'No named presets in these sets.',
    usesWord: 'track',
  },
  {
    tally: 'kicks',
    title: 'Kicks',
    hint: "Found by name: a sample called kick, a Drum Rack pad called kick, or a track called kick. Loops, fills and Live's own recordings are left out.",
    empty: 'No kick found by name in these sets.',
    usesWord: null,
  },
  {
    tally: 'snares',
    title: 'Snares',
    hint: 'Found by the same rules as the kick: a sample, a Drum Rack pad or a track called snare. A name that also says kick, loop or fill is left out.',
    empty: 'No snare found by name in these sets.',
    usesWord: null,
  },
  {
    tally: 'samples',
    title: 'Samples',
    hint: "Every sample played in a clip, Simpler or Sampler. Live's own recordings, freezes and bounces are left out; a consolidated copy counts as its original.",
    empty: 'No samples in these sets.',
    usesWord: 'clip',
  },
  {
    tally: 'chains',
    title: 'Effect chains',
    hint: 'The effects stacked after a sound on one track, left to right. A small rack is opened, so the same devices saved inside one count as the same chain.',
    empty: 'No track in these sets has two or more effects in a row.',
    usesWord: 'track',
  },
  {
    tally: 'masterChains',
    title: 'Master chains',
    hint: 'Everything on the master track, in the order you put it there, with Master Racks opened up. The same devices in a different order are a different chain.',
    empty: 'No devices on the master track in these sets.',
    usesWord: null,
  },
  {
    tally: 'plugins',
    title: 'Plugins',
    hint: 'Third-party plugins, including ones inside racks. Icons show the plugin type when Tarrow can identify it; makers are named when available.',
    empty: 'No third-party plugins in these sets.',
    usesWord: 'instance',
  },
];

export const plural = (n: number, word: string) => (n === 1 ? word : `${word}s`);

// A row's count: always the projects over those read, so every row of a list
// is measured in one unit; the uses follow in their own word when they say
// something more.
export function countLine(projects: number, uses: number, readCount: number, usesWord: string | null): string {
  const share = `${projects}/${readCount} ${plural(readCount, 'project')}`;
  return usesWord && uses !== projects ? `${share} · ${uses} ${plural(uses, usesWord)}` : share;
}
