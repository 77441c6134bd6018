// A capture in the form load_version_bundle answers it: a parameter move is
// carried once, in `changes`, and its event keeps only id, type, time and
// action, naming the index of its change.
export function bundledCapture(capture) {
  const index = new Map(capture.changes.filter((c) => c.id.startsWith('pc::')).map((c, i) => [c.id.slice(4), i]));
  const events = capture.session.events.map((e) =>
    index.has(e.id) ? { id: e.id, type: e.type, timestamp_ms: e.timestamp_ms, action_id: Number(e.id), action_cause: 'unknown', change: index.get(e.id) } : e,
  );
  return { ...capture, session: { ...capture.session, events } };
}
