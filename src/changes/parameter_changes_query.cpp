#include "changes/parameter_changes_query.h"

#include "platform/large_memory.h"
#include "storage/row_columns.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace tarrow {
namespace {

// The text id would put "pc::10" before "pc::9" within one millisecond; the
// source event's number keeps the order the moves were made in.
constexpr std::string_view kOrder = " ORDER BY changed_at_ms ASC, source_event_id ASC, id ASC";
constexpr std::string_view kSql =
    "SELECT id, event_type, parameter_id, track_name, track_id, device_id, device_name, parameter_name, "
    "before_value, after_value, before_value_percent, after_value_percent, unit, before_display_value, "
    "after_display_value, is_quantized, reason, automation_start_ms, automation_start_position, "
    "automation_end_position, observed_arrangement_position, observed_arrangement_beats, changed_at_ms, "
    "als_track_id, als_device_id, source_event_id "
    "FROM parameter_changes WHERE session_id = ?1";
constexpr int kSourceEventColumn = 25;

constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM parameter_changes WHERE session_id = ?1";

// How many rows to make room for: a long take has a hundred thousand large
// records, and growing the list step by step would move each several times.
size_t expected_rows(Connection& conn, std::string_view session_id) {
  auto st = conn.prepare(kCountSql);
  if (!st) return 0;
  st->bind(1, session_id);
  auto row = st->step();
  if (!row || !*row) return 0;
  return static_cast<size_t>(std::max<int64_t>(st->int64(0), 0));
}

// Where a change stands in the order, as the statement's ORDER BY compares
// it: time, then the source event's number (none before any), then the id
// byte by byte.
struct OrderKey {
  int64_t changed_at = 0;
  std::optional<int64_t> source_event;
};

bool before(const OrderKey& a, std::string_view a_id, const OrderKey& b, std::string_view b_id) {
  if (a.changed_at != b.changed_at) return a.changed_at < b.changed_at;
  if (a.source_event != b.source_event) return a.source_event < b.source_event;
  return a_id < b_id;
}

std::optional<std::string> fill_change(RowReader& r, ParameterChange& c) {
  c.id = r.text(0);
  c.event_type = r.text(1);
  c.parameter_id = r.opt_text(2);
  c.track_name = r.opt_text(3);
  c.track_id = r.opt_text(4);
  c.device_id = r.opt_text(5);
  c.device_name = r.opt_text(6);
  c.parameter_name = r.opt_text(7);
  c.before_value = r.opt_real(8);
  c.after_value = r.opt_real(9);
  c.before_value_percent = r.opt_real(10);
  c.after_value_percent = r.opt_real(11);
  c.unit = r.opt_text(12);
  c.before_display_value = r.opt_text(13);
  c.after_display_value = r.opt_text(14);
  c.is_quantized = r.opt_flag(15);
  c.reason = r.opt_text(16);
  if (const auto start = r.opt_integer(17); start && *start >= 0) c.automation_start_ms = static_cast<uint64_t>(*start);
  c.automation_start_position = r.opt_text(18);
  c.automation_end_position = r.opt_text(19);
  c.observed_arrangement_position = r.opt_text(20);
  c.observed_arrangement_beats = r.opt_real(21);
  c.changed_at_ms = clamped_u64(r.integer(22));
  c.als_track_id = r.opt_text(23);
  c.als_device_id = r.opt_text(24);
  return r.error();
}

std::expected<Statement, std::string> changes_statement(Connection& conn, std::string_view session_id,
                                                        std::optional<uint64_t> from_ms, bool sorted) {
  std::string sql(kSql);
  if (from_ms) sql += " AND changed_at_ms >= ?2";
  if (sorted) sql += kOrder;
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected("Failed to prepare parameter_changes query: " + st.error());
  st->bind(1, session_id);
  if (from_ms) st->bind(2, static_cast<int64_t>(std::min<uint64_t>(*from_ms, INT64_MAX)));
  if (st->bind_error()) return std::unexpected("Failed to read parameter_changes: " + *st->bind_error());
  return std::move(*st);
}

// The changes as the library sorts them: every row read in order, the first
// that cannot be read ending the read.
std::expected<std::vector<ParameterChange>, std::string> read_sorted(Connection& conn, std::string_view session_id,
                                                                     std::optional<uint64_t> from_ms, ReadStop stop) {
  auto st = changes_statement(conn, session_id, from_ms, true);
  if (!st) return std::unexpected(st.error());
  std::vector<ParameterChange> out;
  if (!from_ms) reserve_large(out, expected_rows(conn, session_id));
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect parameter_changes: " + row.error());
    if (!*row) break;
    if (stop.asked_at(out.size())) return std::unexpected(kReadGivenUp);
    RowReader r(*st);
    if (auto error = fill_change(r, out.emplace_back()))
      return std::unexpected("Failed to collect parameter_changes: " + *error);
  }
  return out;
}

// The same changes read as they are stored and put in order here. Sorting a
// long take's hundred thousand rows of twenty-five columns in the library
// costs several times reading them; a rebuild stores them in the order they
// were made, so the order is usually only checked. A row this order cannot
// place as the library would (a key of another kind) or cannot read gives
// way to the sorted read, which then says what is wrong in its own order.
std::optional<std::vector<ParameterChange>> read_stored_order(Connection& conn, std::string_view session_id,
                                                              std::optional<uint64_t> from_ms, ReadStop stop) {
  auto st = changes_statement(conn, session_id, from_ms, false);
  if (!st) return std::nullopt;
  std::vector<ParameterChange> out;
  std::vector<OrderKey> keys;
  if (!from_ms) {
    const size_t rows = expected_rows(conn, session_id);
    reserve_large(out, rows);
    keys.reserve(rows);
  }
  bool in_order = true;
  while (true) {
    auto row = st->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    if (stop.asked_at(out.size())) return std::nullopt;
    const int source_type = st->column_type(kSourceEventColumn);
    if (source_type != SQLITE_NULL && source_type != SQLITE_INTEGER) return std::nullopt;
    RowReader r(*st);
    ParameterChange& c = out.emplace_back();
    if (fill_change(r, c)) return std::nullopt;
    OrderKey& key = keys.emplace_back();
    key.changed_at = st->int64(22);
    if (source_type == SQLITE_INTEGER) key.source_event = st->int64(kSourceEventColumn);
    const size_t n = out.size();
    if (in_order && n > 1 && before(key, c.id, keys[n - 2], out[n - 2].id)) in_order = false;
  }
  if (in_order) return out;
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ids are unique, so the order is total and any sort gives it.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return before(keys[a], out[a].id, keys[b], out[b].id); });
  std::vector<ParameterChange> sorted;
  reserve_large(sorted, out.size());
  for (const size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// All of a take's changes, or with `from_ms` only those made from then on.
std::expected<std::vector<ParameterChange>, std::string> read_changes(Connection& conn, std::string_view session_id,
                                                                      std::optional<uint64_t> from_ms,
                                                                      ReadStop stop = {}) {
  // Each try is one statement, so one state of the library; what a try that
  // gave way read is dropped.
  if (auto read = read_stored_order(conn, session_id, from_ms, stop)) return std::move(*read);
  if (stop.asked()) return std::unexpected(kReadGivenUp);
  return read_sorted(conn, session_id, from_ms, stop);
}

}  // namespace

std::expected<std::vector<ParameterChange>, std::string> read_parameter_changes(Connection& conn,
                                                                                std::string_view session_id) {
  return read_changes(conn, session_id, std::nullopt);
}

std::expected<std::vector<ParameterChange>, std::string> read_parameter_changes_since(const Storage& storage,
                                                                                      std::string_view session_id,
                                                                                      uint64_t from_ms) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  return read_changes(*conn, session_id, from_ms);
}

std::expected<std::vector<ParameterChange>, std::string> read_parameter_changes(const Storage& storage,
                                                                                std::string_view session_id,
                                                                                ReadStop stop) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  return read_changes(*conn, session_id, std::nullopt, stop);
}

}  // namespace tarrow
