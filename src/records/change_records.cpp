/*
 * Writes the change history, the version bundles and the project list as JSON. A capture has two
 * forms: one whole object, or a run of pieces whose events and changes are laid out as columns.
 * Both use the same record templates, so a record's keys and their order agree between them. Both
 * also tie a parameter move's event to its change by the id "pc::{event id}" and write the event
 * as a stub with the change's index. Those indexes count over the capture's whole `changes` list,
 * so that list has to be written complete and in its own order.
 */
#include "records/change_records.h"

#include "records/column_rows.h"
#include "records/json_form.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tarrow {

void write_json(JsonWriter& w, const ObservedSave& s) {
  w.begin_object()
      .field("id", s.id)
      .field("session_id", s.session_id)
      .field("als_path", s.als_path)
      .field("saved_at_ms", s.saved_at_ms)
      .end_object();
}

void write_json(JsonWriter& w, const ParameterChange& c) {
  w.begin_object()
      .field("id", c.id)
      .field("event_type", c.event_type)
      .field("parameter_id", c.parameter_id)
      .field("track_name", c.track_name)
      .field("track_id", c.track_id)
      .field("device_id", c.device_id);
  // These two are skipped when absent, while the other optional fields of this form keep their
  // keys. They are written here, between device_id and device_name, so that the key order stays
  // the same with or without them.
  if (c.als_track_id) w.field("als_track_id", *c.als_track_id);
  if (c.als_device_id) w.field("als_device_id", *c.als_device_id);
  w.field("device_name", c.device_name)
      .field("parameter_name", c.parameter_name)
      .field("before_value", c.before_value)
      .field("after_value", c.after_value)
      .field("before_value_percent", c.before_value_percent)
      .field("after_value_percent", c.after_value_percent)
      .field("unit", c.unit)
      .field("before_display_value", c.before_display_value)
      .field("after_display_value", c.after_display_value)
      .field("is_quantized", c.is_quantized)
      .field("reason", c.reason)
      .field("automation_start_ms", c.automation_start_ms)
      .field("automation_start_position", c.automation_start_position)
      .field("automation_end_position", c.automation_end_position)
      .field("observed_arrangement_position", c.observed_arrangement_position)
      .field("observed_arrangement_beats", c.observed_arrangement_beats)
      .field("changed_at_ms", c.changed_at_ms)
      .end_object();
}

void write_json(JsonWriter& w, const ClipChange& c) {
  w.begin_object()
      .field("id", c.id)
      .field("event_type", c.event_type)
      .field("track_name", c.track_name)
      .field("track_id", c.track_id)
      .field("clip_name", c.clip_name)
      .field("sample_name", c.sample_name)
      .field("observed_arrangement_position", c.observed_arrangement_position)
      .field("observed_arrangement_beats", c.observed_arrangement_beats)
      .field("arrangement_start_beats", c.arrangement_start_beats)
      .field("arrangement_end_beats", c.arrangement_end_beats)
      .field("changed_at_ms", c.changed_at_ms)
      .end_object();
}

void write_json(JsonWriter& w, const CreativeMomentTarget& t) {
  w.begin_object().field("target_type", t.target_type).field("target_id", t.target_id).end_object();
}

void write_json(JsonWriter& w, const CreativeMoment& m) {
  w.begin_object()
      .field("id", m.id)
      .field("session_id", m.session_id)
      .field("title", m.title)
      .field("type", m.type)
      .field("timeline_start_ms", m.timeline_start_ms)
      .field("timeline_end_ms", m.timeline_end_ms)
      .field("note", m.note)
      .field("tags", m.tags)
      .field("confidence", m.confidence)
      .field("created_at_ms", m.created_at_ms)
      .field("updated_at_ms", m.updated_at_ms)
      .key("targets");
  // `key` has only named the member; the list written here is its value, so nothing may come
  // between the two calls.
  write_json_list(w, m.targets);
  w.end_object();
}

namespace {

// The event id a parameter change was derived from: its id is
// "pc::{event id}".
constexpr std::string_view kMoveChangePrefix = "pc::";

// A parameter move is carried once, in `changes`, where it holds every
// derived field. Its event in the timeline keeps what places it among the
// others (id, type, time, action) and, as "change", the index of its record
// in `changes`; the payload and the copied control fields are left out.
template <class Out>
void write_bundle_move_event(Out& w, const TimelineEvent& e, size_t change_index) {
  w.begin_object()
      .field("id", e.id)
      .field("type", e.type)
      .field("timestamp_ms", e.timestamp_ms)
      .field("action_id", e.action_id)
      .field_if_set("action_cause", e.action_cause)
      .field("change", uint64_t(change_index))
      .end_object();
}

// The bundle carries a long take's every record, so its changes and events
// leave out the keys that hold nothing (and a change's usual type): the page
// reads a missing key as null. "action_id" stays even when null, as its
// presence says the library records actions at all. Each is written to a
// JsonWriter as an object, or to ColumnRows as one record of a list.
template <class Out>
void write_bundle_change(Out& w, const ParameterChange& c) {
  w.begin_object().field("id", c.id);
  // A record without this key therefore means kDefaultParameterChangeType, and a reader has to
  // fill that in rather than take it as unknown. Changing the constant changes what such records
  // say.
  if (c.event_type != kDefaultParameterChangeType) w.field("event_type", c.event_type);
  w.field_if_set("parameter_id", c.parameter_id)
      .field_if_set("track_name", c.track_name)
      .field_if_set("track_id", c.track_id)
      .field_if_set("device_id", c.device_id)
      .field_if_set("als_track_id", c.als_track_id)
      .field_if_set("als_device_id", c.als_device_id)
      .field_if_set("device_name", c.device_name)
      .field_if_set("parameter_name", c.parameter_name)
      .field_if_set("before_value", c.before_value)
      .field_if_set("after_value", c.after_value)
      .field_if_set("before_value_percent", c.before_value_percent)
      .field_if_set("after_value_percent", c.after_value_percent)
      .field_if_set("unit", c.unit)
      .field_if_set("before_display_value", c.before_display_value)
      .field_if_set("after_display_value", c.after_display_value)
      .field_if_set("is_quantized", c.is_quantized)
      .field_if_set("reason", c.reason)
      .field_if_set("automation_start_ms", c.automation_start_ms)
      .field_if_set("automation_start_position", c.automation_start_position)
      .field_if_set("automation_end_position", c.automation_end_position)
      .field_if_set("observed_arrangement_position", c.observed_arrangement_position)
      .field_if_set("observed_arrangement_beats", c.observed_arrangement_beats)
      .field("changed_at_ms", c.changed_at_ms)
      .end_object();
}

// The full form, for an event that no change was derived from. `title`, `description` and `source`
// are written unconditionally, while fields that may be unset go through `field_if_set` and cost
// nothing when they are.
template <class Out>
void write_bundle_event(Out& w, const TimelineEvent& e) {
  w.begin_object()
      .field("id", e.id)
      .field("type", e.type)
      .field("timestamp_ms", e.timestamp_ms)
      .field_if_set("summary", e.summary)
      .field("title", e.title)
      .field("description", e.description)
      .field("source", e.source)
      .field_if_set("payload", e.payload)
      .field_if_set("session_id", e.session_id)
      .field_if_set("track", e.track)
      .field_if_set("track_type", e.track_type)
      .field_if_set("device_id", e.device_id)
      .field_if_set("device", e.device)
      .field_if_set("device_chain", e.device_chain)
      .field_if_set("parameter", e.parameter)
      .field_if_set("parameter_value", e.parameter_value)
      .field_if_set("previous_parameter_value", e.previous_parameter_value)
      .field_if_set("parameter_value_percent", e.parameter_value_percent)
      .field_if_set("previous_parameter_value_percent", e.previous_parameter_value_percent)
      .field_if_set("parameter_display_value", e.parameter_display_value)
      .field_if_set("previous_parameter_display_value", e.previous_parameter_display_value)
      .field_if_set("parameter_is_quantized", e.parameter_is_quantized)
      .field_if_set("clip_name", e.clip_name)
      .field_if_set("sample_name", e.sample_name)
      .field_if_set("file_path", e.file_path)
      .field_if_set("bpm", e.bpm)
      .field_if_set("playing", e.playing)
      .field_if_set("observed_arrangement_position", e.observed_arrangement_position)
      .field_if_set("observed_arrangement_beats", e.observed_arrangement_beats)
      .field_if_set("arrangement_start_beats", e.arrangement_start_beats)
      .field_if_set("arrangement_end_beats", e.arrangement_end_beats);
  // Written only when true, so a missing key stands for false.
  if (e.is_heartbeat) w.field("is_heartbeat", true);
  w.field("action_id", e.action_id).field_if_set("action_cause", e.action_cause).end_object();
}

// Writes the session's own fields and then its events, each either in full or as a stub pointing
// into `changes`. For example, a change "pc::e7" at index 4 is filed under "e7", and the event e7
// is then written with "change": 4.
void write_bundle_session(JsonWriter& w, const SessionDetail& detail, const std::vector<ParameterChange>& changes) {
  std::unordered_map<std::string_view, size_t> change_by_event;
  change_by_event.reserve(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    // The map's keys are views into the ids held by `changes`, so that list must not be altered
    // while the map is in use.
    const std::string_view id = changes[i].id;
    // A change without the prefix belongs to no event and is not filed. If two changes name the
    // same event, `try_emplace` keeps the index of the first.
    if (id.starts_with(kMoveChangePrefix)) change_by_event.try_emplace(id.substr(kMoveChangePrefix.size()), i);
  }
  w.begin_object();
  // Adds its members to the object that is already open, which is why "events" can follow as one
  // more member.
  write_session_fields(w, detail.session);
  w.key("events").begin_array();
  for (const auto& e : detail.events) {
    const auto found = change_by_event.find(e.id);
    if (found != change_by_event.end()) {
      write_bundle_move_event(w, e, found->second);
    } else {
      write_bundle_event(w, e);
    }
  }
  w.end_array().end_object();
}

}  // namespace

void write_json(JsonWriter& w, const VersionCapture& c) {
  w.begin_object().key("session");
  write_bundle_session(w, c.session, c.changes);
  w.key("schema");
  write_json(w, c.schema);
  w.key("changes").begin_array();
  // Every change is written, with or without an event, and in list order: leaving one out or
  // sorting them would shift the indexes that the stubs above already carry.
  for (const auto& change : c.changes) write_bundle_change(w, change);
  w.end_array();
  w.key("note_edits");
  write_json_list(w, c.note_edits);
  w.key("clip_events");
  write_json_list(w, c.clip_events);
  w.key("moments");
  write_json_list(w, c.moments);
  w.end_object();
}

namespace {

// No list can be long enough to have this as an index, so it cannot be mistaken for a real change.
constexpr size_t kNoChange = SIZE_MAX;

// For each event, the index of the change derived from it (kNoChange for
// none). Changes are read in the order of their events, so one walk down
// both lists finds them; only when it does not find every move's change
// (changes out of that order) is each event looked up by its id.
std::vector<size_t> changes_of_events(const VersionCapture& c) {
  const auto& events = c.session.events;
  std::vector<size_t> change_of(events.size(), kNoChange);
  size_t moves = 0;
  // The number of changes the walk has to place. It is compared with `found` afterwards to decide
  // whether the walk's result can be kept.
  for (const auto& change : c.changes) moves += change.id.starts_with(kMoveChangePrefix) ? 1 : 0;
  size_t next = 0;
  size_t found = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    while (next < c.changes.size() && !c.changes[next].id.starts_with(kMoveChangePrefix)) ++next;
    // No moves are left, so the remaining events keep kNoChange.
    if (next == c.changes.size()) break;
    const std::string_view id = c.changes[next].id;
    // On a mismatch only the event advances, and the change waits for a later one. With events a,
    // b, c and changes pc::a, pc::c, the walk gives 0, none, 1. With pc::c before pc::a, it places
    // c at 0 and then runs out of events, so `found` is 1 of 2 and the lookup by id takes over.
    if (id.substr(kMoveChangePrefix.size()) == events[i].id) {
      change_of[i] = next++;
      ++found;
    }
  }
  // A change whose event is not in the list, or a second change for the same event, also leaves
  // `found` short and leads to the lookup.
  if (found == moves) return change_of;
  std::unordered_map<std::string_view, size_t> change_by_event;
  change_by_event.reserve(moves);
  for (size_t i = 0; i < c.changes.size(); ++i) {
    const std::string_view id = c.changes[i].id;
    if (id.starts_with(kMoveChangePrefix)) change_by_event.try_emplace(id.substr(kMoveChangePrefix.size()), i);
  }
  // Sets every entry afresh, so nothing from the unfinished walk remains.
  for (size_t i = 0; i < events.size(); ++i) {
    const auto at = change_by_event.find(events[i].id);
    change_of[i] = at == change_by_event.end() ? kNoChange : at->second;
  }
  return change_of;
}

}  // namespace

// Cuts both lists at the same positions and makes one JSON object from each cut. With 5 events, 3
// changes and `rows` 2, the pieces start at 0, 2 and 4: the first two hold two events each with
// two changes and then one, and the last holds one event and no changes.
void write_bundle_pieces(const VersionCapture& c, size_t index, size_t rows,
                         const std::function<void(std::string)>& piece) {
  // With a step of 0, `from` would never advance and the loop would not end.
  rows = std::max<size_t>(rows, 1);
  // Worked out once over the whole capture, before any cutting, so that a stub's index counts over
  // the full list and not over its piece.
  const std::vector<size_t> change_of = changes_of_events(c);
  const auto& events = c.session.events;
  const size_t longest = std::max(events.size(), c.changes.size());
  ColumnRows event_rows;
  ColumnRows change_rows;
  TextTable texts;
  // The `k == 0` test gives a capture with no events and no changes its one piece, which still has
  // to carry the session and the schema. Otherwise the longer list decides how many pieces there
  // are.
  for (size_t from = 0, k = 0; k == 0 || from < longest; from += rows, ++k) {
    const size_t events_to = std::min(events.size(), from + rows);
    // Once the shorter list has run out, its end lies below `from`. Its loop then does nothing,
    // and the piece carries that list with no rows.
    const size_t changes_to = std::min(c.changes.size(), from + rows);
    event_rows.clear();
    change_rows.clear();
    // Text indexes hold within one piece only, so the table starts empty each time. The row
    // buffers are cleared rather than rebuilt, which lets them reuse their storage.
    texts.clear();
    for (size_t i = from; i < events_to; ++i) {
      if (change_of[i] != kNoChange) {
        write_bundle_move_event(event_rows, events[i], change_of[i]);
      } else {
        write_bundle_event(event_rows, events[i]);
      }
    }
    // Changes are cut by their own position, so a move's change may travel in a different piece
    // from its event. The index in the stub can be followed only after the pieces are joined.
    for (size_t i = from; i < changes_to; ++i) write_bundle_change(change_rows, c.changes[i]);
    JsonWriter w;
    // Only a size hint that saves regrowing the text: 48 bytes a row, plus 64 KiB in the first
    // piece for the session, schema and other lists. A piece with 1000 events and 1000 changes
    // reserves 96,000 bytes, and more is still allowed.
    w.reserve((event_rows.rows() + change_rows.rows()) * 48 + (k == 0 ? 1u << 16 : 0));
    w.begin_object().field("index", uint64_t(index));
    if (k == 0) {
      w.key("session").begin_object();
      write_session_fields(w, c.session.session);
      w.end_object().key("schema");
      write_json(w, c.schema);
      w.key("note_edits");
      write_json_list(w, c.note_edits);
      w.key("clip_events");
      write_json_list(w, c.clip_events);
      w.key("moments");
      write_json_list(w, c.moments);
    }
    w.key("events");
    // Writing the rows is what fills `texts`. Events and changes share the one table, so a text
    // that goes through it from both lists is stored once.
    event_rows.write(w, texts);
    w.key("changes");
    change_rows.write(w, texts);
    // Has to come after both row lists: written any earlier, the table would lack texts that their
    // columns refer to.
    w.key("strings");
    texts.write(w);
    w.end_object();
    // Called before the next piece is built, so just one finished piece is held here at a time. An
    // exception from the callback ends the run.
    piece(w.take());
  }
}

// Each capture is written here in its whole form, not in pieces, so the complete bundle is built
// up in one writer.
void write_json(JsonWriter& w, const VersionBundle& b) {
  w.begin_object().key("captures");
  write_json_list(w, b.captures);
  w.key("saves");
  write_json_list(w, b.saves);
  w.end_object();
}

void write_json(JsonWriter& w, const ProjectFolderMetadata& m) {
  w.begin_object()
      .field("created_at_ms", m.created_at_ms)
      .field("modified_at_ms", m.modified_at_ms)
      .field("latest_file_modified_at_ms", m.latest_file_modified_at_ms)
      .field("file_count", m.file_count)
      .field("total_size_bytes", m.total_size_bytes)
      .field("als_file_count", m.als_file_count)
      .field("audio_file_count", m.audio_file_count)
      .field("scanned_at_ms", m.scanned_at_ms)
      .end_object();
}

void write_json(JsonWriter& w, const ProjectSummary& p) {
  // `ableton_shown_path` is the one member whose key is left out when unset.
  w.begin_object()
      .field("id", p.id)
      .field("display_name", p.display_name)
      .field("ableton_name", p.ableton_name)
      .field("ableton_path", p.ableton_path)
      .field_if_set("ableton_shown_path", p.ableton_shown_path)
      .field("archived_at_ms", p.archived_at_ms)
      .field("created_at_ms", p.created_at_ms)
      .field("updated_at_ms", p.updated_at_ms)
      .field("last_updated_at_ms", p.last_updated_at_ms)
      .field("capture_count", p.capture_count)
      .field("active_capture_count", p.active_capture_count)
      .key("captures");
  write_json_list(w, p.captures);
  w.key("folder_metadata");
  // The key is already written, so an unscanned folder needs an explicit null to keep the object
  // well formed.
  if (p.folder_metadata) {
    write_json(w, *p.folder_metadata);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace tarrow
