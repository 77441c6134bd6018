#include "changes/changes_commands.h"

#include "app_state/app_state.h"
#include "changes/change_counts_store.h"
#include "changes/clip_queries.h"
#include "changes/creative_moments.h"
#include "changes/parameter_changes_query.h"
#include "changes/projection_rebuild.h"
#include "changes/schema_read.h"
#include "changes/version_bundle.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "records/json_form.h"

namespace tarrow {
namespace {

struct Operation {
  std::string_view code;
  std::string_view action;
};

constexpr Operation kSchemaBuild{"SCHEMA_BUILD", "Building the session record"};
constexpr Operation kSchemaRead{"SCHEMA_READ", "Reading the session record"};
constexpr Operation kChangesRead{"PARAMETER_CHANGES_READ", "Reading parameter changes"};
constexpr Operation kClipEventsRead{"CLIP_EVENTS_READ", "Reading clip changes"};
constexpr Operation kNoteEditsRead{"NOTE_EDITS_READ", "Reading MIDI note edits"};
constexpr Operation kVersionRead{"VERSION_READ", "Reading the version"};
constexpr Operation kCountsRead{"EDIT_COUNTS_READ", "Reading edit counts"};
constexpr Operation kCountsSave{"EDIT_COUNTS_SAVE", "Saving edit counts"};
constexpr Operation kMomentsList{"MOMENTS_LIST", "Reading moments"};

// A generous guess at a capture's length in the bundle's JSON, from what its
// records usually take.
size_t bundle_text_estimate(const VersionCapture& c) {
  return (1u << 20) + c.session.events.size() * 160 + c.changes.size() * 640 + c.note_edits.size() * 4096 +
         c.clip_events.size() * 512 + c.moments.size() * 512;
}

// The bundle as a first look, for the record to open on the version's newest
// work at once: every short take whole, the latest long take with its latest
// rows only, and the handle of a held reading that hands out every long take
// whole, in pieces. Each capture's place in the whole bundle is in "places";
// "pending" names the places the pieces fill. A bundle of short takes is
// whole already and answers no handle.
Answer first_look(const Storage& storage, const std::vector<std::string>& ids) {
  JsonWriter w;
  std::vector<std::pair<size_t, std::string>> pending;
  std::vector<size_t> places;
  size_t place = 0;
  w.begin_object().key("captures").begin_array();
  auto saves = visit_version_bundle_first(storage, ids, kBundleFirstLookRows,
                                          [&](VersionCapture* c, const std::string& id, FirstLookPart part) {
                                            if (part != FirstLookPart::Whole) pending.emplace_back(place, id);
                                            if (c) {
                                              places.push_back(place);
                                              write_json(w, *c);
                                            }
                                            ++place;
                                          });
  if (!saves) return Answer::error(map_command_error(kVersionRead.code, kVersionRead.action, saves.error()));
  w.end_array().key("saves");
  write_json_list(w, *saves);
  if (!pending.empty()) {
    w.key("places").begin_array();
    for (const auto p : places) w.value(uint64_t(p));
    w.end_array().key("pending").begin_array();
    for (const auto& p : pending) w.value(uint64_t(p.first));
    w.end_array();
    w.field("bundle", BundlePieces::shared().hold(storage, std::move(pending)));
  }
  w.end_object();
  return Answer::result(w.take());
}

template <class T>
Answer answer(const std::expected<T, std::string>& r, const Operation& op) {
  if (!r) return Answer::error(map_command_error(op.code, op.action, r.error()));
  if constexpr (std::is_void_v<T>) {
    return Answer::null();
  } else {
    return Answer::result(to_json(*r));
  }
}

// A command that reads or writes one take with the storage lock held for
// the whole store operation.
template <class Read>
void add_session_command(Dispatcher& d, std::string_view name, Operation op, Read read) {
  d.add(name, Mode::Async, [op, read](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("sessionId");
    auto storage = expect_storage_lock(state.storage_state);
    return answer(read(*storage, id), op);
  });
}

}  // namespace

void register_changes_commands(Dispatcher& d) {
  add_session_command(d, "materialize_session_schema", kSchemaBuild,
                      [](const Storage& s, const std::string& id) { return materialize_session_schema(s, id); });
  add_session_command(d, "get_project_schema", kSchemaRead,
                      [](const Storage& s, const std::string& id) { return read_project_schema(s, id); });
  add_session_command(d, "get_parameter_changes", kChangesRead,
                      [](const Storage& s, const std::string& id) { return read_parameter_changes(s, id); });
  add_session_command(d, "get_timeline_clip_events", kClipEventsRead,
                      [](const Storage& s, const std::string& id) { return read_timeline_clip_events(s, id); });
  add_session_command(d, "get_note_edits", kNoteEditsRead,
                      [](const Storage& s, const std::string& id) { return read_note_edits(s, id); });
  add_session_command(d, "list_creative_moments", kMomentsList,
                      [](const Storage& s, const std::string& id) { return read_creative_moments(s, id); });

  d.add("load_version_bundle", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const auto ids = c.text_list("sessionIds");
    // The handle is only the library's path; every read and rebuild opens its
    // own connection and each rebuild is one transaction. Holding the lock
    // through a bundle of many takes would stall every other library command
    // (the page's session polls among them) for its whole length.
    Storage storage = *expect_storage_lock(state.storage_state);
    if (c.opt_boolean("inPieces").value_or(false)) return first_look(storage, ids);
    // Each capture is written out as soon as it is read, so only one take's
    // records are held at a time.
    JsonWriter w;
    w.begin_object().key("captures").begin_array();
    auto saves = visit_version_bundle(storage, ids, [&](VersionCapture& c) {
      w.reserve(bundle_text_estimate(c));
      write_json(w, c);
    });
    if (!saves) return Answer::error(map_command_error(kVersionRead.code, kVersionRead.action, saves.error()));
    w.end_array().key("saves");
    write_json_list(w, *saves);
    w.end_object();
    return Answer::result(w.take());
  });

  d.add("read_version_bundle_piece", Mode::Async, [](CommandCall& c) {
    // The held reading has its own handle on the library; the lock is only
    // asked so that a failed one ends this command as it ends the others.
    { auto held = expect_storage_lock(c.state().storage_state); }
    auto piece = BundlePieces::shared().next(c.text("bundle"), c.integer("piece"));
    if (!piece) return Answer::error(map_command_error(kVersionRead.code, kVersionRead.action, piece.error()));
    return Answer::result(std::move(*piece));
  });

  d.add("get_session_change_counts", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto storage = expect_storage_lock(state.storage_state);
    return answer(read_change_counts(*storage), kCountsRead);
  });

  d.add("save_session_change_counts", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const auto counts = c.record<std::vector<SessionChangeCount>>("counts", read_session_change_counts);
    auto storage = expect_storage_lock(state.storage_state);
    return answer(write_change_counts(*storage, counts), kCountsSave);
  });
}

}  // namespace tarrow
