/*
 * Converts mixes and their pinned comments between JSON and the native records. Reading is driven
 * by tables that pair each key with a reader for one member; plain members use shared templates,
 * while lists and the true peak have readers of their own here. Writing is spelled out by hand in
 * the two write_json overloads, the mix's calling the comment's for its list. Nothing ties the two
 * directions together, so a key added or renamed in a table needs the same change in its writer.
 */
#include "release/mix_records.h"

#include "release/record_fields.h"

#include <cmath>
#include <limits>

namespace tarrow {
namespace {

using namespace release_fields;
using B = OrganizerBounce;
using C = OrganizerComment;

// Like the other readers here, returns nothing once the value is stored and a text when it could
// not be.
std::optional<std::string> read_peaks(B& b, const Json& v) {
  return assign(b.peaks, read_list<double>(v, json_as_f64));
}

// The optional wraps the whole list, so the member can tell no list from an empty one; on writing,
// only the first leaves the key out.
std::optional<std::string> read_waveform(B& b, const Json& v) {
  return assign(b.waveform_channels, read_optional<std::vector<std::string>>(v, [](const Json& list) {
                  return read_list<std::string>(list, json_as_string);
                }));
}

// The page measures a silent mix's true peak as minus infinity, which its
// JSON text carries as null: that null is the one this field takes.
std::optional<std::string> read_peak_db(B& b, const Json& v) {
  // Null has to be caught before the number reader sees it. JSON has no infinity, so minus
  // infinity exists only in the native record, and the way back to null rests on how JsonWriter
  // writes a number that is not finite.
  if (v.is_null()) {
    b.peak_db = -std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  return assign(b.peak_db, json_as_f64(v));
}

// Elements go through the same reader as a comment read by itself, so both follow kCommentFields.
std::optional<std::string> read_comments(B& b, const Json& v) {
  return assign(b.timed_comments, read_list<OrganizerComment>(v, read_organizer_comment));
}

// The size has to match the list: a longer list does not compile, but a shorter one does and
// leaves blank entries at the end. Keys are spelled as they stand in the JSON, mostly camel case
// but added_at_ms with underscores; write_json below uses the same 33.
const std::array<Field<B>, 33> kBounceFields = {{
    {"id", true, &text<&B::id>},
    {"fileName", false, &text<&B::file_name>},
    {"sourcePath", false, &opt_text<&B::source_path>},
    {"fileSizeBytes", false, &integer<&B::file_size_bytes>},
    {"durationSec", false, &number<&B::duration_sec>},
    {"sampleRate", false, &integer<&B::sample_rate>},
    {"channelCount", false, &integer<&B::channel_count>},
    {"peaks", false, &read_peaks},
    {"waveformChannels", false, &read_waveform},
    {"waveformPoints", false, &opt_integer<&B::waveform_points>},
    {"integratedLufs", false, &opt_number<&B::integrated_lufs>},
    {"dynamicRangeLu", false, &opt_number<&B::dynamic_range_lu>},
    {"maxMomentaryLufs", false, &opt_number<&B::max_momentary_lufs>},
    {"maxMomentaryTimeSec", false, &opt_number<&B::max_momentary_time_sec>},
    {"maxShortTermLufs", false, &opt_number<&B::max_short_term_lufs>},
    {"maxShortTermTimeSec", false, &opt_number<&B::max_short_term_time_sec>},
    {"peakDb", false, &read_peak_db},
    {"samplePeakDb", false, &opt_number<&B::sample_peak_db>},
    {"clippedSampleCount", false, &opt_integer<&B::clipped_sample_count>},
    {"dcOffsetDb", false, &opt_number<&B::dc_offset_db>},
    {"stereoCorrelation", false, &opt_number<&B::stereo_correlation>},
    {"stereoBalanceDb", false, &opt_number<&B::stereo_balance_db>},
    {"bitDepth", false, &opt_integer<&B::bit_depth>},
    {"leadingSilenceSec", false, &opt_number<&B::leading_silence_sec>},
    {"trailingSilenceSec", false, &opt_number<&B::trailing_silence_sec>},
    {"peakKind", false, &opt_text<&B::peak_kind>},
    {"analysisVersion", false, &opt_integer<&B::analysis_version>},
    {"volume", false, &number<&B::volume>},
    {"added_at_ms", true, &integer<&B::added_at_ms>},
    {"timedComments", false, &read_comments},
    {"sourceBounceId", false, &opt_text<&B::source_bounce_id>},
    {"ownsAudioFile", false, &boolean<&B::owns_audio_file>},
    {"fileModifiedMs", false, &opt_integer<&B::file_modified_ms>},
}};

// As with the mix, the time stamp's key keeps its underscores while timeSec does not.
const std::array<Field<C>, 4> kCommentFields = {{
    {"id", true, &text<&C::id>},
    {"timeSec", true, &number<&C::time_sec>},
    {"text", true, &text<&C::text>},
    {"created_at_ms", true, &integer<&C::created_at_ms>},
}};

// Leaves out the key itself when there is no value, where handing the optional straight to the
// writer would not. Which of the two a member gets is decided line by line in write_json.
template <class T>
void field_unless_absent(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  if (v) w.field(key, *v);
}

}  // namespace

std::expected<OrganizerBounce, std::string> read_organizer_bounce(const Json& value) {
  return read_record(value, kBounceStruct, kBounceFields);
}

std::expected<OrganizerComment, std::string> read_organizer_comment(const Json& value) {
  return read_record(value, kCommentStruct, kCommentFields);
}

// Opens and closes its own object, so it can stand alone or as an element of the array the mix
// opens for its comments.
void write_json(JsonWriter& w, const OrganizerComment& c) {
  w.begin_object()
      .field("id", c.id)
      .field("timeSec", c.time_sec)
      .field("text", c.text)
      .field("created_at_ms", c.created_at_ms)
      .end_object();
}

// Key order differs from kBounceFields: fileModifiedMs comes right after the file size here and
// last in the table.
void write_json(JsonWriter& w, const OrganizerBounce& b) {
  w.begin_object().field("id", b.id).field("fileName", b.file_name);
  field_unless_absent(w, "sourcePath", b.source_path);
  w.field("fileSizeBytes", b.file_size_bytes);
  field_unless_absent(w, "fileModifiedMs", b.file_modified_ms);
  w.field("durationSec", b.duration_sec)
      .field("sampleRate", b.sample_rate)
      .field("channelCount", b.channel_count)
      .field("peaks", b.peaks);
  field_unless_absent(w, "waveformChannels", b.waveform_channels);
  field_unless_absent(w, "waveformPoints", b.waveform_points);
  // The optional measurements in this run go to the writer whether set or not, unlike those passed
  // through field_unless_absent.
  w.field("integratedLufs", b.integrated_lufs)
      .field("dynamicRangeLu", b.dynamic_range_lu)
      .field("maxMomentaryLufs", b.max_momentary_lufs)
      .field("maxMomentaryTimeSec", b.max_momentary_time_sec)
      .field("maxShortTermLufs", b.max_short_term_lufs)
      .field("maxShortTermTimeSec", b.max_short_term_time_sec)
      .field("peakDb", b.peak_db)
      .field("samplePeakDb", b.sample_peak_db)
      .field("clippedSampleCount", b.clipped_sample_count)
      .field("dcOffsetDb", b.dc_offset_db)
      .field("stereoCorrelation", b.stereo_correlation)
      .field("stereoBalanceDb", b.stereo_balance_db)
      .field("bitDepth", b.bit_depth)
      .field("leadingSilenceSec", b.leading_silence_sec)
      .field("trailingSilenceSec", b.trailing_silence_sec);
  field_unless_absent(w, "peakKind", b.peak_kind);
  field_unless_absent(w, "analysisVersion", b.analysis_version);
  // The array is opened and closed even for a mix without comments, so timedComments is written as
  // an empty list then. It must be closed before the next key.
  w.field("volume", b.volume).field("added_at_ms", b.added_at_ms).key("timedComments").begin_array();
  for (const auto& c : b.timed_comments) write_json(w, c);
  w.end_array();
  field_unless_absent(w, "sourceBounceId", b.source_bounce_id);
  w.field("ownsAudioFile", b.owns_audio_file).end_object();
}

}  // namespace tarrow
