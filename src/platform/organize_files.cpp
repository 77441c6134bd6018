/*
 * Two helpers that reach the disk solely through the OrganizeFiles reference they are given, so
 * they work alike over the host layer and over a wrapper around it.
 */
#include "platform/organize_files.h"

#include <cerrno>

namespace tarrow {

std::expected<void, FolderFailure> make_missing_folders(OrganizeFiles& files, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  // Climbs until something exists: for /a/b/c with just /a present it collects /a/b/c, then /a/b,
  // and the reverse loop makes /a/b first.
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    auto facts = files.look_through(p);
    if (facts) {
      if (facts->kind != EntryKind::Directory) return std::unexpected(FolderFailure{p, fs_error(ENOTDIR)});
      break;
    }
    if (!is_absent(facts.error())) return std::unexpected(FolderFailure{p, facts.error()});
    missing.push_back(p);
    // A root is its own parent, so without this an absent root would loop forever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = files.make_folder(*it);
    // EEXIST means the folder appeared after the look above.
    if (!made && made.error().code != EEXIST) return std::unexpected(FolderFailure{*it, made.error()});
  }
  return {};
}

std::expected<std::string, FsError> read_whole_file(OrganizeFiles& files, const std::filesystem::path& file) {
  auto handle = files.open_read(file);
  if (!handle) return std::unexpected(handle.error());
  std::string content;
  char buffer[8192];
  for (;;) {
    auto n = (*handle)->read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

}  // namespace tarrow
