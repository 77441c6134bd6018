import type { ProjectsScreenProps } from './screenProps';
import { ProjectsView } from '../projects/ProjectsView';

export function ProjectsScreen(props: ProjectsScreenProps) {
  return <ProjectsView {...props} />;
}
