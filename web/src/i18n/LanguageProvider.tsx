// The language context around the whole page: the current language, its
// setter and the lookup every translating component uses. A change of
// language re-renders all of them at once.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { isLanguageCode, readLanguage, storeLanguage, translate, type LanguageCode, type PlaceholderValues } from './languages';

export { fillPlaceholders } from './languages';

export type Translate = (english: string, values?: PlaceholderValues) => string;

interface LanguageState {
  language: LanguageCode;
  setLanguage: (code: string) => void;
  t: Translate;
}

const english: LanguageState = {
  language: 'en',
  setLanguage: () => {},
  t: (text, values) => translate('en', text, values),
};

const LanguageContext = createContext<LanguageState>(english);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setCurrent] = useState<LanguageCode>(() => readLanguage());

  // Anything but one of the five codes is ignored.
  const setLanguage = useCallback((code: string) => {
    if (isLanguageCode(code)) setCurrent(code);
  }, []);

  useLayoutEffect(() => {
    document.documentElement.lang = language;
    storeLanguage(language);
  }, [language]);

  const value = useMemo<LanguageState>(
    () => ({ language, setLanguage, t: (text, values) => translate(language, text, values) }),
    [language, setLanguage],
  );
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useT(): Translate {
  return useContext(LanguageContext).t;
}

export function useLanguage(): Pick<LanguageState, 'language' | 'setLanguage'> {
  const { language, setLanguage } = useContext(LanguageContext);
  return { language, setLanguage };
}
