// The library handle and its connection rule. The handle holds only where the
// database file is (and the clock its rows are stamped with); every storage
// operation opens its own connection with open_connection, uses it, and lets
// it close before returning. There is no pool; the one long-lived connection
// is an idle anchor that runs no statement after its first read (see
// set_database_path).
#pragma once

#include "base/clock.h"
#include "storage/library_faults.h"
#include "storage/library_guard.h"
#include "storage/sqlite.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarrow {

inline constexpr std::string_view kDatabaseFileName = "tarrow-studio.sqlite";
inline constexpr std::string_view kNoDatabasePath = "Database path has not been configured";
inline constexpr std::string_view kNoDatabaseParent = "Database path has no parent directory";
inline constexpr int kBusyTimeoutMs = 5'000;

struct Storage {
  std::optional<std::filesystem::path> database_path;
  std::shared_ptr<const Clock> clock = system_clock();
  // An idle connection kept open beside the per-operation ones (see
  // set_database_path); never used for statements, shared by copies.
  std::shared_ptr<Connection> anchor;
  // Fault injection for tests: while set, every open_connection fails as an
  // unreadable library does. Shared by copies, so a test flips it for the
  // capture threads' handles too.
  std::shared_ptr<std::atomic<bool>> refuse_opens;
  // Fault injection for tests: while set to a fault, connections opened
  // from then on read as usual but every write fails as that fault does.
  LibraryFaultSwitch write_fault;
  // What is known of the file's soundness; shared by copies.
  std::shared_ptr<LibraryGuard> guard;
};

// Points the handle at a library. `guard` holds what is already known of the
// file (none: nothing yet); one known damaged gets no anchor.
void set_database_path(Storage& storage, std::filesystem::path path, std::shared_ptr<LibraryGuard> guard = nullptr);

// A configured connection: read-write, created when missing, URI names,
// single-thread use, foreign keys on, synchronous NORMAL, busy timeout 5 s,
// and the SQL function machine_path(text), a stored set path as a path of
// this machine (live_paths.h), for matching stored paths to reported ones.
// Its failures go through the handle's guard; it leaves checkpointing the
// log on close to the anchor. On a library the guard refuses it is
// read-only, and never creates the file.
std::expected<Connection, std::string> open_connection(const Storage& storage);

// The folder that holds the database file.
std::expected<std::filesystem::path, std::string> database_dir(const Storage& storage);

// Current wall-clock time in Unix milliseconds by the handle's clock.
std::expected<int64_t, std::string> now_ms(const Storage& storage);

// A connection with the open mode of open_connection and its busy timeout but
// without its PRAGMA batch: the schema step sets its own. Errors are SQLite's
// message text. `read_only`: opened for reading only, never created.
std::expected<Connection, std::string> open_schema_connection(const std::filesystem::path& path,
                                                              const char* vfs = nullptr, bool read_only = false);

}  // namespace tarrow
