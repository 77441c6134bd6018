/*
 * Rows are written by walking the track list by position with four statements that are prepared
 * once and reused. All tracks go in first, then their group links, then each device followed by
 * its parameters and their children, so an owner's row id is known before a row refers to it. Ids
 * grow downward, each built on its owner's id. The same walk fills the index that leads from a
 * track alias, a device alias and a parameter name to a parameter row id. The first failure ends
 * the walk, and rows written before it are removed only by the caller's rollback.
 */
#include "changes/projection_rows.h"

#include "base/json_write.h"
#include "base/text.h"

#include <unordered_map>

namespace tarrow {
namespace {

// A row whose id is already present is skipped without an error, so of two tracks with the same
// Live id the first one keeps the row. The group stays NULL here and is set by kGroupUpdate once
// every track has its row id.
constexpr std::string_view kTrackInsert =
    "INSERT OR IGNORE INTO tracks (id, session_id, ableton_id, name, number, type, color, group_id, chain_index, "
    "als_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9)";
constexpr std::string_view kGroupUpdate = "UPDATE tracks SET group_id = ?1 WHERE id = ?2";
constexpr std::string_view kDeviceInsert =
    "INSERT OR IGNORE INTO devices (id, session_id, track_id, ableton_id, name, role, vendor, plugin_format, "
    "preset_name, class_name, chain_index, enabled, initial_enabled, host_parameter_count, rack_json, als_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// The unit is written as a literal NULL, so the placeholder numbers run one behind the columns
// from min onward: default_value is ?10 and min is ?11. The numbers must match the binds in
// insert_parameter_rows.
constexpr std::string_view kParameterInsert =
    "INSERT OR IGNORE INTO parameters (id, session_id, device_id, parent_parameter_id, name, value, display_value, "
    "initial_value, initial_display_value, default_value, unit, min, max, normalized_value, is_quantized, "
    "value_items, automation_state, parameter_state, is_enabled, chain_index) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";

std::optional<std::string> linked_key(const std::map<std::string, std::string>& links,
                                      const std::optional<std::string>& live_id) {
  // A missing Live id and an id without a link both give none, which is bound to the als_id column
  // as NULL and adds no alias.
  if (!live_id) return std::nullopt;
  const auto it = links.find(*live_id);
  if (it == links.end()) return std::nullopt;
  return it->second;
}

int64_t as_int64(uint64_t v) {
  // SQLite integers are signed 64-bit values, so a plain cast could store a huge count as a
  // negative number. A count of 9223372036854775808 is stored as 9223372036854775807 instead.
  return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

// An empty list becomes "[]", not NULL.
std::string value_items_json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
  return out;
}

// The names a change event may give its track or device, in the order the
// index tries them: the saved-set key, the Live id, the name (once).
std::vector<std::string> aliases(const std::optional<std::string>& als_key, const std::optional<std::string>& id,
                                 const std::optional<std::string>& name) {
  std::vector<std::string> out;
  // Empty values are dropped and repeats are kept once, at their first place. With no saved-set
  // key, id "7" and name "7" the result is the single alias "7". The scan is short because there
  // are at most three values.
  auto add = [&](const std::optional<std::string>& v) {
    if (!v || v->empty()) return;
    for (const auto& a : out) {
      if (a == *v) return;
    }
    out.push_back(*v);
  };
  add(als_key);
  add(id);
  add(name);
  return out;
}

std::expected<void, std::string> run(Statement& st, std::string_view failure) {
  auto r = st.run();
  // The reset comes before the error check so the statement is ready for its next row on both
  // paths. The error text is already held in r.
  st.reset();
  if (!r) return std::unexpected(std::string(failure) + r.error());
  return {};
}

}  // namespace

std::string projection_row_id(std::string_view parent_id, std::string_view kind,
                              const std::optional<std::string>& live_id, size_t position) {
  std::string out(parent_id);
  out += "::";
  out += kind;
  out += "::";
  // Trimming serves only the test. For parent "s" and kind "t", Live id "12" gives "s::t::12",
  // while a blank id at position 2 gives "s::t::idx2".
  if (live_id && !trim_text(*live_id).empty()) {
    out += *live_id;
  } else {
    out += "idx";
    out += std::to_string(position);
  }
  return out;
}

std::string child_parameter_row_id(std::string_view parent_parameter_id, size_t position) {
  // A child is identified by its position alone, even if it has a Live id: the first child of
  // "x::p::5" becomes "x::p::5::c::0".
  return std::string(parent_parameter_id) + "::c::" + std::to_string(position);
}

std::expected<void, std::string> insert_parameter_rows(Statement& insert, std::string_view session_id,
                                                       std::string_view device_row_id,
                                                       const std::optional<std::string>& parent_id,
                                                       std::string_view row_id, const ParsedParameter& p,
                                                       size_t position) {
  // Every text but the items' JSON lives until the row is written.
  insert.bind_borrowed(1, row_id)
      .bind_borrowed(2, session_id)
      .bind_borrowed(3, device_row_id)
      .bind_borrowed(4, parent_id)
      .bind_borrowed(5, p.name)
      .bind(6, p.value)
      .bind_borrowed(7, p.display_value)
      .bind(8, p.initial_value)
      .bind_borrowed(9, p.initial_display_value)
      .bind(10, p.default_value)
      .bind(11, p.min)
      .bind(12, p.max)
      .bind(13, p.normalized_value)
      .bind(14, flag_column(p.is_quantized))
      .bind(15, value_items_json(p.value_items))
      .bind(16, p.automation_state)
      .bind(17, p.state)
      .bind(18, flag_column(p.is_enabled))
      .bind(19, static_cast<int64_t>(position));
  return run(insert, "Failed to insert parameter: ");
}

std::expected<ParameterIndex, std::string> write_projection_rows(Connection& conn, std::string_view session_id,
                                                                 const std::vector<ParsedTrack>& tracks,
                                                                 const AlsLinkMaps& links) {
  // All four statements are prepared before the first write, so SQL that does not fit the tables
  // fails before any row is touched.
  auto track_insert = conn.prepare(kTrackInsert);
  if (!track_insert) return std::unexpected("Failed to insert track: " + track_insert.error());
  auto group_update = conn.prepare(kGroupUpdate);
  if (!group_update) return std::unexpected("Failed to set track group: " + group_update.error());
  auto device_insert = conn.prepare(kDeviceInsert);
  if (!device_insert) return std::unexpected("Failed to insert device: " + device_insert.error());
  auto parameter_insert = conn.prepare(kParameterInsert);
  if (!parameter_insert) return std::unexpected("Failed to insert parameter: " + parameter_insert.error());

  std::vector<std::string> track_rows;
  track_rows.reserve(tracks.size());
  std::unordered_map<std::string, std::string> row_of_live_id;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const ParsedTrack& t = tracks[i];
    // This list stays parallel to the track list: entry i is the row id of track i, which the
    // group and device passes below rely on.
    track_rows.push_back(projection_row_id(session_id, "t", t.ableton_id, i));
    if (t.ableton_id) row_of_live_id[*t.ableton_id] = track_rows.back();
    track_insert->bind(1, track_rows.back())
        .bind(2, session_id)
        .bind(3, t.ableton_id)
        .bind(4, t.name)
        .bind(5, t.number)
        .bind(6, track_type_text(t.track_type))
        .bind(7, t.color)
        .bind(8, static_cast<int64_t>(i))
        .bind(9, linked_key(links.track_links, t.ableton_id));
    if (auto r = run(*track_insert, "Failed to insert track: "); !r) return std::unexpected(r.error());
  }

  // Groups need a second pass because a track may name a group that stands later in the list. If
  // track 0 names the group at position 3, that group's row id is unknown until the first pass
  // ends. A group id that matches no track leaves the column NULL.
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& group = tracks[i].group_ableton_id;
    if (!group) continue;
    const auto it = row_of_live_id.find(*group);
    if (it == row_of_live_id.end()) continue;
    group_update->bind(1, it->second).bind(2, track_rows[i]);
    if (auto r = run(*group_update, "Failed to set track group: "); !r) return std::unexpected(r.error());
  }

  ParameterIndex index;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const ParsedTrack& t = tracks[i];
    const auto track_aliases = aliases(linked_key(links.track_links, t.ableton_id), t.ableton_id, t.name);
    for (size_t j = 0; j < t.devices.size(); ++j) {
      const ParsedDevice& d = t.devices[j];
      const std::string device_row = projection_row_id(track_rows[i], "d", d.ableton_id, j);
      const auto device_als = linked_key(links.device_links, d.ableton_id);
      device_insert->bind(1, device_row)
          .bind(2, session_id)
          .bind(3, track_rows[i])
          .bind(4, d.ableton_id)
          .bind(5, d.name)
          .bind(6, device_role_text(d.role))
          .bind(7, d.preset_name)
          .bind(8, d.class_name)
          .bind(9, static_cast<int64_t>(j))
          .bind(10, d.enabled)
          .bind(11, d.initial_enabled)
          .bind(12, as_int64(d.host_parameter_count))
          .bind(13, d.rack ? std::optional<std::string>(write_rack_json(*d.rack)) : std::nullopt)
          .bind(14, device_als);
      if (auto r = run(*device_insert, "Failed to insert device: "); !r) return std::unexpected(r.error());

      // Only parameters of a named device on a track can be found by a
      // change event, so only those are entered in the index.
      std::vector<std::string> device_aliases;
      if (d.name) device_aliases = aliases(device_als, d.ableton_id, d.name);
      for (size_t k = 0; k < d.parameters.size(); ++k) {
        const ParsedParameter& p = d.parameters[k];
        const std::string row = projection_row_id(device_row, "p", p.ableton_id, k);
        if (auto r = insert_parameter_rows(*parameter_insert, session_id, device_row, std::nullopt, row, p, k); !r)
          return std::unexpected(r.error());
        if (d.name && p.name) {
          for (const auto& ta : track_aliases) {
            // Up to three track aliases and three device aliases give at most nine entries for one
            // parameter. When two devices on a track share a name and a parameter name, the later
            // row takes the shared key, while keys made from differing Live ids still tell them
            // apart.
            for (const auto& da : device_aliases) index.insert_or_assign(ControlKey{ta, da, *p.name}, row);
          }
        }
        // Children carry the parent's row id and count their positions from 0 again. They get rows
        // but no index entries.
        for (size_t m = 0; m < p.children.size(); ++m) {
          const std::string child = child_parameter_row_id(row, m);
          if (auto r = insert_parameter_rows(*parameter_insert, session_id, device_row, row, child, p.children[m], m);
              !r)
            return std::unexpected(r.error());
        }
      }
    }
  }
  return index;
}

}  // namespace tarrow
