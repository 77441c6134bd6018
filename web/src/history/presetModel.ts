// The instrument presets a version's saved file holds, each set against the
// preset in the same place of its parent's file.

// One preset as `get_als_presets` reads it from a set.
export interface AlsPreset {
  track_name: string | null;
  plugin_name: string;
  preset_name: string;
  preset_author: string | null;
  preset_bank: string | null;
  state_hash: string | null;
  plugin_version: string | null;
}

// One set's entry: unreadable files answer an empty, unreadable entry.
export interface SetPresets {
  path: string;
  presets: AlsPreset[];
  readable: boolean;
}

export type PresetRelation = 'same' | 'edited' | 'renamed' | 'changed' | 'added' | 'uncompared';

export interface ComparedPreset {
  preset: AlsPreset;
  relation: PresetRelation;
  // The preset in the parent's file at the same place, when there is one.
  previous: AlsPreset | null;
}

// A preset's place: its track and plug-in, and which of the presets on that
// pair it is, so two Serums on one track stay apart.
function keyed(presets: readonly AlsPreset[]): [string, AlsPreset][] {
  const seen = new Map<string, number>();
  return presets.map((p) => {
    const pair = `${(p.track_name ?? '').toLowerCase()}\u0000${p.plugin_name.toLowerCase()}`;
    const n = (seen.get(pair) ?? 0) + 1;
    seen.set(pair, n);
    return [`${pair}\u0000${n}`, p];
  });
}

const hashed = (h: string | null | undefined): h is string => typeof h === 'string' && h !== '';

// Nothing to show when the version's file could not be read or holds no
// presets; without a readable parent every preset stands uncompared.
export function comparePresets(presets: SetPresets | null | undefined, parentPresets: SetPresets | null | undefined): ComparedPreset[] {
  if (!presets || !presets.readable || presets.presets.length === 0) return [];
  const parent = parentPresets && parentPresets.readable ? new Map(keyed(parentPresets.presets)) : null;
  return keyed(presets.presets).map(([key, preset]): ComparedPreset => {
    if (!parent) return { preset, relation: 'uncompared', previous: null };
    const previous = parent.get(key) ?? null;
    if (!previous) return { preset, relation: 'added', previous: null };
    const bothHashed = hashed(preset.state_hash) && hashed(previous.state_hash);
    const relation: PresetRelation =
      preset.preset_name === previous.preset_name
        ? bothHashed && preset.state_hash !== previous.state_hash
          ? 'edited'
          : 'same'
        : bothHashed && preset.state_hash === previous.state_hash
          ? 'renamed'
          : 'changed';
    return { preset, relation, previous };
  });
}

// How a preset stands against its parent, as the section says it.
export function presetRelationText(c: ComparedPreset, parentName: string | null): string {
  const parent = parentName || 'the parent version';
  const previous = c.previous?.preset_name || 'the parent patch';
  switch (c.relation) {
    case 'same':
      return `Unchanged from ${parent}`;
    case 'edited':
      return `Edited since ${parent}`;
    case 'renamed':
      return `Renamed from ${previous}`;
    case 'changed':
      return `Changed from ${previous}`;
    case 'added':
      return `Not present in ${parent}`;
    case 'uncompared':
      return 'Saved with this version';
  }
}

// The plug-in, its author and its bank, each said once.
export function presetSource(p: AlsPreset): string {
  const parts = [p.plugin_name, p.preset_author, p.preset_bank].filter((x): x is string => typeof x === 'string' && x.trim() !== '');
  return [...new Set(parts)].join(' · ');
}
