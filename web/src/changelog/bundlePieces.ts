import { invokeCommand } from '../bridge/bridge';
import type { PieceAnswer, PieceRequest } from './pieceFetch.worker';
import { readPieceColumns, type PieceColumns } from './pieceColumns';
import type { BundleCapture, ParameterChange, SessionDetail, TimelineEvent, VersionBundle } from '../history/records';

// The first answer to a version's bundle asked for in pieces: every short
// take whole and the latest long take with only its latest rows; when
// anything is still to come, the handle of the program's held reading, the
// place in the whole bundle of each capture given (`places`) and the places
// its pieces fill (`pending`), a long take's given rows among them.
interface FirstLook extends VersionBundle {
  bundle?: string;
  places?: number[];
  pending?: number[];
}

// One piece of a long take: its first carries the record (without events),
// the schema and the short lists; every piece carries the next run of its
// events and of its changes, as columns whose texts are in `strings`. A take
// left out since the first look says so.
interface Piece {
  index: number;
  skipped?: boolean;
  session?: Omit<SessionDetail, 'events'>;
  schema?: BundleCapture['schema'];
  note_edits?: BundleCapture['note_edits'];
  clip_events?: BundleCapture['clip_events'];
  moments?: BundleCapture['moments'];
  events?: PieceColumns;
  changes?: PieceColumns;
  strings?: string[];
}

interface PieceReply {
  capture: Piece;
  more: boolean;
}

// Pieces on their way at once: the one being read and the next ones.
const piecesAtOnce = 3;

// Fetchers of pieces off the page's thread, one per piece on its way, made
// on first use and kept; null where the page has no workers (or no shell to
// ask), where pieces are asked one after another.
let fetchers: { ask: (args: { bundle: string; piece: number }) => Promise<PieceReply> } | null | undefined;

function pieceFetchers() {
  if (fetchers !== undefined) return fetchers;
  if (globalThis.__TARROW_SHELL__ === undefined || typeof Worker === 'undefined') return (fetchers = null);
  let workers: Worker[];
  try {
    workers = Array.from({ length: piecesAtOnce }, () => new Worker(new URL('./pieceFetch.worker.ts', import.meta.url), { type: 'module', name: 'pieceFetch.worker' }));
  } catch {
    return (fetchers = null);
  }
  const waiting = new Map<number, (answer: PieceAnswer) => void>();
  for (const w of workers) w.onmessage = (event: MessageEvent<PieceAnswer>) => waiting.get(event.data.id)?.(event.data);
  let next = 0;
  const ask = (args: { bundle: string; piece: number }) =>
    new Promise<PieceReply>((resolve, reject) => {
      const id = next++;
      waiting.set(id, ({ status, text }) => {
        waiting.delete(id);
        try {
          // As the shell's bridge reads an answer: a failure comes as its error.
          if (status === 200) resolve(JSON.parse(text) as PieceReply);
          else if (status === 422) reject(JSON.parse(text));
          else reject(new Error(status === 0 ? text : `Tarrow refused the call read_version_bundle_piece (HTTP ${status})`));
        } catch (failure) {
          reject(failure);
        }
      });
      const request: PieceRequest = { id, body: JSON.stringify({ cmd: 'read_version_bundle_piece', args }) };
      workers[id % workers.length].postMessage(request);
    });
  return (fetchers = { ask });
}

// Reads a version's bundle as the program hands it out: `onFirst` gets the
// first look when it is not yet the whole bundle (its long takes cut to
// their latest rows), and the promise the whole bundle, exactly as one
// `load_version_bundle` answers it, once every piece is folded in; null when
// `gone` says the reading is no longer wanted. Each piece is a bounded answer,
// so the page stays free between them.
export async function readVersionBundle(
  sessionIds: readonly string[],
  onFirst: (first: VersionBundle) => void,
  gone: () => boolean,
): Promise<VersionBundle | null> {
  const first = await invokeCommand<FirstLook>('load_version_bundle', { sessionIds: [...sessionIds], inPieces: true });
  const saves = first.saves;
  if (!first.bundle || !first.pending?.length) return { captures: first.captures, saves };
  if (gone()) return null;
  onFirst({ captures: first.captures, saves });
  const whole: (BundleCapture | null)[] = [];
  first.captures.forEach((c, i) => (whole[first.places?.[i] ?? i] = c));
  for (const i of first.pending) whole[i] = null;
  const bundle = first.bundle;
  const pool = pieceFetchers();
  // With fetchers the next pieces are asked for while one is read; an ask
  // past the last piece is refused by the program and dropped here.
  const asked: (Promise<PieceReply> | undefined)[] = [];
  const ask = (piece: number) => {
    const reply = pool ? pool.ask({ bundle, piece }) : invokeCommand<PieceReply>('read_version_bundle_piece', { bundle, piece });
    reply.catch(() => {});
    asked[piece] = reply;
  };
  for (let number = 0, more = true; more; number++) {
    if (gone()) return null;
    for (let piece = number; piece < number + (pool ? piecesAtOnce : 1); piece++) if (!asked[piece]) ask(piece);
    const answer = await asked[number]!;
    // Once folded in, a piece's answer is let go: kept, every piece's lists
    // would stay on the page beside the bundle they were folded into.
    asked[number] = undefined;
    more = answer.more;
    const p = answer.capture;
    if (p.skipped) {
      whole[p.index] = null;
      continue;
    }
    if (p.session) {
      whole[p.index] = {
        session: { ...p.session, events: [] },
        schema: p.schema ?? null,
        changes: [],
        note_edits: p.note_edits ?? [],
        clip_events: p.clip_events ?? [],
        moments: p.moments ?? [],
      };
    }
    const into = whole[p.index];
    if (!into) continue;
    if (p.events) readPieceColumns<TimelineEvent>(p.events, p.strings ?? [], into.session.events);
    if (p.changes) readPieceColumns<ParameterChange>(p.changes, p.strings ?? [], into.changes);
  }
  return { captures: whole.filter((c): c is BundleCapture => !!c), saves };
}
