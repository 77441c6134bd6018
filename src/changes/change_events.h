// The stored events that can move a control's value, read for the session
// projection in time order, with the automation and arrangement details the
// control surface puts into an event's payload lifted into typed fields.
// A payload that is missing, malformed or too deeply nested leaves those
// fields absent; it never fails the read.
#pragma once

#include "base/json_read.h"
#include "storage/sqlite.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct ChangeEvent {
  int64_t id = 0;
  std::string event_type;
  uint64_t timestamp_ms = 0;  // the stored signed time, taken as unsigned
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> device_id;
  // Never read from the event: the rebuild fills them from the take's links
  // to the saved set.
  std::optional<std::string> als_track_id;
  std::optional<std::string> als_device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> parameter_name;
  std::optional<double> parameter_value;
  std::optional<double> previous_parameter_value;
  std::optional<double> parameter_value_percent;
  std::optional<double> previous_parameter_value_percent;
  std::optional<std::string> parameter_display_value;
  std::optional<std::string> previous_parameter_display_value;
  std::optional<bool> parameter_is_quantized;
  std::optional<int64_t> automation_start_ms;
  std::optional<std::string> automation_start_position;
  std::optional<std::string> automation_end_position;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;

  bool operator==(const ChangeEvent&) const = default;
};

struct AutomationFields {
  std::optional<int64_t> automation_start_ms;  // a non-negative JSON integer only
  std::optional<std::string> automation_start_position;
  std::optional<std::string> automation_end_position;

  bool operator==(const AutomationFields&) const = default;
};

struct ArrangementFields {
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;

  bool operator==(const ArrangementFields&) const = default;
};

AutomationFields read_automation_fields(const std::optional<std::string>& payload);
ArrangementFields read_arrangement_fields(const std::optional<std::string>& payload);
// The same from a payload already parsed; a value that is not an object has
// no fields.
AutomationFields automation_fields_of(const Json& payload);
ArrangementFields arrangement_fields_of(const Json& payload);

// The take's change events ordered by time, then id. The first row that does
// not convert fails the whole read; nothing partial is returned.
std::expected<std::vector<ChangeEvent>, std::string> read_change_events(Connection& conn,
                                                                        std::string_view session_id);

}  // namespace tarrow
