import type { ChangelogScreenProps } from './screenProps';
import { ChangelogView } from '../changelog/ChangelogView';

export function ChangelogScreen(props: ChangelogScreenProps) {
  return <ChangelogView {...props} />;
}
