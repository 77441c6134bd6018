// Reordering a release's tracks by dragging: the dragged track takes the
// place of the track under the pointer, the others close up around it.
export function moveTrackTo<T extends { id: string }>(tracks: readonly T[], draggedId: string, overId: string): T[] | null {
  const from = tracks.findIndex((t) => t.id === draggedId);
  const to = tracks.findIndex((t) => t.id === overId);
  if (from < 0 || to < 0 || from === to) return null;
  const next = [...tracks];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
