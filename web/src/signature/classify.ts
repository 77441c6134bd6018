// The words Most Used puts on what it counts: drum-named names, init and
// audio-to-MIDI presets, makers, instrument types, preset categories and
// device icon categories. Every rule reads the name as Live saved it.

const drumTokens = new Set([
  'kick', 'kicks', 'kik', 'snare', 'snares', 'clap', 'claps', 'hat', 'hats', 'hihat', 'hihats', 'perc', 'percs',
  'percussion', 'drum', 'drums', 'tom', 'toms', 'cymbal', 'cymbals', 'crash', 'ride', 'rim', 'rimshot', 'shaker',
  'snap', 'snaps', 'kit', 'kits', 'breakbeat',
]);

const tokens = (text: string): string[] => text.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);

export function isDrumNamed(name: string): boolean {
  const lower = name.toLowerCase();
  const words = tokens(lower);
  if (words[0] === 'dr' && /^\s*dr\s*-/.test(lower)) return true;
  return words.some((w) => drumTokens.has(w.replace(/\d+$/, '')));
}

export const isInitPreset = (name: string): boolean => /^[\s\-_()[\]{}<>]*(init|default)[\s\-_()[\]{}<>]*$/i.test(name);

export const isAudioToMidiRack = (name: string): boolean =>
  /^(melody|harmony|drums?) to (new )?midi( track)?$/i.test(name.trim());

const isDrumPlugin = (name: string): boolean => /^(drum rack|impulse)$/i.test(name.trim());

// Presets that Most Used ranks: no init patches, Live's conversion racks,
// drum kits or drum sounds.
export function isRankedPreset(pluginName: string, presetName: string): boolean {
  return !isInitPreset(presetName) && !isAudioToMidiRack(presetName) && !isDrumPlugin(pluginName) && !isDrumNamed(presetName);
}

export function isDrumInstrument(name: string): boolean {
  const trimmed = name.trim();
  return isDrumPlugin(trimmed) || /^ds\s/i.test(trimmed) || isDrumNamed(trimmed);
}

const makers: ReadonlyArray<[string, RegExp]> = [
  ['IK Multimedia · T-RackS 5', /^tr5\b|t-racks/i],
  ['IK Multimedia', /^amplitube/i],
  ['Xfer Records', /^serum|^ott$/i],
  ['FabFilter', /^fabfilter|^pro-[a-z]{1,2}\b/i],
  ['Vital Audio', /^vital/i],
  ['Native Instruments', /^(kontakt|massive|reaktor|komplete|battery|guitar rig|replika|raum|supercharger)/i],
  ['Valhalla DSP', /^valhalla/i],
  ['Soundtoys', /^(soundtoys|decapitator|echoboy|little\s*alter\s*boy)/i],
  ['Cableguys', /^(shaperbox|cableguys)/i],
  ['Voxengo', /^span\b/i],
  ['MeldaProduction', /^(melda|m[A-Z])/],
  ['Cradle', /^cradle|god particle/i],
  ['LoudMax', /^loudmax/i],
  ['SIR Audio Tools', /^standardclip/i],
  ['Arturia', /^(pigments|arturia)/i],
  ['Kilohearts', /^(phase plant|kilohearts|snap heap)/i],
  ['Waves', /^(waves|cla-|ssl\s?g|h-delay|h-reverb|l2\b)/i],
  ['iZotope', /^(izotope|ozone|neutron|trash)/i],
  ['u-he', /^(u-he|diva\b|zebra|repro)/i],
  ['Reveal Sound', /^spire\b/i],
  ['LennarDigital', /^sylenth/i],
  ['Spectrasonics', /^(omnisphere|keyscape)/i],
];

export function makerOf(name: string, kind?: string): string | null {
  const trimmed = name.trim();
  for (const [maker, pattern] of makers) if (pattern.test(trimmed)) return maker;
  if (kind === 'native') return 'Ableton Live';
  if (kind === 'max') return 'Max for Live';
  return null;
}

const instrumentTypes: ReadonlyArray<[string, RegExp]> = [
  ['Wavetable synth', /serum|vital|wavetable|pigments|phase plant|hive|massive|ana\s?2|avenger|surge/],
  ['FM synth', /operator|fm8|dexed|opal|\bfm\b/],
  ['Sampler', /sampler|simpler|kontakt|decent|spitfire|labs|omnisphere|keyscape|sample/],
  ['Keys', /electric|piano|keys|rhodes|organ|lounge|wurli/],
  ['Analog-style synth', /analog|drift|diva|repro|pg-?8x|sylenth|spire|obx|mini|prophet|jup|juno|tal[- ]|bass station|monark|poly/],
];

export function instrumentType(name: string, kind: string): string {
  if (kind === 'max') return 'Max for Live instrument';
  const lower = name.toLowerCase();
  for (const [type, pattern] of instrumentTypes) if (pattern.test(lower)) return type;
  return 'Synth';
}

export type PresetCategory = 'bass' | 'lead' | 'pad' | 'pluck' | 'keys' | 'arp' | 'chord' | 'fx' | 'vox' | 'strings' | 'bell';

export const presetCategoryLabels: Record<PresetCategory, string> = {
  bass: 'Bass',
  lead: 'Lead',
  pad: 'Pad',
  pluck: 'Pluck',
  keys: 'Keys',
  arp: 'Arp / sequence',
  chord: 'Chord',
  fx: 'FX',
  vox: 'Vocal',
  strings: 'Strings & orchestral',
  bell: 'Bells & mallets',
};

const prefixCodes: Record<string, PresetCategory> = {};
const addCodes = (category: PresetCategory, codes: string) => {
  for (const c of codes.split(' ')) prefixCodes[c] = category;
};
addCodes('bass', 'ba bs bass 808 sub');
addCodes('lead', 'ld lead');
addCodes('pad', 'pd pad');
addCodes('pluck', 'pl plk pluck');
addCodes('keys', 'ky keys pn piano ep or organ');
addCodes('arp', 'arp seq sq');
addCodes('chord', 'ch chd chord chords');
addCodes('fx', 'fx sfx');
addCodes('vox', 'vox voc choir');
addCodes('strings', 'str strings orch br brass gtr');
addCodes('bell', 'bl bell mal mallet');

const categoryWords: ReadonlyArray<[PresetCategory, Set<string>]> = [
  ['bass', new Set('bass basses sub subs reese 808 wobble wub growl donk neuro womp'.split(' '))],
  ['lead', new Set('lead leads saw screech'.split(' '))],
  ['pad', new Set('pad pads atmos atmosphere drone texture ambient swell'.split(' '))],
  ['pluck', new Set('pluck plucks stab stabs'.split(' '))],
  ['keys', new Set('keys key piano pianos rhodes organ ep pianet wurli'.split(' '))],
  ['arp', new Set('arp arps seq sequence'.split(' '))],
  ['chord', new Set('chord chords'.split(' '))],
  ['fx', new Set('fx sfx riser sweep impact noise transition glitch'.split(' '))],
  ['vox', new Set('vox vocal vocals voice choir'.split(' '))],
  ['strings', new Set('string strings orch orchestral brass cello violin viola guitar gtr horn horns flute'.split(' '))],
  ['bell', new Set('bell bells mallet mallets marimba kalimba handpan chime chimes glock'.split(' '))],
];

const camelWords = (text: string): string[] => tokens(text.replace(/([\p{Ll}\d])(\p{Lu})/gu, '$1 $2'));

export function presetCategory(presetName: string, bank: string | null | undefined): PresetCategory | null {
  const trimmed = presetName.trim();
  const prefix = /^([A-Za-z0-9]{2,7})\s*-\s/.exec(trimmed) ?? /^([A-Z0-9]{2,3})\s+\S/.exec(trimmed);
  if (prefix) {
    const hit = prefixCodes[prefix[1].toLowerCase()];
    if (hit) return hit;
  }
  for (const text of [presetName, bank ?? '']) {
    for (const word of camelWords(text)) {
      for (const [category, words] of categoryWords) if (words.has(word)) return category;
    }
  }
  return null;
}

export type DeviceIcon =
  | 'rack' | 'max' | 'midi' | 'drums' | 'sampler' | 'synth' | 'eq' | 'filter' | 'reverb' | 'delay'
  | 'modulation' | 'meter' | 'utility' | 'dynamics' | 'saturation' | 'device';

const iconRules: ReadonlyArray<[DeviceIcon, RegExp]> = [
  ['midi', /^(arpeggiator|chord|note length|pitch|random|scale|velocity)$/],
  ['drums', /drum rack|impulse|drum buss|drum|battery|xo\b|addictive drums/],
  ['sampler', /simpler|sampler|kontakt|slice|sample/],
  ['synth', /serum|vital|massive|pigments|phase plant|diva|sylenth|spire|operator|wavetable|analog|drift|meld|collision|tension|electric|omnisphere|keys|piano|synth|pg-8x|reaktor|komplete/],
  ['eq', /\beq|equal|pro-q|eq-|eqp|channel|filter eq/],
  ['filter', /filter|auto filter/],
  ['reverb', /reverb|verb|hall|plate|room|space|valhalla/],
  ['delay', /delay|echo/],
  ['modulation', /chorus|phaser|flanger|auto pan|shifter|leslie|wider|tremolo|vibrato/],
  ['meter', /meter|span|analy|spectrum|tuner|scope/],
  ['utility', /utility|gain|imager|image|stereo|mono|trim|sima/],
  ['dynamics', /comp|limit|glue|ott|multiband|dynamics|gate|76|2a|opto|dyna|mu\b|de esser|deesser|clip|maximi|pro-l|pro-c|pro-mb|loudmax|god particle/],
  ['saturation', /satur|drive|dist|tape|roar|redux|erosion|vinyl|amp|cabinet|pedal|decapitator|trash|clipper|crush|tascam|teac|388/],
];

export function deviceIcon(name: string, kind: string): DeviceIcon {
  if (kind === 'rack') return 'rack';
  if (kind === 'max') return 'max';
  const lower = name.toLowerCase();
  for (const [icon, pattern] of iconRules) if (pattern.test(lower)) return icon;
  return 'device';
}
