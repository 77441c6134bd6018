// Sends the daily studio plan at its set time while the reminder is on.
import { useEffect } from 'react';
import { invokeCommand } from '../bridge/bridge';
import type { PlannerTask } from '../preview/plannerPreviewStore';
import { composeDailyPlan, nextPlanMoment, type DailyPlanSetting, type ReleaseLike } from './dailyPlan';

// The releases come from the release organizer's store once it is part of the
// page; until then the plan lists tasks only.
export type ReleaseLoader = () => Promise<readonly ReleaseLike[]>;
const noReleases: ReleaseLoader = async () => [];

export async function sendDailyPlan(loadReleases: ReleaseLoader = noReleases, now = new Date()): Promise<boolean> {
  let plan;
  try {
    const [tasks, releases] = await Promise.all([invokeCommand<PlannerTask[]>('list_planner_tasks'), loadReleases()]);
    plan = composeDailyPlan(tasks ?? [], releases, now);
  } catch (error) {
    console.error('Failed to send the daily studio plan:', error);
    return false;
  }
  try {
    await invokeCommand('send_desktop_notification', plan);
    return true;
  } catch (error) {
    console.error('Failed to send the daily studio plan notification:', error);
    return false;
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
