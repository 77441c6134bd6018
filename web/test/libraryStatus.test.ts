import { describe, expect, it } from 'vitest';
import { libraryFailureText, nextLibraryStatus, type LibraryInput, type LibraryStatus, type LibraryStatusName } from '../src/polling/libraryStatus';

const s = (status: LibraryStatusName, hasLoaded: boolean, error: string | null = 'old'): LibraryStatus => ({ status, error, hasLoaded });
const loaded: LibraryInput = { type: 'loaded' };
const failed: LibraryInput = { type: 'failed', text: 'new' };

describe('library status machine', () => {
  const cases: [LibraryStatus, LibraryInput, LibraryStatus][] = [
    [s('loading', false, null), loaded, s('ready', true, null)],
    [s('loading', false, null), failed, s('error', false, 'new')],
    [s('ready', true, null), failed, s('stale', true, 'new')],
    [s('ready', true, null), loaded, s('ready', true, null)],
    [s('error', false), loaded, s('recovered', true, null)],
    [s('error', false), failed, s('error', false, 'new')],
    [s('stale', true), loaded, s('recovered', true, null)],
    [s('stale', true), failed, s('stale', true, 'new')],
    [s('retrying', false), loaded, s('recovered', true, null)],
    [s('retrying', true), failed, s('stale', true, 'new')],
    [s('retrying', false), failed, s('error', false, 'new')],
    [s('recovered', true, null), failed, s('stale', true, 'new')],
    [s('recovered', true, null), { type: 'settled' }, s('ready', true, null)],
    [s('stale', true), { type: 'settled' }, s('stale', true)],
    [s('error', false), { type: 'retry' }, s('retrying', false)],
    [s('ready', true, null), { type: 'retry' }, s('retrying', true, null)],
  ];
  for (const [from, input, to] of cases) {
    it(`${from.status} + ${input.type} -> ${to.status}`, () => {
      expect(nextLibraryStatus(from, input)).toEqual(to);
    });
  }
});

describe('library failure text', () => {
  it('puts the cleaned detail in parentheses', () => {
    expect(libraryFailureText('  Listing   the\n projects: locked ')).toBe('Tarrow could not read the project library (Listing the projects: locked).');
  });
  it('leaves out a detail that says nothing', () => {
    for (const d of ['', '   ', '[object Object]', '{}']) {
      expect(libraryFailureText(d)).toBe('Tarrow could not read the project library.');
    }
  });
});
