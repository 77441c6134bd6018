// The Report's way to another project: the shared project switcher, opened
// from a button, that opens the chosen project's report in the same scope.
import { useState } from 'react';
import type { ProjectSummary } from '../records';
import { Button } from '../shared/Button';
import { ProjectSwitcher } from '../changelog/ProjectSwitcher';
import { reportTexts as T } from './texts';

export function ReportProjectSwitcher(props: {
  projects: readonly ProjectSummary[];
  currentId: string | null;
  onPick: (projectId: string) => void;
  onOpenProjects: () => void;
}) {
  const [open, setOpen] = useState(false);
  // Without a project to switch to, the library is where one is made.
  if (props.projects.length === 0) return <Button onClick={props.onOpenProjects}>{T.projects}</Button>;
  return (
    <>
      <Button onClick={() => setOpen(true)}>{T.switchProject}</Button>
      {open && (
        <ProjectSwitcher
          projects={props.projects}
          currentId={props.currentId}
          destination="report"
          onPick={(id) => {
            setOpen(false);
            props.onPick(id);
          }}
          onOpenLibrary={() => {
            setOpen(false);
            props.onOpenProjects();
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}
