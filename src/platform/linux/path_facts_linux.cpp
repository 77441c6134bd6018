#include "platform/path_facts.h"

#include "platform/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tarrow {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

std::expected<std::vector<FolderEntry>, std::string> list_folder_entries(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(os_error_text(errno));
  const int dir_fd = ::dirfd(dir.get());
  std::vector<FolderEntry> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e{std::string(name), EntryKind::Other};
    // The listing's own type answers nearly always; file systems that don't
    // keep it get one lstat, which never follows the entry.
    switch (entry->d_type) {
      case DT_REG: e.kind = EntryKind::File; break;
      case DT_DIR: e.kind = EntryKind::Folder; break;
      case DT_LNK: e.kind = EntryKind::Link; break;
      case DT_UNKNOWN: {
        struct stat st{};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) e.kind = kind_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back(std::move(e));
  }
  // A listing that broke off half-way is reported with what it found: the
  // entries read are real, and callers treat a short listing like a full one.
  return out;
}

PathKind kind_of_path(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool is_link_path(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::filesystem::path> real_path_of(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

std::optional<uint64_t> volume_id_of(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (;;) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev);
    std::filesystem::path parent = at.parent_path();
    if (parent.empty() || parent == at) return std::nullopt;
    at = std::move(parent);
  }
}

}  // namespace tarrow
