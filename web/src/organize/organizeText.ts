// The text rules the organize dialog and notices share: counts, folder
// names, folder equality and sizes.

const nouns: Record<string, string> = {
  set: 'sets',
  song: 'songs',
  backup: 'backups',
  file: 'files',
  sample: 'samples',
  project: 'projects',
  'project folder': 'project folders',
  'sound and file': 'sounds and files',
};

// "1 set", "2 sets", with the page locale's digit grouping.
export function count(n: number, noun: string): string {
  const plural = nouns[noun] ?? `${noun}s`;
  return `${n.toLocaleString()} ${n === 1 ? noun : plural}`;
}

export function trimSeparators(path: string): string {
  return path.replace(/[\\/]+$/, '');
}

// The last part of a path, after trailing separators are cut.
export function folderName(path: string): string {
  const trimmed = trimSeparators(path);
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed || path;
}

// Every run of "/" and "\" made one "/", a trailing "/" cut, compared without case.
export function sameFolder(a: string, b: string): boolean {
  const key = (p: string) => p.replace(/[\\/]+/g, '/').replace(/\/$/, '').toLowerCase();
  return key(a) === key(b);
}

// The folder that holds `path`, or the path itself without an earlier separator.
export function parentFolder(path: string): string {
  const trimmed = trimSeparators(path);
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut > 0 ? trimmed.slice(0, cut) : cut === 0 ? trimmed.slice(0, 1) : path;
}

// A project folder's name without its trailing " Project".
export function projectName(folder: string): string {
  return folderName(folder).replace(/\s+project$/i, '');
}

export function sizeText(bytes: number): string {
  if (bytes >= 1_073_741_824) return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
  if (bytes >= 1_048_576) return `${Math.ceil(bytes / 1_048_576)} MB`;
  if (bytes > 0) return `${Math.ceil(bytes / 1024)} KB`;
  return '0 KB';
}

export function fileName(path: string): string {
  return folderName(path);
}
