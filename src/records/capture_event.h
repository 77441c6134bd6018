// TarrowEvent: one capture event as received from the control-surface script
// (or the preset observer) and stored in the event log. A plain value of 34
// fields; its JSON form lists them in declaration order, every key every time.
#pragma once

#include "base/json_read.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct TarrowEvent {
  std::optional<int64_t> id;
  std::string protocol;
  std::string source;
  std::string event_type;
  uint64_t timestamp_ms = 0;
  std::string title;
  std::string description;
  std::optional<std::string> payload;
  std::optional<std::string> session_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> device_id;
  std::optional<std::string> track_type;
  std::optional<std::string> device_name;
  std::optional<std::string> parameter_name;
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
  std::optional<std::string> project_name;
  std::optional<std::string> project_path;
  std::optional<std::string> device_chain;
  std::optional<double> bpm;
  std::optional<bool> playing;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;

  bool operator==(const TarrowEvent&) const = default;
};

// The 34 keys in declaration order.
extern const std::vector<std::string_view> kTarrowEventKeys;

// Builds an event from a parsed JSON object; fails with the first offending
// key's error, or "missing field `…`" for the first required key absent.
std::expected<TarrowEvent, std::string> read_capture_event(const Json& value);

// Compact JSON array of the events' objects, in list order.
std::string write_capture_events(const std::vector<TarrowEvent>& events);

// The compact JSON object of one event.
std::string write_capture_event(const TarrowEvent& event);

// A deep copy; nothing is shared with the source.
TarrowEvent clone_capture_event(const TarrowEvent& event);

}  // namespace tarrow
