/*
 * Keeps share links in the library database and writes them as JSON. The read and save functions
 * work on a connection the caller has opened and report plain text errors. The functions that take
 * the AppState wrap such work: they take the storage lock, do one operation and turn a text error
 * into a local ShareServiceError.
 */
#include "share/share_links.h"

#include "base/json_write.h"
#include "command/lock_helpers.h"

namespace tarrow {

std::string share_link_json(const ShareLink& link) {
  JsonWriter w;
  w.begin_object()
      .field("projectId", link.project_id)
      .field("shareId", link.share_id)
      .field("url", link.url)
      .field("version", link.version)
      .field("publishedAtMs", link.published_at_ms)
      .field("fingerprint", link.fingerprint)
      .end_object();
  return w.take();
}

std::string share_status_json(bool configured, const std::optional<ShareLink>& link) {
  JsonWriter w;
  w.begin_object().field("configured", configured).key("link");
  // The link is inserted as finished JSON text, so share_link_json has to yield one complete
  // object.
  if (link) w.raw(share_link_json(*link));
  else w.null();
  w.end_object();
  return w.take();
}

// There are three outcomes: an error text, an empty optional when the release has no link, and the
// link itself.
std::expected<std::optional<ShareLink>, std::string> read_share_link(Connection& conn, std::string_view project_id) {
  auto fail = [](const std::string& detail) { return std::unexpected("Failed to read the share link: " + detail); };
  auto st = conn.prepare(
      "SELECT project_id, share_id, url, version, published_at_ms, fingerprint FROM share_links WHERE project_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, project_id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ShareLink>{};
  // SQLite can hold a value of another type than the column declares and converts it on reading,
  // so the stored type is checked first. Null is refused here too, since its type is not text.
  for (int col : {0, 1, 2}) {
    if (st->column_type(col) != SQLITE_TEXT) return fail("column " + std::to_string(col) + " is not text");
  }
  // These columns may be null, which becomes an empty optional; any other value must be an
  // integer.
  for (int col : {3, 4}) {
    if (!st->is_null(col) && st->column_type(col) != SQLITE_INTEGER)
      return fail("column " + std::to_string(col) + " is not an integer");
  }
  if (!st->is_null(5) && st->column_type(5) != SQLITE_TEXT) return fail("column 5 is not text");
  return std::optional<ShareLink>(
      ShareLink{st->text(0), st->text(1), st->text(2), st->opt_int64(3), st->opt_int64(4), st->opt_text(5)});
}

// A second save for the same project updates its row in place. All the other columns are
// overwritten, so an empty version, time or fingerprint replaces a stored one with null.
std::expected<void, std::string> save_share_link(Connection& conn, const ShareLink& link) {
  auto st = conn.prepare(
      "INSERT INTO share_links (project_id, share_id, url, version, published_at_ms, fingerprint) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(project_id) DO UPDATE SET share_id = excluded.share_id, "
      "url = excluded.url, version = excluded.version, published_at_ms = excluded.published_at_ms, "
      "fingerprint = excluded.fingerprint");
  if (!st) return std::unexpected("Failed to save the share link: " + st.error());
  st->bind(1, link.project_id)
      .bind(2, link.share_id)
      .bind(3, link.url)
      .bind(4, link.version)
      .bind(5, link.published_at_ms)
      .bind(6, link.fingerprint);
  if (auto r = st->run(); !r) return std::unexpected("Failed to save the share link: " + r.error());
  return {};
}

// Takes no lock itself, unlike the functions below; it works on the Storage the caller hands in.
std::expected<void, std::string> forget_share_link(const Storage& storage, std::string_view project_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("DELETE FROM share_links WHERE project_id = ?1");
  if (!st) return std::unexpected("Failed to forget the share link: " + st.error());
  st->bind(1, project_id);
  if (auto r = st->run(); !r) return std::unexpected("Failed to forget the share link: " + r.error());
  return {};
}

std::expected<std::optional<ShareLink>, ShareServiceError> share_link_for_project(AppState& state,
                                                                                 std::string_view project_id) {
  // Declared before the connection and so destroyed after it: the connection is closed while the
  // lock is still held.
  auto storage = expect_storage_lock(state.storage_state);
  auto conn = open_connection(*storage);
  if (!conn) return std::unexpected(local_share_error(conn.error()));
  auto link = read_share_link(*conn, project_id);
  if (!link) return std::unexpected(local_share_error(link.error()));
  // An empty optional passes through as success, so having no link is not an error.
  return std::move(*link);
}

std::expected<void, ShareServiceError> store_share_link(AppState& state, const ShareLink& link) {
  auto storage = expect_storage_lock(state.storage_state);
  auto conn = open_connection(*storage);
  if (!conn) return std::unexpected(local_share_error(conn.error()));
  if (auto saved = save_share_link(*conn, link); !saved) return std::unexpected(local_share_error(saved.error()));
  return {};
}

std::expected<std::filesystem::path, ShareServiceError> share_data_dir(AppState& state) {
  auto storage = expect_storage_lock(state.storage_state);
  auto dir = database_dir(*storage);
  if (!dir) return std::unexpected(local_share_error(dir.error()));
  return std::move(*dir);
}

}  // namespace tarrow
