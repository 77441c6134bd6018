// Commands as a browser preview answers them: a few are refused with the
// page's own sentence, the planner works on page storage, and every other
// command fails at the bridge so its caller shows the failure as usual.
import { needsDesktopApp, previewTexts } from './previewTexts';
import {
  createPreviewTask,
  deletePreviewTask,
  listPreviewTasks,
  updatePreviewTask,
} from './plannerPreviewStore';

type Handler = (args: Record<string, unknown>) => unknown;

const handlers: Record<string, Handler> = {
  open_set_in_live: () => {
    throw new Error(previewTexts.openSetInLive);
  },
  preview_song_export: () => {
    throw new Error(previewTexts.songExport);
  },
  list_planner_tasks: () => listPreviewTasks(),
  create_planner_task: (args) => createPreviewTask(args, Date.now()),
  update_planner_task: (args) => updatePreviewTask(args, Date.now()),
  delete_planner_task: (args) => deletePreviewTask(args),
};

export async function previewCommand(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = handlers[cmd];
  if (!handler) throw new Error(needsDesktopApp(cmd));
  return handler(args);
}
