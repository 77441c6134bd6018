import type { ReportScreenProps } from './screenProps';
import { ReportView } from '../report/ReportView';

export function ReportScreen(props: ReportScreenProps) {
  return <ReportView {...props} />;
}
