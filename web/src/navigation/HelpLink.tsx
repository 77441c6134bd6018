import { openUrl } from '../bridge/bridge';
import { helpAddress, helpTopics, type HelpTopic } from '../shared/help';
import { sharedTexts } from '../shared/texts';
import { useT } from '../i18n/LanguageProvider';

export function HelpLink({ topic }: { topic: HelpTopic }) {
  const t = useT();
  const name = t(sharedTexts.helpLink, { label: helpTopics[topic].label });
  const open = () => {
    openUrl(helpAddress(topic)).catch(() => {
      // a help page that cannot open is not worth a failure notice
    });
  };
  return (
    <button type="button" className="help-link" aria-label={name} title={name} onClick={open}>
      ?
    </button>
  );
}
