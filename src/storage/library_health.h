// What the start finds out about the library file before anything else uses
// it: a file SQLite calls damaged is left exactly as it is (the program runs
// without a library and says why), and a file that can be read but not
// written is said so at once rather than discovered event by event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct LibraryNotice {
  enum class Kind { ReadOnly, Damaged };
  Kind kind = Kind::ReadOnly;
  std::string reason;  // SQLite's or the system's own words
  std::filesystem::path path;
};

// Whether an open or schema failure means the file itself is damaged (or
// not a library at all), as opposed to a disk or permission problem.
bool is_damaged_library_error(std::string_view error);

// Why the library at `path` (which opened and read) cannot be written, or
// nothing when it can: the file or its folder refuses writes.
std::optional<std::string> library_write_refusal(const std::filesystem::path& path);

// What this run's start found, kept for the page for the rest of the run
// (one library per process). Nothing when the library was sound.
void set_start_library_notice(std::optional<LibraryNotice> notice);
std::optional<LibraryNotice> start_library_notice();

// The sentence the page shows, and the log line.
std::string library_notice_text(const LibraryNotice& notice);
std::string library_notice_log_line(const LibraryNotice& notice);
std::string_view library_notice_kind_name(LibraryNotice::Kind kind);

}  // namespace tarrow
