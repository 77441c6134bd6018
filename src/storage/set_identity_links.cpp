/*
 * Writes pointer-to-key links for one take and reads them, and the newest stored snapshot, back
 * out. Each entry point taking a Storage opens a connection of its own, while load_als_links works
 * on one the caller already holds. Writing goes through a single transaction that also drops the
 * take's projection state once a link really changed. Snapshot reads share one query builder and
 * report an error only when the database fails, not when there is nothing usable to return.
 */
#include "storage/set_identity_links.h"

#include "storage/sql_util.h"

namespace tarrow {

std::expected<int64_t, std::string> write_als_links(const Storage& storage, std::string_view session_id,
                                                    const std::vector<AlsIdentityLink>& links, int64_t linked_at_ms) {
  if (links.empty()) return 0;
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Each early return below leaves through the destructor of `tx`, which rolls back, so a failure
  // on one link stores none of them. `tx` is declared after `conn` and is therefore destroyed
  // while the connection is still open.
  auto tx = Transaction::begin(*conn, TxMode::Deferred);
  if (!tx) return std::unexpected("Failed to start als link write: " + tx.error());
  // The WHERE on the update skips a link whose key is already stored: its row keeps the old
  // linked_at_ms and is not counted as a change.
  auto upsert = conn->prepare(
      "INSERT INTO als_identity_links (session_id, kind, live_ptr, als_key, linked_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(session_id, kind, live_ptr) "
      "DO UPDATE SET als_key = excluded.als_key, linked_at_ms = excluded.linked_at_ms "
      "WHERE als_key <> excluded.als_key");
  if (!upsert) return std::unexpected("Failed to prepare als link write: " + upsert.error());
  int64_t total = 0;
  for (const auto& link : links) {
    // SQLite refuses new binds on a statement that has been stepped and not reset.
    upsert->reset();
    upsert->bind(1, session_id)
        .bind(2, link.is_device ? "device" : "track")
        .bind(3, link.live_ptr)
        .bind(4, link.als_key)
        .bind(5, linked_at_ms);
    if (auto r = upsert->run(); !r) return std::unexpected("Failed to write als link: " + r.error());
    // changes() covers only the latest statement, so it is added up per link. With one new link,
    // one repeated with the same key and one given another key, the steps add 1, 0 and 1, and the
    // total is 2.
    total += conn->changes();
  }
  // Deleting inside the same transaction means no reader sees new links beside the old projection
  // state. When nothing changed, the state stays as it is.
  if (total > 0) {
    auto stale = conn->prepare("DELETE FROM schema_projection_state WHERE session_id = ?1");
    if (!stale) return std::unexpected("Failed to mark projection stale: " + stale.error());
    stale->bind(1, session_id);
    if (auto r = stale->run(); !r) return std::unexpected("Failed to mark projection stale: " + r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected("Failed to commit als links: " + r.error());
  return total;
}

std::expected<AlsLinkMaps, std::string> load_als_links(Connection& conn, std::string_view session_id) {
  auto st = conn.prepare("SELECT kind, live_ptr, als_key FROM als_identity_links WHERE session_id = ?1");
  if (!st) return std::unexpected("Failed to prepare als links query: " + st.error());
  st->bind(1, session_id);
  AlsLinkMaps maps;
  // A bad bind surfaces at the first step, which is also where the query
  // starts; only a failure on a later row is a failure of one link.
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) return std::unexpected((first ? "Failed to read als links: " : "Failed to read als link: ") + row.error());
    if (!*row) break;
    // Rows of a kind other than these two are skipped without an error.
    const std::string kind = st->text(0);
    if (kind == "track") maps.track_links[st->text(1)] = st->text(2);
    else if (kind == "device") maps.device_links[st->text(1)] = st->text(2);
  }
  return maps;
}

// Answers the pointers of track links only; device links are loaded too but left out of the set.
std::expected<std::set<std::string>, std::string> read_als_links(const Storage& storage, std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto maps = load_als_links(*conn, session_id);
  if (!maps) return std::unexpected(maps.error());
  std::set<std::string> ptrs;
  for (const auto& [ptr, key] : maps->track_links) ptrs.insert(ptr);
  return ptrs;
}

namespace {

std::expected<std::optional<Json>, std::string> newest_snapshot(const Storage& storage,
                                                               std::optional<std::string_view> session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Only constant text is joined into the SQL. The ?1 placeholder exists only when a session id is
  // given, so the bind below must keep the same condition. Snapshots with equal timestamps are
  // ordered by the higher id.
  const std::string sql = std::string("SELECT payload FROM events WHERE ") +
                          (session_id ? "session_id = ?1 AND " : "") +
                          "event_type IN (" + std::string(kSnapshotEventTypes) +
                          ") ORDER BY timestamp_ms DESC, id DESC LIMIT 1";
  auto st = conn->prepare(sql);
  if (!st) return std::unexpected("Failed to read latest snapshot: " + st.error());
  if (session_id) st->bind(1, *session_id);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to read latest snapshot: " + row.error());
  if (!*row) return std::optional<Json>{};
  // Only this one row is tried: a NULL or unparsable payload gives an empty answer rather than
  // falling back to an older snapshot.
  const auto payload = st->opt_text(0);
  if (!payload) return std::optional<Json>{};
  auto parsed = parse_json(*payload);
  if (!parsed) return std::optional<Json>{};
  return std::optional<Json>(std::move(*parsed));
}

}  // namespace

std::expected<std::optional<Json>, std::string> read_latest_snapshot(const Storage& storage,
                                                                    std::string_view session_id) {
  return newest_snapshot(storage, session_id);
}

std::expected<std::optional<Json>, std::string> read_newest_snapshot(const Storage& storage) {
  return newest_snapshot(storage, std::nullopt);
}

}  // namespace tarrow
