import { describe, expect, it } from 'vitest';
import type { OrganizeRunResult } from '../src/organize/organizeRecords';
import { organizedLines, progressView } from '../src/organize/runTexts';
import { soundFoldersOf, topFolderIn } from '../src/organize/diagramFolders';

const report = (over: Partial<OrganizeRunResult>): OrganizeRunResult => ({
  runId: '1-2',
  destination: '/Music/Beats',
  organized: [],
  failed: [],
  cancelled: false,
  keptInPlace: [],
  copy: null,
  unrestored: [],
  restoredBeside: [],
  journalProblem: null,
  ...over,
});

describe('what the running step says', () => {
  it.each([
    {
      name: 'before the first project starts, nothing is said to be under way',
      progress: null,
      keepCopy: false,
      want: { label: '0 of 4 done', line: 'Checking the sets before the first project starts…', value: 0 },
    },
    {
      name: 'a kept copy is made before the first project',
      progress: null,
      keepCopy: true,
      want: { label: '0 of 4 done', line: 'Checking the sets and keeping a copy of what Tarrow moves, before the first project starts…' },
    },
    {
      name: 'a project under way is counted from one',
      progress: { done: 1, total: 4, project: 'Basalt Project' },
      keepCopy: false,
      want: { label: 'Organizing 2 of 4', line: 'Organizing Basalt Project', value: 1, max: 4 },
    },
    {
      name: 'the run’s last word counts what it handled, not the plan',
      progress: { done: 2, total: 4, project: '' },
      keepCopy: false,
      want: { label: '2 of 4 done', line: 'Finishing up…', value: 2, max: 4 },
    },
  ])('$name', ({ progress, keepCopy, want }) => {
    expect(progressView(progress, 4, keepCopy)).toMatchObject(want);
  });
});

describe('what the done step says first', () => {
  it.each([
    {
      name: 'every planned song organized',
      r: report({ organized: ['/a', '/b'] }),
      planned: 2,
      want: ['Each song now has its own project in /Music/Beats, with its Tarrow history.'],
    },
    {
      name: 'stopped during the second of four',
      r: report({ organized: ['/a', '/b'], cancelled: true }),
      planned: 4,
      want: ['2 songs now each have their own project in /Music/Beats, with their Tarrow history.', '2 songs weren’t started, so they stay as they were.'],
    },
    {
      name: 'one of five, the rest stopped by a problem with the record',
      r: report({ organized: ['/a'], journalProblem: 'disk full' }),
      planned: 5,
      want: ['1 song now has its own project in /Music/Beats, with its Tarrow history.', '4 songs weren’t started, so they stay as they were.'],
    },
    {
      name: 'one failed, one organized',
      r: report({ organized: ['/a'], failed: [{ name: 'B Project', reason: 'x' }] }),
      planned: 2,
      want: ['1 song now has its own project in /Music/Beats, with its Tarrow history.'],
    },
    {
      name: 'a report built without the plan never claims the whole folder',
      r: report({ organized: ['', ''], cancelled: true }),
      planned: null,
      want: ['2 songs now each have their own project in /Music/Beats, with their Tarrow history.'],
    },
  ])('$name', ({ r, planned, want }) => {
    expect(organizedLines(r, planned)).toEqual(want);
  });
});

describe('where the diagram draws a song’s sounds', () => {
  it('keeps the folder a sound is in, and brings sounds from elsewhere into Samples', () => {
    expect(topFolderIn('/Music/Beats', '/Music/Beats/Shared Samples/pad.wav')).toBe('Shared Samples');
    expect(topFolderIn('C:\\Music\\Beats\\', 'c:/music/beats/Drums/kick/a.wav')).toBe('Drums');
    expect(topFolderIn('/Music/Beats', '/Music/Beats/loose.wav')).toBeNull();
    expect(topFolderIn('/Music/Beats', '/Music/Beatsmore/x/a.wav')).toBeNull();
    expect(
      soundFoldersOf('/Music/Beats', [
        '/Music/Beats/Shared Samples/pad.wav',
        '/Splice/kick.wav',
        '/Music/Beats/Shared Samples/hat.wav',
        '/Music/Beats/loose.wav',
        '',
      ]),
    ).toEqual(['Shared Samples', 'Samples']);
  });
});
