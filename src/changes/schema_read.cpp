/*
 * The stored projection is read back from the leaves up: parameters are grouped by device, devices
 * by track, and each level moves the finished groups below it into its own rows. A row whose owner
 * was not read therefore stays behind in its map and does not reach the result. The meter and the
 * take's start come from separate reads after the projection's transaction has ended. A failed
 * query ends the whole read with an error text, while malformed item lists or snapshots count as
 * absent.
 */
#include "changes/schema_read.h"

#include "base/json_read.h"
#include "storage/row_columns.h"
#include "storage/session_queries.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tarrow {
namespace {

// The readers fetch columns by number, so the order of this list must match read_parameters.
// Sorting by position gives siblings their order, and the id settles ties between rows at the same
// position under different parents.
constexpr std::string_view kParametersSql =
    "SELECT id, device_id, parent_parameter_id, name, value, display_value, initial_value, initial_display_value, "
    "default_value, unit, min, max, normalized_value, is_quantized, value_items, automation_state, "
    "parameter_state, is_enabled "
    "FROM parameters WHERE session_id = ?1 "
    "ORDER BY chain_index ASC, id ASC";
constexpr std::string_view kDevicesSql =
    "SELECT id, track_id, ableton_id, name, role, chain_index, enabled, initial_enabled, host_parameter_count, "
    "class_name, preset_name, rack_json, als_id "
    "FROM devices WHERE session_id = ?1 "
    "ORDER BY chain_index ASC, id ASC";
constexpr std::string_view kTracksSql =
    "SELECT id, ableton_id, name, number, type, color, group_id, chain_index, als_id "
    "FROM tracks WHERE session_id = ?1 "
    "ORDER BY chain_index ASC, number ASC";
// The take's snapshots, newest first: found by their kind in the index that
// holds it and sorted by themselves (the unary plus keeps the time index,
// which would walk every event of a long take, out of the plan). Only their
// ids are sorted; each payload, often tens of kilobytes, is read when its
// turn comes, on the same connection while the ids' statement is open, so
// in the state the ids were found in.
constexpr std::string_view kMeterSql =
    "SELECT id FROM events WHERE session_id = ?1 "
    "AND event_type IN ('live_set_snapshot', 'session_snapshot', 'set_snapshot') "
    "AND payload IS NOT NULL "
    "ORDER BY +timestamp_ms DESC, +id DESC";
constexpr std::string_view kMeterPayloadSql = "SELECT payload FROM events WHERE id = ?1";
// Only the number of change events is asked for, so their payloads are not read here.
constexpr std::string_view kMeterChangesSql =
    "SELECT COUNT(*) FROM events WHERE session_id = ?1 "
    "AND event_type IN ('signature_changed', 'time_signature_changed')";

// Runs `sql` for the session and hands every row to `read_row`, which
// answers an error text for a row it cannot read.
template <class ReadRow>
std::expected<void, std::string> each_row(Connection& conn, std::string_view sql, std::string_view session_id,
                                          std::string_view prepare_failure, std::string_view start_failure,
                                          std::string_view row_failure, ReadRow read_row) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(std::string(prepare_failure) + st.error());
  st->bind(1, session_id);
  // A failed bind is reported before the first step, so the query does not run with a missing
  // session id.
  if (st->bind_error()) return std::unexpected(std::string(start_failure) + *st->bind_error());
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(std::string(row_failure) + row.error());
    // This is the only successful end: the rows are used up. A step error and a row that read_row
    // refuses both stop the loop under the same prefix, and the callers then drop what they had
    // gathered.
    if (!*row) return {};
    if (auto err = read_row(*st)) return std::unexpected(std::string(row_failure) + *err);
  }
}

std::vector<std::string> string_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& item : *parsed) {
    // The list is taken whole or not at all. Skipping one bad item would move the later ones to
    // other positions: ["Off", 1, "On"] gives an empty list, not "On" at position 1.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

using ParameterGroups = std::unordered_map<std::string, std::vector<SchemaParameter>>;

// Nests one device's rows under their parents, to any depth, without
// recursion. Rows are reached only from the roots, so a row whose parent is
// missing, or whose parents run in a circle, is left out with its children.
std::vector<SchemaParameter> build_tree(std::vector<SchemaParameter> rows) {
  // Links are kept as row numbers, not pointers or ids, because the rows themselves are moved out
  // further down. Each child list keeps the order in which the query delivered the rows.
  std::unordered_map<std::string, std::vector<size_t>> children_of;
  std::vector<size_t> roots;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].parent_parameter_id) children_of[*rows[i].parent_parameter_id].push_back(i);
    else roots.push_back(i);
  }
  // The pointers lead into the lists held by children_of, so that map must not change from here
  // on. Looking them up now also means no id is needed after rows start to move.
  std::vector<const std::vector<size_t>*> kids(rows.size(), nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (const auto it = children_of.find(rows[i].id); it != children_of.end()) kids[i] = &it->second;
  }
  // Visit order from the roots; a node comes before all of its descendants.
  std::vector<size_t> order;
  std::vector<bool> seen(rows.size(), false);
  // The stack is filled backward so that the first root is popped first; the children pushed below
  // are reversed for the same reason.
  std::vector<size_t> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    if (seen[i]) continue;  // only when two rows share an id
    seen[i] = true;
    order.push_back(i);
    if (kids[i]) stack.insert(stack.end(), kids[i]->rbegin(), kids[i]->rend());
  }
  // Children are complete before their parent takes them, in group order.
  std::vector<bool> taken(rows.size(), false);
  // The visit order is walked backward because moving a row takes along only the children it
  // already holds. For A with child B and grandchild C the order is A, B, C: going back, B takes
  // C, then A takes B with C inside. Going forward, A would take B while it was still empty, and C
  // would be lost.
  for (auto o = order.rbegin(); o != order.rend(); ++o) {
    if (!kids[*o]) continue;
    SchemaParameter& node = rows[*o];
    node.children.reserve(kids[*o]->size());
    for (size_t c : *kids[*o]) {
      // Two rows with the same id point to the same child list. This check keeps a child from
      // being moved a second time, which would add an emptied copy.
      if (taken[c]) continue;
      taken[c] = true;
      node.children.push_back(std::move(rows[c]));
    }
  }
  std::vector<SchemaParameter> out;
  out.reserve(roots.size());
  // Roots have no parent, so none of them was moved in the loop above. They leave in query order,
  // each with its finished subtree.
  for (size_t r : roots) out.push_back(std::move(rows[r]));
  return out;
}

std::expected<ParameterGroups, std::string> read_parameters(Connection& conn, std::string_view session_id) {
  ParameterGroups groups;
  auto done = each_row(conn, kParametersSql, session_id, "Failed to prepare parameters query: ",
                       "Failed to read parameters: ", "Failed to collect parameters: ",
                       [&](const Statement& st) -> std::optional<std::string> {
                         RowReader r(st);
                         SchemaParameter p;
                         p.id = r.text(0);
                         p.device_id = r.text(1);
                         p.parent_parameter_id = r.opt_text(2);
                         p.name = r.opt_text(3);
                         p.value = r.opt_real(4);
                         p.display_value = r.opt_text(5);
                         p.initial_value = r.opt_real(6);
                         p.initial_display_value = r.opt_text(7);
                         p.default_value = r.opt_real(8);
                         p.unit = r.opt_text(9);
                         p.min = r.opt_real(10);
                         p.max = r.opt_real(11);
                         p.normalized_value = r.opt_real(12);
                         p.is_quantized = r.opt_flag(13);
                         p.value_items = string_list(r.opt_text(14));
                         p.automation_state = r.opt_integer(15);
                         p.state = r.opt_integer(16);
                         p.is_enabled = r.opt_flag(17);
                         // A column error ends the read here, before the row is added to a group.
                         if (r.error()) return r.error();
                         std::string device = p.device_id;
                         groups[device].push_back(std::move(p));
                         return std::nullopt;
                       });
  if (!done) return std::unexpected(done.error());
  // Trees are built only after the last row, since a child can arrive before its parent: a child
  // at position 0 sorts ahead of a parent at position 3.
  for (auto& [device, rows] : groups) rows = build_tree(std::move(rows));
  return groups;
}

using DeviceGroups = std::unordered_map<std::string, std::vector<SchemaDevice>>;

std::expected<DeviceGroups, std::string> read_devices(Connection& conn, std::string_view session_id,
                                                      ParameterGroups& parameters) {
  DeviceGroups groups;
  auto done = each_row(conn, kDevicesSql, session_id, "Failed to prepare devices query: ", "Failed to read devices: ",
                       "Failed to read device: ", [&](const Statement& st) -> std::optional<std::string> {
                         RowReader r(st);
                         SchemaDevice d;
                         d.id = r.text(0);
                         d.track_id = r.text(1);
                         d.ableton_id = r.opt_text(2);
                         d.name = r.opt_text(3);
                         // A role text that is not recognised becomes an audio effect, so one
                         // unfamiliar value does not fail the whole read.
                         d.role = device_role_from_text(r.text(4)).value_or(DeviceRole::AudioEffect);
                         d.chain_index = r.opt_integer(5).value_or(0);
                         d.enabled = r.integer(6) != 0;
                         d.initial_enabled = r.integer(7) != 0;
                         // Negative counts are raised to 0 before the cast to unsigned, where -1
                         // would turn into 18446744073709551615.
                         d.host_parameter_count = static_cast<uint64_t>(std::max<int64_t>(r.integer(8), 0));
                         d.class_name = r.opt_text(9);
                         d.preset_name = r.opt_text(10);
                         d.rack = read_rack_column(r.opt_text(11));
                         d.als_id = r.opt_text(12);
                         if (r.error()) return r.error();
                         // The device takes over its parameter trees, and the emptied entry is
                         // removed from the caller's map. This is why the parameters must be read
                         // first; a device without any keeps an empty list.
                         if (auto it = parameters.find(d.id); it != parameters.end()) {
                           d.parameters = std::move(it->second);
                           parameters.erase(it);
                         }
                         std::string track = d.track_id;
                         groups[track].push_back(std::move(d));
                         return std::nullopt;
                       });
  if (!done) return std::unexpected(done.error());
  return groups;
}

std::expected<std::vector<SchemaTrack>, std::string> read_tracks(Connection& conn, std::string_view session_id,
                                                                 DeviceGroups& devices) {
  std::vector<SchemaTrack> tracks;
  auto done = each_row(conn, kTracksSql, session_id, "Failed to prepare tracks query: ", "Failed to read tracks: ",
                       "Failed to collect tracks: ", [&](const Statement& st) -> std::optional<std::string> {
                         RowReader r(st);
                         SchemaTrack t;
                         t.id = r.text(0);
                         t.ableton_id = r.opt_text(1);
                         t.name = r.opt_text(2);
                         t.number = r.integer(3);
                         // An unrecognised track type is read as audio, in the same way as an
                         // unknown device role.
                         t.type = track_type_from_text(r.text(4)).value_or(TrackType::Audio);
                         t.color = r.opt_text(5);
                         t.group_id = r.opt_text(6);
                         t.chain_index = r.opt_integer(7).value_or(0);
                         t.als_id = r.opt_text(8);
                         if (r.error()) return r.error();
                         // The devices moved here already hold their parameters, so the track is
                         // complete once it is added.
                         if (auto it = devices.find(t.id); it != devices.end()) {
                           t.devices = std::move(it->second);
                           devices.erase(it);
                         }
                         tracks.push_back(std::move(t));
                         return std::nullopt;
                       });
  if (!done) return std::unexpected(done.error());
  // SQLite sorts NULL positions first, but they were read as 0 above. With stored positions NULL
  // and -1 the query gives 0, -1, and this sort puts -1 in front. A stable sort keeps the query's
  // order among equal positions.
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const SchemaTrack& a, const SchemaTrack& b) { return a.chain_index < b.chain_index; });
  return tracks;
}

std::optional<int64_t> whole_number(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The unsigned test has to come first, because is_number_integer also accepts unsigned values
  // and would skip the range check. The number 9223372036854775808 gives none instead of a
  // negative value. A fraction such as 4.5 or a text such as "4" gives none as well.
  if (it->is_number_unsigned()) {
    const uint64_t n = it->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

// A snapshot can only carry a signature when the key is written in it, or
// when it uses an escape that could spell the key: most are never parsed.
bool may_carry_meter(std::string_view text) {
  return text.find("signature_numerator") != std::string_view::npos || text.find("\\u") != std::string_view::npos;
}

std::optional<Meter> meter_of(std::string_view text) {
  if (!may_carry_meter(text)) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto numerator = whole_number(*parsed, "signature_numerator");
  const auto denominator = whole_number(*parsed, "signature_denominator");
  // Both numbers must come from the same snapshot and be at least 1, so 0/4 or a lone numerator
  // gives none. The caller then tries the next older snapshot and does not combine halves of two.
  if (!numerator || !denominator || *numerator < 1 || *denominator < 1) return std::nullopt;
  return Meter{numerator, denominator};
}

}  // namespace

std::expected<Meter, std::string> read_latest_meter(const Storage& storage, std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(kMeterSql);
  if (!st) return std::unexpected("Failed to prepare meter query: " + st.error());
  auto payload = conn->prepare(kMeterPayloadSql);
  if (!payload) return std::unexpected("Failed to prepare meter query: " + payload.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read meter: " + *st->bind_error());
  while (true) {
    auto row = st->step();
    // A row that cannot be read is a failed read, never a take without meter.
    if (!row) return std::unexpected("Failed to read meter: " + row.error());
    // Running out of snapshots is a normal result: an empty meter, not an error.
    if (!*row) return Meter{};
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the bind on each round after the first.
    payload->reset();
    payload->bind(1, st->int64(0));
    if (payload->bind_error()) return std::unexpected("Failed to read meter: " + *payload->bind_error());
    auto found = payload->step();
    if (!found) return std::unexpected("Failed to read meter: " + found.error());
    // A payload that is not stored as text, such as a blob, is passed over and the search goes on
    // with the next older snapshot.
    if (!*found || payload->column_type(0) != SQLITE_TEXT) continue;
    // The text is fetched before its size, so that the byte count belongs to the UTF-8 form just
    // returned. The pointer holds only until the payload statement is stepped or reset again,
    // which is enough because meter_of returns plain numbers.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(payload->get(), 0));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(payload->get(), 0));
    if (auto meter = meter_of(std::string_view(text ? text : "", size))) return *meter;
  }
}

std::expected<bool, std::string> has_meter_changes(const Storage& storage, std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(kMeterChangesSql);
  if (!st) return std::unexpected("Failed to count meter changes: " + st.error());
  st->bind(1, session_id);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to count meter changes: " + row.error());
  // The count query gives one row even when nothing matches, so a take without such events answers
  // false through a count of 0.
  return *row && st->int64(0) > 0;
}

std::expected<SessionSchema, std::string> read_project_schema(const Storage& storage, std::string_view session_id) {
  SessionSchema schema;
  schema.session_id = std::string(session_id);
  {
    // The connection and its transaction live only in this block, so both are gone before the
    // reads below open connections of their own.
    auto conn = open_connection(storage);
    if (!conn) return std::unexpected(conn.error());
    // One read transaction: the three queries see one state of the
    // projection even when a rebuild commits meanwhile.
    auto snapshot = Transaction::begin(*conn, TxMode::Deferred);
    if (!snapshot) return std::unexpected("Failed to start the session record read: " + snapshot.error());
    // The order is fixed: each reader takes the map filled by the one before it and moves its
    // groups out.
    auto parameters = read_parameters(*conn, session_id);
    if (!parameters) return std::unexpected(parameters.error());
    auto devices = read_devices(*conn, session_id, *parameters);
    if (!devices) return std::unexpected(devices.error());
    auto tracks = read_tracks(*conn, session_id, *devices);
    if (!tracks) return std::unexpected(tracks.error());
    schema.tracks = std::move(*tracks);
  }
  // Only the take's start is needed: its record without the counts, which
  // would read every event of the take.
  auto session = read_saved_session_head(storage, session_id);
  if (!session) return std::unexpected(session.error());
  // A take without a saved record is not an error here: its start counts as 0, and the name is
  // made from that.
  const int64_t started = *session ? static_cast<int64_t>((*session)->started_at_ms) : 0;
  auto meter = read_latest_meter(storage, session_id);
  if (!meter) return std::unexpected(meter.error());
  schema.name = session_display_name(session_id, started);
  auto changed = has_meter_changes(storage, session_id);
  if (!changed) return std::unexpected(changed.error());
  // This flag follows from the track rows alone, so it is false when the projection holds no
  // tracks, even if a meter was found in the events.
  schema.has_snapshot = !schema.tracks.empty();
  schema.signature_numerator = meter->numerator;
  schema.signature_denominator = meter->denominator;
  schema.meter_changed = *changed;
  return schema;
}

}  // namespace tarrow
