// One capture row inside an opened project or among the unfiled sessions.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { ProjectSummary, SavedSession } from '../records';
import type { Sitting } from '../history/sittings';
import { useEditCounts } from '../history/editCounts';
import { Button } from '../shared/Button';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { ModalDialog } from '../shared/ModalDialog';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure } from '../errors/errorWords';
import { formatDuration, formatShortDate } from '../shared/format';
import { fileNameOf, sessionLabel, type SessionRowModel } from './projectsModel';
import { projectsTexts as T } from './texts';

export interface SessionRowProps {
  row: SessionRowModel;
  longestMs: number;
  latestSet: string | null;
  selected: boolean;
  activeId: string | null;
  projects: readonly ProjectSummary[];
  disabled: boolean;
  nowMs: number;
  run(label: string, work: () => Promise<string | null | void>): Promise<void>;
  onRename(sessionId: string, name: string): Promise<void>;
  onMove(sessionId: string, projectId: string | null): Promise<void>;
  onDelete(sessionId: string, sitting: Sitting | null): Promise<void>;
  onRelink(sessionId: string, alsPath: string): Promise<void>;
  listSets(projectId: string): Promise<unknown>;
  onOpenReport(captureId: string): void;
  onOpenChangelog(captureId: string): void;
  onOpenInLive(path: string, latest: boolean): void;
}

interface SetEntry {
  path: string;
  name: string;
}

function setsFrom(answer: unknown): SetEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((e) => {
    if (!e || typeof e !== 'object') return [];
    const r = e as Record<string, unknown>;
    const path = typeof r.path === 'string' ? r.path : null;
    if (!path) return [];
    return [{ path, name: typeof r.name === 'string' && r.name ? r.name : fileNameOf(path) }];
  });
}

export function RelinkDialog({ capture, listSets, onChoose, onClose }: {
  capture: SavedSession;
  listSets(projectId: string): Promise<unknown>;
  onChoose(path: string): void;
  onClose(): void;
}) {
  const [sets, setSets] = useState<SetEntry[] | null>(null);
  const [failed, setFailed] = useState<unknown>(null);
  useEffect(() => {
    let live = true;
    listSets(capture.project_id ?? '')
      .then((a) => live && setSets(setsFrom(a)))
      .catch((e) => live && setFailed(e ?? new Error('')));
    return () => {
      live = false;
    };
  }, [capture.project_id, listSets]);
  return createPortal(
    <ModalDialog labelledBy="relink-title" onClose={onClose} className="ui-confirm projects-relink">
      <h2 id="relink-title" className="ui-confirm__title">{T.relinkTitle}</h2>
      <p>Choose the <code>.als</code> version this captured work belongs to.</p>
      {failed !== null ? (
        <ErrorNotice failure={describeFailure(T.relinkFailed, failed, T.relinkRecovery)} />
      ) : sets === null ? (
        <p role="status">{T.readingFolder}</p>
      ) : sets.length === 0 ? (
        <p>{T.noSets}</p>
      ) : (
        <ul className="projects-relink__list">
          {sets.map((s) => {
            const current = s.path === capture.als_path;
            return (
              <li key={s.path}>
                <Button disabled={current} onClick={() => onChoose(s.path)}>
                  {s.name}
                  {current && <span className="projects-badge">{T.current}</span>}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="ui-confirm__actions">
        <Button onClick={onClose}>{T.cancel}</Button>
      </div>
    </ModalDialog>,
    document.body,
  );
}

export function SessionRow(props: SessionRowProps) {
  const { row, longestMs, latestSet, projects, disabled } = props;
  const c = row.capture;
  const scanned = c.take_origin === 'scanned';
  const active = !scanned && (props.activeId === c.id || c.ended_at_ms === null);
  const label = sessionLabel(c);
  const counts = useEditCounts();
  const [renaming, setRenaming] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [relinking, setRelinking] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuButton = useRef<HTMLButtonElement>(null);
  const committed = useRef(false);

  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [menuOpen]);

  const commitRename = (text: string) => {
    if (committed.current) return;
    committed.current = true;
    setRenaming(false);
    const name = text.trim();
    if (name && name !== label) void props.run('Renaming session...', () => props.onRename(c.id, name));
  };

  const sittingIds = row.sitting?.captureIds ?? [c.id];
  const editCount = scanned ? undefined : counts.countOf(sittingIds);
  const countText = editCount === undefined ? 'Counting edits' : `${editCount.toLocaleString()} ${editCount === 1 ? 'edit' : 'edits'}`;
  const ranMs = active || !row.sitting ? Math.max(0, (c.ended_at_ms ?? props.nowMs) - c.started_at_ms) : row.runMs;
  const ran = active && c.ended_at_ms === null ? 'In progress' : formatDuration(0, ranMs);
  const share = Math.max(0, Math.min(1, row.runMs / Math.max(1, longestMs)));
  const isLatest = !!c.als_path && !!latestSet &&
    c.als_path.trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase() === latestSet.trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

  const choose = (work: () => void) => {
    setMenuOpen(false);
    work();
  };

  return (
    <li
      className={['projects-session', props.selected ? 'is-selected' : '', active ? 'is-active' : ''].filter(Boolean).join(' ')}
      data-session-id={c.id}
    >
      <div className="projects-session__name">
        {renaming ? (
          <input
            className="ui-field"
            aria-label={T.sessionName}
            defaultValue={label}
            autoFocus
            onFocus={(e) => e.currentTarget.select()}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === 'Enter') commitRename(e.currentTarget.value);
              if (e.key === 'Escape') {
                committed.current = true;
                setRenaming(false);
              }
            }}
            onBlur={(e) => commitRename(e.currentTarget.value)}
            onClick={(e) => e.stopPropagation()}
          />
        ) : (
          <strong
            onDoubleClick={() => {
              committed.current = false;
              setRenaming(true);
            }}
          >
            {label}
          </strong>
        )}
        {scanned && <span className="projects-badge">{T.found}</span>}
      </div>
      <div className="projects-session__when">
        {scanned ? (
          <span>{formatShortDate(c.started_at_ms)} · {T.onDisk}</span>
        ) : (
          <>
            <span>{formatShortDate(row.startMs)}</span>
            <span className="projects-session__bar" role="img" aria-label={`Ran ${ran}`}>
              <span style={{ width: `${Math.round(share * 100)}%` }} />
            </span>
            {active && <span className="projects-session__live">{T.live}</span>}
          </>
        )}
      </div>
      <div className="projects-session__edits">{scanned ? '' : countText}</div>
      <div className="projects-session__buttons">
        <Button disabled={disabled} onClick={() => props.onOpenReport(c.id)}>Report</Button>
        {c.project_id && <Button disabled={disabled} onClick={() => props.onOpenChangelog(c.id)}>Changelog</Button>}
        {c.als_path && (
          <Button disabled={disabled} title={`Open ${fileNameOf(c.als_path)} in Live`} onClick={() => props.onOpenInLive(c.als_path!, isLatest)}>
            Open in Live
          </Button>
        )}
        {!c.project_id && <Button variant="danger" disabled={disabled} onClick={() => setDeleting(true)}>Delete</Button>}
        <div className="projects-menu" ref={menuRef}>
          <button
            ref={menuButton}
            type="button"
            className="projects-menu__button"
            aria-label={T.sessionActions}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            disabled={disabled}
            onClick={() => setMenuOpen((o) => !o)}
          >
            ⋯
          </button>
          {menuOpen && (
            <div
              role="menu"
              className="projects-menu__panel"
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  setMenuOpen(false);
                  menuButton.current?.focus();
                }
              }}
            >
              <button role="menuitem" type="button" onClick={() => choose(() => { committed.current = false; setRenaming(true); })}>{T.rename}</button>
              {c.project_id && <button role="menuitem" type="button" onClick={() => choose(() => setRelinking(true))}>{T.relink}</button>}
              <hr />
              <span className="projects-menu__label">{T.moveTo}</span>
              <button role="menuitem" type="button" disabled={!c.project_id} onClick={() => choose(() => void props.run('Moving session...', () => props.onMove(c.id, null)))}>
                {T.unfiled}
              </button>
              {projects.map((p) => (
                <button
                  key={p.id}
                  role="menuitem"
                  type="button"
                  disabled={p.id === c.project_id}
                  onClick={() => choose(() => void props.run('Moving session...', () => props.onMove(c.id, p.id)))}
                >
                  {p.display_name}
                </button>
              ))}
              <hr />
              <button role="menuitem" type="button" className="is-danger" onClick={() => choose(() => setDeleting(true))}>{T.deleteSession}</button>
            </div>
          )}
        </div>
      </div>
      {relinking && (
        <RelinkDialog
          capture={c}
          listSets={props.listSets}
          onClose={() => setRelinking(false)}
          onChoose={(path) => {
            setRelinking(false);
            void props.run('Relinking version...', () => props.onRelink(c.id, path));
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={`Delete the session “${label}”?`}
          removesLabel="This removes"
          keepsLabel="This keeps"
          removes={[
            'Its captured edits, saved moments and notes',
            'Reflections that refer to it',
            ...(sittingIds.length > 1 ? [`All ${sittingIds.length} captures Tarrow split this session into`] : []),
          ]}
          keeps={['The .als file on disk, and every other session', 'The project itself']}
          irreversible
          confirmLabel={T.deleteSession}
          onCancel={() => setDeleting(false)}
          onConfirm={() => {
            setDeleting(false);
            void props.run('Deleting session...', () => props.onDelete(c.id, row.sitting));
          }}
        />
      )}
    </li>
  );
}
