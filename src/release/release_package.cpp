/*
 * Turns a preview request into a ZIP file in two stages. build_package_entries checks the texts,
 * the cover and the mix names and returns a list of entries, in which the page, comments, manifest
 * and cover carry their bytes while a mix carries just its source path. export_release_package
 * checks the target, has that list written to a temporary file in the target's folder and renames
 * it into place; a failure after writing began unlinks the temporary file. Messages from the entry
 * checks are mapped to a command error code.
 */
#include "release/release_package.h"

#include "base/small_files.h"
#include "base/text.h"
#include "command/command_error.h"
#include "platform/os_error.h"
#include "release/file_names.h"
#include "release/record_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using namespace release_fields;

constexpr std::array<std::string_view, 4> kCoverExtensions = {"png", "jpg", "jpeg", "webp"};

// Reads the cover image from a JSON array of numbers, one per byte: 255 becomes byte 0xFF, 256 is
// refused. The bytes gather in a local string, so a refused element leaves the asset's bytes
// unchanged.
std::optional<std::string> read_asset_bytes(OrganizerPreviewAsset& a, const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::string bytes;
  bytes.reserve(v.size());
  for (const auto& element : v) {
    auto n = json_as_u64(element);
    if (!n) return std::move(n.error());
    if (*n > 255) return invalid_value(element, "u8");
    bytes.push_back(static_cast<char>(*n));
  }
  a.bytes = std::move(bytes);
  return std::nullopt;
}

// The order here is also the order of values when a record comes as an array, so rows can't be
// swapped freely.
const std::array<Field<OrganizerPreviewFile>, 2> kFileFields = {{
    {"sourcePath", true, &text<&OrganizerPreviewFile::source_path>},
    {"outputName", true, &text<&OrganizerPreviewFile::output_name>},
}};

const std::array<Field<OrganizerPreviewAsset>, 2> kAssetFields = {{
    {"fileName", true, &text<&OrganizerPreviewAsset::file_name>},
    {"bytes", true, &read_asset_bytes},
}};

// The extension is compared without regard to case, so "Cover.PNG" passes once is_safe_file_name
// accepts it; a name without an extension fails.
bool is_cover_name(std::string_view name) {
  if (!is_safe_file_name(name)) return false;
  const auto ext = file_extension(name);
  if (!ext) return false;
  for (auto known : kCoverExtensions) {
    if (ascii_iequal(*ext, known)) return true;
  }
  return false;
}

// Unpacking is case-blind on the systems most listeners use, so two names
// that differ only in case would overwrite each other there.
std::string name_key(std::string_view name) { return lower_text(name); }

// Unlinks a temporary package left by a failed export; never a folder of
// that name, which the export did not make.
void drop_temporary(const fs::path& temporary) { ::unlink(temporary.c_str()); }

// A detail that already carries an error tag passes through unchanged, which keeps its own code
// instead of wrapping it in a second one.
std::string error_with_subject(std::string_view code, std::string_view action, std::string_view detail,
                               const fs::path& subject) {
  if (is_tagged_error(detail)) return std::string(detail);
  return format_command_error(command_error_with_path(code, action, std::string(detail), subject));
}

}  // namespace

std::expected<OrganizerPreviewFile, std::string> read_preview_file(const Json& value) {
  return read_record(value, "struct OrganizerPreviewFile", kFileFields);
}

std::expected<OrganizerPreviewAsset, std::string> read_preview_asset(const Json& value) {
  return read_record(value, "struct OrganizerPreviewAsset", kAssetFields);
}

std::expected<std::vector<PackageEntry>, std::string> build_package_entries(
    std::string html, std::string comments, std::optional<std::string> manifest,
    std::optional<OrganizerPreviewAsset> cover, std::vector<OrganizerPreviewFile> files) {
  if (comments.size() > kMaxCommentsBytes) return std::unexpected(std::string("The comments document is unexpectedly large."));
  if (manifest) {
    if (manifest->size() > kMaxManifestBytes)
      return std::unexpected(std::string("The share manifest is unexpectedly large."));
    // Parsed just to prove it is JSON; the packed manifest is the text as it came, not a rewritten
    // form.
    if (auto parsed = parse_json(*manifest); !parsed)
      return std::unexpected("Share manifest is not valid JSON: " + parsed.error());
  }

  std::vector<PackageEntry> entries;
  entries.reserve(4 + files.size());
  entries.push_back({"index.html", std::move(html), PackageEntryKind::Page});
  entries.push_back({"comments.txt", std::move(comments), PackageEntryKind::Comments});
  if (manifest) entries.push_back({"manifest.json", std::move(*manifest), PackageEntryKind::Manifest});
  if (cover) {
    if (!is_cover_name(cover->file_name)) return std::unexpected(std::string("The cover filename is not safe or supported."));
    if (cover->bytes.size() > kMaxCoverBytes) return std::unexpected(std::string("The cover image is unexpectedly large."));
    entries.push_back({std::move(cover->file_name), std::move(cover->bytes), PackageEntryKind::Cover});
  }

  std::set<std::string> names;
  for (const auto& e : entries) names.insert(name_key(e.name));
  for (auto& f : files) {
    if (!is_safe_file_name(f.output_name)) return std::unexpected("Unsafe preview audio filename: " + f.output_name);
    std::error_code ec;
    const fs::path source(f.source_path);
    const auto ext = file_extension(f.source_path);
    // With ec, a failing lookup counts as not regular instead of throwing.
    if (!fs::is_regular_file(source, ec) || !ext || !is_mix_extension(*ext))
      return std::unexpected("Audio source is missing or unsupported: " + f.source_path);
    // The folder prefix is part of the compared key, so a mix can't clash with the entries at the
    // top. "Mix.wav" and "mix.WAV" both give "audio/mix.wav", and the second is refused.
    std::string name = "audio/" + f.output_name;
    if (!names.insert(name_key(name)).second)
      return std::unexpected("Two mixes would share the name " + f.output_name + " in the release package.");
    // Stores the path, not the audio, so the source must still be readable when the archive is
    // written.
    entries.push_back({std::move(name), source, PackageEntryKind::Audio});
  }
  return entries;
}

std::expected<std::string, std::string> export_release_package(PreviewExport request) {
  const fs::path output(request.output_path);
  // Kept while its extension is looked at: the extension points into it.
  const std::string file_name = output.filename().native();
  const auto ext = file_extension(file_name);
  if (!ext || !ascii_iequal(*ext, "zip")) return std::unexpected(std::string(kPackageNotZip));

  // output_path is the one field not moved out, because it is the answer at the end.
  auto entries = build_package_entries(std::move(request.html), std::move(request.comments),
                                       std::move(request.manifest), std::move(request.cover),
                                       std::move(request.files));
  if (!entries)
    return std::unexpected(map_command_error("PREVIEW_PACKAGE_BUILD", "Building the release package", entries.error()));

  const fs::path folder = output.parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::unexpected(std::string(kPackageNoFolder));

  // Same folder as the target, because a rename can't cross file systems. "album.zip" gives
  // ".album.zip.tmp" before fitting; a name that isn't UTF-8 is replaced by a fixed one.
  const fs::path temporary =
      folder / fitted_file_name("." + (is_valid_utf8(file_name) ? file_name : "tarrow-preview.zip") + ".tmp");
  if (auto written = write_release_zip(temporary, *entries); !written) {
    drop_temporary(temporary);
    return std::unexpected(
        error_with_subject("PREVIEW_PACKAGE_WRITE", "Writing the release package", written.error(), temporary));
  }

  // The old package stays in place until the new one, complete and synced,
  // is renamed over it: there is never a moment without either.
  if (fs::is_directory(output, ec)) {
    drop_temporary(temporary);
    return std::unexpected(
        error_with_subject("PREVIEW_PACKAGE_REPLACE", "Replacing the existing package", os_error_text(EISDIR), output));
  }
  if (::rename(temporary.c_str(), output.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    drop_temporary(temporary);
    return std::unexpected(
        error_with_subject("PREVIEW_PACKAGE_FINISH", "Finishing the release package", os_error_text(err), output));
  }
  // Runs after the rename so that the folder's new entry is what it syncs.
  sync_folder(folder);
  return request.output_path;
}

}  // namespace tarrow
