import type { ChangelogScreenProps } from './screenProps';
import { ScreenPlaceholder } from './ScreenPlaceholder';

export function ChangelogScreen(_props: ChangelogScreenProps) {
  return <ScreenPlaceholder screen="timeline" />;
}
