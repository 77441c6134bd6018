// The cover a project wears: the image of the release in the Organizer that
// bears the project's name, when exactly one such release has one.

// Names compared the way a producer reads them: case, accents and
// punctuation aside ("Café Nights!" is "cafe nights").
export function coverKey(name: string): string {
  return name
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

const imageOf = (release: unknown): string | null => {
  if (typeof release !== 'object' || release === null) return null;
  const url = (release as { coverImageDataUrl?: unknown }).coverImageDataUrl;
  return typeof url === 'string' && url.startsWith('data:image/') ? url : null;
};

// `releases` as the Organizer's repository loads them, unchecked.
export function coverArtFor(projectName: string | null | undefined, releases: readonly unknown[]): string | null {
  const key = coverKey(projectName ?? '');
  if (key === '') return null;
  const covers = releases.filter((r) => {
    const name = typeof r === 'object' && r !== null ? (r as { name?: unknown }).name : null;
    return typeof name === 'string' && coverKey(name) === key && imageOf(r) !== null;
  });
  return covers.length === 1 ? imageOf(covers[0]) : null;
}
