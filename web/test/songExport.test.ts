import { describe, expect, it } from 'vitest';
import {
  exportSizeText,
  firstFive,
  refusalOf,
  samplesSummary,
  successMessage,
  toggleChosen,
  type ExportFile,
  type ExportPreview,
} from '../src/songExport/songExport';
import { songExportTexts as t } from '../src/songExport/texts';

describe('song export sizes', () => {
  it.each([
    [0, '0 KB'],
    [1, '1 KB'],
    [1024, '1 KB'],
    [1025, '2 KB'],
    [1_048_576, '1 MB'],
    [1_572_864, '2 MB'],
    [1_610_612_736, '1.5 GB'],
    [1_073_741_824, '1.0 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(exportSizeText(bytes)).toBe(text);
  });
});

describe('ticking sets', () => {
  it('adds and removes exact path texts but never the last one', () => {
    expect(toggleChosen(['/p/Song.als'], '/p/Song.als')).toEqual(['/p/Song.als']);
    expect(toggleChosen(['/p/Song.als'], '/P/song.als')).toEqual(['/p/Song.als', '/P/song.als']);
    expect(toggleChosen(['/p/A.als', '/p/B.als'], '/p/A.als')).toEqual(['/p/B.als']);
  });
});

describe('the dialog texts', () => {
  const file = (kind: ExportFile['kind'], inProject: boolean): ExportFile => ({
    name: 'x',
    source: '/x',
    zipPath: 'x',
    size: 1,
    inProject,
    kind,
  });

  it('sums up samples by where they come from, then devices and other files', () => {
    expect(samplesSummary([file('sample', true), file('sample', false), file('sample', false)])).toEqual({
      count: 3,
      text: '1 from this project, 2 from elsewhere on your drive',
    });
    expect(samplesSummary([file('sample', true), file('device', false), file('other', true), file('other', true)]).text).toBe(
      '1 from this project, 0 from elsewhere on your drive, plus 1 Max for Live device, plus 2 other files',
    );
  });

  it.each([
    [1, false, '1 file this set plays is missing on this computer'],
    [2, false, '2 files this set plays are missing on this computer'],
    [1, true, '1 file these sets play is missing on this computer'],
  ])('titles %d missing files (several sets: %s)', (n, several, title) => {
    expect(t.missingTitle(n, several)).toBe(title);
  });

  it('names the one set exported, or counts the sets of the project', () => {
    const preview = { projectName: 'My Song Project', sets: ['Song.als', 'B.als'] } as ExportPreview;
    expect(successMessage(preview, { zipPath: '', setCount: 1, fileCount: 12, totalBytes: 0 })).toBe(
      'Exported Song.als with 12 files. Every file was checked against the original.',
    );
    expect(successMessage(preview, { zipPath: '', setCount: 2, fileCount: 1, totalBytes: 0 })).toBe(
      'Exported 2 sets from My Song Project with 1 file. Every file was checked against the original.',
    );
  });

  it('shows five names and folds the rest', () => {
    expect(firstFive(['a', 'b', 'c', 'd', 'e', 'f', 'g'])).toEqual({ shown: ['a', 'b', 'c', 'd', 'e'], more: 2 });
    expect(firstFive(['a'])).toEqual({ shown: ['a'], more: 0 });
  });
});

describe('a refused set', () => {
  it('leads with the reason and keeps the advice, wherever the program puts the set path', () => {
    const cases: [string, { reason: string; advice: string } | null][] = [
      [
        'Reading the set to export \u201C/m/Old Project/Old.als\u201D: Old.als was saved in Live 10 or older. Open it in Live 11 or later and save it once, then export.',
        {
          reason: 'Old.als was saved in Live 10 or older.',
          advice: 'Open it in Live 11 or later and save it once, then export.',
        },
      ],
      [
        'Beats: v2.als was saved in Live 10 or older. Open it in Live 11 or later and save it once, then export.',
        {
          reason: 'Beats: v2.als was saved in Live 10 or older.',
          advice: 'Open it in Live 11 or later and save it once, then export.',
        },
      ],
      ['Reading the set to export \u201C/m/a.als\u201D: not a readable set: mismatched tag (at byte 9)', null],
      ['', null],
    ];
    for (const [message, want] of cases) expect(refusalOf(message)).toEqual(want);
  });
});
