// What the start finds out about the library file before anything writes into
// it, and what the page is told about the library for the rest of the run. A
// file that is damaged, or that is not a file Tarrow can open, is left exactly
// as it is: the program runs without writing into it and says why, where it
// is and what to do. A file that can be read but not written is said so at
// once rather than discovered event by event.
#pragma once

#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct LibraryNotice {
  enum class Kind {
    ReadOnly,     // read, but every write refused by the system
    Damaged,      // SQLite says the file is damaged
    Unavailable,  // no library Tarrow can open there: a folder, a broken link, no data folder
    Replaced,     // a new library started beside the damaged one, kept as `reason`
  };
  Kind kind = Kind::ReadOnly;
  std::string reason;  // SQLite's or the system's own words
  std::filesystem::path path;
  // Whether Tarrow can start a new library in its place (Damaged, Unavailable).
  bool can_start_new = false;
};

// Whether an open or schema failure means the file itself is damaged (or
// not a library at all), as opposed to a disk or permission problem.
bool is_damaged_library_error(std::string_view error);

// What the start finds wrong with the library at `path` before SQLite writes
// anything into it: the file itself (a folder, a broken link, one cut short,
// one that is no library), the log beside it (another library's), and, on a
// connection that only reads, its schema and its takes' table. Nothing when
// it looks sound, or when there is no file yet.
std::optional<LibraryNotice> inspect_library(const std::filesystem::path& path);

// Checks the whole file on a connection that only reads, and tells the
// handle's guard what it found; the guard's waiting writers go on after.
void check_whole_library(const Storage& storage);

// Why the library at `path` (which opened and read) cannot be written, or
// nothing when it can: the file or its folder refuses writes.
std::optional<std::string> library_write_refusal(const std::filesystem::path& path);

// Whether Tarrow may make files in the folder that holds `path`.
bool library_folder_writable(const std::filesystem::path& path);

// What this run knows of its library, kept for the page for the rest of the
// run (one library per process). Nothing while the library is sound.
void set_library_notice(std::optional<LibraryNotice> notice);
std::optional<LibraryNotice> library_notice();

// A guard for the sound library at `path` whose finding of damage is logged
// and becomes the run's library notice.
std::shared_ptr<LibraryGuard> noticing_library_guard(const std::filesystem::path& path);

// The sentence the page shows, and the log line.
std::string library_notice_text(const LibraryNotice& notice);
std::string library_notice_log_line(const LibraryNotice& notice);
std::string_view library_notice_kind_name(LibraryNotice::Kind kind);

// Moves what stands at `path` (the damaged file with its log and index, a
// folder, a link) aside under a dated name in the same folder, keeping every
// piece of it, and answers where the file went. `now_ms` dates the name (in
// the machine's time zone). Nothing is removed before the dated names exist.
std::expected<std::filesystem::path, std::string> set_library_aside(const std::filesystem::path& path, int64_t now_ms);

}  // namespace tarrow
