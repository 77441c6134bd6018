import type { ProjectsScreenProps } from './screenProps';
import { ScreenPlaceholder } from './ScreenPlaceholder';

export function ProjectsScreen(_props: ProjectsScreenProps) {
  return <ScreenPlaceholder screen="projects" />;
}
