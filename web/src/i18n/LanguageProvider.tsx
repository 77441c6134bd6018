// Texts that pass through the page's translation are looked up by their
// English wording; values for {placeholders} go in as plain text. Only English
// is carried for now, so the lookup answers the English text itself.
import { createContext, useContext, type ReactNode } from 'react';

export type Translate = (english: string, values?: Record<string, string | number>) => string;

export function fillPlaceholders(text: string, values?: Record<string, string | number>): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

const english: Translate = (text, values) => fillPlaceholders(text, values);

const LanguageContext = createContext<Translate>(english);

export function LanguageProvider({ children }: { children: ReactNode }) {
  return <LanguageContext.Provider value={english}>{children}</LanguageContext.Provider>;
}

export function useT(): Translate {
  return useContext(LanguageContext);
}
