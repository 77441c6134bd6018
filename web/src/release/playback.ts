// Pure rules of the organizer's shared player: which comments a moving
// playhead crossed, how long each stays lit, which one is coming up, and
// which failed starts are not worth telling the producer about.
import type { TimedComment } from './records';

// The playhead is sampled about every 33 ms; the small lead lets a comment
// light up on the frame that reaches it rather than the one after, and the
// small lag keeps a comment the previous frame just lit from lighting twice.
const crossedLag = 0.01;
const crossedLead = 0.05;

export function commentsCrossed<C extends Pick<TimedComment, 'timeSec'>>(comments: readonly C[], fromSec: number, toSec: number): C[] {
  if (!(toSec > fromSec)) return [];
  return comments.filter((c) => c.timeSec > fromSec + crossedLag && c.timeSec <= toSec + crossedLead);
}

// Long notes stay lit long enough to be read, but never linger.
export function commentHighlightMs(text: string): number {
  return Math.min(2200, 700 + 22 * text.length);
}

export const upcomingCommentWindowSec = 20;

// The next comment ahead of the playhead, when it is due soon enough to announce.
export function upcomingComment<C extends Pick<TimedComment, 'timeSec'>>(comments: readonly C[], atSec: number): { comment: C; inSec: number } | null {
  let best: C | null = null;
  for (const c of comments) {
    if (c.timeSec <= atSec) continue;
    if (c.timeSec - atSec > upcomingCommentWindowSec) continue;
    if (!best || c.timeSec < best.timeSec) best = c;
  }
  return best ? { comment: best, inSec: best.timeSec - atSec } : null;
}

// A start the producer already superseded (a newer play request, or the
// browser aborting the load because the source changed) is not a failure.
export function isStalePlayRejection(error: unknown, request: number, latestRequest: number): boolean {
  if (request !== latestRequest) return true;
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}
