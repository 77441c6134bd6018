/*
 * Lists a folder and reads the facts of a single path, using Linux calls directly. A listing works
 * from one open descriptor, so the folder's id, its names and the per-entry stats all concern the
 * same folder even if its path is renamed meanwhile. A failure to open it fails the whole call,
 * while a failure on an entry becomes an error item among the others. Both functions build ids
 * from device and inode, so their results can be compared.
 */
#include "platform/folder_listing.h"

#include "platform/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarrow {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

EntryKind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: return EntryKind::Other;  // asked of the file system below
    default: return EntryKind::Other;
  }
}

// Nanoseconds stay below 1,000,000,000, so they fit 32 bits.
FileTime time_of(const struct timespec& t) { return FileTime{t.tv_sec, static_cast<uint32_t>(t.tv_nsec)}; }

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};

}  // namespace

std::expected<FolderListing, std::string> list_folder(const std::filesystem::path& folder, ListOptions options) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat self{};
  if (::fstat(fd, &self) != 0) {
    // Closing may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
  // must it be closed here.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }

  FolderListing listing;
  listing.id = FolderId{static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino)};
  for (;;) {
    // A null from readdir means either the end or an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const struct dirent* ent = ::readdir(dir.get());
    if (!ent) {
      // The entries read so far are kept, with the error as the last item.
      if (errno != 0) listing.entries.emplace_back(std::unexpected(os_error_text(errno)));
      break;
    }
    const char* name = ent->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;

    FolderEntry entry;
    entry.name = name;
    entry.kind = kind_of_dirent(ent->d_type);
    // The listing's type is all a folder or a link needs; a file's stamps and
    // an unknown type cost one stat relative to the open folder.
    struct stat st{};
    if (ent->d_type == DT_UNKNOWN || (entry.kind == EntryKind::File && options.file_stamps)) {
      // An entry removed since readdir named it fails here; it is recorded as an error and the
      // listing goes on.
      if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        listing.entries.emplace_back(std::unexpected(os_error_text(errno)));
        continue;
      }
      // The stat is newer than the listing's type and replaces it, even for a name that has become
      // a link.
      entry.kind = kind_of_mode(st.st_mode);
    }
    // For a link that is not followed, the target stays Link.
    entry.target = entry.kind;
    if (entry.kind == EntryKind::Link) {
      if (options.follow_links) {
        struct stat target{};
        if (::fstatat(::dirfd(dir.get()), name, &target, 0) == 0) {
          entry.target = kind_of_mode(target.st_mode);
          if (entry.target == EntryKind::File && options.file_stamps) {
            entry.size_bytes = static_cast<uint64_t>(target.st_size);
            entry.modified = time_of(target.st_mtim);
          }
        } else {
          entry.target = EntryKind::Other;  // a link that leads nowhere
        }
      }
    } else if (entry.kind == EntryKind::File && options.file_stamps) {
      // A File here has always been through the stat above, so st is filled.
      entry.size_bytes = static_cast<uint64_t>(st.st_size);
      entry.modified = time_of(st.st_mtim);
    }
    listing.entries.emplace_back(std::move(entry));
  }
  return listing;
}

std::expected<PathFacts, std::string> read_path_facts(const std::filesystem::path& path) {
  // statx is the only call that reports a birth time; file systems that keep
  // none leave STATX_BTIME out of the answered mask.
  struct statx sx{};
  // Links are followed, here and in the stat below, so the facts describe what a link leads to.
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    PathFacts facts;
    facts.kind = kind_of_mode(sx.stx_mode);
    if (sx.stx_mask & STATX_BTIME) facts.stamps.created = FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    facts.stamps.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    facts.stamps.size_bytes = sx.stx_size;
    // statx gives the device in two halves; makedev joins them into the form of st_dev, so the id
    // equals the one list_folder gives.
    facts.id = FolderId{static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
    return facts;
  }
  // Only a missing call is worth a second try; other errors, such as a path that does not exist,
  // are final.
  if (errno != ENOSYS) return std::unexpected(os_error_text(errno));
  // Sandboxes that filter statx still answer stat, without a birth time.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  PathFacts facts;
  facts.kind = kind_of_mode(st.st_mode);
  facts.stamps.modified = time_of(st.st_mtim);
  facts.stamps.size_bytes = static_cast<uint64_t>(st.st_size);
  facts.id = FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return facts;
}

}  // namespace tarrow
