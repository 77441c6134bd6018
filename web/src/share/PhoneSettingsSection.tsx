// The settings' phone section: each press starts a fresh pairing panel with
// a new code; before the first press the panel only lists the phones.
import { useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { ConnectPhonePanel } from './ConnectPhonePanel';
import type { ShareInvoke } from './records';
import { shareTexts as t } from './texts';

export interface PhoneSettingsSectionProps {
  invoke?: ShareInvoke;
  // The settings draw their buttons in their own style.
  buttonClassName?: string;
}

export function PhoneSettingsSection({ invoke = invokeCommand, buttonClassName = 'px-btn px-btn--primary' }: PhoneSettingsSectionProps) {
  const [presses, setPresses] = useState(0);
  return (
    <div className="connect-phone connect-phone--settings">
      <p className="connect-phone__note">{t.settingsNote}</p>
      <div className="connect-phone__actions connect-phone__actions--start">
        <button type="button" className={buttonClassName} onClick={() => setPresses((n) => n + 1)}>
          {presses === 0 ? t.connectAPhone : t.newCode}
        </button>
      </div>
      <ConnectPhonePanel key={presses} invoke={invoke} makeCode={presses > 0} />
    </div>
  );
}
