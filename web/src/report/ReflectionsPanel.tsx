// The producer's reflections on the captures of the scope: written, edited
// and removed here, kept in the library.
import { useEffect, useState } from 'react';
import { Button } from '../shared/Button';
import { errorText } from './errorText';
import { formatDateTime } from './reportModel';
import {
  addReflection,
  deleteReflection,
  loadReflections,
  newReflectionId,
  updateReflection,
  type ReportReflection,
} from './reflections';
import { reportTexts as T } from './texts';

interface Props {
  scopeKey: string;
  scopeLabel: string;
  captureIds: readonly string[];
  now: number;
}

export function reflectionsOfScope(all: readonly ReportReflection[], captureIds: readonly string[]): ReportReflection[] {
  const ids = new Set(captureIds);
  return all.filter((r) => r.captureIds.some((id) => ids.has(id)));
}

export function ReflectionsPanel({ scopeKey, scopeLabel, captureIds }: Props) {
  const [all, setAll] = useState<ReportReflection[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    loadReflections().then(
      (list) => {
        if (!live) return;
        setAll(list);
        setFailed(null);
      },
      (error) => live && setFailed(`${T.reflectionsFailed} ${errorText(error)}`),
    );
    return () => {
      live = false;
    };
  }, [attempt]);

  const mine = all ? reflectionsOfScope(all, captureIds) : [];

  const act = async (work: () => Promise<void>, change: (list: ReportReflection[]) => ReportReflection[]) => {
    try {
      await work();
      setAll((list) => change(list ?? []));
      setFailed(null);
      return true;
    } catch (error) {
      setFailed(T.reflectionSaveFailed + errorText(error));
      return false;
    }
  };

  const add = async () => {
    const text = draft.trim();
    if (!text) return;
    const r: ReportReflection = {
      id: newReflectionId(),
      scopeKey,
      scopeLabel,
      context: scopeLabel,
      text,
      captureIds: [...captureIds],
      evidenceIds: [],
      createdAtMs: Date.now(),
    };
    if (await act(() => addReflection(r), (list) => [...list, r])) setDraft('');
  };

  const save = async () => {
    if (!editing) return;
    const { id, text } = editing;
    if (await act(() => updateReflection(id, text.trim()), (list) => list.map((r) => (r.id === id ? { ...r, text: text.trim() } : r))))
      setEditing(null);
  };

  const remove = (id: string) => act(() => deleteReflection(id), (list) => list.filter((r) => r.id !== id));

  return (
    <section className="report-card report-reflections" aria-labelledby="report-reflections-title">
      <h2 id="report-reflections-title" className="report-card__title">{T.reflections}</h2>
      <p className="report-card__lead">{T.reflectionsLead}</p>
      {failed && (
        <p className="report-notice" role="alert">
          {failed} {all === null && <Button onClick={() => setAttempt((a) => a + 1)}>Retry</Button>}
        </p>
      )}
      {all !== null && mine.length === 0 && <p className="report-empty">{T.noReflections}</p>}
      <ul className="report-reflections__list">
        {mine.map((r) => (
          <li key={r.id} className="report-reflection">
            <p className="report-reflection__when">{formatDateTime(r.createdAtMs)} · {r.scopeLabel}</p>
            {editing?.id === r.id ? (
              <div className="report-reflection__edit">
                <label className="sr-only" htmlFor={`reflection-${r.id}`}>Edit reflection</label>
                <textarea id={`reflection-${r.id}`} value={editing.text} onChange={(e) => setEditing({ id: r.id, text: e.target.value })} rows={3} />
                <div className="report-reflection__actions">
                  <Button variant="primary" onClick={() => void save()}>{T.saveReflection}</Button>
                  <Button onClick={() => setEditing(null)}>{T.cancel}</Button>
                </div>
              </div>
            ) : (
              <>
                <p className="report-reflection__text">{r.text}</p>
                <div className="report-reflection__actions">
                  <Button aria-label={`Edit reflection from ${formatDateTime(r.createdAtMs)}`} onClick={() => setEditing({ id: r.id, text: r.text })}>
                    {T.editReflection}
                  </Button>
                  <Button variant="danger" aria-label={`Remove reflection from ${formatDateTime(r.createdAtMs)}`} onClick={() => void remove(r.id)}>
                    {T.removeReflection}
                  </Button>
                </div>
              </>
            )}
          </li>
        ))}
      </ul>
      <div className="report-reflections__new">
        <label className="ui-field">
          New reflection
          <textarea rows={3} placeholder={T.reflectionPlaceholder} value={draft} onChange={(e) => setDraft(e.target.value)} />
        </label>
        <Button variant="primary" disabled={!draft.trim() || all === null} onClick={() => void add()}>{T.addReflection}</Button>
      </div>
    </section>
  );
}
