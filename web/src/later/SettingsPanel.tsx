import { ModalDialog } from '../shared/ModalDialog';

export function SettingsPanel({ onClose }: { onClose: () => void }) {
  return <ModalDialog ariaLabel="Settings" onClose={onClose} className="settings-page">{null}</ModalDialog>;
}
