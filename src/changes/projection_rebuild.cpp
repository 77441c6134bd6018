#include "changes/projection_rebuild.h"

#include "base/json_read.h"
#include "changes/change_events.h"
#include "changes/focus_tracks.h"
#include "changes/initial_values.h"
#include "changes/parameter_derivation.h"
#include "changes/projection_rows.h"
#include "records/live_set_snapshot.h"
#include "records/snapshot_stream.h"
#include "storage/set_identity_links.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarrow {
namespace {

struct Watermark {
  int64_t event_count = 0;
  int64_t max_event_id = 0;
};

constexpr std::string_view kWatermarkSql = "SELECT COUNT(*), COALESCE(MAX(id), 0) FROM events WHERE session_id = ?1";
constexpr std::string_view kMarkerSql =
    "SELECT event_count, max_event_id FROM schema_projection_state WHERE session_id = ?1";
constexpr std::string_view kTrackCountSql = "SELECT COUNT(*) FROM tracks WHERE session_id = ?1";
constexpr std::string_view kSnapshotSql =
    "SELECT payload FROM events "
    "WHERE session_id = ?1 "
    "AND event_type IN ('live_set_snapshot', 'session_snapshot', 'set_snapshot') "
    "ORDER BY timestamp_ms ASC, id ASC";
constexpr std::array<std::string_view, 4> kProjectionTables = {"parameter_changes", "parameters", "devices",
                                                               "tracks"};
constexpr std::string_view kChangeInsert =
    "INSERT INTO parameter_changes (id, session_id, event_type, parameter_id, track_name, track_id, device_id, "
    "device_name, parameter_name, before_value, after_value, before_value_percent, after_value_percent, unit, "
    "before_display_value, after_display_value, is_quantized, reason, automation_start_ms, "
    "automation_start_position, automation_end_position, observed_arrangement_position, "
    "observed_arrangement_beats, changed_at_ms, source_event_id, als_track_id, als_device_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25, ?26, ?27)";
constexpr std::string_view kRebuildCacheSize = "PRAGMA cache_size = -262144";
constexpr std::string_view kMarkerWrite =
    "INSERT OR REPLACE INTO schema_projection_state "
    "(session_id, event_count, max_event_id, built_at_ms) "
    "VALUES (?1, ?2, ?3, ?4)";

// One row of two integers for the session, or the error text.
std::expected<std::optional<Watermark>, std::string> read_pair(Connection& conn, std::string_view sql,
                                                               std::string_view session_id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, session_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Watermark>{};
  return std::optional<Watermark>(Watermark{st->int64(0), st->int64(1)});
}

std::expected<int64_t, std::string> count_tracks(Connection& conn, std::string_view session_id) {
  auto st = conn.prepare(kTrackCountSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, session_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->int64(0) : 0;
}

bool has_device(const std::vector<ParsedTrack>& tracks) {
  for (const auto& t : tracks) {
    if (!t.devices.empty()) return true;
  }
  return false;
}

// Decodes the take's snapshots one at a time, oldest first, and keeps only
// what the choice needs: the first-seen values of every snapshot, the last
// snapshot with a device, and (while there is none) the last snapshot.
std::expected<std::vector<ParsedTrack>, std::string> choose_snapshot(Connection& conn, std::string_view session_id) {
  auto st = conn.prepare(kSnapshotSql);
  if (!st) return std::unexpected("Failed to prepare snapshot query: " + st.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read snapshots: " + *st->bind_error());
  FirstSeenValues first_seen;
  std::optional<std::vector<ParsedTrack>> last_with_device;
  std::optional<std::vector<ParsedTrack>> last_kept;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect snapshots: " + row.error());
    if (!*row) break;
    const int type = st->column_type(0);
    if (type == SQLITE_NULL) continue;
    if (type != SQLITE_TEXT) return std::unexpected("Failed to collect snapshots: payload is not text");
    // Decoded straight from the row's text: no parsed document of the
    // whole set is built only to be read once and dropped.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(st->get(), 0));
    auto decoded = decode_snapshot_tracks(std::string_view(text ? text : "", size));
    if (!decoded || decoded->empty()) continue;
    std::vector<ParsedTrack> tracks = std::move(*decoded);
    first_seen.note(tracks);
    if (has_device(tracks)) {
      last_with_device = std::move(tracks);
      last_kept.reset();
    } else if (!last_with_device) {
      last_kept = std::move(tracks);
    }
  }
  std::vector<ParsedTrack> chosen;
  if (last_with_device) chosen = std::move(*last_with_device);
  else if (last_kept) chosen = std::move(*last_kept);
  first_seen.apply(chosen);
  return chosen;
}

struct Inputs {
  std::vector<ParsedTrack> tracks;
  PackedChangeEvents changes;
  AlsLinkMaps links;
};

// Steps before the transaction: every read and decode of the rebuild.
std::expected<Inputs, std::string> read_inputs(Connection& conn, std::string_view session_id) {
  Inputs in;
  auto chosen = choose_snapshot(conn, session_id);
  if (!chosen) return std::unexpected(chosen.error());
  in.tracks = std::move(*chosen);
  if (in.tracks.empty()) {
    auto focus = read_focus_tracks(conn, session_id);
    if (!focus) return std::unexpected(focus.error());
    in.tracks = std::move(*focus);
  }
  auto changes = visit_change_events(conn, session_id, [&](ChangeEvent& e) { in.changes.add(e); });
  if (!changes) return std::unexpected(changes.error());
  auto links = load_als_links(conn, session_id);
  if (!links) return std::unexpected(links.error());
  in.links = std::move(*links);
  return in;
}

// Sets a change event's saved-set id from the links of its Live id,
// replacing whatever it held, in place.
void set_linked_id(std::optional<std::string>& field, const std::map<std::string, std::string>& links,
                   const std::optional<std::string>& live_id) {
  if (!live_id || links.empty()) return field.reset();
  const auto it = links.find(*live_id);
  if (it == links.end()) return field.reset();
  if (field) field->assign(it->second);
  else field.emplace(it->second);
}

// Derives the changes one at a time and stores each as it comes, so the
// take's changes are never all held at once beside its events. Each event
// gets the saved-set ids its Live ids are linked to, replacing whatever it
// held before. The row is bound straight from the event and what the
// derivation adds to it, without copying a text: one reused record, one
// reused statement, no allocation per row.
std::expected<void, std::string> insert_changes(Connection& conn, std::string_view session_id,
                                                const PackedChangeEvents& events, const AlsLinkMaps& links,
                                                const ParameterIndex& index) {
  auto insert = conn.prepare(kChangeInsert);
  if (!insert) return std::unexpected("Failed to prepare parameter_changes insert: " + insert.error());
  ParameterChangeDeriver deriver(index);
  DerivedSide side;
  std::string change_id = "pc::";
  std::optional<std::string> failure;
  const auto store = [&](ChangeEvent& e) {
    set_linked_id(e.als_track_id, links.track_links, e.track_id);
    set_linked_id(e.als_device_id, links.device_links, e.device_id);
    if (!deriver.next_side(e, side)) return true;
    // The change's id is "pc::" and the event's id; its source event is
    // that id read back, which is the event's id itself.
    change_id.resize(4);
    change_id += std::to_string(e.id);
    insert->bind_borrowed(1, change_id)
        .bind_borrowed(2, session_id)
        .bind_borrowed(3, e.event_type)
        .bind(4, std::nullopt)
        .bind_borrowed(5, e.track_name)
        .bind_borrowed(6, e.track_id)
        .bind_borrowed(7, e.device_id)
        .bind_borrowed(8, e.device_name)
        .bind_borrowed(9, e.parameter_name)
        .bind(10, side.before_value)
        .bind(11, e.parameter_value)
        .bind(12, side.before_value_percent)
        .bind(13, e.parameter_value_percent)
        .bind(14, std::nullopt)
        .bind_borrowed(15, side.before_display_value)
        .bind_borrowed(16, e.parameter_display_value)
        .bind(17, flag_column(e.parameter_is_quantized))
        .bind(18, std::nullopt)
        .bind(19, e.automation_start_ms)
        .bind_borrowed(20, e.automation_start_position)
        .bind_borrowed(21, e.automation_end_position)
        .bind_borrowed(22, e.observed_arrangement_position)
        .bind(23, e.observed_arrangement_beats)
        .bind(24, static_cast<int64_t>(e.timestamp_ms))
        .bind(25, e.id)
        .bind_borrowed(26, e.als_track_id)
        .bind_borrowed(27, e.als_device_id);
    if (side.parameter_id) insert->bind_borrowed(4, *side.parameter_id);
    auto r = insert->run();
    insert->reset();
    if (!r) failure = "Failed to insert parameter change: " + r.error();
    return !failure;
  };
  if (events.in_order()) {
    events.for_each(store);
  } else {
    // Only a negative stored time puts the reader's order out of the
    // derivation's; then the events are sorted whole.
    std::vector<ChangeEvent> sorted;
    sorted.reserve(events.size());
    events.for_each([&](ChangeEvent& e) {
      sorted.push_back(e);
      return true;
    });
    sort_change_events(sorted);
    for (auto& e : sorted) {
      if (!store(e)) break;
    }
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

constexpr std::string_view kTakeRowLookup = "SELECT 1 FROM sessions WHERE id = ?1";
constexpr std::string_view kSessionGone = "the take was removed while its record was being rebuilt";

// Whether the take's row is there; none when that cannot be told.
std::optional<bool> take_row_exists(Connection& conn, std::string_view session_id) {
  auto st = conn.prepare(kTakeRowLookup);
  if (!st) return std::nullopt;
  st->bind(1, session_id);
  auto row = st->step();
  if (!row) return std::nullopt;
  return *row;
}

// Turns the connection's foreign-key checks off for one write and back on
// when it ends, however it ends. The setting only takes outside a
// transaction, so this is made before the transaction begins and undone
// after it has been committed or rolled back.
class UncheckedWrite {
 public:
  explicit UncheckedWrite(Connection& conn) : conn_(conn) { (void)conn_.exec("PRAGMA foreign_keys = OFF"); }
  UncheckedWrite(const UncheckedWrite&) = delete;
  UncheckedWrite& operator=(const UncheckedWrite&) = delete;
  ~UncheckedWrite() { (void)conn_.exec("PRAGMA foreign_keys = ON"); }

 private:
  Connection& conn_;
};

// Steps inside the transaction. Any failure returns before the commit and
// the transaction's guard rolls everything back. With `take_confirmed`, the
// take's row was found before and the foreign-key checks are off: each of
// the rows below would look that one row up again. The row is looked up once
// more under the write lock, after the first delete, and when it has gone
// meanwhile the write stops with kSessionGone and nothing written.
std::expected<void, std::string> write_rows_and_marker(Connection& conn, const Storage& storage,
                                                       std::string_view session_id, const Inputs& in,
                                                       const Watermark& mark, bool take_confirmed) {
  auto tx = Transaction::begin(conn, TxMode::Deferred);
  if (!tx) return std::unexpected("Failed to start schema materialization: " + tx.error());
  for (const auto table : kProjectionTables) {
    auto st = conn.prepare("DELETE FROM " + std::string(table) + " WHERE session_id = ?1");
    if (!st) return std::unexpected("Failed to clear " + std::string(table) + ": " + st.error());
    st->bind(1, session_id);
    if (auto r = st->run(); !r) return std::unexpected("Failed to clear " + std::string(table) + ": " + r.error());
    if (take_confirmed && table == kProjectionTables.front() && take_row_exists(conn, session_id) != true) {
      return std::unexpected(std::string(kSessionGone));
    }
  }
  auto index = write_projection_rows(conn, session_id, in.tracks, in.links);
  if (!index) return std::unexpected(index.error());
  if (auto r = insert_changes(conn, session_id, in.changes, in.links, *index); !r) return r;

  auto built_at = now_ms(storage);
  if (!built_at) return std::unexpected(built_at.error());
  auto marker = conn.prepare(kMarkerWrite);
  if (!marker) return std::unexpected("Failed to record projection state: " + marker.error());
  marker->bind(1, session_id).bind(2, mark.event_count).bind(3, mark.max_event_id).bind(4, *built_at);
  if (auto r = marker->run(); !r) return std::unexpected("Failed to record projection state: " + r.error());
  if (auto r = tx->commit(); !r) return std::unexpected("Failed to commit schema materialization: " + r.error());
  return {};
}

// Every row the rebuild writes names the take, so while the take's row is
// there the foreign-key checks only repeat one look-up per row. They are
// left on for a take without a row, which then fails exactly as it always
// has, and for the rare take removed between the look-up and the write lock.
std::expected<void, std::string> write_projection(Connection& conn, const Storage& storage,
                                                  std::string_view session_id, const Inputs& in,
                                                  const Watermark& mark) {
  if (take_row_exists(conn, session_id) == true) {
    std::expected<void, std::string> written;
    {
      UncheckedWrite unchecked(conn);
      written = write_rows_and_marker(conn, storage, session_id, in, mark, true);
    }
    if (written || written.error() != kSessionGone) return written;
  }
  return write_rows_and_marker(conn, storage, session_id, in, mark, false);
}

}  // namespace

std::optional<int64_t> parameter_change_source_id(std::string_view change_id) {
  constexpr std::string_view kPrefix = "pc::";
  if (!change_id.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = change_id.substr(kPrefix.size());
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

namespace {

std::expected<void, std::string> rebuild_if_stale(const Storage& storage, std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // A long take writes more pages in one transaction than the default cache
  // holds; a spilling cache writes them to the log twice. Deleting and
  // writing anew the rows of a 100,000-event take dirties more than 64 MB, so
  // the cache may grow to 256 MB (only as far as the rebuild needs).
  (void)conn->exec(kRebuildCacheSize);

  auto watermark = read_pair(*conn, kWatermarkSql, session_id);
  if (!watermark) return std::unexpected("Failed to read session watermark: " + watermark.error());
  const Watermark mark = watermark->value_or(Watermark{});

  auto marker = read_pair(*conn, kMarkerSql, session_id);
  if (!marker) return std::unexpected("Failed to read projection state: " + marker.error());
  if (*marker && (*marker)->event_count == mark.event_count && (*marker)->max_event_id == mark.max_event_id) {
    auto tracks = count_tracks(*conn, session_id);
    if (!tracks) return std::unexpected("Failed to count projected tracks: " + tracks.error());
    if (*tracks > 0) return {};
  }

  auto inputs = read_inputs(*conn, session_id);
  if (!inputs) return std::unexpected(inputs.error());
  return write_projection(*conn, storage, session_id, *inputs, mark);
}

// Rebuilds of one take never run side by side in this process. Of two that
// overlap, the later would read the same stale marker, then wait out the
// library's busy timeout behind the earlier one's write and fail, leaving
// its caller the old rows; taken in turn, the later finds the projection
// current and returns at once. Rebuilds of different takes still overlap.
class TakeRebuildLocks {
 public:
  std::shared_ptr<std::mutex> of(const std::string& key) {
    std::lock_guard guard(mutex_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks_[key];
    auto held = slot.lock();
    if (!held) slot = held = std::make_shared<std::mutex>();
    return held;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TakeRebuildLocks& take_rebuild_locks() {
  static TakeRebuildLocks locks;
  return locks;
}

}  // namespace

std::expected<void, std::string> materialize_session_schema(const Storage& storage, std::string_view session_id) {
  const std::string library = storage.database_path ? storage.database_path->string() : std::string();
  const auto take = take_rebuild_locks().of(library + '\n' + std::string(session_id));
  std::lock_guard guard(*take);
  return rebuild_if_stale(storage, session_id);
}

}  // namespace tarrow
