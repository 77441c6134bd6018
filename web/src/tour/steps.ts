// The fourteen steps of the guided tour. Each finds its target on the live
// page by the selectors, labels and button texts the screens carry; a target
// that is not on the page leaves its step without a highlight.
import type { PlaceholderValues } from '../i18n/languages';
import type { SurfaceId } from '../navigation/surfaces';
import { tourNoteTexts, tourStepTexts, type TourStepTexts } from './texts';

export interface TourContext {
  surface: SurfaceId;
  connectedSongs: number | null;
}

export type Finder = () => Element | null;

export interface TourNote {
  text: string;
  values?: PlaceholderValues;
}

export interface TourStep {
  id: string;
  title: string;
  body: string;
  action?: string;
  anchor?: Finder;
  done?: (ctx: TourContext) => boolean;
  optional?: boolean;
  note?: (ctx: TourContext) => TourNote | null;
  here?: { title: string; body: string; anchor?: Finder };
  finishAction?: string;
  finished?: (ctx: TourContext) => boolean;
  finishedBody?: string;
}

export type TourOutcome = 'skipped' | 'finished' | 'connect';

export function bySelector(selector: string): Finder {
  return () => (typeof document === 'undefined' ? null : document.querySelector(selector));
}

export function sidebarItem(digit: number): Finder {
  return bySelector(`.tarrow-sidebar__nav [aria-keyshortcuts="Alt+${digit}"]`);
}

// The first button in document order whose trimmed text is exactly `text`.
export function buttonByText(text: string): Finder {
  return () => {
    if (typeof document === 'undefined') return null;
    for (const button of document.querySelectorAll('button')) {
      if ((button.textContent ?? '').trim() === text) return button;
    }
    return null;
  };
}

const present = (selector: string) => () => typeof document !== 'undefined' && document.querySelector(selector) !== null;
const onSurface = (id: SurfaceId) => (ctx: TourContext) => ctx.surface === id;
const folderConnected = (ctx: TourContext) => ctx.connectedSongs !== null;

function texts(id: string): TourStepTexts {
  const found = tourStepTexts.find((t) => t.id === id);
  if (!found) throw new Error(`No texts for the tour step ${id}`);
  return found;
}

function step(id: string, rest: Omit<TourStep, 'id' | 'title' | 'body' | 'action' | 'here' | 'finishAction' | 'finishedBody'> & { hereAnchor?: Finder } = {}): TourStep {
  const t = texts(id);
  const { hereAnchor, ...behaviour } = rest;
  const made: TourStep = { id, title: t.title, body: t.body, ...behaviour };
  if (t.action) made.action = t.action;
  if (t.arrivedTitle && t.arrivedBody) made.here = { title: t.arrivedTitle, body: t.arrivedBody, anchor: hereAnchor };
  if (t.finishAction) made.finishAction = t.finishAction;
  if (t.finishedBody) made.finishedBody = t.finishedBody;
  return made;
}

export const tourSteps: readonly TourStep[] = [
  step('welcome'),
  step('status', { anchor: bySelector('.tarrow-sidebar__status') }),
  step('folder', { anchor: buttonByText('Connect Folder'), done: folderConnected, optional: true }),
  step('projects', {
    anchor: bySelector('section.project-explorer'),
    note: (ctx) => {
      if (ctx.connectedSongs === null) return null;
      return ctx.connectedSongs === 1 ? { text: tourNoteTexts.oneSong } : { text: tourNoteTexts.songs, values: { n: ctx.connectedSongs } };
    },
  }),
  step('open-timeline', { anchor: sidebarItem(2), done: onSurface('timeline'), hereAnchor: bySelector('[aria-label="Versions in this project"]') }),
  step('open-version', {
    anchor: buttonByText("Explore this version's changelog"),
    done: present('.vt-reader-screen'),
    hereAnchor: bySelector('.vt-log-reader'),
  }),
  step('open-report', { anchor: sidebarItem(3), done: onSurface('recap') }),
  step('log', { anchor: bySelector('.wl__chart') }),
  step('open-signature', { anchor: sidebarItem(4), done: onSurface('signature'), hereAnchor: bySelector('.signature') }),
  step('open-organizer', { anchor: sidebarItem(5), done: onSurface('organizer'), hereAnchor: bySelector('[aria-label="Release"]') }),
  step('open-preview', {
    anchor: buttonByText('Preview release'),
    done: present('[aria-label="Release preview"]'),
    hereAnchor: buttonByText('Export preview'),
  }),
  step('open-planner', { anchor: sidebarItem(6), done: onSurface('planner'), hereAnchor: bySelector('[aria-label="Studio calendar"]') }),
  step('open-notes', { anchor: sidebarItem(7), done: onSurface('notes'), hereAnchor: bySelector('[aria-label="Notes"]') }),
  step('connect', { finished: folderConnected }),
];
