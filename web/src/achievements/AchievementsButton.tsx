// The sidebar's achievements button: the hours logged, opening the dialog.
import './achievements.css';
import { sidebarHours, type Achievement } from './achievementsModel';

export function AchievementsButton({ list, loggedMs, onOpen }: { list: readonly Achievement[]; loggedMs: number; onOpen: () => void }) {
  const figure = sidebarHours(loggedMs);
  const earned = list.filter((x) => x.earned).length;
  return (
    <button
      type="button"
      className="tarrow-sidebar__achievements"
      title="Achievements"
      aria-label={`Achievements. Hours logged ${figure}. ${earned} of ${list.length} earned.`}
      onClick={onOpen}
    >
      <span className="tarrow-sidebar__achievements-label">Hours logged</span>
      <strong className="tarrow-sidebar__achievements-figure">{figure}</strong>
    </button>
  );
}
