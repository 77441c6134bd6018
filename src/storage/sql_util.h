// Small helpers shared by the storage modules: errors in the "Failed to …: "
// form, the next free id for ids made from the millisecond clock, and the
// event types that carry a set snapshot.
#pragma once

#include "storage/sqlite.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

// The snapshot event types as an SQL list, for `event_type IN (…)`.
inline constexpr std::string_view kSnapshotEventTypes = "'live_set_snapshot', 'session_snapshot', 'set_snapshot'";

// Prefixes an error text: "Failed to x: " + detail.
template <class T>
std::expected<T, std::string> with_prefix(std::expected<T, std::string> r, std::string_view prefix) {
  if (r) return r;
  return std::unexpected(std::string(prefix) + r.error());
}

// Whether `SELECT 1 FROM <table> WHERE id = ?1` finds a row.
std::expected<bool, std::string> row_exists(Connection& conn, std::string_view exists_sql, std::string_view id);

// The first millisecond from `ms` on for which `prefix` + ms (+ `suffix`) is
// not an id of the table queried by `exists_sql`. Two ids made within one
// millisecond must not collide: the second steps to the next free one.
std::expected<int64_t, std::string> free_id_ms(Connection& conn, std::string_view exists_sql, std::string_view prefix,
                                               int64_t ms, std::string_view suffix = "");

}  // namespace tarrow
