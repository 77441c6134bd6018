import { describe, expect, it } from 'vitest';
import { fillPlaceholders, readLanguage, translate } from '../src/i18n/languages';
import { translationTable } from '../src/i18n/translations';
import { frameTexts, startupTexts } from '../src/frame/texts';
import { surfaces } from '../src/navigation/surfaces';
import { captureTexts } from '../src/capture/texts';
import { settingsTexts, verdictTexts } from '../src/settings/texts';
import { appearanceTexts } from '../src/appearance/texts';
import { themes } from '../src/appearance/appearance';
import { tourControlTexts, tourNoteTexts, tourStepTexts } from '../src/tour/texts';

const keys = Object.keys(translationTable);
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// Every text that the translated surfaces pass through the lookup.
const translatedTexts: string[] = [
  ...Object.values(settingsTexts),
  ...Object.entries(verdictTexts).filter(([name]) => !name.startsWith('outOfDate')).map(([, text]) => text),
  ...Object.values(appearanceTexts),
  ...themes.flatMap((t) => [t.name, t.description]),
  ...['navigation', 'brandStudio', 'returnToStartup', 'collapse', 'expand', 'tools', 'settings', 'reportProblem'].map(
    (k) => frameTexts[k as keyof typeof frameTexts],
  ),
  ...surfaces.flatMap((s) => [s.label, s.hint]).filter((t) => !['Most Used', 'Versions & sessions', 'Captured evidence', 'Sounds in saved sets'].includes(t)),
  ...Object.entries(startupTexts).filter(([name]) => name !== 'eyebrow').map(([, text]) => text),
  captureTexts.unavailableTitle,
  captureTexts.bridgeTitle,
  captureTexts.recognizedTitle,
  captureTexts.capturingTitle,
  captureTexts.savedTitle,
  ...Object.values(tourControlTexts),
  ...Object.values(tourNoteTexts),
  ...tourStepTexts.flatMap((s) => [s.title, s.body, s.action, s.arrivedTitle, s.arrivedBody, s.finishAction, s.finishedBody]).filter(
    (t): t is string => t !== undefined,
  ),
];

describe('the translation table', () => {
  it('holds one row for each text of the translated surfaces, and no other', () => {
    expect(keys).toHaveLength(195);
    expect(new Set(translatedTexts)).toEqual(new Set(keys));
  });

  it('keeps every placeholder of the key in every language', () => {
    for (const [key, row] of Object.entries(translationTable)) {
      for (const text of row) expect(placeholders(text), `${key} → ${text}`).toEqual(placeholders(key));
    }
  });

  it('has a translation in every column', () => {
    for (const [key, row] of Object.entries(translationTable)) {
      for (const text of row) expect(text.trim(), key).not.toBe('');
    }
    expect(translationTable['Settings']).toEqual(['Ajustes', 'Préférences', 'Einstellungen', 'Configurações']);
  });

  it('puts a plain space before every French colon and question mark', () => {
    for (const [key, [, fr]] of Object.entries(translationTable)) {
      expect(fr, key).not.toMatch(/[^\s][:?]|\u00a0|\u202f/);
    }
  });

  it('writes the quoted questions with each language’s quotation marks', () => {
    const questions = keys.filter((k) => k.startsWith('"'));
    expect(questions).toHaveLength(7);
    for (const key of questions) {
      const [es, fr, de, pt] = translationTable[key];
      expect(es).toMatch(/^«[^ ].*[^ ]»$/);
      expect(fr).toMatch(/^« .* »$/);
      expect(de).toMatch(/^„.*“$/);
      expect(pt).toMatch(/^“.*”$/);
    }
  });
});

describe('the lookup', () => {
  it('fills the Spanish step count after translating', () => {
    expect(translate('es', 'Tour · step {n} of {total}', { n: 2, total: 12 })).toBe('Recorrido · paso 2 de 12');
  });

  it('answers English for a text without a row, and for English itself', () => {
    expect(translate('fr', 'Most Used')).toBe('Most Used');
    expect(translate('en', 'Settings')).toBe('Settings');
    expect(translate('xx', 'Settings')).toBe('Settings');
    expect(translate('de', 'Settings')).toBe('Einstellungen');
  });

  it('leaves a placeholder without a value as written, also in English', () => {
    expect(translate('en', 'Welcome back, {name}.')).toBe('Welcome back, {name}.');
    expect(translate('en', 'Welcome back, {name}.', { name: null })).toBe('Welcome back, {name}.');
    expect(translate('en', 'Welcome back, {name}.', { name: '' })).toBe('Welcome back, .');
  });

  it('inserts a value that holds braces unchanged, without replacing it again', () => {
    expect(translate('de', 'Welcome back, {name}.', { name: '{n}', n: 5 })).toBe('Willkommen zurück, {n}.');
    expect(fillPlaceholders('{a}{b}', { a: '{b}', b: 'x' })).toBe('{b}x');
  });
});

describe('the stored language', () => {
  it('is English unless one of the five codes is stored', () => {
    expect(readLanguage(null)).toBe('en');
    expect(readLanguage('pt-BR')).toBe('en');
    expect(readLanguage('PT')).toBe('en');
    expect(readLanguage('de')).toBe('de');
    expect(readLanguage('pt')).toBe('pt');
  });
});
