// A mix of a release track (`OrganizerBounce`, a "bounce" in records and
// tables) with the page's measurements, and the time-coded comments pinned to
// it. The native side never measures a mix: it reads, keeps and writes back
// what the page measured. A mix the page found silent has no true peak; its
// `peakDb` travels as null and is kept as minus infinity, so such a mix can
// still be saved with its release.
#pragma once

#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct OrganizerComment {
  std::string id;
  double time_sec = 0;
  std::string text;
  int64_t created_at_ms = 0;

  bool operator==(const OrganizerComment&) const = default;
};

struct OrganizerBounce {
  std::string id;
  std::string file_name;
  std::optional<std::string> source_path;
  int64_t file_size_bytes = 0;
  // When the file measured was last written, as read before measuring it.
  std::optional<int64_t> file_modified_ms;
  double duration_sec = 0;
  int64_t sample_rate = 0;
  int64_t channel_count = 0;
  std::vector<double> peaks;
  std::optional<std::vector<std::string>> waveform_channels;
  std::optional<int64_t> waveform_points;
  std::optional<double> integrated_lufs;
  std::optional<double> dynamic_range_lu;
  std::optional<double> max_momentary_lufs;
  std::optional<double> max_momentary_time_sec;
  std::optional<double> max_short_term_lufs;
  std::optional<double> max_short_term_time_sec;
  double peak_db = 0;
  std::optional<double> sample_peak_db;
  std::optional<int64_t> clipped_sample_count;
  std::optional<double> dc_offset_db;
  std::optional<double> stereo_correlation;
  std::optional<double> stereo_balance_db;
  std::optional<int64_t> bit_depth;
  std::optional<double> leading_silence_sec;
  std::optional<double> trailing_silence_sec;
  std::optional<std::string> peak_kind;
  std::optional<int64_t> analysis_version;
  double volume = 1;
  int64_t added_at_ms = 0;
  std::vector<OrganizerComment> timed_comments;
  std::optional<std::string> source_bounce_id;
  bool owns_audio_file = false;
};

inline constexpr std::string_view kBounceStruct = "struct OrganizerBounce";
inline constexpr std::string_view kCommentStruct = "struct OrganizerComment";

std::expected<OrganizerBounce, std::string> read_organizer_bounce(const Json& value);
std::expected<OrganizerComment, std::string> read_organizer_comment(const Json& value);

void write_json(JsonWriter& w, const OrganizerBounce& bounce);
void write_json(JsonWriter& w, const OrganizerComment& comment);

}  // namespace tarrow
