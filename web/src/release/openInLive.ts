// The message a track shows once Live was asked to open its set; a refusal
// is worded by the shared open-in-Live texts.

export interface OpenInLiveAnswer {
  outcome?: string;
  live_running?: boolean;
  replaces_open_set?: boolean;
}

export const desktopOnlyText = 'Opening a set in Live works in the Tarrow desktop app.';

export function openedText(answer: OpenInLiveAnswer | null): string {
  if (answer?.outcome === 'already_open') return 'This set is already open in Live.';
  if (answer?.live_running) return answer.replaces_open_set ? 'Sent to Live. Live will ask whether to save the set that\'s open now.' : 'Sent to Live.';
  return 'Opening in Live. Live can take a moment to start.';
}
