// Opening a share bundle another producer sent: a ZIP with "manifest.json"
// becomes a new release of the organizer, with new ids throughout (so the
// same bundle imports as often as it is opened) and its own folder of
// audio. The archive is checked against fixed limits before anything is
// unpacked, every entry is cut off at the size it declared, no file is ever
// named after an entry, and the audio lands in a staging folder that takes
// its final name only once every file is complete.
#pragma once

#include "app_state/app_state.h"
#include "release/release_records.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr uint64_t kMaxBundleBytes = 6'291'456'000;
inline constexpr uint64_t kEndRecordWindow = 65'557;
inline constexpr uint64_t kMaxBundleEntries = 800;
inline constexpr uint64_t kMaxManifestEntryBytes = 2'000'000;
inline constexpr size_t kMaxImportTracks = 200;
inline constexpr uint64_t kMaxImportAudioBytes = 524'288'000;
inline constexpr uint64_t kMaxImportCoverBytes = 20'971'520;
inline constexpr uint64_t kMaxImportTotalBytes = 2'097'152'000;
inline constexpr std::string_view kStagingPrefix = ".staging-";

// prefix + "-" + now_ms + "-" + the next value of one counter shared by the
// whole process, so two ids drawn in the same millisecond still differ.
std::string new_import_id(std::string_view prefix, int64_t now_ms);

// Imports the bundle at `zip_path` and answers the saved release, or the
// error text (in the command error form once the bundle has been opened).
std::expected<OrganizerProject, std::string> import_shared_release(AppState& state, const std::string& zip_path);

}  // namespace tarrow
