// An achievement's emblem: the drawing of its ladder, else its own, in one
// of four sizes, lit when earned.
import type { Achievement } from './achievementsModel';

const drawings: Record<string, string> = {
  hours: 'M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16M12 8v4l3 2',
  projects: 'M3 7h6l2 2h10v10H3z',
  streak: 'M12 3c1 4 5 5 5 10a5 5 0 0 1-10 0c0-3 2-4 2-6 2 1 3 3 3 5',
  marathon: 'M5 19 12 5l7 14M8 13h8',
  'night-owl': 'M16 4a8 8 0 1 0 4 12 6 6 0 0 1-4-12',
  comeback: 'M4 12a8 8 0 1 0 3-6M4 4v4h4',
  iterator: 'M6 4v16M6 8h8M6 14h12M14 8v0M18 14v0',
  fork: 'M7 4v6c0 3 5 3 5 6v4M17 4v6c0 3-5 3-5 6',
  bounced: 'M4 16c3 0 3-8 6-8s3 8 6 8 3-4 4-4',
  'release-ready': 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6',
  tweaker: 'M12 5a7 7 0 1 0 0 14 7 7 0 0 0 0-14M12 12l4-4',
  'chain-builder': 'M4 12h3M10 12h4M17 12h3M7 9h3v6H7zM14 9h3v6h-3z',
  'signature-sound': 'M5 12a7 7 0 0 1 14 0M8 13a4 4 0 0 1 8 0v2M12 13v6',
  'final-polish': 'M12 3l2 6h6l-5 4 2 6-5-4-5 4 2-6-5-4h6z',
  'mastering-engineer': 'M6 19V11M10 19V6M14 19V9M18 19V13',
  'mix-engineer': 'M6 4v16M12 4v16M18 4v16M4 9h4M10 14h4M16 7h4',
  'last-touch': 'M5 13l4 4L19 7',
  'tarrow-master': 'M4 17 6 7l4 4 2-6 2 6 4-4 2 10z',
};

export type EmblemSize = 'sm' | 'md' | 'lg' | 'xl';
const pixels: Record<EmblemSize, number> = { sm: 20, md: 32, lg: 56, xl: 88 };

export function Emblem({ achievement, size, earned = achievement.earned }: { achievement: Achievement; size: EmblemSize; earned?: boolean }) {
  const d = drawings[achievement.series ?? achievement.id] ?? drawings['final-polish'];
  const px = pixels[size];
  return (
    <span className={`achievement-emblem achievement-emblem--${size}${earned ? ' is-earned' : ''}`} style={{ width: px, height: px }} aria-hidden="true">
      <svg width={px * 0.6} height={px * 0.6} viewBox="0 0 24 24" focusable="false">
        <path d={d} fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </span>
  );
}
