/*
 * Performs file and folder work through direct Linux system calls and hands failures back as
 * FsError values built from the errno code. HostFiles works from paths and has no fields; the
 * readers and writers it opens each own one descriptor. Creation dates and attribute bits go to
 * extended attributes first. Only when the volume answers that it has none do they go to a
 * process-wide map, keyed by device and inode and guarded by one mutex. Reading takes the same two
 * steps in the same order, so a value is looked for where it was put.
 */
#include "platform/organize_files.h"

#include "platform/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tarrow {
namespace {

// Windows keeps these two facts in the file system; here they live in user
// extended attributes of the file, and in memory where a file system has
// none (they are then lost when the program ends, which only costs a date).
constexpr const char* kCreatedAttribute = "user.tarrow.created";
constexpr const char* kBitsAttribute = "user.tarrow.attributes";

std::unexpected<FsError> fail(int code) { return std::unexpected(fs_error(code)); }
// Has to run before any other call that may change errno; methods that must close something first
// save the code and pass it to fail().
std::unexpected<FsError> fail_errno() { return fail(errno); }

// Only this answer leads to the facts kept in memory. The setters return other errors, such as a
// refused permission, to the caller.
bool no_extended_attributes(int code) { return code == ENOTSUP || code == EOPNOTSUPP; }

// An inode number is unique only within its device, so both are needed. The defaulted comparison
// gives std::map its order.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const Identity&) const = default;
};

// set_attributes can create an entry before set_times has run, so an empty date means none was
// recorded. Zero bits read the same as no entry at all.
struct KeptFacts {
  std::optional<FileTime> created;
  uint32_t bits = 0;
};

// Facts of files on volumes without extended attributes.
std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}
// Callers hold kept_mutex() for as long as they use the map or an iterator into it.
std::map<Identity, KeptFacts>& kept_facts() {
  static std::map<Identity, KeptFacts> facts;
  return facts;
}

// statx can report the birth time, but a file system may leave it out: check STATX_BTIME in
// stx_mask before using stx_btime. Without `follow`, a symbolic link is described itself, not its
// target.
std::expected<struct statx, FsError> stat_of(const std::filesystem::path& path, bool follow) {
  struct statx sx {};
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return fail_errno();
  return sx;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// The major number fills the upper 32 bits and the minor the lower, so no two devices collide: 8:1
// becomes 0x0000000800000001.
uint64_t volume_of(const struct statx& sx) {
  return (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
}

Identity identity_of(const struct statx& sx) { return {volume_of(sx), sx.stx_ino}; }

FileTime time_of(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

// Reads the text set_times writes. The part after the dot is a count of nanoseconds, not a decimal
// fraction: "12.000000005" and "12.5" both mean 12 s and 5 ns. The text is copied because sscanf
// needs a terminating zero.
std::optional<FileTime> parse_time(std::string_view text) {
  long long seconds = 0;
  unsigned nanoseconds = 0;
  const std::string owned(text);
  if (std::sscanf(owned.c_str(), "%lld.%u", &seconds, &nanoseconds) != 2 || nanoseconds > 999'999'999)
    return std::nullopt;
  return FileTime{seconds, nanoseconds};
}

// The value of an extended attribute: the text, nothing when the file has
// none, or the failure (ENOTSUP when the volume keeps none at all).
std::expected<std::optional<std::string>, FsError> read_attribute(const std::filesystem::path& path,
                                                                   const char* name) {
  // Room enough for both values written here. A longer one makes getxattr fail with ERANGE, so a
  // value is never cut short; the result has no terminating zero, hence the explicit length.
  char buffer[64];
  const ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
  if (n >= 0) return std::optional<std::string>(std::string(buffer, static_cast<size_t>(n)));
  if (errno == ENODATA) return std::optional<std::string>();
  return fail_errno();
}

std::expected<void, FsError> write_attribute(const std::filesystem::path& path, const char* name,
                                             std::string_view value) {
  if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) return fail_errno();
  return {};
}

class FdReader final : public ReadHandle {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  std::expected<size_t, FsError> read(char* buffer, size_t size) override {
    // A signal may interrupt the read before any byte arrives, so it is retried. The result may be
    // shorter than `size`, and 0 means the end of the file.
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fail_errno();
    }
  }

 private:
  int fd_;
};

// Owns the descriptor until close(), which leaves -1 behind: writing or syncing then answers
// EBADF, and closing again succeeds without doing anything. The destructor drops a close error, so
// a caller who needs to know calls close() first.
class FdWriter final : public WriteHandle {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::expected<void, FsError> write_all(std::string_view bytes) override {
    if (fd_ < 0) return fail(EBADF);
    // write may take only part of the bytes: if 4 of 10 are accepted, the next round offers the
    // other 6. After a failure the bytes already accepted stay in the file.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
      wrote_ = true;
    }
    return {};
  }
  std::expected<void, FsError> sync() override {
    if (fd_ < 0) return fail(EBADF);
    if (::fsync(fd_) != 0) return fail_errno();
    wrote_ = false;
    return {};
  }
  std::expected<void, FsError> close() override {
    if (fd_ < 0) return {};
    // The descriptor is given up before closing, so a failed close is never repeated. Linux frees
    // the number even when close reports EINTR, and another thread may already have been given it;
    // that is also why EINTR counts as success below.
    const int fd = std::exchange(fd_, -1);
    // Start writing what is still only in memory, without waiting for it:
    // the sync a run makes before it lets go of an original then finds most
    // of it on the disk already, and the disk works while the run goes on.
    if (wrote_) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && errno != EINTR) return fail_errno();
    return {};
  }

 private:
  int fd_;
  bool wrote_ = false;  // bytes written since the last sync
};

class HostFiles final : public OrganizeFiles {
 public:
  // A link whose target is gone is still found here as a Link, while look_through fails on it with
  // ENOENT.
  std::expected<NodeFacts, FsError> look(const std::filesystem::path& path) override { return facts(path, false); }
  std::expected<NodeFacts, FsError> look_through(const std::filesystem::path& path) override {
    return facts(path, true);
  }

  std::expected<std::vector<std::string>, FsError> list_names(const std::filesystem::path& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail_errno();
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved now because closedir may overwrite errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return fail(error);
    return names;
  }

  std::expected<void, FsError> make_folder(const std::filesystem::path& folder) override {
    if (::mkdir(folder.c_str(), 0777) != 0) return fail_errno();
    return {};
  }
  std::expected<void, FsError> remove_folder(const std::filesystem::path& folder) override {
    if (::rmdir(folder.c_str()) != 0) return fail_errno();
    return {};
  }
  std::expected<void, FsError> remove_file(const std::filesystem::path& file) override {
    if (::unlink(file.c_str()) != 0) return fail_errno();
    return {};
  }

  std::expected<void, FsError> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // The kernel checks the target and renames in one step, so a taken name gives EEXIST and is
    // never replaced. EINVAL and ENOSYS are the answers of a file system or kernel without this
    // flag.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail_errno();
    // A file system without no-replace renames: a hard link refuses a taken
    // name just as atomically (folders are never renamed here).
    if (::link(from.c_str(), to.c_str()) != 0) return fail_errno();
    ::unlink(from.c_str());
    return {};
  }

  std::expected<std::unique_ptr<ReadHandle>, FsError> open_read(const std::filesystem::path& file) override {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    return std::make_unique<FdReader>(fd);
  }
  std::expected<std::unique_ptr<WriteHandle>, FsError> create_new(const std::filesystem::path& file) override {
    // O_EXCL makes a taken name fail with EEXIST, even if it is a dangling link, so an existing
    // file is never truncated.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail_errno();
    return std::make_unique<FdWriter>(fd);
  }
  std::expected<std::unique_ptr<WriteHandle>, FsError> open_append(const std::filesystem::path& file) override {
    // Without O_CREAT a missing file is an error; O_APPEND puts each write at the file's current
    // end.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    return std::make_unique<FdWriter>(fd);
  }

  std::expected<void, FsError> sync_folder(const std::filesystem::path& folder) override {
    // Syncing a folder makes the names in it durable, which syncing a file alone does not promise.
    // An empty path, such as the parent of a bare file name, means the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) return fail(error);
    return {};
  }
  std::expected<void, FsError> sync_volume(const std::filesystem::path& path) override {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    // Flushes the whole file system that holds `path`, so any file or folder on it that can be
    // opened will do.
    const int result = ::syncfs(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) return fail(error);
    return {};
  }
  std::expected<uint64_t, FsError> free_bytes(const std::filesystem::path& path) override {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return fail_errno();
    // f_bavail leaves out blocks reserved for the superuser. It counts units of f_frsize: 1000
    // blocks of 4096 give 4,096,000 bytes.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  }

  std::expected<FileTimes, FsError> read_times(const std::filesystem::path& path) override {
    auto sx = stat_of(path, true);
    if (!sx) return std::unexpected(sx.error());
    // The creation date starts as the modification time, gives way to the birth time where there
    // is one, and last to the date set_times kept. An unreadable kept value leaves the earlier
    // choice standing.
    FileTimes times{time_of(sx->stx_mtime), time_of(sx->stx_atime), time_of(sx->stx_mtime)};
    if (sx->stx_mask & STATX_BTIME) times.created = time_of(sx->stx_btime);
    auto kept = read_attribute(path, kCreatedAttribute);
    if (kept && *kept) {
      if (auto t = parse_time(**kept)) times.created = *t;
    } else if (!kept && no_extended_attributes(kept.error().code)) {
      std::lock_guard lock(kept_mutex());
      auto it = kept_facts().find(identity_of(*sx));
      if (it != kept_facts().end() && it->second.created) times.created = *it->second.created;
    }
    return times;
  }

  std::expected<void, FsError> set_times(const std::filesystem::path& path, const FileTimes& times) override {
    // utimensat expects the access time first, then the modification time. It cannot set a birth
    // time, so the creation date is stored separately below.
    const struct timespec both[2] = {
        {static_cast<time_t>(times.accessed.seconds), static_cast<long>(times.accessed.nanoseconds)},
        {static_cast<time_t>(times.modified.seconds), static_cast<long>(times.modified.nanoseconds)}};
    if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0) return fail_errno();
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(times.created.seconds),
                  times.created.nanoseconds);
    auto written = write_attribute(path, kCreatedAttribute, text);
    if (written || !no_extended_attributes(written.error().code)) return written;
    auto sx = stat_of(path, true);
    if (!sx) return std::unexpected(sx.error());
    std::lock_guard lock(kept_mutex());
    kept_facts()[identity_of(*sx)].created = times.created;
    return {};
  }

  std::expected<uint32_t, FsError> attributes(const std::filesystem::path& path) override {
    auto kept = read_attribute(path, kBitsAttribute);
    // A file without the attribute has no bits set, and text that is not a number also reads as 0.
    if (kept) return *kept ? static_cast<uint32_t>(std::strtoul((*kept)->c_str(), nullptr, 10)) : 0u;
    if (!no_extended_attributes(kept.error().code)) return std::unexpected(kept.error());
    auto sx = stat_of(path, true);
    if (!sx) return std::unexpected(sx.error());
    std::lock_guard lock(kept_mutex());
    auto it = kept_facts().find(identity_of(*sx));
    return it == kept_facts().end() ? 0u : it->second.bits;
  }

  std::expected<void, FsError> set_attributes(const std::filesystem::path& path, uint32_t bits) override {
    auto written = write_attribute(path, kBitsAttribute, std::to_string(bits));
    if (written || !no_extended_attributes(written.error().code)) return written;
    auto sx = stat_of(path, true);
    if (!sx) return std::unexpected(sx.error());
    std::lock_guard lock(kept_mutex());
    // Changes only the bits; a creation date already kept for the file stays.
    kept_facts()[identity_of(*sx)].bits = bits;
    return {};
  }

  std::expected<void, FsError> set_permissions(const std::filesystem::path& path, uint32_t permissions) override {
    // The mask keeps the permission, set-ID and sticky bits and drops the file type: 0100644
    // becomes 0644. facts() masks the same way, so its value can be passed back here.
    if (::chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) != 0) return fail_errno();
    return {};
  }

 private:
  std::expected<NodeFacts, FsError> facts(const std::filesystem::path& path, bool follow) {
    auto sx = stat_of(path, follow);
    if (!sx) return std::unexpected(sx.error());
    return NodeFacts{kind_of(sx->stx_mode), sx->stx_size, volume_of(*sx), static_cast<uint32_t>(sx->stx_mode & 07777)};
  }
};

}  // namespace

FsError fs_error(int code) { return FsError{code, os_error_text(code)}; }

// ENOTDIR means an earlier part of the path is not a folder, as in "a.txt/b", so nothing can exist
// there either.
bool is_absent(const FsError& error) { return error.code == ENOENT || error.code == ENOTDIR; }

std::shared_ptr<OrganizeFiles> host_organize_files() {
  static const std::shared_ptr<OrganizeFiles> files = std::make_shared<HostFiles>();
  return files;
}

}  // namespace tarrow
