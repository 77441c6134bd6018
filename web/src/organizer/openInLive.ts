// The one message a track shows after asking Live to open its set.
import { errorCode } from '../errors/errorWords';
import { lastPathComponent } from './model';

export interface OpenInLiveAnswer {
  outcome?: string;
  live_running?: boolean;
  replaces_open_set?: boolean;
}

export const noPathText = 'Tarrow has no file path for this version, so it can\'t open it.';
export const desktopOnlyText = 'Opening a set in Live works in the Tarrow desktop app.';

export function openedText(answer: OpenInLiveAnswer | null): string {
  if (answer?.outcome === 'already_open') return 'This set is already open in Live.';
  if (answer?.live_running) return answer.replaces_open_set ? 'Sent to Live. Live will ask whether to save the set that\'s open now.' : 'Sent to Live.';
  return 'Opening in Live. Live can take a moment to start.';
}

export function openFailedText(error: unknown, path: string | null): string {
  const name = path ? `“${lastPathComponent(path)}”` : 'this set';
  const code = errorCode(error);
  switch (code?.step) {
    case 'OPEN_IN_LIVE_PATH':
      return noPathText;
    case 'OPEN_IN_LIVE_NOT_A_SET':
      return `${name} isn't a Live set (.als), so Tarrow won't open it.`;
    case 'OPEN_IN_LIVE_FIND':
      return code.cause === 'PERMISSION_DENIED' ? `Tarrow isn't allowed to read ${name}.` : `Couldn't find ${name}. It may have been moved or renamed.`;
    case 'OPEN_IN_LIVE_LAUNCH':
      return `Couldn't open ${name}. Check that Ableton Live is installed and opens .als files.`;
    default:
      return `Couldn't open ${name} in Live.`;
  }
}
