import type { ReportScreenProps } from './screenProps';
import { ScreenPlaceholder } from './ScreenPlaceholder';

export function ReportScreen(props: ReportScreenProps) {
  return (
    <ScreenPlaceholder
      screen="recap"
      facts={{
        'capture-id': props.captureId ?? '',
        scope: props.scope,
        tab: props.tab,
        'new-since': props.newSince ? `${props.newSince.fromMs}-${props.newSince.untilMs}` : '',
      }}
    />
  );
}
