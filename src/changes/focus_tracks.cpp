/*
 * Builds a JSON track list from three queries over a take's events and gives it to the snapshot
 * reader. Focus payloads are folded in time order into one state, and those whose name has since
 * passed to another track are dropped. The names kept and the names deleted must both be complete
 * before the created tracks are read, because each created track is tested against them. Focus
 * payloads that do not parse are skipped; database and conversion errors fail the read.
 */
#include "changes/focus_tracks.h"

#include "base/json_read.h"
#include "storage/row_columns.h"

#include <set>
#include <unordered_map>

namespace tarrow {
namespace {

// The order carries meaning: each payload overwrites the one before it for the same track, so the
// last row read must be the newest.
constexpr std::string_view kFocusSql =
    "SELECT payload FROM events "
    "WHERE session_id = ?1 "
    "AND event_type IN ('selected_track_focus_snapshot', 'selected_track_snapshot') "
    "AND payload IS NOT NULL "
    "ORDER BY timestamp_ms ASC, id ASC";
// Only names are collected, without times, so a deletion counts against a created track of that
// name wherever the two fall in the take. Tracks described by a focus payload are not tested
// against it.
constexpr std::string_view kDeletedSql =
    "SELECT DISTINCT track_name FROM events "
    "WHERE session_id = ?1 AND event_type = ?2 AND track_name IS NOT NULL";
constexpr std::string_view kCreatedSql =
    "SELECT track_name, track_type FROM events "
    "WHERE session_id = ?1 AND event_type = 'track_created' AND track_name IS NOT NULL "
    "ORDER BY timestamp_ms ASC, id ASC";

std::optional<std::string> nonempty_string(const Json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// A missing list, a value that is not an array and items that are not objects all count as no
// match.
bool any_member(const Json* list, std::string_view key, auto matches) {
  if (!list || !list->is_array()) return false;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    if (const Json* v = json_member(item, key); v && matches(*v)) return true;
  }
  return false;
}

// Either sign is enough: a device whose role is instrument, or a clip flagged as MIDI. The flag
// may be a JSON true or the integer 1.
bool plays_midi(const Json& payload) {
  return any_member(json_member(payload, "devices"), "role",
                    [](const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == "instrument"; }) ||
         any_member(json_member(payload, "clips"), "is_midi_clip", [](const Json& v) {
           return (v.is_boolean() && v.get<bool>()) || (v.is_number_integer() && v.get<int64_t>() == 1);
         });
}

// Every key in key_order has an entry in latest, and every name found in a stored payload has an
// owner in name_owner. The unguarded at() lookups in read_focus_tracks rest on both. An owner is
// the key that most recently used the name.
struct FocusState {
  std::vector<std::string> key_order;
  std::unordered_map<std::string, Json> latest;
  std::unordered_map<std::string, std::string> name_owner;
};

void take_focus_payload(FocusState& s, const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return;
  Json& payload = *parsed;
  // Only an explicit false drops the payload; a missing or non-boolean value lets it through.
  if (const Json* available = json_member(payload, "available");
      available && available->is_boolean() && !available->get<bool>())
    return;
  std::string key;
  const auto name = nonempty_string(json_member(payload, "name"));
  if (const Json* id = json_member(payload, "id"); id && !id->is_null()) {
    // The id's JSON text is the key, so the number 7 and the string "7" stay distinct: the string
    // keeps its quotes. The name serves only when the id is missing or null, and a payload with
    // neither is skipped.
    key = json_compact(*id);
  } else if (name) {
    key = *name;
  } else {
    return;
  }
  // Tested before the payload is stored, so a track described again keeps its first place in the
  // order.
  if (!s.latest.contains(key)) s.key_order.push_back(key);
  // A has_midi_input already in the payload is left alone, even when it is false.
  if (plays_midi(payload) && !payload.contains("has_midi_input")) payload["has_midi_input"] = true;
  s.latest.insert_or_assign(key, std::move(payload));
  if (name) s.name_owner.insert_or_assign(*name, key);
}

}  // namespace

std::expected<std::vector<ParsedTrack>, std::string> read_focus_tracks(Connection& conn, std::string_view session_id) {
  FocusState focus;
  {
    auto st = conn.prepare(kFocusSql);
    if (!st) return std::unexpected("Failed to prepare focus query: " + st.error());
    st->bind(1, session_id);
    if (st->bind_error()) return std::unexpected("Failed to read focus snapshots: " + *st->bind_error());
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected("Failed to collect focus snapshots: " + row.error());
      if (!*row) break;
      auto text = column_text(*st, 0);
      if (!text) return std::unexpected("Failed to collect focus snapshots: " + text.error());
      take_focus_payload(focus, *text);
    }
  }

  Json result = Json::array();
  std::set<std::string> kept_names;
  for (const auto& key : focus.key_order) {
    Json& payload = focus.latest.at(key);
    if (const auto name = nonempty_string(json_member(payload, "name"))) {
      // If id 1 is described as Bass and id 2 later as Bass, the name belongs to 2 and the entry
      // for 1 is left out. Had 1 since been described as Lead, both would stay. Payloads without a
      // name skip this test.
      if (focus.name_owner.at(*name) != key) continue;
      kept_names.insert(*name);
    }
    result.push_back(std::move(payload));
  }

  std::set<std::string> deleted_names;
  {
    auto st = conn.prepare(kDeletedSql);
    if (!st) return std::unexpected("Failed to prepare track-name query: " + st.error());
    st->bind(1, session_id).bind(2, "track_deleted");
    if (st->bind_error()) return std::unexpected("Failed to read track names: " + *st->bind_error());
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected("Failed to collect track names: " + row.error());
      if (!*row) break;
      auto name = column_text(*st, 0);
      if (!name) return std::unexpected("Failed to collect track names: " + name.error());
      deleted_names.insert(std::move(*name));
    }
  }

  {
    auto st = conn.prepare(kCreatedSql);
    if (!st) return std::unexpected("Failed to prepare created-track query: " + st.error());
    st->bind(1, session_id);
    if (st->bind_error()) return std::unexpected("Failed to read created tracks: " + *st->bind_error());
    std::set<std::string> created_names;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected("Failed to collect created tracks: " + row.error());
      if (!*row) break;
      auto name = column_text(*st, 0);
      if (!name) return std::unexpected("Failed to collect created tracks: " + name.error());
      auto type = column_opt_text(*st, 1);
      if (!type) return std::unexpected("Failed to collect created tracks: " + type.error());
      // The first creation of a name wins, so a later row with the same name cannot change its
      // type.
      if (deleted_names.contains(*name) || kept_names.contains(*name) || created_names.contains(*name)) continue;
      created_names.insert(*name);
      Json entry = {{"name", *name}, {"devices", Json::array()}};
      // A null type or any other kind adds neither flag; the track then has just its name and an
      // empty device list.
      if (*type == "midi") entry["has_midi_input"] = true;
      else if (*type == "group") entry["is_foldable"] = true;
      result.push_back(std::move(entry));
    }
  }

  return read_snapshot_tracks(Json{{"tracks", std::move(result)}});
}

}  // namespace tarrow
