// What the folder organizer asks the file system while it plans: the entries
// of one folder as they are (a link is reported as a link, never followed),
// and a few facts about one path. Windows reports reparse points (symbolic
// links and junctions) where Linux reports symbolic links; both are Link
// here, so no walk ever follows one. Nothing in this module writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

enum class EntryKind {
  File,    // a regular file
  Folder,  // a real folder, not a link to one
  Link,    // a symbolic link or junction, whatever it points at
  Other,   // devices, sockets, pipes, and entries whose kind can't be read
};

struct FolderEntry {
  std::string name;  // the entry's own name, bytes as the system gives them
  EntryKind kind = EntryKind::Other;
};

// The entries of `folder`, one level, in the system's listing order ("." and
// ".." left out); the system's error text when it can't be opened.
std::expected<std::vector<FolderEntry>, std::string> list_folder_entries(const std::filesystem::path& folder);

enum class PathKind { Missing, File, Folder, Other };

// What is at `path`, links followed; Missing also when the system can't say.
PathKind kind_of_path(const std::filesystem::path& path);

// The size of the file at `path`, links followed; nothing when it can't be read.
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

// True when `path` itself is a link (a dangling one included).
bool is_link_path(const std::filesystem::path& path);

// The path with every link resolved, absolute and without "." or "..";
// nothing when some part of it can't be resolved.
std::optional<std::filesystem::path> real_path_of(const std::filesystem::path& path);

// The identity of the volume holding `path`, or of its nearest existing
// folder above when it doesn't exist yet; nothing when none can be found.
std::optional<uint64_t> volume_id_of(const std::filesystem::path& path);

}  // namespace tarrow
