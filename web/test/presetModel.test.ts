import { describe, expect, it } from 'vitest';
import { comparePresets, presetRelationText, presetSource, type AlsPreset, type SetPresets } from '../src/history/presetModel';

const preset = (track: string | null, plugin: string, name: string, over: Partial<AlsPreset> = {}): AlsPreset => ({
  track_name: track,
  plugin_name: plugin,
  preset_name: name,
  preset_author: null,
  preset_bank: null,
  state_hash: null,
  plugin_version: null,
  ...over,
});
const set = (presets: AlsPreset[], readable = true): SetPresets => ({ path: '/m/Song.als', presets, readable });

describe('presets at last save', () => {
  it.each([
    ['same name, no hashes', preset('Bass', 'Serum 2', 'Growl'), preset('Bass', 'Serum 2', 'Growl'), 'same'],
    ['same name, same hash', preset('Bass', 'Serum 2', 'Growl', { state_hash: 'a' }), preset('Bass', 'Serum 2', 'Growl', { state_hash: 'a' }), 'same'],
    ['same name, other hash', preset('Bass', 'Serum 2', 'Growl', { state_hash: 'b' }), preset('Bass', 'Serum 2', 'Growl', { state_hash: 'a' }), 'edited'],
    ['same name, one hash', preset('Bass', 'Serum 2', 'Growl', { state_hash: 'b' }), preset('Bass', 'Serum 2', 'Growl'), 'same'],
    ['other name, same hash', preset('Bass', 'Serum 2', 'Growl 2', { state_hash: 'a' }), preset('Bass', 'Serum 2', 'Growl', { state_hash: 'a' }), 'renamed'],
    ['other name, other hash', preset('Bass', 'Serum 2', 'Pluck', { state_hash: 'b' }), preset('Bass', 'Serum 2', 'Growl', { state_hash: 'a' }), 'changed'],
    ['other name, no hashes', preset('Bass', 'Vital', 'Pluck'), preset('Bass', 'Vital', 'Growl'), 'changed'],
    ['track and plug-in matched in any case', preset('BASS', 'serum 2', 'Growl'), preset('Bass', 'Serum 2', 'Growl'), 'same'],
    ['other track', preset('Lead', 'Serum 2', 'Growl'), preset('Bass', 'Serum 2', 'Growl'), 'added'],
    ['other plug-in', preset('Bass', 'Vital', 'Growl'), preset('Bass', 'Serum 2', 'Growl'), 'added'],
  ])('%s', (_, now, before, relation) => {
    expect(comparePresets(set([now]), set([before])).map((c) => c.relation)).toEqual([relation]);
  });

  it('keeps two presets of one plug-in on one track apart by their order', () => {
    const got = comparePresets(
      set([preset('Keys', 'Serum 2', 'A'), preset('Keys', 'Serum 2', 'B'), preset('Keys', 'Serum 2', 'C')]),
      set([preset('Keys', 'Serum 2', 'A'), preset('Keys', 'Serum 2', 'X')]),
    );
    expect(got.map((c) => [c.preset.preset_name, c.relation, c.previous?.preset_name ?? null])).toEqual([
      ['A', 'same', 'A'],
      ['B', 'changed', 'X'],
      ['C', 'added', null],
    ]);
  });

  it.each([
    ['no parent', null, 'uncompared'],
    ['unreadable parent', set([preset('Bass', 'Vital', 'Growl')], false), 'uncompared'],
    ['readable parent without presets', set([]), 'added'],
  ])('compares nothing against %s', (_, parent, relation) => {
    expect(comparePresets(set([preset('Bass', 'Vital', 'Growl')]), parent).map((c) => c.relation)).toEqual([relation]);
  });

  it.each([
    ['unreadable file', set([preset('Bass', 'Vital', 'Growl')], false)],
    ['file without presets', set([])],
    ['no entry', null],
  ])('shows nothing for an %s', (_, presets) => {
    expect(comparePresets(presets, set([preset('Bass', 'Vital', 'Growl')]))).toEqual([]);
  });

  it.each([
    ['same', 'Song v1.als', 'Growl', 'Unchanged from Song v1.als'],
    ['edited', null, 'Growl', 'Edited since the parent version'],
    ['renamed', 'Song v1.als', 'Growl', 'Renamed from Growl'],
    ['changed', 'Song v1.als', '', 'Changed from the parent patch'],
    ['added', 'Song v1.als', null, 'Not present in Song v1.als'],
    ['uncompared', 'Song v1.als', null, 'Saved with this version'],
  ] as const)('says %s', (relation, parentName, previous, text) => {
    const c = { preset: preset('Bass', 'Vital', 'Pluck'), relation, previous: previous === null ? null : preset('Bass', 'Vital', previous) };
    expect(presetRelationText(c, parentName)).toBe(text);
  });

  it('names plug-in, author and bank once each', () => {
    expect(presetSource(preset(null, 'Serum 2', 'A', { preset_author: 'Kilohearts', preset_bank: 'Factory' }))).toBe('Serum 2 · Kilohearts · Factory');
    expect(presetSource(preset(null, 'Operator', 'A', { preset_author: 'Operator', preset_bank: '' }))).toBe('Operator');
  });
});
