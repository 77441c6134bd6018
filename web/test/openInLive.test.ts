import { describe, expect, it } from 'vitest';
import { openedMessage, openFailureMessage } from '../src/support/openInLive';

describe('openInLive messages', () => {
  it('words each failure step by the code at the start of the error', () => {
    const path = 'C:\\Music\\Song Project\\Song.als';
    const cases: [unknown, string][] = [
      ['[OPEN_IN_LIVE_PATH] Opening the set in Live: no file path is known for this version', "Tarrow has no file path for this version, so it can't open it."],
      ['[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “Song.als”: only…', "“Song.als” isn't a Live set (.als), so Tarrow won't open it."],
      ['[OPEN_IN_LIVE_FIND/PERMISSION_DENIED] Finding the set “Song.als”: x', "Tarrow isn't allowed to read “Song.als”."],
      [new Error('[OPEN_IN_LIVE_FIND/NOT_FOUND] Finding the set “Song.als”: x'), "Couldn't find “Song.als”. It may have been moved or renamed."],
      ['[OPEN_IN_LIVE_LAUNCH] Opening the set in Live “Song.als”: x', "Couldn't open “Song.als”. Check that Ableton Live is installed and opens .als files."],
      ['invalid args `alsPath` for command `open_set_in_live`', "Couldn't open “Song.als” in Live."],
    ];
    for (const [error, want] of cases) expect(openFailureMessage(path, error)).toBe(want);
    expect(openFailureMessage('///', 'x')).toBe("Couldn't open this set in Live.");
  });

  it('words the outcome, warning about older versions', () => {
    expect(openedMessage({ outcome: 'already_open' }, false)).toBe('This set is already open in Live.');
    expect(openedMessage({ outcome: 'opened', live_running: true, replaces_open_set: true }, true)).toBe(
      "Sent to Live. Live will ask whether to save the set that's open now.",
    );
    expect(openedMessage({ outcome: 'opened', live_running: false, replaces_open_set: false }, false)).toBe(
      'Opening in Live. Live can take a moment to start. This is an older version; saving in Live writes over it.',
    );
  });
});
