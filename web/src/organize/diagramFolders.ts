// Which folders the organize diagram draws for a song's sounds, from the
// sounds its sets use: a sound inside the folder being organized keeps its
// place below the new project folder (so one in "Shared Samples/" lands in
// "Song Project/Shared Samples/"), and a sound from anywhere else is copied
// into "Samples/". Only folders one level below the project are drawn.

const key = (p: string) => p.replace(/[\\/]+/g, '/').replace(/\/$/, '');

// The first folder below `source` that holds `sound`, or null when the
// sound lies elsewhere (or directly in the folder itself).
export function topFolderIn(source: string, sound: string): string | null {
  const base = key(source);
  const file = key(sound);
  if (!file.toLowerCase().startsWith(`${base.toLowerCase()}/`)) return null;
  const rest = file.slice(base.length + 1).split('/');
  return rest.length > 1 ? rest[0] : null;
}

export const importedFolder = 'Samples';

// The folders of one song's project that hold its sounds, in the order
// first met, without repeats.
export function soundFoldersOf(source: string, sounds: readonly string[]): string[] {
  const folders: string[] = [];
  for (const sound of sounds) {
    if (!sound) continue;
    const inside = topFolderIn(source, sound);
    // A sound lying loose beside the sets keeps that place: no folder.
    if (inside === null && key(sound).toLowerCase().startsWith(`${key(source).toLowerCase()}/`)) continue;
    const folder = inside ?? importedFolder;
    if (!folders.includes(folder)) folders.push(folder);
  }
  return folders;
}
