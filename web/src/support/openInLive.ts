// "Open in Live" for every button that offers it: the back end checks the
// path and hands the set to Live; this turns its answer or its error into
// the sentence the producer sees.
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { errorCode, errorText } from '../errors/errorWords';
import { previewTexts } from '../preview/previewTexts';

export interface OpenInLiveResult {
  ok: boolean;
  message: string;
  // For a refusal of the native side: its error text, with what the desktop's
  // helper said when that is what refused.
  detail?: string;
}

type OpenSetOutcome =
  | { outcome: 'already_open' }
  | { outcome: 'opened'; live_running: boolean; replaces_open_set: boolean };

export const openInLiveTexts = {
  noPath: "Tarrow has no file path for this version, so it can't open it.",
  alreadyOpen: 'This set is already open in Live.',
  replaces: "Sent to Live. Live will ask whether to save the set that's open now.",
  starting: 'Opening in Live. Live can take a moment to start.',
  olderVersion: ' This is an older version; saving in Live writes over it.',
  notASet: (name: string) => `${name} isn't a Live set (.als), so Tarrow won't open it.`,
  notAllowed: (name: string) => `Tarrow isn't allowed to read ${name}.`,
  notFound: (name: string) => `Couldn't find ${name}. It may have been moved or renamed.`,
  launch: (name: string) => `Couldn't open ${name}. Check that Ableton Live is installed and opens .als files.`,
  other: (name: string) => `Couldn't open ${name} in Live.`,
} as const;

function quotedName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  const name = parts[parts.length - 1];
  return name === undefined ? 'this set' : `\u201c${name}\u201d`;
}

// The sentence for a rejection of open_set_in_live.
export function openFailureMessage(path: string, error: unknown): string {
  const code = errorCode(error);
  const step = code?.step;
  const cause = code?.cause;
  const name = quotedName(path);
  const T = openInLiveTexts;
  if (step === 'OPEN_IN_LIVE_PATH') return T.noPath;
  if (step === 'OPEN_IN_LIVE_NOT_A_SET') return T.notASet(name);
  if (step === 'OPEN_IN_LIVE_FIND') return cause === 'PERMISSION_DENIED' ? T.notAllowed(name) : T.notFound(name);
  if (step === 'OPEN_IN_LIVE_LAUNCH') return T.launch(name);
  return T.other(name);
}

export function openedMessage(outcome: OpenSetOutcome, latest: boolean): string {
  if (outcome.outcome === 'already_open') return openInLiveTexts.alreadyOpen;
  const base = outcome.live_running && outcome.replaces_open_set ? openInLiveTexts.replaces : openInLiveTexts.starting;
  return latest ? base : base + openInLiveTexts.olderVersion;
}

export async function openInLive(path: string | null | undefined, latest = true): Promise<OpenInLiveResult> {
  if (!path || path.trim() === '') return { ok: false, message: openInLiveTexts.noPath };
  if (!isDesktopShell()) return { ok: false, message: previewTexts.openSetInLive };
  try {
    const outcome = await invokeCommand<OpenSetOutcome>('open_set_in_live', { alsPath: path });
    return { ok: true, message: openedMessage(outcome, latest) };
  } catch (error) {
    return { ok: false, message: openFailureMessage(path, error), detail: errorText(error) };
  }
}
