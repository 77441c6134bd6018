/*
 * Reads two kinds of events for a list of session ids. Each reader builds a SELECT with one
 * placeholder per id and hands it to read_events_of with its error prefixes and a function that
 * converts one row. read_events_of opens the connection, binds the ids and collects the rows, and
 * a single row that fails to convert fails the whole read. Ordering by time and then by id keeps
 * events with the same timestamp in a fixed order.
 */
#include "storage/saves_queries.h"

#include "base/text.h"
#include "storage/session_queries.h"

namespace tarrow {
namespace {

// "?1, ?2, …": the only text that varies in these statements; the ids are
// bound as parameters.
std::string placeholders(size_t n) {
  // Three ids give "?1, ?2, ?3". No ids give an empty list, but read_events_of returns before such
  // a statement is prepared.
  std::string out;
  for (size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ", ";
    out += "?" + std::to_string(i);
  }
  return out;
}

// Error prefixes for the three stages: preparing the statement, binding the ids, and stepping or
// converting rows. They are views, so the text behind them must outlive the call; both callers
// pass literals.
struct Texts {
  std::string_view prepare, read, collect;
};

template <class Row, class ReadRow>
std::expected<std::vector<Row>, std::string> read_events_of(const Storage& storage,
                                                            const std::vector<std::string>& ids,
                                                            const std::string& sql, const Texts& texts,
                                                            ReadRow read_row) {
  if (ids.empty()) return std::vector<Row>{};
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(sql);
  if (!st) return std::unexpected(std::string(texts.prepare) + st.error());
  // An unbound parameter would count as NULL and match no session, so a mismatch is an error here
  // instead of a shorter answer.
  if (sqlite3_bind_parameter_count(st->get()) != static_cast<int>(ids.size()))
    return std::unexpected(std::string(texts.read) + "wrong number of parameters");
  // SQLite numbers parameters from 1 while ids start at 0. A failed bind is looked for once, after
  // the loop.
  for (size_t i = 0; i < ids.size(); ++i) st->bind(static_cast<int>(i + 1), ids[i]);
  if (st->bind_error()) return std::unexpected(std::string(texts.read) + *st->bind_error());
  std::vector<Row> rows;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::string(texts.collect) + more.error());
    if (!*more) break;
    auto row = read_row(*st);
    if (!row) return std::unexpected(std::string(texts.collect) + row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// A column without text and a payload that yields no JSON both come back absent, so the callers
// treat them alike.
std::optional<Json> payload_of(const Statement& st, int col) {
  const auto text = st.opt_text(col);
  return text ? parse_payload(*text) : std::nullopt;
}

}  // namespace

std::expected<std::vector<ObservedSave>, std::string> read_observed_saves(const Storage& storage,
                                                                         const std::vector<std::string>& ids) {
  const std::string sql = "SELECT id, session_id, timestamp_ms, payload, file_path FROM events WHERE event_type = "
                          "'project_saved' AND session_id IN (" +
                          placeholders(ids.size()) + ") ORDER BY timestamp_ms ASC, id ASC";
  return read_events_of<ObservedSave>(
      storage, ids, sql,
      {"Failed to prepare observed saves query: ", "Failed to read observed saves: ",
       "Failed to collect observed saves: "},
      [](const Statement& st) -> std::expected<ObservedSave, std::string> {
        const auto payload = payload_of(st, 3);
        // SQLite does not hold a column to its declared type, so the classes are checked before
        // the values are read. The payload is optional and is not part of this check.
        if (st.column_type(0) != SQLITE_INTEGER || st.column_type(1) != SQLITE_TEXT ||
            st.column_type(2) != SQLITE_INTEGER)
          return std::unexpected(std::string("Invalid column type in an observed save"));
        ObservedSave save;
        // Event 42 becomes "save-42".
        save.id = "save-" + std::to_string(st.int64(0));
        save.session_id = st.text(1);
        // A negative time is raised to 0 first; cast directly, -1 would turn into a huge unsigned
        // number.
        save.saved_at_ms = static_cast<uint64_t>(std::max<int64_t>(0, st.int64(2)));
        // The event's own path is the saved set's, resolved as it came in;
        // the payload holds it as Live wrote it.
        if (auto path = st.opt_text(4); path && !trim_text(*path).empty())
          save.als_path = std::move(*path);
        else if (payload)
          save.als_path = payload_text(*payload, {"project_path", "file_path", "projectPath"});
        return save;
      });
}

std::expected<std::vector<ScriptVersion>, std::string> read_script_versions(const Storage& storage,
                                                                           const std::vector<std::string>& ids) {
  const std::string sql = "SELECT session_id, payload FROM events WHERE event_type = 'bridge_started' AND "
                          "session_id IN (" +
                          placeholders(ids.size()) + ") ORDER BY timestamp_ms ASC, id ASC";
  return read_events_of<ScriptVersion>(
      storage, ids, sql,
      {"Failed to prepare script versions query: ", "Failed to read script versions: ",
       "Failed to collect script versions: "},
      [](const Statement& st) -> std::expected<ScriptVersion, std::string> {
        const auto payload = payload_of(st, 1);
        if (st.column_type(0) != SQLITE_TEXT)
          return std::unexpected(std::string("Invalid column type for session_id at index 0"));
        ScriptVersion v;
        v.session_id = st.text(0);
        // A bridge start without a usable payload still yields an entry, with the session id
        // alone.
        if (payload) v.script_version = payload_text(*payload, {"script_version"});
        return v;
      });
}

}  // namespace tarrow
