#include "platform/file_stamps.h"

#include "platform/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tarrow {

std::expected<FileStamps, std::string> read_file_stamps(const std::filesystem::path& path) {
  // statx is the only call that reports a birth time; file systems that keep
  // none leave STATX_BTIME out of the answered mask.
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    FileStamps stamps;
    if (sx.stx_mask & STATX_BTIME) stamps.created = FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    stamps.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    stamps.size_bytes = sx.stx_size;
    return stamps;
  }
  if (errno != ENOSYS) return std::unexpected(os_error_text(errno));
  // Sandboxes that filter statx still answer stat, without a birth time.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  FileStamps stamps;
  stamps.modified = FileTime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  stamps.size_bytes = static_cast<uint64_t>(st.st_size);
  return stamps;
}

}  // namespace tarrow
