// Dark, light or the system's appearance, as a radio group of three buttons.
import { useRef, type KeyboardEvent } from 'react';
import { useT } from '../i18n/LanguageProvider';
import type { ColorMode } from './appearance';
import { radioKeyTarget } from './radioKeys';
import { appearanceTexts as T } from './texts';

const options: readonly { mode: ColorMode; label: string }[] = [
  { mode: 'dark', label: T.dark },
  { mode: 'light', label: T.light },
  { mode: 'system', label: T.system },
];

export function ModePicker({ mode, onModeChange }: { mode: ColorMode; onModeChange: (mode: ColorMode) => void }) {
  const t = useT();
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const current = Math.max(0, options.findIndex((o) => o.mode === mode));

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = radioKeyTarget(event.key, current, options.length);
    if (next === undefined) return;
    event.preventDefault();
    onModeChange(options[next].mode);
    buttons.current[next]?.focus();
  };

  return (
    <div className="appearance-mode">
      <span className="appearance-mode__label" id="appearance-mode-label">{t(T.mode)}</span>
      <div className="appearance-mode__options" role="radiogroup" aria-labelledby="appearance-mode-label" onKeyDown={onKeyDown}>
        {options.map((o, i) => {
          const selected = i === current;
          return (
            <button
              key={o.mode}
              ref={(el) => {
                buttons.current[i] = el;
              }}
              type="button"
              role="radio"
              aria-checked={selected}
              tabIndex={selected ? 0 : -1}
              className={`appearance-mode__option${selected ? ' is-selected' : ''}`}
              onClick={() => onModeChange(o.mode)}
            >
              {t(o.label)}
            </button>
          );
        })}
      </div>
    </div>
  );
}
