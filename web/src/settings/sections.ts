// The panel's sections in tab order, which of them show, and the tab keys.
import { settingsTexts as T } from './texts';
import { listKeyTarget } from '../appearance/radioKeys';

export type SectionId =
  | 'settings-appearance'
  | 'settings-language'
  | 'settings-achievements'
  | 'settings-opening'
  | 'settings-reminders'
  | 'settings-phone'
  | 'settings-running'
  | 'settings-shortcuts'
  | 'settings-tour';

export interface Section {
  id: SectionId;
  tab: string;
  title: string;
}

export const sections: readonly Section[] = [
  { id: 'settings-appearance', tab: T.appearance, title: T.appearance },
  { id: 'settings-language', tab: T.language, title: T.language },
  { id: 'settings-achievements', tab: T.achievements, title: T.achievements },
  { id: 'settings-opening', tab: T.opening, title: T.opening },
  { id: 'settings-reminders', tab: T.reminders, title: T.reminders },
  { id: 'settings-phone', tab: T.phone, title: T.phoneTitle },
  { id: 'settings-running', tab: T.running, title: T.running },
  { id: 'settings-shortcuts', tab: T.shortcuts, title: T.shortcuts },
  { id: 'settings-tour', tab: T.tour, title: T.tour },
];

export interface SectionConditions {
  nativeSettingKnown: boolean;
  desktop: boolean;
  tourStarter: boolean;
}

export function shownSections(c: SectionConditions): Section[] {
  return sections.filter((s) => {
    if (s.id === 'settings-opening') return c.nativeSettingKnown;
    if (s.id === 'settings-phone') return c.desktop;
    if (s.id === 'settings-tour') return c.tourStarter;
    return true;
  });
}

// The kept section when it shows, else the first one that does.
export function currentSection(kept: SectionId, shown: readonly Section[]): SectionId {
  return shown.some((s) => s.id === kept) ? kept : shown[0].id;
}

// Up and down wrap; left and right do nothing.
export const tabKeyTarget = (key: string, index: number, count: number) => listKeyTarget(key, index, count, 'vertical');
