// The release package: one ZIP with the listening page, the comments, the
// share manifest when given, the cover when given and every chosen mix under
// "audio/". Everything the page sent is checked before anything is written;
// the archive is written beside the target under a temporary name and then
// renamed over it, so an existing package is replaced only by a complete one.
#pragma once

#include "base/json_read.h"
#include "release/release_zip.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct OrganizerPreviewFile {
  std::string source_path;
  std::string output_name;  // its name under "audio/"
};

struct OrganizerPreviewAsset {
  std::string file_name;
  std::string bytes;
};

std::expected<OrganizerPreviewFile, std::string> read_preview_file(const Json& value);
std::expected<OrganizerPreviewAsset, std::string> read_preview_asset(const Json& value);

inline constexpr size_t kMaxCommentsBytes = 1'000'000;
inline constexpr size_t kMaxManifestBytes = 2'000'000;
inline constexpr size_t kMaxCoverBytes = 10'000'000;

// The checked entries in package order: "index.html", "comments.txt",
// "manifest.json" (with a manifest), the cover (with one), then
// "audio/<outputName>" for each file. No two entries share a name.
std::expected<std::vector<PackageEntry>, std::string> build_package_entries(
    std::string html, std::string comments, std::optional<std::string> manifest,
    std::optional<OrganizerPreviewAsset> cover, std::vector<OrganizerPreviewFile> files);

struct PreviewExport {
  std::string output_path;
  std::string html;
  std::string comments;
  std::optional<std::string> manifest;
  std::optional<OrganizerPreviewAsset> cover;
  std::vector<OrganizerPreviewFile> files;
};

inline constexpr std::string_view kPackageNotZip = "The release package must be saved as a .zip file.";
inline constexpr std::string_view kPackageNoFolder = "Choose an existing location for the release package.";

// Checks, writes and puts the package in place; answers `output_path`, or
// the error text (plain, or in the command error form with its code).
std::expected<std::string, std::string> export_release_package(PreviewExport request);

}  // namespace tarrow
