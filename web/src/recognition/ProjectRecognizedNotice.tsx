// "Project recognized": the set open in Live belongs to a project Tarrow
// knows. The notice says whether this continues the last session on that set,
// and offers what the producer left for the project.
import { useEffect, useRef, useState } from 'react';
import type { ProjectSummary, SavedSession } from '../records';
import { useEditCounts } from '../history/editCounts';
import { fillPlaceholders } from '../i18n/languages';
import { ModalDialog } from '../shared/ModalDialog';
import { formatShortDate } from '../shared/format';
import type { MemoryLoaders } from './memoryLoaders';
import {
  emptyMemory,
  memoryIsEmpty,
  projectMemory,
  reflectionLabel,
  sittingLineOf,
  sittingLineText,
  type ProjectMemory,
  type RecognitionRequest,
  type SittingLine,
} from './recognition';
import { recognitionTexts as T } from './texts';

export interface ProjectRecognizedNoticeProps {
  request: RecognitionRequest | null;
  projects: readonly ProjectSummary[];
  sessions: readonly SavedSession[];
  loaders: MemoryLoaders;
}

interface Shown {
  sequence: number;
  projectName: string;
  line: SittingLine;
  shownAtMs: number;
  memory: ProjectMemory;
}

const dateOf = (ms: number | undefined) => (ms ? formatShortDate(ms) : '');

function WhereYouLeftOff({ shown, onClose }: { shown: Shown; onClose: () => void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  const { next, reflections, notes } = shown.memory;

  useEffect(() => {
    const body = document.body;
    const before = body.style.overflow;
    body.style.overflow = 'hidden';
    return () => {
      body.style.overflow = before;
    };
  }, []);

  return (
    <ModalDialog
      labelledBy="left-off-title"
      onClose={onClose}
      className="left-off"
      backdropClassName="left-off__backdrop"
      initialFocus={closeRef}
      returnFocusFallback={() => document.querySelector<HTMLElement>('.project-recognized__memory')}
    >
      <header className="left-off__head">
        <div>
          <h2 id="left-off-title">{T.dialogTitle}</h2>
          <p className="left-off__project">{shown.projectName}</p>
        </div>
        <button ref={closeRef} type="button" className="left-off__close" aria-label={T.closeDialog} onClick={onClose}>
          ×
        </button>
      </header>
      <div className="left-off__body">
        {next && (
          <section className="left-off__section" aria-labelledby="left-off-next">
            <h3 id="left-off-next">{T.nextSession}</h3>
            <p className="left-off__text">{next.text}</p>
            <p className="left-off__date">{fillPlaceholders(T.saved, { date: dateOf(next.createdAtMs) })}</p>
          </section>
        )}
        {reflections.length > 0 && (
          <section className="left-off__section" aria-labelledby="left-off-reflections">
            <h3 id="left-off-reflections">{T.savedReflections}</h3>
            <ul className="left-off__list">
              {reflections.map((r) => (
                <li key={r.id}>
                  <p className="left-off__label">
                    <strong>{reflectionLabel(r)}</strong> <span className="left-off__date">{dateOf(r.createdAtMs)}</span>
                  </p>
                  <p className="left-off__text">{r.text}</p>
                </li>
              ))}
            </ul>
          </section>
        )}
        {notes.length > 0 && (
          <section className="left-off__section" aria-labelledby="left-off-notes">
            <h3 id="left-off-notes">{T.projectNotes}</h3>
            {notes.map((note) => (
              <details key={note.id} className="left-off__note" open>
                <summary>
                  <strong>{note.title.trim() || T.untitledNote}</strong> <span className="left-off__date">{dateOf(note.updated_at_ms)}</span>
                </summary>
                <p className="left-off__text">{note.body.trim() ? note.body : T.emptyNote}</p>
              </details>
            ))}
          </section>
        )}
      </div>
      <footer className="left-off__foot">
        <button type="button" className="ui-button ui-button--secondary" onClick={onClose}>
          {T.backToProject}
        </button>
      </footer>
    </ModalDialog>
  );
}

export function ProjectRecognizedNotice({ request, projects, sessions, loaders }: ProjectRecognizedNoticeProps) {
  const counts = useEditCounts();
  const [shown, setShown] = useState<Shown | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [dismissed, setDismissed] = useState<number | null>(null);
  const latest = useRef({ projects, sessions, loaders, dismissed });
  latest.current = { projects, sessions, loaders, dismissed };

  const projectPresent = request ? projects.some((p) => p.id === request.projectId) : false;
  useEffect(() => {
    setShown(null);
    setDialogOpen(false);
    if (!request || !projectPresent || latest.current.dismissed === request.sequence) return;
    const { projects: list, sessions: all, loaders: load } = latest.current;
    const project = list.find((p) => p.id === request.projectId);
    if (!project) return;
    const now = Date.now();
    setShown({
      sequence: request.sequence,
      projectName: project.display_name,
      line: sittingLineOf(request, all, now),
      shownAtMs: now,
      memory: emptyMemory,
    });
    let current = true;
    const settle = <T,>(run: () => Promise<T[]>, failure: string) =>
      run().catch((error) => {
        console.error(failure, error);
        return [] as T[];
      });
    void Promise.all([settle(load.notes, T.notesFailed), settle(load.reflections, T.reflectionsFailed)]).then(([notes, reflections]) => {
      if (!current || latest.current.dismissed === request.sequence) return;
      const captureIds = new Set([
        ...(project.captures ?? []).map((c) => c.id),
        ...latest.current.sessions.filter((s) => s.project_id === project.id).map((s) => s.id),
      ]);
      const memory = projectMemory(project.id, captureIds, notes, reflections);
      setShown((old) => (old && old.sequence === request.sequence ? { ...old, memory } : old));
    });
    return () => {
      current = false;
    };
    // A new request, another project or that project leaving the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request?.sequence, request?.projectId, projectPresent]);

  // The notice greets the producer; it is not a thing to clear away. Once
  // they carry on working in the page (a click or a key anywhere else) it
  // steps aside for good, as the dismiss button would, so it never sits over
  // what they came to read. Moving the focus with Tab does not count: that is
  // how a keyboard reaches the notice.
  const asideRef = useRef<HTMLElement>(null);
  const sequence = shown?.sequence ?? null;
  useEffect(() => {
    if (sequence === null || dialogOpen) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (asideRef.current?.contains(target) || document.querySelector('.left-off')?.contains(target));
    const onPointer = (e: PointerEvent) => {
      if (!inside(e.target)) stepAside(sequence);
    };
    const onKey = (e: KeyboardEvent) => {
      if (['Tab', 'Shift', 'Control', 'Alt', 'Meta'].includes(e.key) || inside(e.target)) return;
      stepAside(sequence);
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [sequence, dialogOpen]);
  const stepAside = (seq: number) => {
    setDismissed(seq);
    setDialogOpen(false);
    setShown(null);
  };

  if (!shown) return null;
  const editCount = shown.line.kind === 'new' ? counts.countOf(shown.line.captureIds) : undefined;
  const hasMemory = !memoryIsEmpty(shown.memory);

  return (
    <>
      <aside ref={asideRef} className="project-recognized" role="status" aria-label={T.region}>
        <p className="project-recognized__label">{T.label}</p>
        <p className="project-recognized__name" title={shown.projectName}>
          {shown.projectName}
        </p>
        <p className="project-recognized__line">{sittingLineText(shown.line, shown.shownAtMs, editCount)}</p>
        {hasMemory && (
          <button
            type="button"
            className="project-recognized__memory"
            aria-haspopup="dialog"
            aria-expanded={dialogOpen}
            onClick={() => setDialogOpen(true)}
          >
            {T.seeMemory} <span aria-hidden="true">↗</span>
          </button>
        )}
        <button
          type="button"
          className="project-recognized__close"
          aria-label={T.dismiss}
          onClick={() => stepAside(shown.sequence)}
        >
          ×
        </button>
      </aside>
      {dialogOpen && <WhereYouLeftOff shown={shown} onClose={() => setDialogOpen(false)} />}
    </>
  );
}
