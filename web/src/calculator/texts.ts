// The Calculator's words, in English only.
export const calculatorTexts = {
  eyebrow: 'Calculator',
  title: 'Studio formulas',
  context: 'Type a value and click any result to copy it.',
  infoSummary: 'What is this for?',

  tempoHeading: 'Tempo to delay time',
  tempoText: 'Click a number to copy it, then paste it into a delay, reverb pre-delay, or LFO rate in Ableton.',
  tempoLabel: 'Tempo',
  slower: 'Slower by 1 BPM',
  faster: 'Faster by 1 BPM',
  bpm: 'BPM',
  tempoHint: 'Arrow keys step by 1, Shift by 10.',
  feel: 'Feel',
  tap: 'Tap tempo',
  tempoGrid: '{feel} note lengths at {tempo} BPM',
  copyMs: 'Copy {feel} {label} note, {value} milliseconds',
  copyHz: 'Copy {feel} {label} note, {value} hertz',

  noteHeading: 'Note to frequency',
  noteText: 'Click a frequency to copy it, then use it to tune a kick, 808, or filter to the key of your song.',
  noteLabel: 'Note',
  down: 'Down a semitone',
  up: 'Up a semitone',
  noteHint: 'Type a name like F#1. Arrow keys step a semitone, Shift an octave.',
  octaveDown: 'Octave down',
  octaveUp: 'Octave up',
  noteGrid: 'Notes from {first} to {last}',
  copyNote: 'Copy {name}, {value} hertz',

  copied: 'Copied {value} {unit}',
  copyFailed: 'Could not copy. Select {value} and copy it by hand.',
  copiedUnit: 'Copied',
} as const;

export interface InfoPair {
  term: string;
  description: string;
}

export const tempoInfo = {
  lead: 'Effects sound tighter when their timing matches the song. Each number here is how long one note lasts at your tempo, so an effect set to it lands on the beat instead of fighting it.',
  pairs: [
    {
      term: 'Delay time',
      description:
        'Echoes that repeat in time. Use it when a delay has Sync off or only takes milliseconds, like many plugins. The dotted 1/8 is the classic rhythmic guitar and synth delay.',
    },
    {
      term: 'Reverb pre-delay',
      description:
        'The gap before the reverb starts. A short value like 1/32 or 1/64 keeps a vocal clear in front of its own reverb while the tail still moves with the groove.',
    },
    { term: 'Compressor release', description: 'Set release to a 1/8 or 1/16 so the pumping breathes with the beat.' },
    {
      term: 'LFO rate (Hz)',
      description:
        "For an LFO that has no sync button, such as Auto Pan or Auto Filter set to Hz, or a synth's LFO. Paste the Hz value and the wobble stays locked to the tempo.",
    },
    {
      term: 'Straight, dotted, triplet',
      description:
        'Straight is the plain note. Dotted is one and a half times as long, for a bouncing feel. Triplet fits three notes where two would go, for a swung, rolling feel.',
    },
  ] as readonly InfoPair[],
  maths: 'The maths: 60000 ÷ BPM = one quarter note in ms. Hz = 1000 ÷ ms.',
};

export const noteInfo = {
  lead: 'Low end sounds fuller when its pitch matches the key. Each number here is the frequency of one note, so you can line a sound up with the song instead of guessing by ear.',
  pairs: [
    {
      term: 'Kick and 808 tuning',
      description:
        "Find the kick's lowest peak in Spectrum, then move it with Transpose or Detune in Simpler until it sits on the root note's frequency.",
    },
    {
      term: 'Filters and EQ',
      description:
        "Set a resonant filter's cutoff or an EQ Eight boost on a note of the key, so the ring is in tune instead of clashing.",
    },
    {
      term: 'Note names',
      description:
        "These match Live's piano roll, where middle C is C3 and A3 is 440 Hz. Some other apps call the same keys C4 and A4.",
    },
  ] as readonly InfoPair[],
  maths: 'The maths: each semitone up multiplies the frequency by 2^(1/12), counting from A3 = 440 Hz.',
};
