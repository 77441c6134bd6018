// Listing one folder of the producer's disk: each entry's name and kind, with
// links told apart from what they lead to, and on request the size and
// last-write time of its files. The folder walks of the project library are
// written against this, so they decide themselves which links to follow;
// a link (a symbolic link here, a junction on Windows) is never followed
// unless the caller asks for it.
#pragma once

#include "platform/file_stamps.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

enum class EntryKind { File, Directory, Link, Other };

// Which folder a listing read, as the file system knows it: two paths that
// reach the same folder (through a link or a bind mount) give equal ids.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

struct FolderEntry {
  std::string name;  // the name's bytes as stored (not always valid UTF-8)
  EntryKind kind = EntryKind::Other;  // the entry itself: a link is Link
  // What the entry is with links followed: its own kind for a non-link, the
  // target's kind for a link (Other when the link leads nowhere). Filled only
  // when the listing follows links; else equal to `kind`.
  EntryKind target = EntryKind::Other;
  // For files (and, when links are followed, links to files) when the
  // listing reads stamps: the size and the last-write time.
  uint64_t size_bytes = 0;
  std::optional<FileTime> modified;
};

struct ListOptions {
  bool follow_links = false;  // fill `target` (and stamps) for links
  bool file_stamps = false;   // fill size and last-write time of files
};

struct FolderListing {
  FolderId id;
  // One element per entry ("." and ".." left out), in the order the file
  // system lists them; an entry that could not be read is its error text.
  std::vector<std::expected<FolderEntry, std::string>> entries;
};

// Lists `folder` (a link to a folder is followed), or the system's error text
// when the folder cannot be opened.
std::expected<FolderListing, std::string> list_folder(const std::filesystem::path& folder, ListOptions options = {});

// What a path is, links followed, with its stamps and (for a folder) its id.
struct PathFacts {
  EntryKind kind = EntryKind::Other;
  FileStamps stamps;
  FolderId id;
};

std::expected<PathFacts, std::string> read_path_facts(const std::filesystem::path& path);

}  // namespace tarrow
