// What the folder organizer asks of a path beyond a folder listing
// (folder_listing.h): whether the path itself is a link, and where it really
// leads, and what the program may do in a folder. A file reached through a
// link lives where the link points, so a plan copies it rather than take it
// from there. Nothing in this module writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarrow {

// True when `path` itself is a link (a dangling one included); on Windows a
// reparse point of the name-surrogate kind (a symbolic link or junction).
bool is_link_path(const std::filesystem::path& path);

// What the path itself is, a link not followed, from one look at the disk.
struct OwnPathFacts {
  bool is_link = false;
  bool is_folder = false;
  bool is_regular_file = false;
  uint64_t size_bytes = 0;  // for a regular file
};

// Nothing when nothing is at the path or it can't be looked at.
std::optional<OwnPathFacts> read_own_path_facts(const std::filesystem::path& path);

// What the program may do in a folder: look up the names in it (search), or
// also make and remove names there (change).
enum class FolderRight { Search, Change };

// Nothing when the program may use `folder` so; else the system's error
// number (EACCES for a permission it lacks, EROFS on a read-only volume).
std::optional<int> folder_refusal(const std::filesystem::path& folder, FolderRight right);

// The path with every link resolved, absolute and without "." or "..";
// nothing when some part of it can't be resolved.
std::optional<std::filesystem::path> real_path_of(const std::filesystem::path& path);

}  // namespace tarrow
