// A release of the release organizer (album, EP or single) with its ordered
// tracks, the Live set linked to each track and each track's mixes: the
// release tree the page saves and lists. Records only; reading is strict (a
// refused value anywhere refuses the whole tree) and writing is the compact
// JSON the page reads back.
#pragma once

#include "release/mix_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct OrganizerAls {
  std::string id;
  std::string path;
  std::string name;

  bool operator==(const OrganizerAls&) const = default;
};

struct OrganizerTrack {
  std::string id;
  std::string title;
  std::string comment;
  bool include_in_export = true;
  std::optional<OrganizerAls> als_file;
  std::vector<OrganizerBounce> bounces;
  std::optional<std::string> final_bounce_id;
  std::optional<std::string> source_track_id;
  std::optional<std::string> share_alternate_bounce_id;
};

std::string default_origin();
std::string default_release_type();

struct OrganizerProject {
  std::string id;
  std::string name;
  std::string artist;
  std::string release_date;
  std::string notes;
  std::string release_type = default_release_type();
  std::optional<std::string> cover_image_data_url;
  std::vector<OrganizerTrack> tracks;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  std::string origin = default_origin();
  std::optional<std::string> source_producer;
  std::optional<std::string> share_id;
  std::optional<Json> origin_manifest;
  bool share_show_time = false;
};

inline constexpr std::string_view kProjectStruct = "struct OrganizerProject";
inline constexpr std::string_view kTrackStruct = "struct OrganizerTrack";
inline constexpr std::string_view kAlsStruct = "struct OrganizerAls";

std::expected<OrganizerProject, std::string> read_organizer_project(const Json& value);
std::expected<OrganizerTrack, std::string> read_organizer_track(const Json& value);
std::expected<OrganizerAls, std::string> read_organizer_als(const Json& value);

void write_json(JsonWriter& w, const OrganizerAls& als);
void write_json(JsonWriter& w, const OrganizerTrack& track);
void write_json(JsonWriter& w, const OrganizerProject& project);

// "[" + the releases joined by "," + "]".
std::string release_list_json(const std::vector<OrganizerProject>& releases);

}  // namespace tarrow
