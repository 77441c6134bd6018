// The celebration of what was just earned: the first major achievement
// leads a full-window celebration, else the first one leads a toast.
import { leader, type Achievement } from './achievementsModel';
import { MilestoneCelebration } from './MilestoneCelebration';
import { UnlockToast } from './UnlockToast';

export function Unlocks({ unlocked, onDismiss, onOpen }: { unlocked: readonly Achievement[]; onDismiss: () => void; onOpen: () => void }) {
  const lead = leader(unlocked);
  if (!lead) return null;
  const Shown = lead.major ? MilestoneCelebration : UnlockToast;
  return <Shown key={unlocked.map((x) => x.id).join(' ')} lead={lead} count={unlocked.length} onDismiss={onDismiss} onOpen={onOpen} />;
}
