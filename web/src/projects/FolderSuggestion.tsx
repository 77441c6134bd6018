// The music folder Tarrow found, offered when the library is empty or the
// producer asked to connect a folder.
import { useEffect, useRef } from 'react';
import { Button } from '../shared/Button';

export interface Suggestion {
  path: string;
  name: string;
  newSongs: number;
  source: 'usual' | 'captured';
  // What the folder holds beside its new songs (absent from an older answer).
  sets?: number;
  versionSets?: number;
  looseSets?: number;
  knownSets?: number;
  backupSets?: number;
}

const sets = (n: number) => `${n.toLocaleString()} ${n === 1 ? 'set' : 'sets'}`;

// Why the folder's sets are more than its songs, one line per reason: a
// song is a folder of sets, not each set.
export function countedLines(s: Suggestion): string[] {
  const total = s.sets ?? 0;
  if (total <= s.newSongs) return [];
  const lines: string[] = [];
  const versions = s.versionSets ?? 0;
  const loose = s.looseSets ?? 0;
  const known = s.knownSets ?? 0;
  const backups = s.backupSets ?? 0;
  if (versions > 0) lines.push(`${versions.toLocaleString()} more ${versions === 1 ? 'set' : 'sets'} in the song folders: other versions of those songs`);
  if (loose > 1) lines.push(`${sets(loose)} lying loose in ${s.name}, which count as one song together`);
  if (known > 0) lines.push(`${sets(known)} of songs already in your library`);
  if (backups > 0) lines.push(`${sets(backups)} in Backup folders: copies Live keeps of older saves`);
  return lines;
}

export function FolderSuggestion({ suggestion: s, focus, disabled, onConnect, onChoose, onNotNow }: {
  suggestion: Suggestion;
  focus: boolean;
  disabled: boolean;
  onConnect(): void;
  onChoose(): void;
  onNotNow(): void;
}) {
  const title = useRef<HTMLHeadingElement>(null);
  const counted = countedLines(s);
  useEffect(() => {
    if (focus) title.current?.focus();
  }, [focus]);
  return (
    <section className="projects-suggestion" aria-labelledby="projects-suggestion-title">
      <p className="eyebrow">Your music folder</p>
      <h2 id="projects-suggestion-title" ref={title} tabIndex={-1}>
        Tarrow found {s.newSongs}{s.newSongs === 1 ? ' song' : ' songs'} in {s.name}
      </h2>
      <p className="projects-suggestion__path">{s.path}</p>
      {counted.length > 0 && (
        <div className="projects-suggestion__counted">
          <p>{`${sets(s.sets ?? 0)} in all. A song is a folder of sets, and counts once:`}</p>
          <ul>{counted.map((line) => <li key={line}>{line}</li>)}</ul>
        </div>
      )}
      <p>
        {s.source === 'captured' ? "You've worked on sets from this folder. " : 'Ableton projects often live here. '}
        Connecting it adds every song and saved version already there, even ones from before Tarrow. Nothing is moved, renamed or uploaded.
      </p>
      <div className="projects-suggestion__actions">
        <Button variant="primary" disabled={disabled} onClick={onConnect}>Connect this folder</Button>
        <Button disabled={disabled} onClick={onChoose}>Choose another folder</Button>
        <Button disabled={disabled} onClick={onNotNow}>Not now</Button>
      </div>
    </section>
  );
}
