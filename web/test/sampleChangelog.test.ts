import { describe, expect, it } from 'vitest';
import { buildVersions, linkVersions, versionDetail } from '../src/history/versionModel';
import { readDetail } from '../src/changelog/readerModel';
import { oneLine } from '../src/history/logLines';
import { sampleEditCount, sampleObservedSaves, sampleVersionBundle } from '../src/tour/sampleChangelog';
import { sampleBaselineId, sampleCurrentId, sampleSessions } from '../src/tour/sampleLibrary';

describe("the tour's sample changelog", () => {
  it('links the second version to the first by the save Tarrow watched', () => {
    const ids = sampleSessions.map((s) => s.id);
    const nodes = linkVersions(buildVersions(sampleSessions), sampleObservedSaves(ids));
    expect(nodes.map((n) => [n.version.name, n.basis])).toEqual([
      ['Nightdrive', null],
      ['Nightdrive 2', 'observed'],
    ]);
  });

  it.each([
    [sampleBaselineId, ['Turned Operator Filter Freq 30% → 62%', 'Wrote a new part', 'Turned Track Volume 70% → 64%', 'Saved as Nightdrive']],
    [sampleCurrentId, ['Turned Reverb Dry/Wet 20% → 35%', 'Renamed track Pad → Strings', 'Turned Track Volume 64% → 58%', 'Saved as Nightdrive 2']],
  ])('reads the edits of %s as log lines', (id, lines) => {
    const reading = readDetail(versionDetail(sampleVersionBundle([id])));
    const got = [...reading.movements.values()].flat().map((m) => oneLine(m.line));
    expect(got).toEqual(lines);
  });

  it.each([
    ['the first version', [sampleBaselineId], 4],
    ['the second version', [sampleCurrentId], 4],
    ['both, asked twice over', [sampleCurrentId, sampleBaselineId, sampleCurrentId], 8],
    ['a library session', ['take-1'], undefined],
    ['a library session beside a sample', [sampleCurrentId, 'take-1'], undefined],
    ['no session', [], undefined],
  ])('counts the edits of %s from the sample itself', (_, ids, count) => {
    expect(sampleEditCount(ids)).toBe(count);
  });
});
