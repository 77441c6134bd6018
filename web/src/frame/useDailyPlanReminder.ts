// Sends the daily studio plan at its set time while the reminder is on.
import { useEffect } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { loadReleaseProjects } from '../release/repository';
import type { PlannerTask } from '../preview/plannerPreviewStore';
import { composeDailyPlan, nextPlanMoment, type DailyPlanSetting, type PlanSendOutcome, type ReleaseLike } from '../polling/dailyPlan';

// The releases are the release organizer's, read the way the Organizer reads
// them: releases an older page kept in page storage are moved into the
// library first, so they are due today without the Organizer being opened.
export type ReleaseLoader = () => Promise<readonly ReleaseLike[]>;
export const libraryReleases: ReleaseLoader = async () => {
  const list = await loadReleaseProjects();
  return Array.isArray(list) ? (list as ReleaseLike[]) : [];
};


export async function sendDailyPlan(loadReleases: ReleaseLoader = libraryReleases, now = new Date()): Promise<PlanSendOutcome> {
  let plan;
  try {
    const [tasks, releases] = await Promise.all([invokeCommand<PlannerTask[]>('list_planner_tasks'), loadReleases()]);
    plan = composeDailyPlan(Array.isArray(tasks) ? tasks : [], releases, now);
  } catch (error) {
    console.error('Failed to send the daily studio plan:', error);
    return 'read-failed';
  }
  try {
    await invokeCommand('send_desktop_notification', plan);
    return 'sent';
  } catch (error) {
    console.error('Failed to send the daily studio plan notification:', error);
    return 'not-sent';
  }
}

export function useDailyPlanReminder(desktop: boolean, setting: DailyPlanSetting, loadReleases?: ReleaseLoader): void {
  useEffect(() => {
    if (!desktop || !setting.enabled) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      const wait = nextPlanMoment(setting.time, new Date()).getTime() - Date.now();
      timer = setTimeout(() => {
        void sendDailyPlan(loadReleases);
        arm();
      }, Math.max(0, wait));
    };
    arm();
    return () => clearTimeout(timer);
  }, [desktop, setting.enabled, setting.time, loadReleases]);
}
