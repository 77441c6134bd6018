/*
 * Two queries over a take's events, one for clip and sample rows and one for note edits, each
 * turned row by row into typed records. The overloads that take a Storage open a connection and
 * pass it to the ones that do the work. A failed prepare, bind, step or column conversion ends the
 * read with a text naming the stage, and the rows gathered so far are dropped. Payloads are
 * treated more mildly: a clip row with an unreadable one stays in the list without arrangement
 * fields.
 */
#include "changes/clip_queries.h"

#include "changes/change_events.h"
#include "storage/row_columns.h"

namespace tarrow {
namespace {

// A take's clip and note rows are few among its events: they are found by
// their kind in the index that holds it, and only they are sorted (the unary
// plus keeps the time index, which would walk every event of the take in
// order, out of the plan).
constexpr std::string_view kClipSql =
    "SELECT id, event_type, timestamp_ms, track_name, track_id, clip_name, sample_name, payload "
    "FROM events "
    "WHERE session_id = ?1 "
    "AND event_type IN ('sample_added', 'audio_clip_added', 'midi_clip_created', 'audio_clip_recorded', "
    "'midi_clip_recorded', 'clip_created') "
    "ORDER BY +timestamp_ms ASC, +id ASC";
// The column positions in the reading loop follow this select list, so a column added or moved
// here must be moved there too. The id settles the order of edits that share a time.
constexpr std::string_view kNoteSql =
    "SELECT id, timestamp_ms, track_name, track_id, payload "
    "FROM events "
    "WHERE session_id = ?1 AND event_type = 'clip_notes_changed' "
    "ORDER BY +timestamp_ms ASC, +id ASC";

}  // namespace

std::expected<std::vector<ClipChange>, std::string> read_timeline_clip_events(Connection& conn,
                                                                              std::string_view session_id) {
  auto st = conn.prepare(kClipSql);
  if (!st) return std::unexpected("Failed to prepare timeline clip events query: " + st.error());
  st->bind(1, session_id);
  // A bind reports nothing by itself; its error stays on the statement and has to be asked for
  // before the first step.
  if (st->bind_error()) return std::unexpected("Failed to read timeline clip events: " + *st->bind_error());
  std::vector<ClipChange> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect timeline clip events: " + row.error());
    // A step answers false once the rows are used up, which is the normal end and not an error. A
    // take without such events therefore gives an empty list.
    if (!*row) break;
    RowReader r(*st);
    // Column 7 is the payload. A failed conversion here is not lost: the reader keeps it for the
    // check further down.
    const ArrangementFields arrangement = read_arrangement_fields(r.opt_text(7));
    ClipChange c;
    // The prefix turns the event's row id into a text id, so event 42 becomes clip-event-42.
    c.id = "clip-event-" + std::to_string(r.integer(0));
    c.event_type = r.text(1);
    c.changed_at_ms = clamped_u64(r.integer(2));
    c.track_name = r.opt_text(3);
    c.track_id = r.opt_text(4);
    c.clip_name = r.opt_text(5);
    c.sample_name = r.opt_text(6);
    // One check covers every column read above, so it must come after the last of them and before
    // the record joins the list.
    if (r.error()) return std::unexpected("Failed to collect timeline clip events: " + *r.error());
    c.observed_arrangement_position = arrangement.observed_arrangement_position;
    c.observed_arrangement_beats = arrangement.observed_arrangement_beats;
    c.arrangement_start_beats = arrangement.arrangement_start_beats;
    c.arrangement_end_beats = arrangement.arrangement_end_beats;
    out.push_back(std::move(c));
  }
  return out;
}

std::expected<std::vector<ClipChange>, std::string> read_timeline_clip_events(const Storage& storage,
                                                                              std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // The connection belongs to this call and closes on return.
  return read_timeline_clip_events(*conn, session_id);
}

std::expected<std::vector<MidiClipChange>, std::string> read_note_edits(Connection& conn, std::string_view session_id) {
  auto st = conn.prepare(kNoteSql);
  if (!st) return std::unexpected("Failed to prepare note edits query: " + st.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read note edits: " + *st->bind_error());
  std::vector<MidiClipChange> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to read note edit row: " + row.error());
    if (!*row) break;
    RowReader r(*st);
    const int64_t id = r.integer(0);
    const int64_t at = r.integer(1);
    const auto track_name = r.opt_text(2);
    const auto track_id = r.opt_text(3);
    const auto payload = r.opt_text(4);
    // The conversion check comes before decoding, so a bad column fails the read, while a payload
    // that does not decode only skips its own row.
    if (r.error()) return std::unexpected("Failed to read note edit row: " + *r.error());
    if (auto edit = read_midi_clip_change(id, at, track_name, track_id, payload)) out.push_back(std::move(*edit));
  }
  return out;
}

std::expected<std::vector<MidiClipChange>, std::string> read_note_edits(const Storage& storage,
                                                                        std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  return read_note_edits(*conn, session_id);
}

}  // namespace tarrow
