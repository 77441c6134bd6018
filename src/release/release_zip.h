// The release package's archive: a classic ZIP (no ZIP64) that every unzip
// tool opens, every entry stored uncompressed with a UTF-8 name and the
// 1980-01-01 time stamp. Mixes are streamed from disk twice, once for their
// checksum and once into the archive; a mix that changed in between fails the
// package rather than leaving headers that do not match their data.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarrow {

enum class PackageEntryKind { Page, Comments, Manifest, Cover, Audio };

struct PackageEntry {
  std::string name;  // inside the archive, "/" between folders
  // The bytes themselves, or the file on disk whose whole content is the entry.
  std::variant<std::string, std::filesystem::path> content;
  PackageEntryKind kind = PackageEntryKind::Audio;

  const std::filesystem::path* source_file() const { return std::get_if<std::filesystem::path>(&content); }
};

inline constexpr std::string_view kZipTooManyFiles = "The release contains too many files for a portable ZIP.";
inline constexpr std::string_view kZipNameTooLong = "A packaged filename is too long.";
inline constexpr std::string_view kZipPortableLimit = "The release package exceeds the portable ZIP limit.";
inline constexpr std::string_view kZipAssetTooLarge = "A release asset exceeds the 4 GB portable ZIP limit.";
inline constexpr std::string_view kZipSourceChanged = "the file changed while it was being packaged";

// Writes the entries, in order, into a new archive at `archive` (truncating
// a file there). Returns once the file is complete, flushed to the storage
// device and closed; a failure leaves what was written so far.
std::expected<void, std::string> write_release_zip(const std::filesystem::path& archive,
                                                   const std::vector<PackageEntry>& entries);

}  // namespace tarrow
