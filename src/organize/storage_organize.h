// The library side of one organized project. history_move gives the project
// a library project of its own, re-points the captures whose sets moved,
// archives the old projects left without a set, and writes every one of
// these changes as a row of organize_history, all in one transaction;
// history_undo reads the rows back and puts the library as it was, then
// removes them. Both take the database's write lock when they begin, so the
// capture worker committing beside them can never turn a read into a failed
// write halfway; whatever they need to know of the disk is read before that.
#pragma once

#include "organize/organizer.h"
#include "storage/sqlite.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// How the run, rollback, undo and recovery reach the library.
class LibraryHistory {
 public:
  virtual ~LibraryHistory() = default;
  virtual std::expected<void, std::string> history_move(std::string_view run_id, uint64_t project_index,
                                                        const PlannedProject& project) = 0;
  virtual std::expected<void, std::string> history_undo(std::string_view run_id, uint64_t project_index) = 0;
};

// How long the library side waits for a library that another part of the
// program (the capture worker, a rescan) holds busy: each try waits up to
// `busy_timeout_ms` for the write lock, and a try that still finds it busy
// is made again, up to `tries` in all. `on_busy` hears of each busy try
// (tests hold the library busy for exactly as long as they mean to).
struct LibraryWait {
  int tries = 3;
  int busy_timeout_ms = kBusyTimeoutMs;
  std::function<void(int try_number)> on_busy;
};

// Over a copy of the library's storage handle: each call opens its own
// connection and closes it before it returns.
class StorageLibraryHistory final : public LibraryHistory {
 public:
  explicit StorageLibraryHistory(Storage storage, LibraryWait wait = {})
      : storage_(std::move(storage)), wait_(std::move(wait)) {}
  std::expected<void, std::string> history_move(std::string_view run_id, uint64_t project_index,
                                                const PlannedProject& project) override;
  std::expected<void, std::string> history_undo(std::string_view run_id, uint64_t project_index) override;

 private:
  std::expected<Connection, std::string> connect();
  std::expected<void, std::string> move_once(std::string_view run_id, uint64_t project_index,
                                             const PlannedProject& project);
  std::expected<void, std::string> undo_once(std::string_view run_id, uint64_t project_index);
  template <class Attempt>
  std::expected<void, std::string> retrying(Attempt attempt);

  Storage storage_;
  LibraryWait wait_;
};

// Whether a library failure says the library was busy (locked by another
// connection) rather than broken: such a step is worth trying again.
bool library_was_busy(std::string_view failure);

struct OrganizeHistoryRow {
  std::string_view run_id;
  uint64_t project_index = 0;
  std::string_view kind;
  std::optional<std::string> target_id;
  std::optional<std::string> old_project_id;
  std::optional<std::string> old_path;
  std::optional<std::string> old_project_path;
  std::optional<std::string> new_path;
};

struct RecordedChange {
  std::string kind;
  std::optional<std::string> target_id;
  std::optional<std::string> old_project_id;
  std::optional<std::string> old_path;
  std::optional<std::string> old_project_path;
  std::optional<std::string> new_path;
};

struct CapturePathRow {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> als_path;
  std::optional<std::string> project_path;
};

struct ProjectPathRow {
  std::string id;
  std::string ableton_path;
};

std::expected<void, std::string> record_organize_history(Connection& conn, const OrganizeHistoryRow& row);
std::expected<std::vector<RecordedChange>, std::string> read_organize_history(Connection& conn, std::string_view run_id,
                                                                              uint64_t project_index);
std::expected<std::vector<CapturePathRow>, std::string> read_session_paths(Connection& conn);
std::expected<std::vector<ProjectPathRow>, std::string> read_other_project_paths(Connection& conn,
                                                                                 std::string_view leave_out);

// The key a stored set path is looked up by: trimmed, read as a path of this
// machine (a drive path Live wrote under the compatibility layer matches the
// path it maps to), "/" separators, no trailing separator; letter case counts
// only where the file system tells it apart (so on this system Song.als and
// song.als stay two sets).
std::string history_path_key(std::string_view path);

// The text before the last "\" or "/" after trailing ones are cut; nothing
// without such a separator or when the only one starts the text.
std::optional<std::string> parent_dir(std::string_view path);

// The folder a project's location names on disk: a set file's folder, else
// the location itself (trimmed, letter case kept, as a path of this machine).
std::string project_folder_key(std::string_view path);

// Whether the folder holds a Live set directly (a regular file whose
// extension is "als" in any case); false when it can't be listed.
bool folder_has_live_set(std::string_view folder);

}  // namespace tarrow
