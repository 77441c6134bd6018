// One project of the library: its row, its actions panel, and, opened, its
// session rows.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import type { ProjectSummary, SavedSession } from '../records';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { formatShortDate } from '../shared/format';
import {
  fileNameOf,
  folderFactsOf,
  formatSize,
  latestSetOf,
  plural,
  projectSessionRows,
  recordedNothing,
  reportCaptureOf,
  type ProjectFigures,
} from './projectsModel';
import { SessionRow, type SessionRowProps } from './SessionRow';
import { projectsTexts as T } from './texts';

type SharedRowProps = Omit<SessionRowProps, 'row' | 'longestMs' | 'latestSet' | 'selected'>;

export interface ProjectRowProps {
  project: ProjectSummary;
  figures: ProjectFigures;
  expanded: boolean;
  onToggle(): void;
  current: boolean;
  justConnected: boolean;
  newSessions: number;
  liveConnected: boolean;
  organizable: boolean;
  // The folder holds loose sets of several songs (organized into projects),
  // rather than a project folder shared by several songs (split apart).
  organizeLoose: boolean;
  selectedId: string | null;
  disabled: boolean;
  rows: SharedRowProps;
  onRename(name: string): void;
  onArchive(): void;
  onConnect(): void;
  onRescan(): void;
  onNewSession(): void;
  onSplit(): void;
  onExport(path: string): void;
  onOpenReport(captureId: string): void;
  onOpenChangelog(): void;
}

interface Tile {
  label: string;
  name: string;
  tone?: 'primary' | 'danger';
  run(): void;
}

function ActionsPanel({ project, tiles, disabled }: { project: ProjectSummary; tiles: Tile[]; disabled: boolean }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const refs = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    if (!open) return;
    refs.current[0]?.focus();
    const outside = (e: MouseEvent) => {
      if (!panel.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };

  const keys = (e: KeyboardEvent, i: number) => {
    const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: 3, ArrowUp: -3 };
    let next: number | null = null;
    if (e.key in moves) next = Math.max(0, Math.min(tiles.length - 1, i + moves[e.key]));
    if (e.key === 'Home') next = 0;
    if (e.key === 'End') next = tiles.length - 1;
    if (next !== null) {
      e.preventDefault();
      refs.current[next]?.focus();
    }
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      close();
    }
  };

  return (
    <div className="projects-menu">
      <button
        ref={button}
        type="button"
        className="projects-menu__button"
        aria-label={`Actions for ${project.display_name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        ⋯
      </button>
      {open && (
        <div ref={panel} role="menu" className="projects-menu__panel projects-tiles">
          {tiles.map((t, i) => (
            <button
              key={t.label}
              ref={(el) => {
                refs.current[i] = el;
              }}
              role="menuitem"
              type="button"
              title={t.name}
              className={['projects-tile', t.tone ? `is-${t.tone}` : ''].filter(Boolean).join(' ')}
              onKeyDown={(e) => keys(e, i)}
              onClick={() => {
                setOpen(false);
                t.run();
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function ProjectRow(props: ProjectRowProps) {
  const { project: p, figures, disabled } = props;
  const captures: SavedSession[] = p.captures ?? [];
  const [renaming, setRenaming] = useState(false);
  const [archiving, setArchiving] = useState(false);
  const [closeFirst, setCloseFirst] = useState(false);
  const committed = useRef(false);

  const openCapture = captures.find((c) => c.ended_at_ms === null && c.take_origin !== 'scanned');
  const recording = !!openCapture && props.liveConnected;
  const facts = folderFactsOf(p);
  const latestSet = latestSetOf(captures);
  const report = reportCaptureOf(p);
  const sittings = figures.sittings.length;

  const startRename = () => {
    committed.current = false;
    setRenaming(true);
  };
  const commit = (text: string) => {
    if (committed.current) return;
    committed.current = true;
    setRenaming(false);
    const name = text.trim();
    if (name && name !== p.display_name) props.onRename(name);
  };

  const tiles: Tile[] = [];
  if (report) tiles.push({ label: 'Report', name: `Read ${p.display_name}'s report`, tone: 'primary', run: () => props.onOpenReport(report.id) });
  if (latestSet) {
    tiles.push({ label: 'Open in Live', name: `Open ${fileNameOf(latestSet)} in Live`, run: () => props.rows.onOpenInLive(latestSet, true) });
    tiles.push({ label: 'Export', name: `Export ${fileNameOf(latestSet)} to share`, run: () => props.onExport(latestSet) });
  }
  tiles.push({ label: 'Changelog', name: `Open ${p.display_name}'s Changelog`, run: props.onOpenChangelog });
  tiles.push({ label: 'Rename', name: 'Rename project', run: startRename });
  tiles.push(
    p.ableton_path
      ? { label: 'Replace folder', name: 'Replace Ableton folder', run: props.onConnect }
      : { label: 'Connect folder', name: 'Connect Ableton folder', run: props.onConnect },
  );
  if (p.ableton_path) tiles.push({ label: 'Rescan', name: 'Rescan folder for new versions', run: props.onRescan });
  if (openCapture) tiles.push({ label: 'New session', name: 'Start another session', run: props.onNewSession });
  // Named after what it opens: a loose folder is organized, a shared
  // project folder is split.
  if (props.organizable)
    tiles.push({
      label: props.organizeLoose ? 'Organize' : 'Split',
      name: props.organizeLoose ? 'Organize into Ableton projects…' : 'Split into separate projects…',
      run: () => (recording ? setCloseFirst(true) : props.onSplit()),
    });
  tiles.push({ label: 'Archive', name: 'Archive project', tone: 'danger', run: () => setArchiving(true) });

  let files;
  if (recording) files = <span className="projects-recording"><span className="projects-recording__dot" aria-hidden="true" />{T.recording}</span>;
  else if (facts) {
    const title = [
      p.ableton_shown_path ?? p.ableton_path ?? '',
      `${facts.fileCount.toLocaleString()} ${plural(facts.fileCount, 'file', 'files')}`,
      `${facts.alsCount.toLocaleString()} Ableton ${plural(facts.alsCount, 'set', 'sets')}`,
      `${facts.audioCount.toLocaleString()} audio ${plural(facts.audioCount, 'file', 'files')}`,
      formatSize(facts.totalBytes),
      ...(facts.latestModifiedMs ? [`Latest file change: ${formatShortDate(facts.latestModifiedMs)}`] : []),
    ].join('\n');
    files = <span title={title}>{facts.alsCount} {plural(facts.alsCount, 'set', 'sets')} · {formatSize(facts.totalBytes)}</span>;
  } else if (p.ableton_path || p.ableton_name) {
    files = <span title={`${p.ableton_shown_path ?? p.ableton_path ?? p.ableton_name}\n${T.useRefresh}`}>{T.notScanned}</span>;
  } else files = <span title={T.noFolderTitle}>{T.noFolder}</span>;

  const rows = props.expanded ? projectSessionRows(captures, props.rows.nowMs) : [];
  const longest = Math.max(1, ...rows.map((r) => r.runMs));
  const nothing = props.expanded ? recordedNothing(captures) : 0;

  return (
    <li className={['projects-row', props.current ? 'is-current' : ''].filter(Boolean).join(' ')} data-project-id={p.id}>
      <div className="projects-row__main">
        <span className="projects-row__toggle">
          {captures.length > 0 && (
            <button type="button" aria-expanded={props.expanded} aria-label={props.expanded ? T.collapse : T.expand} onClick={props.onToggle}>
              {props.expanded ? '▾' : '▸'}
            </button>
          )}
        </span>
        <span className="projects-row__name">
          <span aria-hidden="true" className="projects-row__folder">▭</span>
          {renaming ? (
            <input
              className="ui-field"
              aria-label="Project name"
              defaultValue={p.display_name}
              autoFocus
              onFocus={(e) => e.currentTarget.select()}
              onClick={(e) => e.stopPropagation()}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') commit(e.currentTarget.value);
                if (e.key === 'Escape') {
                  committed.current = true;
                  setRenaming(false);
                }
              }}
              onBlur={(e) => commit(e.currentTarget.value)}
            />
          ) : (
            <strong>{p.display_name}</strong>
          )}
          {props.current && <span className="projects-badge">{T.onChangelog}</span>}
          {props.justConnected && <span className="projects-badge is-new">{T.justConnected}</span>}
        </span>
        <span className="projects-row__sessions">
          {sittings}
          {props.newSessions > 0 && (
            <span
              className="projects-row__new"
              title={`${props.newSessions} ${plural(props.newSessions, 'session', 'sessions')} since you last opened ${p.display_name}`}
            >
              +{props.newSessions}
            </span>
          )}
        </span>
        <span className="projects-row__updated">{formatShortDate(p.last_updated_at_ms)}</span>
        <span className="projects-row__files">{files}</span>
        <span className="projects-row__actions">
          <ActionsPanel project={p} tiles={tiles} disabled={disabled} />
        </span>
      </div>
      {props.expanded && (
        <div className="projects-row__sessions-list">
          {rows.length === 0 && captures.length === 0 ? (
            <p>{T.noSessions}</p>
          ) : (
            <ul>
              {rows.map((r) => (
                <SessionRow
                  key={r.capture.id}
                  {...props.rows}
                  row={r}
                  longestMs={longest}
                  latestSet={latestSet}
                  selected={props.selectedId === r.capture.id}
                />
              ))}
            </ul>
          )}
          {nothing > 0 && (
            <p className="projects-row__nothing">
              {nothing === 1 ? '1 more time this set was open, Tarrow saw nothing you did.' : `${nothing} more times this set was open, Tarrow saw nothing you did.`}
            </p>
          )}
        </div>
      )}
      {archiving && (
        <ConfirmDialog
          title={`Archive “${p.display_name}”?`}
          destructive={false}
          removesLabel="This hides"
          keepsLabel="This keeps"
          removes={[T.archiveHides]}
          keeps={[`Its ${sittings} ${plural(sittings, 'session', 'sessions')} and their captured evidence, stored in Tarrow`, T.archiveKeepsFiles]}
          confirmLabel={T.archiveConfirm}
          onCancel={() => setArchiving(false)}
          onConfirm={() => {
            setArchiving(false);
            props.onArchive();
          }}
        />
      )}
      {closeFirst &&
        createPortal(
        <ModalDialog labelledBy={`close-first-${p.id}`} onClose={() => setCloseFirst(false)} className="ui-confirm">
          <h2 id={`close-first-${p.id}`} className="ui-confirm__title">Close the set in Live first</h2>
          <p>
            {props.organizeLoose
              ? 'A set from this project is open in Live. Organizing moves its files, so close it in Live, then organize.'
              : 'A set from this project is open in Live. Splitting moves its files, so close it in Live, then split.'}
          </p>
          <div className="ui-confirm__actions">
            <Button variant="primary" onClick={() => setCloseFirst(false)}>Got it</Button>
          </div>
        </ModalDialog>,
          document.body,
        )}
    </li>
  );
}
