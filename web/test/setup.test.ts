import { describe, expect, test } from 'vitest';
import {
  candidateChoices,
  readInstallTargets,
  restartNoticeDetail,
  setupTiles,
  setupView,
  stepLabel,
  type InstallTargets,
  type SetupFacts,
} from '../src/setup/setupModel';
import { scriptState, setupNoticeShows } from '../src/polling/scriptState';

const detected = (over: Partial<InstallTargets> = {}): InstallTargets => ({
  candidates: [{ path: 'C:\\Users\\ana\\Documents\\Ableton\\User Library', exists: true }],
  recommended: 'C:\\Users\\ana\\Documents\\Ableton\\User Library',
  installed_dir: null,
  unavailable_remembered_root: null,
  script_version: '1.1.1',
  installed_script_version: null,
  ...over,
});

const facts = (over: Partial<SetupFacts> = {}): SetupFacts => ({
  checking: false,
  detection: detected(),
  install: null,
  choosingOther: false,
  connected: false,
  runningVersion: null,
  ...over,
});

const installed = { installed_dir: 'D:\\Lib\\Remote Scripts\\Tarrow', files: ['__init__.py'], removed: [], script_version: '1.1.1' };

describe('the setup step', () => {
  test.each([
    ['the onboarding check still runs', facts({ checking: true }), 'checking', 'SETUP · PREPARING'],
    ['no detection answer yet', facts({ detection: null }), 'checking', 'SETUP · PREPARING'],
    ['nothing installed', facts(), 'install', 'SETUP · 02'],
    ['installed before', facts({ detection: detected({ installed_dir: 'C:\\L\\Remote Scripts\\Tarrow' }) }), 'connect', 'SETUP · 03'],
    ['just installed', facts({ install: installed }), 'connect', 'SETUP · 03'],
    ['choosing another library', facts({ install: installed, choosingOther: true }), 'install', 'SETUP · 02'],
    ['Live runs the shipped script', facts({ install: installed, connected: true, runningVersion: '1.1.1' }), 'ready', 'SETUP · READY'],
    ['Live reports no version', facts({ install: installed, connected: true }), 'ready', 'SETUP · READY'],
    ['Live runs an older script', facts({ install: installed, connected: true, runningVersion: '1.0.0' }), 'connect', 'SETUP · 03'],
    ['Live connects before any install', facts({ connected: true, runningVersion: '1.1.1' }), 'ready', 'SETUP · READY'],
  ])('%s', (_, f, step, label) => {
    const view = setupView(f);
    expect(view.step).toBe(step);
    expect(stepLabel(view.step)).toBe(label);
  });

  test('the install answer wins over the detection for the folder and the version', () => {
    const view = setupView(facts({ detection: detected({ installed_dir: 'C:\\old', script_version: '0.9' }), install: installed }));
    expect(view.installedFolder).toBe('D:\\Lib\\Remote Scripts\\Tarrow');
    expect(view.shippedVersion).toBe('1.1.1');
  });
});

describe('the progress tiles', () => {
  const tiles = (f: SetupFacts) => setupTiles(setupView(f), f.choosingOther).map((t) => [t.detail, t.state]);
  test.each([
    ['checking', facts({ checking: true }), [['Finding Ableton…', 'active'], ['Ready to install', 'waiting'], ['Up next', 'waiting']]],
    ['install', facts(), [['Library located', 'complete'], ['Ready to install', 'active'], ['Up next', 'waiting']]],
    ['connect', facts({ install: installed }), [['Library located', 'complete'], ['Installed and verified', 'complete'], ['Waiting for Live…', 'active']]],
    ['restart', facts({ install: installed, connected: true, runningVersion: '1.0.0' }),
      [['Library located', 'complete'], ['Installed and verified', 'complete'], ['Restart required', 'active']]],
    ['ready', facts({ install: installed, connected: true }), [['Library located', 'complete'], ['Installed and verified', 'complete'], ['Ableton connected', 'complete']]],
    ['another library', facts({ install: installed, choosingOther: true }),
      [['Library located', 'complete'], ['Ready to install', 'active'], ['Up next', 'waiting']]],
  ])('%s', (_, f, want) => {
    expect(tiles(f)).toEqual(want);
  });
});

test('candidate buttons appear only when there is a choice among existing libraries', () => {
  const one = detected({ candidates: [{ path: 'A', exists: true }, { path: 'B', exists: false }] });
  const two = detected({ candidates: [{ path: 'A', exists: true }, { path: 'B', exists: false }, { path: 'C', exists: true }] });
  expect(candidateChoices(one)).toEqual([]);
  expect(candidateChoices(two)).toEqual(['A', 'C']);
  expect(candidateChoices(null)).toEqual([]);
});

test('a detection answer of the wrong shape reads as nothing found', () => {
  expect(readInstallTargets({ candidates: [{ path: 'A', exists: true }, { exists: true }, 'x'], recommended: '', script_version: 7 })).toEqual({
    candidates: [{ path: 'A', exists: true }],
    recommended: null,
    installed_dir: null,
    unavailable_remembered_root: null,
    script_version: null,
    installed_script_version: null,
  });
  expect(readInstallTargets(null).candidates).toEqual([]);
});

describe('the setup notice', () => {
  test.each([
    [true, '1.0.0', '1.1.1', false, 'restart-required', true],
    [true, '1.0.0', '1.1.1', true, 'restart-required', true],
    [true, '1.1.1', '1.1.1', false, 'ready', false],
    [true, null, '1.1.1', false, 'ready', false],
    [false, null, '1.1.1', false, 'installed-not-wired', true],
    [false, null, '1.1.1', true, 'installed-not-wired', false],
  ] as const)('connected %s, running %s, shipped %s, ever connected %s', (connected, running, shipped, ever, state, shown) => {
    const s = scriptState(connected, running, { installedDir: 'C:\\L\\Remote Scripts\\Tarrow', shippedVersion: shipped });
    expect(s).toBe(state);
    expect(setupNoticeShows(s, ever)).toBe(shown);
  });

  test('the restart detail names both versions when both are known', () => {
    expect(restartNoticeDetail('1.0.0', '1.1.1')).toBe(
      'Tarrow has already updated the control surface. Ableton is still running v1.0.0; Tarrow v1.1.1 is ready. Live only loads it when it starts up.',
    );
    expect(restartNoticeDetail(null, '1.1.1')).toBe('Tarrow has already updated the control surface. Live only loads it when it starts up.');
  });
});
