// Reader of the control surface's live-set snapshot: the open set's tracks,
// their devices, parameter trees and rack structure. It never fails: every
// key is optional, a value of another JSON type counts as absent, and each
// record falls back to fixed defaults. Array order is kept throughout.
#pragma once

#include "base/json_read.h"
#include "records/rack_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

enum class TrackType : int { Midi = 0, Audio = 1, Return = 2, Group = 3, Master = 4 };
enum class DeviceRole : int { Instrument = 0, MidiEffect = 1, AudioEffect = 2 };

// The texts stored in the `type` column of tracks and the `role` column of
// devices, and written in the session schema.
std::string_view track_type_text(TrackType type);
std::string_view device_role_text(DeviceRole role);
// The reverse, for rows read back; none for a text that names no kind.
std::optional<TrackType> track_type_from_text(std::string_view text);
std::optional<DeviceRole> device_role_from_text(std::string_view text);

struct ParsedParameter {
  std::vector<ParsedParameter> children;
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  std::optional<double> value;
  std::optional<std::string> display_value;
  std::optional<double> initial_value;
  std::optional<std::string> initial_display_value;
  std::optional<double> default_value;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> normalized_value;
  std::optional<bool> is_quantized;
  std::vector<std::string> value_items;
  std::optional<int64_t> automation_state;
  std::optional<int64_t> state;
  std::optional<bool> is_enabled;

  bool operator==(const ParsedParameter&) const = default;
};

struct ParsedDevice {
  std::vector<ParsedParameter> parameters;
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  DeviceRole role = DeviceRole::AudioEffect;
  bool enabled = true;
  bool initial_enabled = true;
  uint64_t host_parameter_count = 0;
  std::optional<std::string> class_name;
  std::optional<std::string> preset_name;
  std::optional<ParsedRack> rack;

  bool operator==(const ParsedDevice&) const = default;
};

struct ParsedTrack {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  int64_t number = 1;
  TrackType track_type = TrackType::Audio;
  std::optional<std::string> color;
  std::optional<std::string> group_ableton_id;
  std::vector<ParsedDevice> devices;

  bool operator==(const ParsedTrack&) const = default;
};

// The name a master track gets when the snapshot gives it none.
inline constexpr std::string_view kMasterTrackName = "Main";

// Ordinary tracks ("tracks"), then return tracks ("return_tracks"), then the
// master track ("master_track", only when that object has an "id" key).
// A value that is not an object gives no tracks.
std::vector<ParsedTrack> read_snapshot_tracks(const Json& snapshot);
ParsedTrack read_snapshot_track(const Json& track, bool is_return);
ParsedDevice read_snapshot_device(const Json& device);
ParsedParameter read_snapshot_parameter(const Json& parameter);
// Every element of an array through the readers above; empty for a non-array.
std::vector<ParsedDevice> read_snapshot_devices(const Json& devices);
std::vector<ParsedParameter> read_snapshot_parameters(const Json& parameters);

// The id rule: a number becomes its JSON text, a non-blank string is taken
// as sent, anything else (or no value) is none.
std::optional<std::string> snapshot_id_text(const Json* value);

// The rack parts of a device's "chains" and "drum_pads" arrays.
std::vector<ParsedRackChain> read_rack_chains(const Json& chains);
std::vector<ParsedDrumPad> read_drum_pads(const Json& drum_pads);

}  // namespace tarrow
