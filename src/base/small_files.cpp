/*
 * Loads files into memory with differing degrees of caution, and replaces files so that a reader
 * finds either the old content or the new. Careful reading is split in two: open_regular_file
 * answers an owned descriptor, and read_file_within reads it up to a limit. Replacing keeps a
 * fixed order: create a temporary, write it, sync it, close it, rename it over the target. The
 * rename itself is made durable by sync_folder, which the replacing functions leave to their
 * caller.
 */
#include "base/small_files.h"

#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

namespace tarrow {
namespace {

constexpr uintmax_t kMaxSettingsBytes = 1 << 20;

}  // namespace

std::optional<Json> read_settings_object(std::string_view text, std::initializer_list<std::string_view> known) {
  // The parser would skip a leading byte order mark by itself, so it has to be refused here.
  if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return std::nullopt;
  bool repeated = false;
  std::set<std::string, std::less<>> seen;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is directly inside the outermost object. With "a" known, {"a":1,"a":2} is refused,
    // while an unknown key may repeat and keeps its last value. `known` must list each key once,
    // or its second copy would count as a repeat.
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (auto k : known)
        if (name == k && !seen.insert(name).second) repeated = true;
    }
    // A false answer drops the value without failing the parse, so entries nested deeper go
    // missing and the rest is kept.
    return depth <= kMaxJsonDepth;
  };
  Json value = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxSettingsBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that shrank after it was measured gives a short read, refused here rather than returned
  // with zero bytes at its end.
  if (in.gcount() != static_cast<std::streamsize>(text.size())) return std::nullopt;
  return text;
}

namespace {

// Reads until read() answers 0. The size from fstat only reserves room, since some files, such as
// those under /proc, report zero and still have content.
template <class Bytes>
std::expected<Bytes, int> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  Bytes bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    // Opening a directory read-only succeeds, so it has to be turned away after the open.
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      return std::unexpected(EISDIR);
    }
    if (info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  }
  char block[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string_view not_a_file_kind(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo: return "a named pipe";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return "a device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "something other than a file";
  }
}

std::string not_a_file_text(std::string_view names) { return "it's " + std::string(names) + ", not a file"; }

// -1 means no descriptor is owned, so after a move only the new owner closes it.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

// From here on the caller must close the descriptor; the destructor will not.
int ReadableFile::release() { return std::exchange(fd_, -1); }

namespace {

// A directory is refused with EISDIR and no kind. The other kinds carry code 0 and a name from
// not_a_file_kind, so the code tells which of the two fields explains the refusal.
std::expected<void, OpenRefusal> regular(const struct stat& info) {
  using T = std::filesystem::file_type;
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return std::unexpected(OpenRefusal{EISDIR, {}});
  const T type = S_ISFIFO(info.st_mode)  ? T::fifo
                 : S_ISCHR(info.st_mode) ? T::character
                 : S_ISBLK(info.st_mode) ? T::block
                 : S_ISSOCK(info.st_mode) ? T::socket
                                          : T::unknown;
  return std::unexpected(OpenRefusal{0, not_a_file_kind(type)});
}

}  // namespace

std::expected<ReadableFile, OpenRefusal> open_regular_file(const std::filesystem::path& path) {
  // Looked at before it is opened, so a device is never opened at all; and
  // opened without waiting, so a pipe put in its place meanwhile is met by
  // the second look rather than by a read that never ends.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(OpenRefusal{errno, {}});
  if (auto r = regular(info); !r) return std::unexpected(r.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(OpenRefusal{errno, {}});
  // Takes ownership at once, so that each early return below closes the descriptor.
  ReadableFile file(fd, 0);
  if (::fstat(fd, &info) != 0) return std::unexpected(OpenRefusal{errno, {}});
  if (auto r = regular(info); !r) return std::unexpected(r.error());
  // Not waiting mattered only for the open; whoever reads the descriptor next gets ordinary
  // blocking reads.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.size_ = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return file;
}

// Reads from the descriptor's current position and leaves `file` open and owned by the caller.
// `may_grow` is asked only when the file proves longer than its recorded size, with the new buffer
// size in bytes; an empty function counts as consent.
std::expected<std::vector<uint8_t>, ReadFailure> read_file_within(
    ReadableFile& file, uint64_t limit, const std::function<bool(uint64_t bytes)>& may_grow) {
  using Why = ReadFailure::Why;
  if (file.size() > limit) return std::unexpected(ReadFailure{Why::TooLarge});
  std::vector<uint8_t> bytes;
  // One byte more than the file had, so its end is seen without growing.
  bytes.resize(static_cast<size_t>(file.size()) + 1);
  size_t have = 0;
  while (true) {
    // Room must be made before reading, since a read into no room answers 0 and would pass for the
    // end. With a recorded size of 10 and a limit of 100, the buffer starts at 11 bytes. If all 11
    // fill, it grows to min(101, max(22, 65536)) = 101, and a 101st byte then proves the file too
    // large.
    if (have == bytes.size()) {
      if (have > limit) return std::unexpected(ReadFailure{Why::TooLarge});
      const uint64_t next = std::min<uint64_t>(limit + 1, std::max<uint64_t>(uint64_t{have} * 2, 1 << 16));
      if (may_grow && !may_grow(next)) return std::unexpected(ReadFailure{Why::Grew});
      bytes.resize(static_cast<size_t>(next));
    }
    const ssize_t n = ::read(file.fd(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadFailure{Why::System, errno});
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > limit) return std::unexpected(ReadFailure{Why::TooLarge});
  bytes.resize(have);
  return bytes;
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  return read_whole<std::string>(path);
}

std::expected<std::vector<uint8_t>, int> read_whole_file_bytes(const std::filesystem::path& path) {
  return read_whole<std::vector<uint8_t>>(path);
}

// Limits count bytes, not characters. With a limit of 20, a longer name keeps at most its first 11
// bytes and gains a 9-byte mark. The mark is computed over the whole name, so long names that
// differ only past the cut still tend to stay apart.
std::string fitted_file_name(std::string_view name, size_t limit) {
  if (name.size() <= limit) return std::string(name);
  constexpr size_t kMark = 9;  // "~" and eight hex digits
  size_t keep = limit > kMark ? limit - kMark : 0;
  // Never cut inside a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  uint32_t sum = 2166136261u;  // FNV-1a
  for (const char c : name) sum = (sum ^ static_cast<unsigned char>(c)) * 16777619u;
  char mark[kMark + 1];
  std::snprintf(mark, sizeof mark, "~%08x", sum);
  return std::string(name.substr(0, keep)) + mark;
}

std::expected<NewFile, int> create_temporary_file(const std::filesystem::path& wanted, TakenTemporary when_taken,
                                                  unsigned mode) {
  constexpr int kTries = 100;
  // O_EXCL makes the test for an existing file and the creation one step, so a file already there
  // is never opened or truncated.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const std::filesystem::path folder = wanted.parent_path();
  const std::string name = wanted.filename().native();
  // Room for the "-100" of the last fresh name.
  const std::string base = fitted_file_name(name, kLongestFileName - 4);
  // The first try uses the wanted name as it is, later ones "-2" to "-100". With RemoveLeftover
  // the loop never gets to a second name: it unlinks what is there, tries once more, and answers
  // any failure. On success the caller owns the open descriptor.
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const std::filesystem::path path = attempt == 1 ? wanted : folder / (base + "-" + std::to_string(attempt));
    int fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
    if (fd < 0 && errno == EEXIST && when_taken == TakenTemporary::RemoveLeftover) {
      if (::unlink(path.c_str()) != 0) return std::unexpected(errno);
      fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
    }
    if (fd >= 0) return NewFile{path, fd};
    if (errno != EEXIST || when_taken == TakenTemporary::RemoveLeftover) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, ReplaceFailure> replace_file_synced(const std::filesystem::path& target,
                                                        std::string_view content) {
  // The temporary sits beside the target, so the rename stays within one file system. Its name is
  // fixed, and a leftover from an interrupted run is removed, so a target should have one writer
  // at a time.
  return replace_file_synced(target, content,
                             target.parent_path() / fitted_file_name(target.filename().native() + ".tmp"),
                             TakenTemporary::RemoveLeftover);
}

std::expected<void, ReplaceFailure> replace_file_synced(const std::filesystem::path& target,
                                                        std::string_view content,
                                                        const std::filesystem::path& wanted,
                                                        TakenTemporary when_taken) {
  using Stage = ReplaceFailure::Stage;
  auto created = create_temporary_file(wanted, when_taken);
  if (!created) return std::unexpected(ReplaceFailure{Stage::Create, created.error()});
  const std::filesystem::path& temporary = created->path;
  const int fd = created->fd;
  std::string_view rest = content;
  // write may take only part of the text, so the loop goes on with what remains.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(ReplaceFailure{Stage::Write, err});
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // On disk before the rename makes it the file.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  // Closed even when the sync failed, and checked too, since close can report a late write error.
  // If both fail, the sync's error is the one answered.
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(ReplaceFailure{Stage::Write, synced ? synced : closed});
  }
  // rename swaps the name in one step. It fails across file systems, so `wanted` must be on the
  // target's.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());  // the old file stays as it was
    return std::unexpected(ReplaceFailure{Stage::Rename, err});
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty, which here means the current folder. Failures
  // are not reported.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tarrow
