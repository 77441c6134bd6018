/*
 * Reads and upserts the edit counts kept per session. Reading takes an open connection or opens
 * its own; writing always opens its own and runs the batch through one prepared statement inside
 * one transaction. An error at any row ends the call, so a reader gets the full list or an error,
 * never a part.
 */
#include "changes/change_counts_store.h"

#include "storage/row_columns.h"

namespace tarrow {
namespace {

constexpr std::string_view kReadSql = "SELECT session_id, stamp, change_count FROM session_change_counts";
// The SELECT yields no row for an unknown session, so nothing is inserted and the statement still
// succeeds.
constexpr std::string_view kWriteSql =
    "INSERT INTO session_change_counts (session_id, stamp, change_count, computed_at_ms) "
    "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?1) "
    "ON CONFLICT(session_id) DO UPDATE SET "
    "stamp = excluded.stamp, "
    "change_count = excluded.change_count, "
    "computed_at_ms = excluded.computed_at_ms";

}  // namespace

std::expected<std::vector<SessionChangeCount>, std::string> read_change_counts(Connection& conn) {
  auto st = conn.prepare(kReadSql);
  if (!st) return std::unexpected("Failed to prepare change counts query: " + st.error());
  if (st->bind_error()) return std::unexpected("Failed to read change counts: " + *st->bind_error());
  std::vector<SessionChangeCount> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect change counts: " + row.error());
    if (!*row) break;
    RowReader r(*st);
    SessionChangeCount c;
    c.session_id = r.text(0);
    c.stamp = r.text(1);
    const int64_t n = r.integer(2);
    // One check after all three columns covers each of them, before the row is added.
    if (r.error()) return std::unexpected("Failed to collect change counts: " + *r.error());
    c.change_count = n < 0 ? 0 : n;
    out.push_back(std::move(c));
  }
  return out;
}

std::expected<std::vector<SessionChangeCount>, std::string> read_change_counts(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  return read_change_counts(*conn);
}

std::expected<void, std::string> write_change_counts(const Storage& storage,
                                                     const std::vector<SessionChangeCount>& counts) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto tx = Transaction::begin(*conn, TxMode::Deferred);
  if (!tx) return std::unexpected("Failed to start change counts write: " + tx.error());
  // One time for the whole batch. A failed clock stores 0 rather than losing the counts.
  const int64_t computed_at = now_ms(storage).value_or(0);
  // Prepared at the first count and reused, so an empty batch prepares nothing.
  std::optional<Statement> st;
  for (const auto& c : counts) {
    if (!st) {
      auto prepared = conn->prepare(kWriteSql);
      if (!prepared) return std::unexpected("Failed to save a change count: " + prepared.error());
      st = std::move(*prepared);
    }
    st->bind(1, c.session_id).bind(2, c.stamp).bind(3, c.change_count).bind(4, computed_at);
    auto r = st->run();
    // The statement is reset before the outcome is looked at, so that it can be bound again for
    // the next count.
    st->reset();
    if (!r) return std::unexpected("Failed to save a change count: " + r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected("Failed to save change counts: " + r.error());
  return {};
}

}  // namespace tarrow
