// The capture sessions (takes) and their timelines as the page sees them.
// Plain values that the session queries fill from rows; written to JSON only,
// with every key every time in declared order and null for absent values.
#pragma once

#include "base/json_write.h"

#include <cstdint>
#include <optional>
#include <string>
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

struct TimelineEvent {
  std::string id;  // the row id in decimal: a JSON string, unlike action_id
  std::string type;
  uint64_t timestamp_ms = 0;
  std::optional<std::string> summary;
  std::string title;
  std::string description;
  std::string source;
  std::optional<std::string> payload;  // the stored JSON text, written as a string
  std::optional<std::string> session_id;
  std::optional<std::string> track;
  std::optional<std::string> track_type;
  std::optional<std::string> device_id;
  std::optional<std::string> device;
  std::optional<std::string> device_chain;
  std::optional<std::string> parameter;
  std::optional<double> parameter_value;
  std::optional<double> previous_parameter_value;
  std::optional<double> parameter_value_percent;
  std::optional<double> previous_parameter_value_percent;
  std::optional<std::string> parameter_display_value;
  std::optional<std::string> previous_parameter_display_value;
  std::optional<bool> parameter_is_quantized;
  std::optional<std::string> clip_name;
  std::optional<std::string> sample_name;
  std::optional<std::string> file_path;
  std::optional<double> bpm;
  std::optional<bool> playing;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  bool is_heartbeat = false;
  std::optional<int64_t> action_id;
  std::optional<std::string> action_cause;

  bool operator==(const TimelineEvent&) const = default;
};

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
void write_json(JsonWriter& w, const SessionDetail& detail);

}  // namespace tarrow
