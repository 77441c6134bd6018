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
#include <functional>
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
// not convert fails the whole read; nothing partial is returned. `expected`
// is room to make at once (the take's event count, when the caller knows
// it): the records are large, and growing the list step by step would move
// every one of them several times.
std::expected<std::vector<ChangeEvent>, std::string> read_change_events(Connection& conn,
                                                                        std::string_view session_id,
                                                                        size_t expected = 0);

// The same rows handed one at a time to `visit`, for a caller that keeps
// them in a form of its own; a failure ends the visit with the same texts.
std::expected<void, std::string> visit_change_events(Connection& conn, std::string_view session_id,
                                                     const std::function<void(ChangeEvent&)>& visit);

// A take's change events held packed one after another in one buffer: the
// rebuild must read all of them before it writes, and a long take has a
// hundred thousand. Unpacking gives back exactly the record packed.
class PackedChangeEvents {
 public:
  void add(const ChangeEvent& event);
  size_t size() const { return count_; }
  // Whether the events came in the derivation's order (time as unsigned,
  // then id), as the reader gives them unless a stored time is negative.
  bool in_order() const { return in_order_; }
  // Unpacks each event in turn into one reused record, until `visit`
  // answers false.
  void for_each(const std::function<bool(ChangeEvent&)>& visit) const;

 private:
  std::string bytes_;
  size_t count_ = 0;
  bool in_order_ = true;
  uint64_t last_time_ = 0;
  int64_t last_id_ = 0;
};

}  // namespace tarrow
