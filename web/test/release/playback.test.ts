import { describe, expect, it } from 'vitest';
import { commentHighlightMs, commentsCrossed, isStalePlayRejection, upcomingComment } from '../../src/release/playback';

const at = (...times: number[]) => times.map((timeSec, i) => ({ id: `c${i}`, timeSec, text: 'x' }));

describe('comments the playhead crosses', () => {
  it.each([
    // [comments, from, to, crossed ids]
    [at(1, 2, 3), 1.5, 2.5, ['c1']],
    [at(2), 1.97, 2.0, ['c0']], // a frame that reaches a comment lights it
    [at(2), 1.96, 1.96 + 0.033, ['c0']], // and so does the frame just short of it
    [at(2), 2.005, 2.04, []], // the frame after the one that lit it does not light it again
    [at(2), 2.0, 2.03, []],
    [at(1, 2, 3), 3.5, 1.0, []], // moving backwards lights nothing
    [at(1, 2), 1.5, 1.5, []], // paused
    [at(0), 0, 0.033, []], // a comment at the very start is not crossed by moving off it
    [at(5, 5.02, 9), 4.9, 5.0, ['c0', 'c1']],
  ])('%j from %d to %d', (comments, from, to, ids) => {
    expect(commentsCrossed(comments, from, to).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    ['', 700],
    ['Kick too loud', 700 + 22 * 13],
    ['x'.repeat(68), 2196],
    ['x'.repeat(69), 2200],
    ['x'.repeat(500), 2200],
  ])('keeps %j lit for %d ms', (text, ms) => {
    expect(commentHighlightMs(text)).toBe(ms);
  });
});

describe('the comment coming up', () => {
  it.each([
    [at(30, 12, 50), 0, 'c1', 12],
    [at(30, 12, 50), 12, 'c0', 18], // the one under the playhead is not ahead of it
    [at(40, 12), 12, null, 0],
    [at(30), 10, 'c0', 20], // exactly 20 s ahead is still announced
    [at(30), 9.9, null, 0],
    [[], 0, null, 0],
  ])('%j at %d s', (comments, sec, id, inSec) => {
    const next = upcomingComment(comments, sec);
    expect(next?.comment.id ?? null).toBe(id);
    if (next) expect(next.inSec).toBeCloseTo(inSec, 6);
  });
});

describe('failed play starts that are not worth reporting', () => {
  const abort = new DOMException('The play() request was interrupted', 'AbortError');
  const refused = new DOMException('no supported source', 'NotSupportedError');
  it.each([
    [abort, 3, 3, true],
    [refused, 2, 3, true], // a newer request supersedes this one
    [refused, 3, 3, false],
    [new Error('decode'), 1, 1, false],
    [{ name: 'AbortError' }, 1, 1, true],
    [null, 1, 1, false],
  ])('%s (request %d of %d) is stale: %s', (error, request, latest, stale) => {
    expect(isStalePlayRejection(error, request, latest)).toBe(stale);
  });
});
