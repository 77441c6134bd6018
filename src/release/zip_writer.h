// A ZIP archive written front to back into one file, entry by entry, with
// contents streamed through in blocks (never held whole). Names are marked as
// UTF-8 and written byte for byte; no data descriptors, comments or
// encryption are ever written. An entry whose CRC-32 and size are known
// before its content (a caller that checksummed its source first) gets its
// final local header at once, and the content then written is checked
// against them, so a source that changed in between fails instead of leaving
// a header that lies. Any other entry's header is completed in place when the
// entry ends. A classic writer refuses what needs ZIP64; otherwise ZIP64
// records are written where the archive needs them, and an entry may ask for
// its sizes in a ZIP64 extra field from the start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8 };

// The DOS time and date of 1980-01-01 00:00:00, the earliest a ZIP can say.
inline constexpr uint16_t kZipEpochTime = 0;
inline constexpr uint16_t kZipEpochDate = 0x0021;

// Limits of the classic format.
inline constexpr uint64_t kZipMaxEntries = 0xFFFF;
inline constexpr uint64_t kZipMaxNameBytes = 0xFFFF;
inline constexpr uint64_t kZipMax32 = 0xFFFFFFFF;

struct ZipChecksum {
  uint32_t crc32 = 0;
  uint64_t size = 0;
  bool operator==(const ZipChecksum&) const = default;
};

struct ZipEntryHeader {
  std::string name;  // "/" separates folders; a name ending in "/" is a folder entry
  ZipMethod method = ZipMethod::Stored;
  int deflate_level = 6;
  uint16_t dos_time = kZipEpochTime;
  uint16_t dos_date = kZipEpochDate;
  uint32_t external_attributes = 0;
  bool zip64 = false;                // sizes in a ZIP64 extra field from the start
  std::optional<ZipChecksum> known;  // CRC-32 and size of the content, when known up front
};

enum class ZipFault {
  Io,               // a write to the archive failed; text is the system's
  Sync,             // the finished archive could not be flushed to the device
  TooManyEntries,   // more entries than a classic archive holds
  NameTooLong,      // an entry name over 65,535 bytes
  EntryTooLarge,    // content over 4 GB without ZIP64 for it
  ArchiveTooLarge,  // an offset over 4 GB in a classic archive
  ContentMismatch,  // the content written differs from its known checksum
  Compression,      // the deflate stream failed
  Misuse,           // entries begun, written or ended out of order
};

struct ZipError {
  ZipFault fault;
  std::string text;
};

// The ZIP (IEEE 802.3) CRC-32 of `bytes`, continued from `crc`.
uint32_t zip_crc32(uint32_t crc, std::span<const uint8_t> bytes);
inline uint32_t zip_crc32(uint32_t crc, std::string_view bytes) {
  return zip_crc32(crc, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

class ZipWriter {
 public:
  enum class Format { Classic, Zip64WhenNeeded };

  // Creates the archive file new. Whatever was at the path is removed first
  // (a link itself, never the file it leads to), as an old archive of the
  // program's own would be; a folder there stops it. The error is the
  // system's text.
  static std::expected<ZipWriter, std::string> create(const std::filesystem::path& path, Format format);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // closes the file; an unfinished archive stays as written

  std::expected<void, ZipError> begin_entry(ZipEntryHeader header);
  std::expected<void, ZipError> write(std::span<const uint8_t> bytes);
  std::expected<void, ZipError> write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Completes the open entry; answers its CRC-32 and uncompressed size.
  std::expected<ZipChecksum, ZipError> end_entry();

  // Writes the central directory and the end records, flushes the file to the
  // storage device and closes it.
  std::expected<void, ZipError> finish();

  // Where the next byte goes, from the start of the archive.
  uint64_t offset() const;

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace tarrow
