// The settings: a full-window modal page with a tab list of sections. The
// page root owns whether it is open and the page-side settings; the panel
// itself reads and writes the two native settings and gathers the version
// facts each time it opens. It keeps its state across closing.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { appVersion, invokeCommand, isDesktopShell } from '../bridge/bridge';
import { ModePicker } from '../appearance/ModePicker';
import { ThemePicker } from '../appearance/ThemePicker';
import type { ColorMode, ThemeId } from '../appearance/appearance';
import { Icon } from '../shared/Icon';
import { surfaces } from '../navigation/surfaces';
import { useLanguage, useT } from '../i18n/LanguageProvider';
import { fillPlaceholders, languages } from '../i18n/languages';
import { PhoneSettingsSection } from '../share/PhoneSettingsSection';
import { isPlanTime, type DailyPlanSetting } from '../polling/dailyPlan';
import type { PlanSendOutcome } from '../polling/dailyPlan';
import type { ConnectionStatus } from '../records';
import { ModalDialog } from '../shared/ModalDialog';
import { Spinner } from '../shared/Spinner';
import { shortcutList } from '../shared/shortcuts';
import { checkForUpdate, updateTexts, useUpdateState } from '../updates/appUpdateStore';
import { currentSection, shownSections, tabKeyTarget, type SectionId } from './sections';
import { englishOnlyTexts as E, settingsTexts as T } from './texts';
import { displayInstallPath, scriptMismatch, verdictFor, versionFacts, type InstallAnswer } from './versions';

export interface SettingsPanelProps {
  open: boolean;
  theme: ThemeId;
  onThemeChange: (theme: ThemeId) => void;
  highContrast: boolean;
  onHighContrastChange: (on: boolean) => void;
  colorMode: ColorMode;
  onColorModeChange: (mode: ColorMode) => void;
  achievementsEnabled: boolean;
  onAchievementsEnabledChange: (on: boolean) => void;
  onPreviewAchievement?: (kind: 'small' | 'big') => void;
  dailyPlanReminder: DailyPlanSetting;
  onDailyPlanReminderChange: (next: DailyPlanSetting) => Promise<boolean>;
  saveReminderEnabled: boolean;
  onSaveReminderChange: (on: boolean) => Promise<boolean>;
  onSendTestReminder: () => Promise<PlanSendOutcome>;
  connection: ConnectionStatus;
  onStartTour?: () => void;
  onClose: () => void;
}

type NativeSetting = 'openWithAbleton' | 'keepInTray';
const nativeCommands: Record<NativeSetting, { get: string; set: string }> = {
  openWithAbleton: { get: 'get_open_with_ableton', set: 'set_open_with_ableton' },
  keepInTray: { get: 'get_keep_in_tray', set: 'set_keep_in_tray' },
};

function SwitchRow(props: {
  title: string;
  detail?: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  name?: string;
}) {
  const id = useId();
  return (
    <label className="settings-row">
      <span className="settings-row__text">
        <span className="settings-row__title" id={`${id}-title`}>{props.title}</span>
        {props.detail && <span className="settings-row__detail" id={`${id}-detail`}>{props.detail}</span>}
      </span>
      <span className="settings-row__control">
        <input
          type="checkbox"
          role="switch"
          className="settings-switch"
          checked={props.checked}
          aria-label={props.name}
          aria-labelledby={props.name ? undefined : `${id}-title`}
          aria-describedby={props.detail ? `${id}-detail` : undefined}
          onChange={(e) => props.onChange(e.target.checked)}
        />
      </span>
    </label>
  );
}

function ControlRow({ title, detail, children, disabled, className, titleFor }: {
  title: ReactNode;
  detail?: ReactNode;
  children: ReactNode;
  disabled?: boolean;
  className?: string;
  titleFor?: string;
}) {
  const classes = ['settings-row', className, disabled ? 'is-disabled' : ''].filter(Boolean).join(' ');
  return (
    <div className={classes}>
      <div className="settings-row__text">
        {titleFor ? (
          <label className="settings-row__title" htmlFor={titleFor}>{title}</label>
        ) : (
          <span className="settings-row__title">{title}</span>
        )}
        {detail}
      </div>
      <div className="settings-row__control">{children}</div>
    </div>
  );
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { open, onClose } = props;
  const t = useT();
  const { language, setLanguage } = useLanguage();
  const desktop = isDesktopShell();
  const update = useUpdateState();
  const closeRef = useRef<HTMLButtonElement>(null);
  const tabRefs = useRef(new Map<SectionId, HTMLButtonElement | null>());

  const [kept, setKept] = useState<SectionId>('settings-appearance');
  const [native, setNative] = useState<Record<NativeSetting, boolean | null>>({ openWithAbleton: null, keepInTray: null });
  const [appVersionText, setAppVersionText] = useState<string | null>(null);
  const [install, setInstall] = useState<InstallAnswer | null>(null);
  const [portConflict, setPortConflict] = useState(false);
  const [reminderStatus, setReminderStatus] = useState<string | null>(null);
  const [sendingTest, setSendingTest] = useState(false);
  const nativeRef = useRef(native);
  nativeRef.current = native;

  // Each opening starts on Appearance and reads the five facts again; an
  // answer that arrives after this opening was closed is dropped.
  useEffect(() => {
    if (!open) return;
    let cancelled = false;
    setKept('settings-appearance');
    const keep = <V,>(apply: (value: V) => void) => (value: V) => {
      if (!cancelled) apply(value);
    };
    for (const setting of Object.keys(nativeCommands) as NativeSetting[]) {
      invokeCommand<unknown>(nativeCommands[setting].get)
        .then((answer) => (typeof answer === 'boolean' ? answer : null), () => null)
        .then(keep((value: boolean | null) => setNative((n) => ({ ...n, [setting]: value }))));
    }
    invokeCommand<InstallAnswer>('detect_bridge_install_targets')
      .then((answer) => (answer && typeof answer === 'object' ? answer : null), () => null)
      .then(keep(setInstall));
    invokeCommand<{ capture_port_conflict?: unknown }>('get_bridge_metrics')
      .then((answer) => answer?.capture_port_conflict === true, () => false)
      .then(keep(setPortConflict));
    appVersion()
      .then((answer) => (typeof answer === 'string' ? answer : null), () => null)
      .then(keep(setAppVersionText));
    return () => {
      cancelled = true;
      // Reset on closing too, so the next opening's first frame shows Appearance.
      setKept('settings-appearance');
    };
  }, [open]);

  if (!open) return null;

  const shown = shownSections({
    nativeSettingKnown: native.openWithAbleton !== null || native.keepInTray !== null,
    desktop,
    tourStarter: props.onStartTour !== undefined,
  });
  const current = currentSection(kept, shown);
  const currentIndex = shown.findIndex((s) => s.id === current);
  const section = shown[currentIndex];

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = tabKeyTarget(event.key, currentIndex, shown.length);
    if (next === undefined) return;
    event.preventDefault();
    setKept(shown[next].id);
    tabRefs.current.get(shown[next].id)?.focus();
  };

  // The switch shows the new value at once and goes back to exactly the
  // value it had if its own command fails.
  const changeNative = (setting: NativeSetting, enabled: boolean) => {
    const before = nativeRef.current[setting];
    setNative((n) => ({ ...n, [setting]: enabled }));
    invokeCommand(nativeCommands[setting].set, { enabled }).catch(() => {
      setNative((n) => ({ ...n, [setting]: before }));
    });
  };

  const plan = props.dailyPlanReminder;
  const changeDaily = async (enabled: boolean) => {
    const taken = await props.onDailyPlanReminderChange({ ...plan, enabled });
    setReminderStatus(taken ? (enabled ? T.dailyOn : T.dailyOff) : T.notificationsUnavailable);
  };
  const changeTime = (time: string) => {
    setReminderStatus(null);
    if (isPlanTime(time)) void props.onDailyPlanReminderChange({ ...plan, time });
  };
  const sendTest = async () => {
    setSendingTest(true);
    const outcome = await props.onSendTestReminder().catch((): PlanSendOutcome => 'not-sent');
    setSendingTest(false);
    setReminderStatus(outcome === 'sent' ? T.testSent : outcome === 'read-failed' ? T.planReadFailed : T.notificationsUnavailable);
  };

  const facts = versionFacts({
    appVersion: appVersionText,
    install,
    portConflict,
    connected: props.connection.connected,
    bridgeVersion: props.connection.bridge_version,
  });
  const verdict = verdictFor(facts);
  const verdictValues = verdict.values
    ? { ...verdict.values, ...(verdict.unknownInstalled ? { installed: t(T.unknown) } : {}) }
    : undefined;
  const versionValue = (value: string | null) =>
    value === null ? <span className="settings-versions__unknown">{t(T.unknown)}</span> : value;

  const updateAnswer = update.checking
    ? null
    : update.offered?.available
      ? fillPlaceholders(E.updateReady, { version: update.offered.version ?? '' })
      : update.upToDate
        ? E.upToDate
        : update.notSetUp
          ? updateTexts.notSetUp
          : update.error;

  const renderSection = (id: SectionId): ReactNode => {
    switch (id) {
      case 'settings-appearance':
        return (
          <>
            <div className="settings-row settings-row--stacked">
              <ModePicker mode={props.colorMode} onModeChange={props.onColorModeChange} />
            </div>
            <div className="settings-row settings-row--stacked">
              <ThemePicker theme={props.theme} onThemeChange={props.onThemeChange} colorMode={props.colorMode} highContrast={props.highContrast} />
            </div>
            <SwitchRow title={t(T.higherContrast)} detail={t(T.higherContrastDetail)} checked={props.highContrast} onChange={props.onHighContrastChange} />
          </>
        );
      case 'settings-language':
        return (
          <ControlRow title={t(T.interfaceLanguage)}>
            <select aria-label={t(T.interfaceLanguage)} value={language} onChange={(e) => setLanguage(e.target.value)}>
              {languages.map((l) => (
                <option key={l.code} value={l.code} lang={l.code}>{l.name}</option>
              ))}
            </select>
          </ControlRow>
        );
      case 'settings-achievements':
        return (
          <>
            <SwitchRow
              title={t(T.showAchievements)}
              detail={t(T.showAchievementsDetail)}
              checked={props.achievementsEnabled}
              onChange={props.onAchievementsEnabledChange}
            />
            {props.onPreviewAchievement && (
              <ControlRow title={t(T.tryCelebration)} disabled={!props.achievementsEnabled}>
                <div role="group" aria-label={t(T.tryCelebration)} className="settings-row__control">
                  {(['small', 'big'] as const).map((kind) => (
                    <button
                      key={kind}
                      type="button"
                      className="settings-button"
                      disabled={!props.achievementsEnabled}
                      onClick={() => props.onPreviewAchievement?.(kind)}
                    >
                      {t(kind === 'small' ? T.smallUnlock : T.bigMilestone)}
                    </button>
                  ))}
                </div>
              </ControlRow>
            )}
          </>
        );
      case 'settings-opening':
        return (
          <>
            {native.openWithAbleton !== null && (
              <SwitchRow
                title={t(T.openWithAbleton)}
                detail={t(T.openWithAbletonDetail)}
                checked={native.openWithAbleton}
                onChange={(on) => changeNative('openWithAbleton', on)}
              />
            )}
            {native.keepInTray !== null && (
              <SwitchRow
                title={t(T.keepInTray)}
                detail={t(T.keepInTrayDetail)}
                checked={native.keepInTray}
                onChange={(on) => changeNative('keepInTray', on)}
              />
            )}
          </>
        );
      case 'settings-reminders':
        return (
          <>
            <SwitchRow
              title={t(T.dailyReminder)}
              detail={t(T.dailyReminderDetail)}
              name={t(T.dailyReminderName)}
              checked={plan.enabled}
              onChange={(on) => void changeDaily(on)}
            />
            <ControlRow title={t(T.reminderTime)} titleFor="settings-reminder-time" disabled={!plan.enabled}>
              <input id="settings-reminder-time" type="time" value={plan.time} disabled={!plan.enabled} onChange={(e) => changeTime(e.target.value)} />
              <button
                type="button"
                className={['settings-button', sendingTest ? 'px-loading-inline' : ''].filter(Boolean).join(' ')}
                disabled={!plan.enabled || sendingTest}
                onClick={() => void sendTest()}
              >
                {sendingTest ? (<><Spinner /> {t(T.sending)}</>) : t(T.sendTest)}
              </button>
            </ControlRow>
            <SwitchRow
              title={t(T.saveReminder)}
              detail={t(T.saveReminderDetail)}
              name={t(T.saveReminderName)}
              checked={props.saveReminderEnabled}
              onChange={(on) => void props.onSaveReminderChange(on)}
            />
            {native.keepInTray !== false && <p className="settings-note">{t(T.stopReminders)}</p>}
            <p className="settings-note" role="status" aria-live="polite">{reminderStatus ? t(reminderStatus) : null}</p>
          </>
        );
      case 'settings-phone':
        return <PhoneSettingsSection buttonClassName="settings-button settings-button--primary" />;
      case 'settings-running':
        return (
          <>
            <div className="settings-versions">
              <dl className="settings-versions__rows">
                <div className="settings-versions__row" title={facts.appVersion ?? undefined}>
                  <dt>{t(T.appRow)}</dt>
                  <dd>{versionValue(facts.appVersion)}</dd>
                </div>
                <div className="settings-versions__row" title={facts.shippedScriptVersion ?? undefined}>
                  <dt>{t(T.shippedRow)}</dt>
                  <dd>{versionValue(facts.shippedScriptVersion)}</dd>
                </div>
                {(() => {
                  const running = facts.connected ? facts.runningScriptVersion : null;
                  return (
                    <div className={`settings-versions__row${scriptMismatch(facts) ? ' is-mismatch' : ''}`} title={running ?? undefined}>
                      <dt>{t(T.runningRow)}</dt>
                      <dd>{versionValue(running)}</dd>
                    </div>
                  );
                })()}
                {(() => {
                  const path = facts.installPath === null ? null : displayInstallPath(facts.installPath);
                  return (
                    <div className="settings-versions__row" title={path ?? undefined}>
                      <dt>{t(T.installedRow)}</dt>
                      <dd>{versionValue(path)}</dd>
                    </div>
                  );
                })()}
              </dl>
              <div role="status" className={`settings-versions__verdict settings-versions__verdict--${verdict.tone}`}>
                <strong>{verdict.translated ? t(verdict.title) : verdict.title}</strong>
                <p>{verdict.translated ? t(verdict.detail, verdictValues) : fillPlaceholders(verdict.detail, verdictValues)}</p>
              </div>
            </div>
            <ControlRow
              className="settings-update"
              title={t(T.updates)}
              detail={
                updateAnswer ? (
                  <p role="status" className={`settings-update__answer${update.error !== null && !update.offered?.available ? ' is-error' : ''}`}>
                    {updateAnswer}
                  </p>
                ) : (
                  <span className="settings-row__detail">{t(T.updatesNote)}</span>
                )
              }
            >
              <button
                type="button"
                className={['settings-button', update.checking ? 'px-loading-inline' : ''].filter(Boolean).join(' ')}
                disabled={update.checking || update.installing || update.notSetUp}
                onClick={() => void checkForUpdate(true)}
              >
                {update.checking ? (<><Spinner /> {E.checking}</>) : E.checkForUpdates}
              </button>
            </ControlRow>
          </>
        );
      case 'settings-shortcuts':
        return (
          <ul className="settings-shortcuts">
            {shortcutList(surfaces).map((row) => (
              <li key={row.label}>
                <span>{t(row.label)}</span>
                <span className="settings-shortcuts__keys" role="group" aria-label={`${row.modifier} ${row.key}`}>
                  <kbd>{row.modifier}</kbd>
                  <kbd>{row.key}</kbd>
                </span>
              </li>
            ))}
          </ul>
        );
      case 'settings-tour':
        return (
          <ControlRow title={t(T.replayTitle)} detail={<small className="settings-row__detail">{t(T.replayDetail)}</small>}>
            <button type="button" className="settings-button" onClick={() => props.onStartTour?.()}>
              {t(T.replay)}
            </button>
          </ControlRow>
        );
    }
  };

  const detailOf: Partial<Record<SectionId, string>> = {
    'settings-language': T.languageDetail,
    'settings-running': T.runningDetail,
  };

  return (
    <ModalDialog
      labelledBy="settings-title"
      onClose={onClose}
      baseClassName="settings-page"
      baseBackdropClassName="settings-page__backdrop"
      initialFocus={closeRef}
    >
      <div className="settings-page__layout">
        <div className="settings-page__side">
          <button
            ref={closeRef}
            type="button"
            className="settings-page__back"
            aria-label={t(T.closeSettings)}
            title={`${t(T.closeSettings)} · ${E.escKey}`}
            onClick={onClose}
          >
            <Icon name="chevronLeft" />
            <span>{t(T.close)}</span>
            {/* Drawn by the style sheet, so the key cap is not part of the button's text. */}
            <span className="settings-page__key" aria-hidden="true" data-key={E.escKey} />
          </button>
          <div className="settings-page__title">
            <h1 id="settings-title">{t(T.title)}</h1>
            <p>{t(T.saved)}</p>
          </div>
          <div className="settings-page__nav" role="tablist" aria-orientation="vertical" aria-label={t(T.sections)} onKeyDown={onTabKey}>
            {shown.map((s) => (
              <button
                key={s.id}
                ref={(el) => {
                  tabRefs.current.set(s.id, el);
                }}
                type="button"
                role="tab"
                id={`${s.id}-tab`}
                aria-controls={s.id}
                aria-selected={s.id === current}
                tabIndex={s.id === current ? 0 : -1}
                onClick={() => setKept(s.id)}
              >
                {t(s.tab)}
              </button>
            ))}
          </div>
        </div>
        <div className="settings-page__card">
          <section className="settings-section" id={section.id} role="tabpanel" aria-labelledby={`${section.id}-title`}>
            <div className="settings-section__head">
              <h2 id={`${section.id}-title`}>{t(section.title)}</h2>
              {detailOf[section.id] && <p>{t(detailOf[section.id] as string)}</p>}
            </div>
            {renderSection(section.id)}
          </section>
        </div>
      </div>
    </ModalDialog>
  );
}
