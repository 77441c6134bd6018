#include "storage/storage.h"

#include "command/command_error.h"
#include "platform/live_paths.h"

namespace tarrow {
namespace {

constexpr std::string_view kPragmas =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA busy_timeout = 5000;";

std::string library_open_error(std::string detail) {
  if (is_tagged_error(detail)) return detail;
  return format_command_error(new_command_error("LIBRARY_OPEN", "Opening your library", std::move(detail)));
}

// machine_path(text): a stored set path as a path of this machine, so a
// query matches a path Live wrote under the compatibility layer
// (C:\users\…) with the path it maps to; other texts and NULL unchanged.
void machine_path_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT) {
    sqlite3_result_value(context, args[0]);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const std::string_view written(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(args[0])));
  if (!looks_like_drive_path(written)) {
    sqlite3_result_value(context, args[0]);
    return;
  }
  const std::string machine = machine_path_text(written);
  sqlite3_result_text(context, machine.data(), static_cast<int>(machine.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::expected<Connection, std::string> open_schema_connection(const std::filesystem::path& path, const char* vfs,
                                                              bool read_only) {
  sqlite3* raw = nullptr;
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs);
  Connection conn(raw);  // closes on every path below
  if (rc != SQLITE_OK) return std::unexpected(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

void set_database_path(Storage& storage, std::filesystem::path path, std::shared_ptr<LibraryGuard> guard) {
  storage.anchor.reset();
  storage.database_path = std::move(path);
  storage.guard = guard ? std::move(guard) : std::make_shared<LibraryGuard>();
  // A damaged file is read, never checkpointed into.
  if (storage.guard->refused()) return;
  // Every operation opens and closes its own connection. Without one idle
  // connection held beside them, each close of the last connection would
  // checkpoint the write-ahead log and each open would rebuild its index from
  // the whole log. The anchor runs no statement after its first read; the log
  // still checkpoints itself as it grows, and when the anchor closes.
  auto anchor = open_schema_connection(*storage.database_path);
  if (!anchor) return;
  if (!anchor->exec("SELECT 1 FROM sqlite_master LIMIT 1")) return;
  storage.anchor = std::make_shared<Connection>(std::move(*anchor));
  storage.guard->keep_anchor(storage.anchor);
}

std::expected<Connection, std::string> open_connection(const Storage& storage) {
  if (!storage.database_path) return std::unexpected(std::string(kNoDatabasePath));
  if (storage.refuse_opens && storage.refuse_opens->load())
    return std::unexpected(library_open_error(sqlite3_errstr(SQLITE_CANTOPEN)));
  const auto fault = storage.write_fault ? library_fault_vfs(storage.write_fault->load()) : std::nullopt;
  const bool refused = storage.guard && storage.guard->refused();
  auto conn = open_schema_connection(*storage.database_path, fault ? fault->data() : nullptr, refused);
  if (!conn) return std::unexpected(library_open_error(std::move(conn.error())));
  if (storage.guard) conn->watch(storage.guard);
  // Only the anchor checkpoints when it closes: a connection that outlives
  // it (the event writer's) must never checkpoint a file found damaged since.
  if (!refused) skip_checkpoint_on_close(*conn);
  if (auto r = conn->exec(kPragmas); !r) return std::unexpected(library_open_error(std::move(r.error())));
  if (const int rc = sqlite3_create_function_v2(conn->get(), "machine_path", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                                machine_path_function, nullptr, nullptr, nullptr);
      rc != SQLITE_OK)
    return std::unexpected(library_open_error(conn->last_error()));
  return conn;
}

std::expected<std::filesystem::path, std::string> database_dir(const Storage& storage) {
  if (!storage.database_path) return std::unexpected(std::string(kNoDatabasePath));
  const auto& path = *storage.database_path;
  // A bare root ("/") has no parent of its own.
  if (!path.has_relative_path()) return std::unexpected(std::string(kNoDatabaseParent));
  return path.parent_path();
}

std::expected<int64_t, std::string> now_ms(const Storage& storage) { return now_ms(*storage.clock); }

}  // namespace tarrow
