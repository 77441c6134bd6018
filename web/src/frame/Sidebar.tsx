// The frame's sidebar: brand, collapse, the nine surfaces, the utility row,
// "Report a problem" and the compact capture status.
import { useEffect, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import type { ConnectionStatus, SavedSession } from '../records';
import { BrandMark } from '../shared/BrandMark';
import { shortcutLabel, settingsShortcut } from '../shared/shortcuts';
import { CaptureStatusIndicator } from '../capture/CaptureStatusIndicator';
import { useT } from '../i18n/LanguageProvider';
import { Icon } from '../shared/Icon';
import { surfaces, type Surface, type SurfaceId } from '../navigation/surfaces';
import { frameTexts as T } from './texts';

export const peekOpenMs = 160;
export const peekCloseMs = 220;

export interface SidebarProps {
  surface: SurfaceId;
  onChoose: (surface: Surface) => void;
  onReturnToStartup: () => void;
  onOpenSettings: () => void;
  onReportProblem: () => void;
  connection: ConnectionStatus;
  activeCapture: SavedSession | undefined;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  onPeekChange?: (peeked: boolean) => void;
  achievements?: ReactNode;
}

export function Sidebar(props: SidebarProps) {
  const { surface, onChoose, onReturnToStartup, onOpenSettings, onReportProblem, connection, activeCapture, collapsed, onToggleCollapsed, onPeekChange } = props;
  const t = useT();
  const [peek, setPeek] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const settings = settingsShortcut();

  const schedule = (open: boolean, ms: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setPeek(open), ms);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  useEffect(() => {
    if (!collapsed) {
      clearTimeout(timer.current);
      setPeek(false);
    }
  }, [collapsed]);

  const peekHandlers = collapsed
    ? {
        onPointerEnter: () => schedule(true, peekOpenMs),
        onPointerLeave: () => schedule(false, peekCloseMs),
        onFocus: () => {
          clearTimeout(timer.current);
          setPeek(true);
        },
        onBlur: (e: FocusEvent<HTMLElement>) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) schedule(false, peekCloseMs);
        },
      }
    : {};

  const peeked = collapsed && peek;
  useEffect(() => onPeekChange?.(peeked), [peeked, onPeekChange]);

  const toggle = () => {
    clearTimeout(timer.current);
    setPeek(false);
    onToggleCollapsed();
  };

  const classes = ['tarrow-sidebar', collapsed ? 'is-collapsed' : '', collapsed && peek ? 'is-peeking' : ''];
  const firstSupport = surfaces.findIndex((s) => s.group === 'support');

  return (
    <nav className={classes.filter(Boolean).join(' ')} aria-label={t(T.navigation)} {...peekHandlers}>
      <button
        type="button"
        className="tarrow-sidebar__brand"
        // The name starts with the words on the button, so speech input can reach it by what it shows.
        aria-label={`${t(T.brandStudio)} ${t(T.brandTarrow)} · ${t(T.returnToStartup)}`}
        title={t(T.returnToStartup)}
        onClick={onReturnToStartup}
      >
        <BrandMark size="sm" />
        <span className="tarrow-sidebar__brand-words">
          <span>{t(T.brandStudio)}</span> <strong>{t(T.brandTarrow)}</strong>
        </span>
      </button>
      <button
        type="button"
        className="tarrow-sidebar__collapse"
        aria-label={t(collapsed ? T.expand : T.collapse)}
        title={t(collapsed ? T.expand : T.collapse)}
        aria-controls="tarrow-primary-navigation"
        aria-expanded={!collapsed}
        onClick={toggle}
      >
        <Icon name={collapsed ? 'expand' : 'collapse'} />
        <span className="tarrow-sidebar__collapse-text">{t(collapsed ? T.expand : T.collapse)}</span>
      </button>
      <ul id="tarrow-primary-navigation" className="tarrow-sidebar__nav">
        {surfaces.map((s, i) => {
          const label = t(s.label);
          const hint = t(s.hint);
          return (
            <li key={s.id}>
              {i === firstSupport && <p className="tarrow-sidebar__section">{t(T.tools)}</p>}
              <button
                type="button"
                className={`tarrow-sidebar__item tarrow-sidebar__item--${s.id}`}
                aria-current={s.id === surface ? 'page' : undefined}
                aria-keyshortcuts={`Alt+${s.digit}`}
                aria-label={`${label} · ${hint}`}
                title={`${label} · ${shortcutLabel(s.digit)}`}
                onClick={() => onChoose(s)}
              >
                <Icon name={s.icon} />
                <span className="tarrow-sidebar__item-label">{label}</span>{' '}
                <span className="tarrow-sidebar__item-hint">{hint}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <div className="tarrow-sidebar__utility">
        {props.achievements}
        <button
          type="button"
          className="tarrow-sidebar__settings"
          aria-label={t(T.settings)}
          title={`${t(T.settings)} · ${settings.label}`}
          aria-keyshortcuts={settings.keys}
          onClick={onOpenSettings}
        >
          <Icon name="settings" />
          <span className="tarrow-sidebar__utility-text">{t(T.settings)}</span>
        </button>
      </div>
      <button type="button" className="tarrow-sidebar__report" onClick={onReportProblem}>
        <Icon name="warning" />
        <span className="tarrow-sidebar__utility-text">{t(T.reportProblem)}</span>
      </button>
      <CaptureStatusIndicator variant="compact" connection={connection} session={activeCapture ?? null} />
    </nav>
  );
}
