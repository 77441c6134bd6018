import { describe, expect, it } from 'vitest';
import { isDrumNamed, isRankedPreset, makerOf, presetCategory } from '../src/signature/classify';
import { buildSignature, chainLabel, checkRows, consistencyProblems, type Device } from '../src/signature/signatureModel';
import { rackSize, spokenChain } from '../src/signature/ChainDrawing';
import { sampleSignatureRows } from '../src/tour/sampleSignature';
import { countLine } from '../src/signature/signatureTexts';

const dev = (name: string, role = 'effect', kind = 'native', branches: Device[][] = []): Device => ({ name, kind, role, branches });
const sound = (over: Record<string, unknown> = {}) => ({ tracks: [], plugins: [], kicks: [], snares: [], samples: [], presets: [], ...over });
const row = (id: string, over: Record<string, unknown> = {}) => ({
  project_id: id,
  project_name: `Song ${id}`,
  als_path: `C:/Music/${id}.als`,
  status: 'read',
  sound: sound(),
  ...over,
});

describe('checking the answer', () => {
  it('sets aside what does not add up, with the reason, in the order of the checks', () => {
    const cases: Array<[unknown, string]> = [
      [{ project_id: '', project_name: 'x' }, 'Project #1 arrived without a name or id and was left out.'],
      [row('a', { status: 'odd' }), 'Song a arrived in an unknown state and was left out.'],
      [row('a', { sound: null }), "Song a: its set data was missing. It is listed as couldn't be read."],
      [row('a', { sound: sound({ kicks: 3 }) }), "Song a: its set data had no kicks list. It is listed as couldn't be read."],
      [row('a', { sound: sound({ tracks: [{ track_kind: 'video', devices: [] }] }) }), "Song a: a track's chain was malformed. It is listed as couldn't be read."],
      [row('a', { sound: sound({ tracks: [{ track_kind: 'audio', devices: [{ ...dev('EQ'), branches: [[dev('x')]] }] }] }) }), "Song a: a device in a chain was malformed. It is listed as couldn't be read."],
      [row('a', { sound: sound({ plugins: [{ name: 'Serum', format: 'CLAP' }] }) }), "Song a: a plugin was malformed. It is listed as couldn't be read."],
      [
        row('a', { sound: sound({ kicks: [{ name: 'Kick', source: 'sample', sample_path: null, played_by: 'Simpler' }] }) }),
        "Song a: a kick disagreed with itself about being a sample. It is listed as couldn't be read.",
      ],
      [row('a', { sound: sound({ samples: [{ name: 'Loop', sample_path: 'a.wav', played_by: 'Audio clip', uses: 0 }] }) }), "Song a: a sample was malformed. It is listed as couldn't be read."],
    ];
    for (const [input, reason] of cases) {
      const { setAside } = checkRows([input]);
      expect(setAside.map((s) => s.reason)).toEqual([reason]);
    }
    expect(() => checkRows({})).toThrow("Tarrow's reader returned something other than a list of projects.");
    expect(checkRows([row('a'), row('a')]).setAside[0].reason).toBe('Song a was listed twice; only the first was read.');
  });

  it('refuses racks nested deeper than sixteen', () => {
    let chain: Device = dev('Leaf');
    for (let i = 0; i < 17; i++) chain = dev(`Rack ${i}`, 'effect', 'rack', [[chain]]);
    const { setAside } = checkRows([row('a', { sound: sound({ tracks: [{ track_kind: 'audio', devices: [chain] }] }) })]);
    expect(setAside).toHaveLength(1);
  });
});

describe('ranking', () => {
  it('counts a set once, ranks by projects then uses, and counts uses of samples', () => {
    const loop = (uses: number) => ({ name: 'Loop', sample_path: 'C:/s/Loop.wav', played_by: 'Audio clip', uses });
    const sig = buildSignature([
      row('a', { sound: sound({ samples: [loop(3)] }) }),
      row('b', { als_path: 'c:/music/A.als', sound: sound({ samples: [loop(9)] }) }),
      row('c', { sound: sound({ samples: [loop(2), { ...loop(1), name: 'Vox' }] }) }),
      row('d', { status: 'missing', sound: null }),
    ]);
    expect(sig.read.map((p) => p.id)).toEqual(['a', 'c']);
    expect(sig.missing.map((p) => p.id)).toEqual(['d']);
    expect(sig.tallies.samples.map((e) => [e.label, e.projects.length, e.uses])).toEqual([
      ['Loop', 2, 5],
      ['Vox', 1, 1],
    ]);
    expect(consistencyProblems(sig)).toEqual([]);
  });

  it('opens instrument racks and leaves drums, init patches and conversion racks out', () => {
    const midi = (devices: Device[]) => ({ track_kind: 'midi', devices });
    const sig = buildSignature([
      row('a', {
        sound: sound({
          tracks: [
            midi([dev('Instrument Rack', 'instrument', 'rack', [[dev('Operator', 'instrument')]])]),
            midi([dev('Impulse', 'instrument')]),
            midi([dev('Kick Synth', 'instrument', 'plugin')]),
          ],
          presets: [
            { plugin_name: 'Serum', preset_name: 'Init', preset_author: null, preset_bank: null },
            { plugin_name: 'Serum', preset_name: '- default -', preset_author: null, preset_bank: null },
            { plugin_name: 'Serum', preset_name: 'BD Kick', preset_author: null, preset_bank: null },
            { plugin_name: 'Serum', preset_name: 'BA - Deep sub', preset_author: null, preset_bank: null },
            { plugin_name: 'Instrument Rack', preset_name: 'Drums to New MIDI Track', preset_author: null, preset_bank: null },
          ],
        }),
      }),
    ]);
    expect(sig.tallies.instruments.map((e) => e.label)).toEqual(['Operator']);
    expect(sig.tallies.presets.map((e) => e.label)).toEqual(['BA - Deep sub']);
    expect(presetCategory('BA - Deep sub', null)).toBe('bass');
  });

  it('counts an instrument once per track it plays on, however many copies a rack holds', () => {
    const midi = (devices: Device[]) => ({ track_kind: 'midi', devices });
    const sampler = () => dev('Sampler', 'instrument');
    const rackOf = (n: number) => dev('Instrument Rack', 'instrument', 'rack', Array.from({ length: n }, () => [sampler()]));
    const sig = buildSignature([
      row('a', { sound: sound({ tracks: [midi([rackOf(3)]), midi([sampler()])] }) }),
      row('b', { sound: sound({ tracks: [midi([rackOf(2)])] }) }),
    ]);
    expect(sig.tallies.instruments.map((e) => [e.label, e.projects.length, e.uses])).toEqual([['Sampler', 2, 3]]);
    expect(consistencyProblems(sig)).toEqual([]);
  });

  it.each([
    [2, 3, 6, 'track', '2/6 projects · 3 tracks'],
    [2, 2, 6, 'track', '2/6 projects'],
    [1, 16, 1, 'instance', '1/1 project · 16 instances'],
    [3, 7, 6, null, '3/6 projects'],
  ])('words a row used in %i projects %i times as one unit first', (projects, uses, read, word, text) => {
    expect(countLine(projects, uses, read, word)).toBe(text);
  });

  it('builds effect and master chains as a producer reads them', () => {
    const sig = buildSignature([
      row('a', {
        sound: sound({
          tracks: [
            { track_kind: 'audio', devices: [dev('EQ Eight')] },
            { track_kind: 'audio', devices: [dev('EQ Eight'), dev('Compressor'), dev('Tarrow Meter', 'effect', 'max')] },
            { track_kind: 'main', devices: [dev('Glue Rack', 'effect', 'rack', [[dev('Glue Compressor'), dev('EQ Eight'), dev('Limiter')]])] },
          ],
        }),
      }),
    ]);
    // Tarrow's own meter is no part of the producer's chain.
    expect(sig.tallies.chains.map((e) => e.label)).toEqual(['EQ Eight → Compressor']);
    expect(sig.tallies.masterChains.map((e) => e.label)).toEqual(['Glue Compressor → EQ Eight → Limiter']);
  });

  it('keeps the tour sample consistent', () => {
    const sig = buildSignature(sampleSignatureRows());
    expect(sig.read).toHaveLength(6);
    expect(consistencyProblems(sig)).toEqual([]);
  });
});

describe('chains and names', () => {
  it('labels racks by size and opens small ones', () => {
    const parallel = dev('Split', 'effect', 'rack', [[dev('A')], [dev('B')]]);
    const nested = dev('Outer', 'effect', 'rack', [[dev('Inner', 'effect', 'rack', [[dev('A')], [dev('B')]]), dev('C')]]);
    const big = dev('Big', 'effect', 'rack', [Array.from({ length: 9 }, (_, i) => dev(`D${i}`))]);
    expect(chainLabel([parallel])).toBe('Split (A | B)');
    expect(chainLabel([big, dev('Utility')])).toBe('Big → Utility');
    expect(rackSize(parallel)).toBe('2 devices in parallel');
    expect(rackSize(nested)).toBe('3 devices in 2 racks');
    expect(rackSize(dev('One', 'effect', 'rack', [[dev('A')]]))).toBe('1 device');
    expect(spokenChain([dev('Bus', 'effect', 'rack', [[dev('A'), dev('B')]]), dev('C')])).toBe('Bus containing A, then B, then C');
  });

  it('reads drum names, presets and makers', () => {
    const drums: Array<[string, boolean]> = [['Kick 808', true], ['Kick01', true], ['DR-110', true], ['Dream Pad', false], ['Snare Top', true], ['Hatch', false], ['Pad Kit', true]];
    for (const [name, want] of drums) expect(isDrumNamed(name), name).toBe(want);
    expect(isRankedPreset('Drum Rack', 'Lush')).toBe(false);
    const makers: Array<[string, string | null]> = [['Serum 2', 'Xfer Records'], ['Pro-Q 3', 'FabFilter'], ['mCompressor', 'MeldaProduction'], ['MCOMPRESSOR', null], ['OTT', 'Xfer Records']];
    for (const [name, want] of makers) expect(makerOf(name), name).toBe(want);
  });
});
