// The change history and the project list as the page sees them: saves seen
// during capture, parameter and clip changes, marked creative moments,
// version bundles and project summaries. Written to JSON only; "als_track_id"
// and "als_device_id" of a parameter change are left out when unknown.
#pragma once

#include "base/json_write.h"
#include "records/history_records.h"
#include "records/midi_notes.h"
#include "records/session_schema_records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct ObservedSave {
  std::string id;
  std::string session_id;
  std::optional<std::string> als_path;
  uint64_t saved_at_ms = 0;

  bool operator==(const ObservedSave&) const = default;
};

// The event type a parameter change row stored without one stands for.
inline constexpr std::string_view kDefaultParameterChangeType = "parameter_changed";

struct ParameterChange {
  std::string id;
  std::string event_type{kDefaultParameterChangeType};
  std::optional<std::string> parameter_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> device_id;
  std::optional<std::string> als_track_id;   // left out of the JSON when absent
  std::optional<std::string> als_device_id;  // left out of the JSON when absent
  std::optional<std::string> device_name;
  std::optional<std::string> parameter_name;
  std::optional<double> before_value;
  std::optional<double> after_value;
  std::optional<double> before_value_percent;
  std::optional<double> after_value_percent;
  std::optional<std::string> unit;
  std::optional<std::string> before_display_value;
  std::optional<std::string> after_display_value;
  std::optional<bool> is_quantized;
  std::optional<std::string> reason;
  std::optional<uint64_t> automation_start_ms;
  std::optional<std::string> automation_start_position;
  std::optional<std::string> automation_end_position;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  uint64_t changed_at_ms = 0;

  bool operator==(const ParameterChange&) const = default;
};

struct ClipChange {
  std::string id;
  std::string event_type;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> clip_name;
  std::optional<std::string> sample_name;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  uint64_t changed_at_ms = 0;

  bool operator==(const ClipChange&) const = default;
};

struct CreativeMomentTarget {
  std::string target_type;
  std::string target_id;

  bool operator==(const CreativeMomentTarget&) const = default;
};

struct CreativeMoment {
  std::string id;
  std::string session_id;
  std::string title;
  std::string type;
  std::optional<uint64_t> timeline_start_ms;
  std::optional<uint64_t> timeline_end_ms;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::string confidence;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
  std::vector<CreativeMomentTarget> targets;

  bool operator==(const CreativeMoment&) const = default;
};

struct VersionCapture {
  SessionDetail session;
  SessionSchema schema;
  std::vector<ParameterChange> changes;
  std::vector<MidiClipChange> note_edits;
  std::vector<ClipChange> clip_events;
  std::vector<CreativeMoment> moments;

  bool operator==(const VersionCapture&) const = default;
};

struct VersionBundle {
  std::vector<VersionCapture> captures;
  std::vector<ObservedSave> saves;

  bool operator==(const VersionBundle&) const = default;
};

struct ProjectFolderMetadata {
  std::optional<uint64_t> created_at_ms;
  std::optional<uint64_t> modified_at_ms;
  std::optional<uint64_t> latest_file_modified_at_ms;
  uint64_t file_count = 0;
  uint64_t total_size_bytes = 0;
  uint64_t als_file_count = 0;
  uint64_t audio_file_count = 0;
  uint64_t scanned_at_ms = 0;

  bool operator==(const ProjectFolderMetadata&) const = default;
};

struct ProjectSummary {
  std::string id;
  std::string display_name;
  std::optional<std::string> ableton_name;
  std::optional<std::string> ableton_path;
  // The path the producer named the source by, when it is not ableton_path
  // (which is where it really lies, links resolved).
  std::optional<std::string> ableton_shown_path;
  std::optional<uint64_t> archived_at_ms;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
  uint64_t last_updated_at_ms = 0;
  uint64_t capture_count = 0;
  uint64_t active_capture_count = 0;
  std::vector<SavedSession> captures;
  std::optional<ProjectFolderMetadata> folder_metadata;  // null until the folder is scanned

  bool operator==(const ProjectSummary&) const = default;
};

void write_json(JsonWriter& w, const ObservedSave& save);
void write_json(JsonWriter& w, const ParameterChange& change);
void write_json(JsonWriter& w, const ClipChange& change);
void write_json(JsonWriter& w, const CreativeMomentTarget& target);
void write_json(JsonWriter& w, const CreativeMoment& moment);
// A capture's parameter moves are written once, in "changes"; their events
// in "session" keep only id, type, time, action and the index of the change.
void write_json(JsonWriter& w, const VersionCapture& capture);
void write_json(JsonWriter& w, const VersionBundle& bundle);
// A capture's record as the bundle carries it, cut into pieces of at most
// `rows` events and `rows` changes each, handed to `piece` in order as JSON
// objects: {"index", "session" (the record without its events), "schema",
// "note_edits", "clip_events", "moments", "events", "changes", "strings"}
// for the first, {"index", "events", "changes", "strings"} for the rest.
// A piece's "events" and "changes" are its run of each list as columns
// (records/column_rows.h), their texts in the piece's "strings". Read back
// and joined in order, the events and the changes are the capture's lists as
// `write_json` writes them, each record with the same keys in the same order
// (a move's "change" counts over the capture's whole list of changes).
void write_bundle_pieces(const VersionCapture& capture, size_t index, size_t rows,
                         const std::function<void(std::string)>& piece);

void write_json(JsonWriter& w, const ProjectFolderMetadata& metadata);
void write_json(JsonWriter& w, const ProjectSummary& project);

}  // namespace tarrow
