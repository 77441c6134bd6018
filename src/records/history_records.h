// The capture sessions (takes) and their timelines as the page sees them.
// Plain values that the session queries fill from rows; written to JSON only,
// with every key every time in declared order and null for absent values.
#pragma once

#include "base/json_write.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct SavedSession {
  std::string id;
  std::string name;
  std::optional<std::string> project_id;
  std::optional<std::string> capture_name;
  std::string capture_status;
  std::optional<std::string> project_name;
  std::optional<std::string> project_path;
  std::optional<std::string> als_path;
  std::string take_origin;
  std::optional<std::string> display_name;
  uint64_t started_at_ms = 0;
  std::optional<uint64_t> ended_at_ms;
  uint64_t last_updated_at_ms = 0;
  uint64_t event_count = 0;
  uint64_t creative_event_count = 0;
  uint64_t heartbeat_count = 0;

  bool operator==(const SavedSession&) const = default;
};

// One event of a timeline, its texts held as `Text`: `TimelineEvent` owns
// them, while `TimelineEventView` only points at texts someone else keeps (a
// row being read), so a timeline written straight to JSON builds no strings.
template <class Text>
struct BasicTimelineEvent {
  std::string id;  // the row id in decimal: a JSON string, unlike action_id
  Text type;
  uint64_t timestamp_ms = 0;
  std::optional<Text> summary;
  Text title;
  Text description;
  Text source;
  std::optional<Text> payload;  // the stored JSON text, written as a string
  std::optional<Text> session_id;
  std::optional<Text> track;
  std::optional<Text> track_type;
  std::optional<Text> device_id;
  std::optional<Text> device;
  std::optional<Text> device_chain;
  std::optional<Text> parameter;
  std::optional<double> parameter_value;
  std::optional<double> previous_parameter_value;
  std::optional<double> parameter_value_percent;
  std::optional<double> previous_parameter_value_percent;
  std::optional<Text> parameter_display_value;
  std::optional<Text> previous_parameter_display_value;
  std::optional<bool> parameter_is_quantized;
  std::optional<Text> clip_name;
  std::optional<Text> sample_name;
  std::optional<Text> file_path;
  std::optional<double> bpm;
  std::optional<bool> playing;
  std::optional<Text> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  bool is_heartbeat = false;
  std::optional<int64_t> action_id;
  std::optional<Text> action_cause;

  bool operator==(const BasicTimelineEvent&) const = default;
};

using TimelineEvent = BasicTimelineEvent<std::string>;
using TimelineEventView = BasicTimelineEvent<std::string_view>;

// One session with its timeline. Written as the session's 16 keys followed
// by "events", as one flat object.
struct SessionDetail {
  SavedSession session;
  std::vector<TimelineEvent> events;

  bool operator==(const SessionDetail&) const = default;
};

void write_json(JsonWriter& w, const SavedSession& session);
// The 16 keys a session and its detail share, into an object the caller
// opened and closes.
void write_session_fields(JsonWriter& w, const SavedSession& session);
void write_json(JsonWriter& w, const TimelineEvent& event);
// The same object as write_json, appended to `out` as it stands (after a
// comma when it follows another in a list).
void append_timeline_event(std::string& out, const TimelineEvent& event, bool after_another = false);
void append_timeline_event(std::string& out, const TimelineEventView& event, bool after_another = false);
void write_json(JsonWriter& w, const SessionDetail& detail);

}  // namespace tarrow
