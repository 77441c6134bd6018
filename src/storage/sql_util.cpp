/*
 * Runs the caller's existence query with one bound text id, either once or repeatedly while
 * counting upward.
 */
#include "storage/sql_util.h"

namespace tarrow {

std::expected<bool, std::string> row_exists(Connection& conn, std::string_view exists_sql, std::string_view id) {
  auto st = conn.prepare(exists_sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  return st->step();
}

std::expected<int64_t, std::string> free_id_ms(Connection& conn, std::string_view exists_sql, std::string_view prefix,
                                               int64_t ms, std::string_view suffix) {
  auto st = conn.prepare(exists_sql);
  if (!st) return std::unexpected(st.error());
  // With ms 5 and the ids for 5 and 6 taken, the third pass returns 7. Nothing reserves that id
  // until the caller inserts it.
  for (;; ++ms) {
    st->reset();
    st->bind(1, std::string(prefix) + std::to_string(ms) + std::string(suffix));
    auto taken = st->step();
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return ms;
  }
}

}  // namespace tarrow
