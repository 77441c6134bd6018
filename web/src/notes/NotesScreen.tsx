// The Notes surface: a searchable notebook beside an editor that saves as the
// producer types, a panel linking a note to a project, export and deletion.
import './notes.css';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ProjectSummary } from '../records';
import { chooseSaveFile, invokeCommand, isDesktopShell } from '../bridge/bridge';
import { Button } from '../shared/Button';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { HelpLink } from '../navigation/HelpLink';
import { Spinner } from '../shared/Spinner';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';
import { useEditCounts } from '../history/editCounts';
import { latestPanelVersion, recentSittings } from './projectPanel';
import { browserNotebookStorage, type NotebookProblem } from '../recognition/oldNotebook';
import { pageNotebookCarryIn } from '../recognition/memoryLoaders';
import {
  describeReadProblem,
  editedAt,
  exportContent,
  exportFileName,
  loadScreenNotes,
  makeNotesStore,
  matchesQuery,
  wordCount,
  type Note,
  type NotesStore,
} from './notesStore';

export { describeReadProblem };

const saveDelayMs = 400;
const noteDate = (ms: number) => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
const words = (n: number) => `${n.toLocaleString()} ${n === 1 ? 'word' : 'words'}`;
type SaveStatus = 'saved' | 'saving' | 'failed' | 'held';

export interface NotesScreenProps {
  projects?: readonly ProjectSummary[];
  onOpenChangelogForProject?: (projectId: string) => void;
  // During the guided tour the notebook is shown but never read from or
  // written to the library.
  tour?: boolean;
}

function ProjectPanel({ note, projects, onLink, onOpenChangelog }: {
  note: Note;
  projects: readonly ProjectSummary[];
  onLink(projectId: string | null): void;
  onOpenChangelog?: (projectId: string) => void;
}) {
  const counts = useEditCounts();
  const project = projects.find((p) => p.id === note.project_id);
  const captures = project?.captures ?? [];
  const sittings = recentSittings(captures, counts.counts);
  const editsText = (n: number | undefined) => (n === undefined ? 'Counting edits' : `${n.toLocaleString()} ${n === 1 ? 'edit' : 'edits'}`);
  const countText = (ids: string[]) => editsText(counts.countOf(ids));
  const latest = latestPanelVersion(captures);
  return (
    <aside className="notes-panel">
      <label>
        Linked project
        <select className="ui-field" value={project ? project.id : ''} onChange={(e) => onLink(e.target.value || null)}>
          <option value="">Not linked</option>
          {projects.map((p) => <option key={p.id} value={p.id}>{p.display_name}</option>)}
        </select>
      </label>
      {project ? (
        <>
          <h3>{project.display_name}</h3>
          <p className="notes-panel__version">{latest ? `${latest.name} · ${countText(latest.captureIds)}` : 'No captured versions yet.'}</p>
          <Button onClick={() => onOpenChangelog?.(project.id)}>Open Changelog</Button>
          <h4>Recent work</h4>
          {sittings.length === 0 ? (
            <p>Nothing captured in this project yet.</p>
          ) : (
            <ul>{sittings.map((s) => <li key={s.id}>{noteDate(s.endedAtMs)} · {editsText(s.count)}</li>)}</ul>
          )}
        </>
      ) : (
        <p>Link this note to a song project to see its recent work here.</p>
      )}
      <h4>Notebook</h4>
      <p>Notes save locally as you type.</p>
    </aside>
  );
}

export default function NotesScreen({ projects = [], onOpenChangelogForProject, tour = false }: NotesScreenProps) {
  const desktop = useMemo(() => isDesktopShell(), []);
  const storage = useMemo(() => browserNotebookStorage(), []);
  const [loaded, setLoaded] = useState<readonly Note[] | null>(null);
  const [notes, setNotes] = useState<Note[]>([]);
  const [problem, setProblem] = useState<NotebookProblem | null>(null);
  const [problemShown, setProblemShown] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [status, setStatus] = useState<SaveStatus>('saved');
  const [failure, setFailure] = useState<Failure | null>(null);
  const [deleting, setDeleting] = useState<Note | null>(null);
  const store = useRef<NotesStore | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sequence = useRef(0);
  const latest = useRef<Note[]>([]);
  latest.current = notes;
  const titleRef = useRef<HTMLInputElement>(null);
  const focusTitle = useRef(false);

  useEffect(() => {
    let live = true;
    if (tour) {
      setLoaded([]);
      setStatus('held');
      return;
    }
    void loadScreenNotes(desktop, invokeCommand, pageNotebookCarryIn(), storage, () => Date.now()).then((read) => {
      if (!live) return;
      const held = !desktop && read.problem?.kind === 'unreadable' && read.problem.keptAs === null;
      store.current = makeNotesStore(desktop, read.notes, invokeCommand, storage);
      setProblem(read.problem);
      setStatus(held ? 'held' : 'saved');
      const ordered = [...read.notes].sort((a, b) => b.updated_at_ms - a.updated_at_ms);
      setLoaded(read.notes);
      setNotes(ordered);
      setSelectedId(ordered[0]?.id ?? null);
    });
    return () => {
      live = false;
    };
  }, [desktop, storage, tour]);

  // Edits save 400 ms after the last change; only the latest answer counts.
  const changedSinceLoad = loaded !== null && (notes.length !== loaded.length || notes.some((n) => !loaded.includes(n)));
  useEffect(() => {
    if (loaded === null || status === 'held' || !changedSinceLoad) return;
    setStatus('saving');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      const mine = ++sequence.current;
      void store.current?.save(latest.current).then((result) => {
        if (mine !== sequence.current || timer.current) return;
        if (result.ok) {
          setStatus('saved');
          setFailure(null);
        } else {
          setStatus('failed');
          setFailure(describeFailure("Couldn't save your notes", new Error(result.error), 'Your text is still here. Export the note to keep a copy; Tarrow tries again on your next edit.'));
        }
      });
    }, saveDelayMs);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [notes]);

  // Closing the screen with edits waiting sends them at once.
  useEffect(
    () => () => {
      if (timer.current) {
        clearTimeout(timer.current);
        void store.current?.save(latest.current);
      }
    },
    [],
  );

  useEffect(() => {
    if (focusTitle.current) {
      focusTitle.current = false;
      titleRef.current?.focus();
    }
  });

  const selected = notes.find((n) => n.id === selectedId) ?? null;
  const ordered = [...notes].sort((a, b) => b.updated_at_ms - a.updated_at_ms);
  const listed = ordered.filter((n) => matchesQuery(n, query));

  const edit = (change: Partial<Pick<Note, 'title' | 'body' | 'project_id'>>) => {
    if (!selected) return;
    const next: Note = { ...selected, ...change, updated_at_ms: editedAt(selected.updated_at_ms, Date.now()) };
    setNotes((all) => all.map((n) => (n.id === next.id ? next : n)));
  };

  const newNote = () => {
    const now = Date.now();
    const note: Note = { id: `note-${now}`, title: '', body: '', project_id: null, created_at_ms: now, updated_at_ms: now };
    setNotes((all) => [note, ...all]);
    setSelectedId(note.id);
    setQuery('');
    focusTitle.current = true;
  };

  const confirmDelete = async (note: Note) => {
    setDeleting(null);
    const remaining = latest.current.filter((n) => n.id !== note.id);
    setNotes(remaining);
    setLoaded((l) => (l ? l.filter((n) => n.id !== note.id) : l));
    if (selectedId === note.id) setSelectedId(remaining.sort((a, b) => b.updated_at_ms - a.updated_at_ms)[0]?.id ?? null);
    if (status === 'held') return;
    const result = await store.current!.remove(note.id, remaining);
    if (!result.ok) {
      setNotes((all) => (all.some((n) => n.id === note.id) ? all : [note, ...all]));
      setLoaded((l) => (l ? [...l, note] : l));
      setFailure(describeFailure("Couldn't delete the note", new Error(result.error), 'The note is back in the list, unchanged. Try deleting it again.'));
    }
  };

  const exportNote = async (note: Note) => {
    const path = await chooseSaveFile({
      title: 'Export note',
      defaultPath: exportFileName(note.title),
      filters: [{ name: 'Markdown', extensions: ['md'] }, { name: 'Text', extensions: ['txt'] }],
    }).catch(() => null);
    if (!path) return;
    try {
      await invokeCommand('write_text_file', { path, contents: exportContent(note) });
    } catch (error) {
      setFailure(describeFailure("Couldn't export the note", error, 'The note is unchanged here. Try another folder or file name.'));
    }
  };

  if (loaded === null) {
    return (
      <section className="notes-screen" data-screen="notes">
        <p className="notes-loading" role="status"><Spinner /> Opening your notes…</p>
      </section>
    );
  }

  const statusText = status === 'saved' ? 'Saved' : status === 'saving' ? 'Saving…' : 'Not saved';
  const problemFailure = problem ? describeReadProblem(problem) : null;
  const project = selected ? projects.find((p) => p.id === selected.project_id) : undefined;

  return (
    <section className="notes-screen" data-screen="notes">
      {problemFailure && problemShown && (
        <ErrorNotice failure={problemFailure} onDismiss={status === 'held' ? undefined : () => setProblemShown(false)} />
      )}
      {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}
      <div className="notes-layout">
        <nav className="notes-list" aria-label="Notebook">
          <header className="notes-list__head">
            <h1>Notebook</h1>
            <HelpLink topic="notes" />
            <Button variant="primary" onClick={newNote}>New note</Button>
          </header>
          <div className="notes-search">
            <input
              className="ui-field"
              type="search"
              placeholder="Find a note"
              aria-label="Find a note"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape' && query) {
                  e.preventDefault();
                  setQuery('');
                }
              }}
            />
            {query && <button type="button" aria-label="Clear note search" title="Clear search" onClick={() => setQuery('')}>×</button>}
          </div>
          {notes.length === 0 ? (
            <p className="notes-list__empty">
              {problem ? 'No readable notes. The notice on this page says what happened.' : 'Lyric ideas, mix checklists, things to try next session. Link a note to a project when it belongs to one.'}
            </p>
          ) : listed.length === 0 ? (
            <div className="notes-list__empty">
              <p>No notes match “{query.trim()}”.</p>
              <Button onClick={() => setQuery('')}>Clear search</Button>
            </div>
          ) : (
            <ul>
              {listed.map((n) => (
                <li key={n.id}>
                  <button type="button" className={['notes-item', n.id === selectedId ? 'is-selected' : ''].filter(Boolean).join(' ')} aria-current={n.id === selectedId} onClick={() => setSelectedId(n.id)}>
                    <strong>{n.title.trim() || 'Untitled note'}</strong>
                    <span>{noteDate(n.updated_at_ms)}{n.body.trim() ? ` · ${words(wordCount(n.body))}` : ''}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        {selected ? (
          <article className="notes-editor">
            <header className="notes-editor__head">
              <input
                ref={titleRef}
                className="notes-editor__title"
                placeholder="Untitled note"
                aria-label="Note title"
                value={selected.title}
                onChange={(e) => edit({ title: e.target.value })}
              />
              <span className="notes-editor__status" role="status">{statusText}</span>
              <Button onClick={() => void exportNote(selected)}>Export…</Button>
              <Button variant="danger" onClick={() => setDeleting(selected)}>Delete…</Button>
            </header>
            <textarea
              className="notes-editor__body"
              placeholder="Write anything. It saves as you type."
              aria-label="Note body"
              value={selected.body}
              onChange={(e) => edit({ body: e.target.value })}
            />
            <footer className="notes-editor__foot">
              <span>{words(wordCount(selected.body))}</span>
              <span>Started {noteDate(selected.created_at_ms)}</span>
            </footer>
          </article>
        ) : (
          <div className="notes-editor notes-editor--empty">
            {problem ? (
              <>
                <strong>No notes could be shown.</strong>
                <p>
                  {problem.kind === 'not-imported'
                    ? 'Starting a new note is safe: it saves normally, and your earlier notes are kept untouched.'
                    : problem.kind === 'unreadable' && problem.keptAs
                      ? "Starting a new note is safe: the copy Tarrow couldn't read is set aside unchanged."
                      : 'A new note stays on screen but may not be saved. Export it to keep it.'}
                </p>
              </>
            ) : (
              <>
                <strong>Your notebook is empty.</strong>
                <p>Keep session notes, lyric sketches, and mix reminders here — they save as you type.</p>
              </>
            )}
            <Button variant="primary" onClick={newNote}>Start a note</Button>
          </div>
        )}
        {selected && (
          <ProjectPanel note={selected} projects={projects} onLink={(id) => edit({ project_id: id })} onOpenChangelog={onOpenChangelogForProject} />
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          title={`Delete “${deleting.title.trim() || 'Untitled note'}”?`}
          removes={['The note and everything written in it']}
          keeps={[project ? "The project it's linked to, and that project's captured work" : 'Your projects and captured work', 'Any copy you exported']}
          irreversible
          confirmLabel="Delete note"
          onCancel={() => setDeleting(null)}
          onConfirm={() => void confirmDelete(deleting)}
        />
      )}
    </section>
  );
}
