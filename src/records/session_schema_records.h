// The shape of the Live set during one capture session, as the projection
// of its snapshots keeps it: tracks, their devices, each device's parameter
// tree and rack structure. Written to JSON only. "als_id" of a track or a
// device is left out of the object when the set link is unknown.
#pragma once

#include "base/json_write.h"
#include "records/live_set_snapshot.h"
#include "records/rack_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct SchemaParameter {
  std::string id;
  std::string device_id;
  std::optional<std::string> parent_parameter_id;
  std::optional<std::string> name;
  std::optional<double> value;
  std::optional<std::string> display_value;
  std::optional<double> initial_value;
  std::optional<std::string> initial_display_value;
  std::optional<double> default_value;
  std::optional<std::string> unit;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> normalized_value;
  std::optional<bool> is_quantized;
  std::vector<std::string> value_items;
  std::optional<int64_t> automation_state;
  std::optional<int64_t> state;
  std::optional<bool> is_enabled;
  std::vector<SchemaParameter> children;

  bool operator==(const SchemaParameter&) const = default;
};

struct SchemaDevice {
  std::string id;
  std::string track_id;
  std::optional<std::string> ableton_id;
  std::optional<std::string> als_id;  // left out of the JSON when absent
  std::optional<std::string> name;
  DeviceRole role = DeviceRole::AudioEffect;
  int64_t chain_index = 0;
  bool enabled = true;
  bool initial_enabled = true;
  uint64_t host_parameter_count = 0;
  std::optional<std::string> class_name;
  std::optional<std::string> preset_name;
  std::vector<SchemaParameter> parameters;
  std::optional<ParsedRack> rack;

  bool operator==(const SchemaDevice&) const = default;
};

struct SchemaTrack {
  std::string id;
  std::optional<std::string> ableton_id;
  std::optional<std::string> als_id;  // left out of the JSON when absent
  std::optional<std::string> name;
  int64_t number = 1;
  TrackType type = TrackType::Audio;
  std::optional<std::string> color;
  std::optional<std::string> group_id;
  int64_t chain_index = 0;
  std::vector<SchemaDevice> devices;

  bool operator==(const SchemaTrack&) const = default;
};

struct SessionSchema {
  std::string session_id;
  std::string name;
  bool has_snapshot = false;
  std::vector<SchemaTrack> tracks;
  std::optional<int64_t> signature_numerator;
  std::optional<int64_t> signature_denominator;
  bool meter_changed = false;

  bool operator==(const SessionSchema&) const = default;
};

void write_json(JsonWriter& w, const SchemaParameter& parameter);
void write_json(JsonWriter& w, const SchemaDevice& device);
void write_json(JsonWriter& w, const SchemaTrack& track);
void write_json(JsonWriter& w, const SessionSchema& schema);

}  // namespace tarrow
