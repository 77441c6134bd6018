/*
 * Writes a list of named entries, each backed by a file on disk or by text in memory, into one zip
 * archive. A file is read twice: the first pass counts its size and CRC-32, which the entry header
 * is given before any data, and the second copies the bytes. The file can change between the
 * passes, so the copy is held to the first count. Entries go in one at a time, and the first
 * failure ends the write and comes back as text.
 */
#include "release/release_zip.h"

#include "platform/os_error.h"
#include "release/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChecksumBlock = 1 << 16;
constexpr size_t kCopyBlock = 1 << 18;

// A source file open for reading, closed on every path.
class SourceFile {
 public:
  // What replaced the mix since it was checked may be a pipe: never waited on.
  static std::expected<SourceFile, OpenRefusal> open(const fs::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const int fd = file->release();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return SourceFile(fd);
  }
  // The moved-from object is left with -1, so its destructor skips the close and the descriptor
  // isn't closed twice.
  SourceFile(SourceFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SourceFile(const SourceFile&) = delete;
  ~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Bytes read into `into` (0 at the end), or the system error number.
  std::expected<size_t, int> read(std::vector<uint8_t>& into) {
    // A read interrupted by a signal is tried again. A short read is normal, so callers must use
    // the returned count, and `into` must not be empty or the 0 would look like the end of the
    // file.
    while (true) {
      const ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

 private:
  explicit SourceFile(int fd) : fd_(fd) {}
  int fd_;
};

std::string with_path(std::string_view prefix, const fs::path& path, std::string_view detail) {
  return std::string(prefix) + path.string() + ": " + std::string(detail);
}

// The text a failure of the writer itself is reported with.
std::string writer_text(const ZipError& e) {
  switch (e.fault) {
    case ZipFault::TooManyEntries: return std::string(kZipTooManyFiles);
    case ZipFault::NameTooLong: return std::string(kZipNameTooLong);
    case ZipFault::EntryTooLarge: return std::string(kZipAssetTooLarge);
    case ZipFault::ArchiveTooLarge: return std::string(kZipPortableLimit);
    case ZipFault::Sync: return "Failed to finish release package: " + e.text;
    default: return e.text;
  }
}

// The CRC is carried from block to block. Past the limit the sum covers only part of the file, so
// the caller must check `size` before using `crc32`.
std::expected<ZipChecksum, std::string> checksum_file(const fs::path& path) {
  auto source = SourceFile::open(path);
  if (!source) return std::unexpected(with_path("Failed to open ", path, open_refusal_text(source.error())));
  std::vector<uint8_t> block(kChecksumBlock);
  ZipChecksum sum;
  while (true) {
    auto n = source->read(block);
    if (!n) return std::unexpected(with_path("Failed to read ", path, os_error_text(n.error())));
    if (*n == 0) return sum;
    sum.crc32 = zip_crc32(sum.crc32, std::span<const uint8_t>(block.data(), *n));
    sum.size += *n;
    // Past the format's limit nothing more needs reading to refuse it.
    if (sum.size > kZipMax32) return sum;
  }
}

// Copies the file into the open entry; one that grew past the size its
// checksum pass counted is given up at once.
std::expected<void, std::string> copy_file(ZipWriter& zip, const fs::path& path, uint64_t counted) {
  auto source = SourceFile::open(path);
  if (!source) return std::unexpected(with_path("Failed to reopen ", path, open_refusal_text(source.error())));
  std::vector<uint8_t> block(kCopyBlock);
  uint64_t copied = 0;
  while (true) {
    auto n = source->read(block);
    if (!n) return std::unexpected(with_path("Failed to package ", path, os_error_text(n.error())));
    if (*n == 0) return {};
    copied += *n;
    // Checked before the write, so the excess never reaches the archive. With 300000 bytes counted
    // and a file now at 600000, full reads bring `copied` to 262144, which is written, then to
    // 524288, which is refused. A file that shrank ends the loop normally and is left for
    // `end_entry` to notice.
    if (copied > counted) return std::unexpected(with_path("Failed to package ", path, kZipSourceChanged));
    if (auto w = zip.write(std::span<const uint8_t>(block.data(), *n)); !w)
      return std::unexpected(with_path("Failed to package ", path, w.error().text));
  }
}

}  // namespace

std::expected<void, std::string> write_release_zip(const fs::path& archive, const std::vector<PackageEntry>& entries) {
  // Refused before the archive is created, so too long a list touches nothing on disk.
  if (entries.size() > kZipMaxEntries) return std::unexpected(std::string(kZipTooManyFiles));
  auto created = ZipWriter::create(archive, ZipWriter::Format::Classic);
  if (!created) return std::unexpected("Failed to create release package: " + created.error());
  ZipWriter& zip = *created;

  for (const auto& entry : entries) {
    if (entry.name.size() > kZipMaxNameBytes) return std::unexpected(std::string(kZipNameTooLong));
    // The classic format stores each entry's starting offset in 32 bits, so none may start past
    // the limit.
    if (zip.offset() > kZipMax32) return std::unexpected(std::string(kZipPortableLimit));

    const fs::path* file = entry.source_file();
    ZipChecksum sum;
    if (file) {
      auto counted = checksum_file(*file);
      if (!counted) return std::unexpected(counted.error());
      sum = *counted;
    } else {
      const auto& bytes = std::get<std::string>(entry.content);
      sum = {zip_crc32(0, bytes), bytes.size()};
    }
    // This has to come before `begin_entry`, because an oversized file arrives here with an
    // unfinished CRC.
    if (sum.size > kZipMax32) return std::unexpected(std::string(kZipAssetTooLarge));

    ZipEntryHeader header;
    header.name = entry.name;
    header.known = sum;
    if (auto r = zip.begin_entry(std::move(header)); !r) return std::unexpected(writer_text(r.error()));
    if (file) {
      if (auto r = copy_file(zip, *file, sum.size); !r) return r;
    } else if (auto r = zip.write(std::get<std::string>(entry.content)); !r) {
      return std::unexpected(writer_text(r.error()));
    }
    if (auto r = zip.end_entry(); !r) {
      // For a file, a mismatch means its content changed between the passes, so the message names
      // its path; text in memory gets the writer's own message.
      if (file && r.error().fault == ZipFault::ContentMismatch)
        return std::unexpected(with_path("Failed to package ", *file, kZipSourceChanged));
      return std::unexpected(writer_text(r.error()));
    }
  }
  if (auto r = zip.finish(); !r) return std::unexpected(writer_text(r.error()));
  return {};
}

}  // namespace tarrow
