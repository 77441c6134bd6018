import type { ReportScreenProps } from './screenProps';
import { ScreenPlaceholder } from './ScreenPlaceholder';

export function ReportScreen(_props: ReportScreenProps) {
  return <ScreenPlaceholder screen="recap" />;
}
