// The interface languages, the stored choice and the lookup.
import { readStorage, writeStorage } from '../shared/storage';
import { translationTable } from './translations';

export const languageKey = 'tarrow-studio.language';

export const languages = [
  { code: 'en', name: 'English' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'pt', name: 'Português' },
] as const;

export type LanguageCode = (typeof languages)[number]['code'];

// The table's columns, in order; English has none.
const columns: readonly LanguageCode[] = ['es', 'fr', 'de', 'pt'];

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && languages.some((l) => l.code === value);
}

// Never the system's language: only a stored code counts, else English.
export function readLanguage(text: string | null = readStorage(languageKey)): LanguageCode {
  return isLanguageCode(text) ? text : 'en';
}

export function storeLanguage(code: LanguageCode): void {
  writeStorage(languageKey, code);
}

export type PlaceholderValues = Record<string, string | number | null | undefined>;

// One pass over the text, so a value that itself holds braces is inserted as
// it stands and never replaced again. A placeholder without a value stays.
export function fillPlaceholders(text: string, values?: PlaceholderValues): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

const rows = new Map(Object.entries(translationTable));

export function translate(language: string, english: string, values?: PlaceholderValues): string {
  const column = columns.indexOf(language as LanguageCode);
  const translated = column < 0 ? undefined : rows.get(english)?.[column];
  return fillPlaceholders(translated || english, values);
}
