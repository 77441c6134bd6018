/*
 * Reads a share bundle's manifest from parsed JSON by handing read_record a table of fields. Each
 * row names a JSON key, says whether it is required, and points to a reader that fills one member
 * and answers an error text, or nothing on success. The "tracks" row leads from the manifest's
 * table to the track table, which is applied to the list's elements.
 */
#include "share/share_manifest.h"

#include "release/record_fields.h"

namespace tarrow {
namespace {

using namespace release_fields;
using M = ShareManifest;
using T = ManifestTrack;

// The number is taken as 64 bits and checked before the cast, so 4294967296 is refused as an
// invalid u32 instead of wrapping to 0. It is not compared with kManifestFormatVersion here, so a
// returned manifest may carry another version.
std::optional<std::string> read_format_version(M& m, const Json& v) {
  auto n = json_as_u64(v);
  if (!n) return std::move(n.error());
  if (*n > UINT32_MAX) return invalid_value(v, "u32");
  m.format_version = static_cast<uint32_t>(*n);
  return std::nullopt;
}

std::optional<std::string> read_bounce(T& t, const Json& v) { return assign(t.bounce, read_organizer_bounce(v)); }

const std::array<Field<T>, 6> kTrackFields = {{
    {"sourceTrackId", true, &text<&T::source_track_id>},
    {"title", true, &text<&T::title>},
    {"comment", true, &text<&T::comment>},
    {"audioAsset", true, &text<&T::audio_asset>},
    {"sourceBounceId", true, &text<&T::source_bounce_id>},
    {"bounce", true, &read_bounce},
}};

std::expected<ManifestTrack, std::string> read_manifest_track(const Json& value) {
  return read_record(value, "struct ManifestTrack", kTrackFields);
}

std::optional<std::string> read_tracks(M& m, const Json& v) {
  return assign(m.tracks, read_list<ManifestTrack>(v, read_manifest_track));
}

// The rows marked false fill optional members, which keeps a missing key distinct from an empty
// text. The array's count has to grow with the rows.
const std::array<Field<M>, 11> kManifestFields = {{
    {"formatVersion", true, &read_format_version},
    {"shareId", true, &text<&M::share_id>},
    {"sourceProjectId", true, &text<&M::source_project_id>},
    {"sourceProducer", false, &opt_text<&M::source_producer>},
    {"name", true, &text<&M::name>},
    {"artist", true, &text<&M::artist>},
    {"releaseDate", true, &text<&M::release_date>},
    {"notes", true, &text<&M::notes>},
    {"releaseType", true, &text<&M::release_type>},
    {"coverAsset", false, &opt_text<&M::cover_asset>},
    {"tracks", true, &read_tracks},
}};

}  // namespace

std::expected<ShareManifest, std::string> read_share_manifest(const Json& value) {
  return read_record(value, "struct ShareManifest", kManifestFields);
}

}  // namespace tarrow
