import { describe, expect, it } from 'vitest';
import { currentSection, shownSections, tabKeyTarget } from '../src/settings/sections';
import { displayInstallPath, scriptMismatch, verdictFor, versionFacts, type InstallAnswer } from '../src/settings/versions';

const facts = (o: {
  connected?: boolean;
  running?: string | null;
  install?: InstallAnswer | null;
  conflict?: boolean;
}) =>
  versionFacts({
    appVersion: '1.1.1',
    install: o.install === undefined ? { script_version: '1.5.0', installed_dir: '/UL/Remote Scripts/Tarrow', installed_script_version: '1.5.0' } : o.install,
    portConflict: o.conflict ?? false,
    connected: o.connected ?? false,
    bridgeVersion: o.running ?? null,
  });

describe('the verdict', () => {
  it.each([
    ['a capture-port conflict wins over everything', facts({ conflict: true, connected: true, running: '1.4.0' }), 'action', 'Another Tarrow has the capture port'],
    ['an older script in Live with the new one on disk', facts({ connected: true, running: '1.4.0' }), 'action', 'Restart Ableton'],
    [
      'an older copy in the library folder',
      facts({ connected: true, running: '1.4.0', install: { script_version: '1.5.0', installed_dir: '/UL', installed_script_version: '1.4.0' } }),
      'action',
      "The script in Live's folder is out of date",
    ],
    [
      'an installed copy of unknown version counts as different',
      facts({ connected: true, running: '1.4.0', install: { script_version: '1.5.0', installed_dir: '/UL', installed_script_version: null } }),
      'action',
      "The script in Live's folder is out of date",
    ],
    ['installed but silent', facts({ connected: false, running: '1.5.0' }), 'action', "Ableton isn't talking to Tarrow"],
    ['nothing installed', facts({ install: { script_version: '1.5.0', installed_dir: null } }), 'waiting', 'No script installed yet'],
    ['no install answer at all', facts({ install: null }), 'waiting', 'No script installed yet'],
    ['the same script', facts({ connected: true, running: '1.5.0' }), 'ready', 'Script matches'],
    ['connected without a reported version', facts({ connected: true, running: null }), 'ready', 'Connected'],
  ])('%s', (_name, f, tone, title) => {
    expect(verdictFor(f)).toMatchObject({ tone, title });
  });

  it('fills the out-of-date detail with the path and versions, or asks for "unknown"', () => {
    const v = verdictFor(facts({ connected: true, running: '1.4.0', install: { script_version: '1.5.0', installed_dir: 'C:/UL', installed_script_version: null } }));
    expect(v.values).toEqual({ path: 'C:/UL', installed: '', shipped: '1.5.0' });
    expect(v.unknownInstalled).toBe(true);
    expect(v.translated).toBe(false);
  });

  it('marks the running row only while connected with two different versions', () => {
    expect(scriptMismatch(facts({ connected: true, running: '1.4.0' }))).toBe(true);
    expect(scriptMismatch(facts({ connected: false, running: '1.4.0' }))).toBe(false);
    expect(scriptMismatch(facts({ connected: true, running: null }))).toBe(false);
    expect(scriptMismatch(facts({ connected: true, running: '1.5.0' }))).toBe(false);
  });
});

describe('the install path on screen', () => {
  it('shows only backslashes when it has any, else stays as it is', () => {
    expect(displayInstallPath('C:\\Users/Nova/Music/Ableton\\User Library')).toBe('C:\\Users\\Nova\\Music\\Ableton\\User Library');
    expect(displayInstallPath('/home/nova/Ableton/User Library')).toBe('/home/nova/Ableton/User Library');
  });
});

describe('the sections', () => {
  const all = { nativeSettingKnown: true, desktop: true, tourStarter: true };

  it('leaves out what the host cannot offer', () => {
    expect(shownSections(all)).toHaveLength(9);
    expect(shownSections({ nativeSettingKnown: false, desktop: false, tourStarter: true }).map((s) => s.id)).toEqual([
      'settings-appearance',
      'settings-language',
      'settings-achievements',
      'settings-reminders',
      'settings-running',
      'settings-shortcuts',
      'settings-tour',
    ]);
    expect(shownSections(all).find((s) => s.id === 'settings-phone')).toMatchObject({ tab: 'Phone', title: 'Tarrow on your phone' });
  });

  it('falls back to the first section when the kept one is gone', () => {
    const shown = shownSections({ ...all, nativeSettingKnown: false });
    expect(currentSection('settings-opening', shown)).toBe('settings-appearance');
    expect(currentSection('settings-running', shown)).toBe('settings-running');
  });

  it.each([
    ['ArrowUp', 0, 9, 8],
    ['ArrowDown', 8, 9, 0],
    ['Home', 4, 9, 0],
    ['End', 4, 9, 8],
    ['ArrowLeft', 4, 9, undefined],
    ['ArrowRight', 4, 9, undefined],
  ])('%s on tab %i of %i selects %j', (key, index, count, target) => {
    expect(tabKeyTarget(key, index, count)).toBe(target);
  });
});
