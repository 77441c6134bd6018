// The nine surfaces of the frame, in sidebar and shortcut order.
export type SurfaceId =
  | 'projects'
  | 'timeline'
  | 'recap'
  | 'signature'
  | 'organizer'
  | 'planner'
  | 'notes'
  | 'keybpm'
  | 'calculator';

export type LazySurfaceId = Exclude<SurfaceId, 'projects' | 'timeline' | 'recap'>;

export interface Surface {
  id: SurfaceId;
  label: string;
  hint: string;
  digit: number;
  group: 'primary' | 'support';
  icon: string;
  loadingText?: string;
}

export const surfaces: readonly Surface[] = [
  { id: 'projects', label: 'Projects', hint: 'Your songs', digit: 1, group: 'primary', icon: 'projects' },
  { id: 'timeline', label: 'Changelog', hint: 'Versions & sessions', digit: 2, group: 'primary', icon: 'timeline' },
  { id: 'recap', label: 'Report', hint: 'Captured evidence', digit: 3, group: 'primary', icon: 'report' },
  { id: 'signature', label: 'Most Used', hint: 'Sounds in saved sets', digit: 4, group: 'primary', icon: 'signature', loadingText: 'Opening Signature…' },
  { id: 'organizer', label: 'Organizer', hint: 'Mixes & releases', digit: 5, group: 'support', icon: 'organizer', loadingText: 'Opening Organizer…' },
  { id: 'planner', label: 'Planner', hint: 'Calendar & tasks', digit: 6, group: 'support', icon: 'planner', loadingText: 'Opening Planner…' },
  { id: 'notes', label: 'Notes', hint: 'Producer notebook', digit: 7, group: 'support', icon: 'notes', loadingText: 'Opening Notes…' },
  { id: 'keybpm', label: 'Key & BPM', hint: 'Read a sample', digit: 8, group: 'support', icon: 'keybpm', loadingText: 'Opening Key & BPM…' },
  { id: 'calculator', label: 'Calculator', hint: 'Studio formulas', digit: 9, group: 'support', icon: 'calculator', loadingText: 'Opening Calculator…' },
];

export function surfaceById(id: SurfaceId): Surface {
  return surfaces.find((s) => s.id === id) ?? surfaces[0];
}

export function surfaceByDigit(digit: number): Surface | undefined {
  return surfaces.find((s) => s.digit === digit);
}
