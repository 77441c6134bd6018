// The two capture prompts as the frame draws them, with their actions.
import { fillPlaceholders } from '../i18n/languages';
import { useEditCounts } from '../history/editCounts';
import { AwayToast } from './AwayToast';
import type { CapturePrompts } from './useCapturePrompts';
import type { AwaySummary } from './awaySummary';
import { firstTimeTexts, promptTexts as T } from './texts';

export interface PromptActions {
  openProjects(): void;
  openChangelogForCapture(captureId: string): void;
  openLogForCapture(captureId: string): void;
}

function Num({ children }: { children: string }) {
  return <span className="away-toast__num">{children}</span>;
}

function AwayDetail({ summary }: { summary: AwaySummary }) {
  const counts = useEditCounts();
  const edits = counts.countOf(summary.captureIds);
  const [before, after] = (summary.sittings === 1 ? T.savedOne : T.savedMany).split('{n}');
  const where =
    summary.projects.length === 1
      ? fillPlaceholders(T.inProject, { name: summary.projects[0].name })
      : summary.projects.length > 1
        ? fillPlaceholders(T.inProjects, { k: summary.projects.length })
        : '';
  return (
    <>
      {before}
      <Num>{String(summary.sittings)}</Num>
      {after}
      {where}
      {edits !== undefined && (
        <>
          {' · '}
          <Num>{edits.toLocaleString()}</Num> {edits === 1 ? T.edit : T.edits}
        </>
      )}
      .
    </>
  );
}

export function PromptToasts({ prompts, actions }: { prompts: CapturePrompts; actions: PromptActions }) {
  const { away, firstTime } = prompts;
  return (
    <>
      {firstTime && (
        <AwayToast
          className="away-toast--first-time"
          title={fillPlaceholders(firstTimeTexts[firstTime.event.kind].title, { versions: firstTime.event.versions })}
          detail={fillPlaceholders(firstTimeTexts[firstTime.event.kind].detail, { projectName: firstTime.event.projectName })}
          actionLabel={firstTimeTexts[firstTime.event.kind].action}
          onAction={() => {
            const { kind, captureId } = firstTime.event;
            firstTime.close();
            if (kind === 'new-song') actions.openProjects();
            else if (kind === 'new-version') actions.openChangelogForCapture(captureId);
            else actions.openLogForCapture(captureId);
          }}
          onDismiss={firstTime.close}
          onLeave={firstTime.close}
        />
      )}
      {away && (
        <AwayToast
          title={T.awayTitle}
          detail={<AwayDetail summary={away.summary} />}
          actionLabel={away.summary.projects.length === 1 ? T.openLog : T.seeProjects}
          onAction={() => {
            const only = away.summary.projects.length === 1 ? away.summary.projects[0] : null;
            away.dismiss();
            if (only) actions.openLogForCapture(only.latestCaptureId);
            else actions.openProjects();
          }}
          onDismiss={away.dismiss}
          onLeave={away.leave}
        />
      )}
    </>
  );
}
