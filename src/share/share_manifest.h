// The table of contents of a share bundle ("manifest.json"): one release
// with its tracks, each naming the archive entry that holds its mix. Only
// the importer reads it; the page writes it. Every required key must be
// there with a value of its type; unknown keys are skipped here and kept
// with the whole parsed value by the importer.
#pragma once

#include "base/json_read.h"
#include "release/mix_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct ManifestTrack {
  std::string source_track_id;
  std::string title;
  std::string comment;
  std::string audio_asset;
  std::string source_bounce_id;
  OrganizerBounce bounce;
};

struct ShareManifest {
  uint32_t format_version = 0;
  std::string share_id;
  std::string source_project_id;
  std::optional<std::string> source_producer;
  std::string name;
  std::string artist;
  std::string release_date;
  std::string notes;
  std::string release_type;
  std::optional<std::string> cover_asset;
  std::vector<ManifestTrack> tracks;
};

inline constexpr uint32_t kManifestFormatVersion = 1;

std::expected<ShareManifest, std::string> read_share_manifest(const Json& value);

}  // namespace tarrow
