import { describe, expect, it } from 'vitest';
import { appearanceAttributes, readColorMode, readHighContrast, readTheme, resolveMode } from '../src/appearance/appearance';
import { radioKeyTarget } from '../src/appearance/radioKeys';

describe('reading the appearance', () => {
  it.each([
    [null, 'studio-blue'],
    ['midnight', 'midnight'],
    ['graphite', 'graphite'],
    ['purple', 'midnight'],
    ['blue', 'studio-blue'],
    ['mono', 'graphite'],
    ['Midnight', 'studio-blue'],
    ['constructor', 'studio-blue'],
    ['', 'studio-blue'],
  ])('theme %j reads as %s', (stored, theme) => {
    expect(readTheme(stored)).toBe(theme);
  });

  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['System', 'dark'],
    ['dim', 'dark'],
  ])('mode %j reads as %s', (stored, mode) => {
    expect(readColorMode(stored)).toBe(mode);
  });

  it('turns higher contrast on only for "true"', () => {
    expect(readHighContrast('true')).toBe(true);
    expect(readHighContrast('1')).toBe(false);
    expect(readHighContrast(null)).toBe(false);
  });

  it('never puts "system" on the root', () => {
    expect(resolveMode('system', true)).toBe('light');
    expect(resolveMode('system', false)).toBe('dark');
    expect(appearanceAttributes('analog', resolveMode('system', false), true)).toEqual({
      'data-tarrow-theme': 'analog',
      'data-tarrow-mode': 'dark',
      'data-tarrow-contrast': 'high',
    });
  });
});

describe('the pickers’ keys', () => {
  it.each([
    ['ArrowLeft', 0, 3, 2],
    ['ArrowUp', 0, 3, 2],
    ['ArrowRight', 2, 3, 0],
    ['ArrowDown', 1, 3, 2],
    ['Home', 2, 4, 0],
    ['End', 0, 4, 3],
    ['Enter', 1, 4, undefined],
    ['a', 1, 4, undefined],
  ])('%s from %i of %i selects %j', (key, index, count, target) => {
    expect(radioKeyTarget(key, index, count)).toBe(target);
  });
});
