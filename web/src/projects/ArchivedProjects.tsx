// The archived projects at the foot of the library, read when first opened.
import { useState } from 'react';
import type { ProjectSummary } from '../records';
import { groupSittings } from '../history/sittings';
import { Button } from '../shared/Button';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure, errorText } from '../errors/errorWords';
import { plural } from './projectsModel';
import { projectsTexts as T } from './texts';

const archivedDate = (ms: number) => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });

export function ArchivedProjects({ list, restore, disabled }: {
  list(): Promise<ProjectSummary[]>;
  restore(id: string): Promise<void>;
  disabled: boolean;
}) {
  const [items, setItems] = useState<ProjectSummary[] | null>(null);
  const [reading, setReading] = useState(false);
  const [failed, setFailed] = useState<unknown>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [restoreFailure, setRestoreFailure] = useState<{ name: string; error: unknown } | null>(null);

  const read = async () => {
    setReading(true);
    setFailed(null);
    try {
      setItems(await list());
    } catch (error) {
      setFailed(error ?? new Error(''));
    } finally {
      setReading(false);
    }
  };

  const back = async (p: ProjectSummary) => {
    setRestoring(p.id);
    setRestoreFailure(null);
    try {
      await restore(p.id);
      setItems((all) => (all ?? []).filter((x) => x.id !== p.id));
    } catch (error) {
      setRestoreFailure({ name: p.display_name, error });
    } finally {
      setRestoring(null);
    }
  };

  return (
    <details
      className="projects-archived"
      onToggle={(e) => {
        if ((e.currentTarget as HTMLDetailsElement).open && items === null && !reading) void read();
      }}
    >
      <summary>
        {T.archivedProjects}
        {items !== null && <span className="projects-archived__count"> {items.length}</span>}
      </summary>
      {reading && <p role="status">{T.readingArchived}</p>}
      {failed !== null && (
        <ErrorNotice
          failure={describeFailure(T.archivedFailed, failed)}
          action={items === null ? <Button onClick={() => void read()}>{T.retry}</Button> : undefined}
        />
      )}
      {restoreFailure && (
        <ErrorNotice failure={{ title: `Couldn't restore “${restoreFailure.name}”.`, detail: errorText(restoreFailure.error) }} />
      )}
      {items !== null && items.length === 0 && <p>{T.noArchived}</p>}
      {items !== null && items.length > 0 && (
        <ul className="projects-archived__list">
          {items.map((p) => {
            const n = groupSittings(p.captures ?? []).length;
            return (
              <li key={p.id}>
                <strong>{p.display_name}</strong>{' '}
                <span>
                  {n} {plural(n, 'session', 'sessions')}
                  {p.archived_at_ms ? ` · archived ${archivedDate(p.archived_at_ms)}` : ''}
                </span>
                <Button
                  aria-label={`Restore ${p.display_name}`}
                  disabled={disabled || restoring !== null}
                  onClick={() => void back(p)}
                >
                  {restoring === p.id ? T.restoring : T.restore}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </details>
  );
}
