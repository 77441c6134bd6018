import { afterEach, describe, expect, it } from 'vitest';
import { problemLog } from '../src/errors/problemLog';
import { appUpdateStore, checkFailureSentence, checkForUpdate, installFailureSentence, updateTexts } from '../src/updates/appUpdateStore';

// A shell whose update check answers as the program would.
function shellAnswering(answer: () => unknown) {
  globalThis.__TARROW_SHELL__ = {
    invoke: async (cmd) => {
      if (cmd !== 'check_for_app_update') throw new Error(`unexpected ${cmd}`);
      return answer();
    },
    listen: async () => () => {},
  };
}

afterEach(() => {
  globalThis.__TARROW_SHELL__ = undefined;
  problemLog.clear();
});

describe('an unreachable update server', () => {
  it.each([
    'Could not check for updates: Couldn\'t connect to server',
    'Could not check for updates: Couldn\'t resolve host name',
    'Could not check for updates: error sending request for url',
    'Could not check for updates: Connection refused (os error 10061)',
  ])('is told as being offline: %s', (detail) => {
    expect(checkFailureSentence(detail)).toBe(updateTexts.offlineCheck);
    expect(installFailureSentence(detail)).toBe(updateTexts.offlineInstall);
  });

  it('is not confused with a feed that answered badly', () => {
    expect(checkFailureSentence('Could not check for updates: the release feed names no version')).toBe(updateTexts.otherCheck);
  });
});

describe('a copy without a release feed', () => {
  it('says it is not set up to check, with no error and nothing logged, each time it is asked', async () => {
    const logged = problemLog.list().length;
    shellAnswering(() => ({ current_version: '1.1.1', available: false, checked: false, set_up: false }));
    for (const manual of [false, true]) {
      await checkForUpdate(manual);
      const state = appUpdateStore.get();
      expect(state.notSetUp).toBe(true);
      expect(state.error).toBeNull();
      expect(state.upToDate).toBe(false);
    }
    expect(problemLog.list().length).toBe(logged);
    expect(updateTexts.notSetUp).toBe("This copy of Tarrow isn't set up to check for updates.");
  });
});
