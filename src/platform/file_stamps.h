// The few facts about a file the set readers ask the file system for: when it
// was created and last written, and how big it is, with links followed.
// Times are kept as the system gives them (seconds and nanoseconds since the
// Unix epoch, negative for earlier times); each platform's layer converts its
// own form (Windows counts 100 ns ticks from 1601) into this one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

struct FileTime {
  int64_t seconds = 0;       // since 1970-01-01 00:00 UTC; negative before it
  uint32_t nanoseconds = 0;  // 0 to 999,999,999, always counted forwards

  bool operator==(const FileTime&) const = default;
};

struct FileStamps {
  std::optional<FileTime> created;  // absent where the file system keeps no creation time
  FileTime modified;
  uint64_t size_bytes = 0;
};

// The stamps of `path` (a link is followed to its target), or the system's
// error text.
std::expected<FileStamps, std::string> read_file_stamps(const std::filesystem::path& path);

// Whole milliseconds since the Unix epoch (seconds × 1,000 + nanoseconds ÷
// 1,000,000, truncated); nothing for a time before the epoch.
inline std::optional<uint64_t> unix_ms(const FileTime& time) {
  if (time.seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(time.seconds) * 1000u + time.nanoseconds / 1'000'000u;
}

}  // namespace tarrow
