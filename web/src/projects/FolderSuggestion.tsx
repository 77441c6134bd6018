// The music folder Tarrow found, offered when the library is empty or the
// producer asked to connect a folder.
import { useEffect, useRef } from 'react';
import { Button } from '../shared/Button';

export interface Suggestion {
  path: string;
  name: string;
  newSongs: number;
  source: 'usual' | 'captured';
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
