import { describe, expect, it } from 'vitest';
import { coverArtFor, coverKey } from '../src/changelog/coverArt';

const png = (n: number) => `data:image/png;base64,AAA${n}`;
const release = (name: unknown, cover: unknown) => ({ id: String(name), name, coverImageDataUrl: cover });

describe('the project cover', () => {
  it.each([
    ['Café Nights!', 'cafe nights'],
    ['  Night--Drive  (v2) ', 'night drive v2'],
    ['ÅNGSTRÖM', 'angstrom'],
    ['___', ''],
  ])('reads %j as %j', (name, key) => {
    expect(coverKey(name)).toBe(key);
  });

  it.each([
    ['one release of that name with a cover', 'Night Drive', [release('night drive!', png(1)), release('Other', png(2))], png(1)],
    ['accents and case aside', 'Cafe Nights', [release('Café NIGHTS', png(1))], png(1)],
    ['two such releases with covers', 'Night Drive', [release('Night Drive', png(1)), release('night-drive', png(2))], null],
    ['two such releases, one with a cover', 'Night Drive', [release('Night Drive', null), release('Night Drive', png(2))], png(2)],
    ['a name that only starts the same', 'Night', [release('Night Drive', png(1))], null],
    ['a cover that is not an image', 'Night Drive', [release('Night Drive', 'https://example.com/a.png')], null],
    ['a project name of punctuation only', '!!!', [release('???', png(1))], null],
    ['records without names', 'Night Drive', [null, 3, release(7, png(1))], null],
  ])('%s', (_, project, releases, cover) => {
    expect(coverArtFor(project, releases)).toBe(cover);
  });
});
