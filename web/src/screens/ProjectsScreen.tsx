import type { ProjectsScreenProps } from './screenProps';
import { ScreenPlaceholder } from './ScreenPlaceholder';

export function ProjectsScreen(props: ProjectsScreenProps) {
  return (
    <ScreenPlaceholder
      screen="projects"
      facts={{
        'project-ids': props.projects.map((p) => p.id).join(' '),
        'connect-request': String(props.connectRequest),
        'new-sessions': [...props.newSessions].map(([id, n]) => `${id}:${n}`).join(' '),
        'since-last-visit': props.sinceLastVisit ? String(props.sinceLastVisit.sittings) : '',
        hints: String(props.hintsAllowed),
      }}
    />
  );
}
