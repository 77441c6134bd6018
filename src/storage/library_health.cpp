#include "storage/library_health.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tarrow {

bool is_damaged_library_error(std::string_view error) {
  return error.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string_view::npos ||
         error.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos;
}

std::optional<std::string> library_write_refusal(const std::filesystem::path& path) {
  // The log and index files beside the library are made and written too.
  for (const auto& p : {path, path.parent_path()}) {
    if (::access(p.c_str(), W_OK) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;
      return p.filename().string() + ": " + std::strerror(err);
    }
  }
  sqlite3* db = nullptr;
  std::optional<std::string> refusal;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_db_readonly(db, "main") == 1)
    refusal = sqlite3_errstr(SQLITE_READONLY);
  sqlite3_close_v2(db);
  return refusal;
}

namespace {
std::mutex notice_mutex;
std::optional<LibraryNotice> notice_found;
}  // namespace

void set_start_library_notice(std::optional<LibraryNotice> notice) {
  std::lock_guard lock(notice_mutex);
  notice_found = std::move(notice);
}

std::optional<LibraryNotice> start_library_notice() {
  std::lock_guard lock(notice_mutex);
  return notice_found;
}

std::string_view library_notice_kind_name(LibraryNotice::Kind kind) {
  return kind == LibraryNotice::Kind::Damaged ? "damaged" : "read_only";
}

std::string library_notice_text(const LibraryNotice& n) {
  if (n.kind == LibraryNotice::Kind::Damaged)
    return "Tarrow can't open its library: SQLite says \"" + n.reason + "\". Tarrow left the file untouched at " +
           n.path.string() +
           ". To go on, restore that file from a backup, or move it elsewhere and start Tarrow again to begin a new, "
           "empty library.";
  return "Tarrow can read its library but can't write to it (" + n.reason + "). Your history is shown, and new work "
         "is kept and will be stored once " + n.path.string() + " can be written again.";
}

std::string library_notice_log_line(const LibraryNotice& n) {
  if (n.kind == LibraryNotice::Kind::Damaged)
    return "LIBRARY DAMAGED: " + n.path.string() + " -> " + n.reason + " (left untouched; no library this run)";
  return "LIBRARY READ-ONLY: " + n.path.string() + " -> " + n.reason;
}

}  // namespace tarrow
