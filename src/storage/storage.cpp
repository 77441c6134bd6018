#include "storage/storage.h"

#include "command/command_error.h"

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

}  // namespace

void set_database_path(Storage& storage, std::filesystem::path path) { storage.database_path = std::move(path); }

std::expected<Connection, std::string> open_connection(const Storage& storage) {
  if (!storage.database_path) return std::unexpected(std::string(kNoDatabasePath));
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(storage.database_path->c_str(), &raw, flags, nullptr);
  Connection conn(raw);  // closes on every path below
  if (rc != SQLITE_OK) {
    std::string detail = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(library_open_error(std::move(detail)));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (auto r = conn.exec(kPragmas); !r) return std::unexpected(library_open_error(std::move(r.error())));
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
