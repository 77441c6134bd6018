// The four colour themes as a radio group; each option previews its own
// theme in the current mode and contrast, whatever theme the page uses.
import { useId, useRef, type KeyboardEvent } from 'react';
import { useT } from '../i18n/LanguageProvider';
import { appearanceAttributes, themes, type ColorMode, type ThemeId } from './appearance';
import { radioKeyTarget } from './radioKeys';
import { appearanceTexts as T } from './texts';
import { useResolvedMode } from './useAppearance';

export interface ThemePickerProps {
  theme: ThemeId;
  onThemeChange: (theme: ThemeId) => void;
  colorMode: ColorMode;
  highContrast: boolean;
}

export function ThemePicker({ theme, onThemeChange, colorMode, highContrast }: ThemePickerProps) {
  const t = useT();
  const pickerId = useId();
  const resolved = useResolvedMode(colorMode);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const current = Math.max(0, themes.findIndex((th) => th.id === theme));

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = radioKeyTarget(event.key, current, themes.length);
    if (next === undefined) return;
    event.preventDefault();
    onThemeChange(themes[next].id);
    buttons.current[next]?.focus();
  };

  return (
    <div className="appearance-palettes" role="radiogroup" aria-label={t(T.colorTheme)} onKeyDown={onKeyDown}>
      {themes.map((th, i) => {
        const selected = i === current;
        const nameId = `${pickerId}${th.id}-name`;
        const descriptionId = `${pickerId}${th.id}-description`;
        return (
          <button
            key={th.id}
            ref={(el) => {
              buttons.current[i] = el;
            }}
            type="button"
            role="radio"
            aria-checked={selected}
            aria-labelledby={nameId}
            aria-describedby={descriptionId}
            tabIndex={selected ? 0 : -1}
            className={`appearance-palette${selected ? ' is-selected' : ''}`}
            onClick={() => onThemeChange(th.id)}
          >
            <span className="appearance-swatches" {...appearanceAttributes(th.id, resolved, highContrast)}>
              <span className="appearance-swatches__canvas" aria-hidden="true" />
              <span className="appearance-swatches__surface" aria-hidden="true" />
              <span className="appearance-swatches__signal" aria-hidden="true" />
              <span className="appearance-swatches__moment" aria-hidden="true" />
            </span>
            <span className="appearance-palette__text">
              <strong id={nameId}>{t(th.name)}</strong>
              <small id={descriptionId}>{t(th.description)}</small>
              {selected && (
                <span className="appearance-palette__selected" aria-hidden="true">
                  {'✓ ' + t(T.selected)}
                </span>
              )}
            </span>
          </button>
        );
      })}
    </div>
  );
}
