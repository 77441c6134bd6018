/*
 * Reads a Live set snapshot, already parsed as Json, into plain track, device, parameter and rack
 * values. read_snapshot_tracks works downwards through tracks, devices and their parameters, and
 * the small rule functions decide which JSON values count. A missing or wrongly typed value raises
 * no error: it becomes an absent value, an empty list or a stated default. A track's type may
 * depend on its devices, so these are read first. The enum texts are converted in both directions
 * here too.
 */
#include "records/live_set_snapshot.h"

#include "base/text.h"

#include <array>
#include <limits>

namespace tarrow {
namespace {

// An enum value is cast to a position in this table and back, so the order here must follow the
// order of TrackType; the same holds for the roles below and DeviceRole.
constexpr std::array<std::string_view, 5> kTrackTypeTexts = {"midi", "audio", "return", "group", "master"};
constexpr std::array<std::string_view, 3> kDeviceRoleTexts = {"instrument", "midi_effect", "audio_effect"};

// The value under `key` when `object` is an object that has it.
std::optional<std::string> text_rule(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  // Trimming only serves the test for blank text; what is returned keeps the spaces around it.
  if (trim_text(s).empty()) return std::nullopt;
  return s;
}

std::optional<double> number_rule(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> integer_rule(const Json* v) {
  if (!v) return std::nullopt;
  // Asked first because the library's is_number_integer() is also true for unsigned numbers, and
  // reading a large one as signed would wrap. 9223372036854775807 is the largest accepted, and
  // anything above it counts as absent. Floating-point numbers are refused, even 1.0.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<bool> flag_rule(const Json* v) {
  if (v && v->is_boolean()) return v->get<bool>();
  // Integers serve as flags too: 0 is false and any other is true. Text and fractions give no
  // answer, which callers can tell apart from false.
  if (const auto n = integer_rule(v)) return *n != 0;
  return std::nullopt;
}

const Json& array_or_empty(const Json* v) {
  // Static, so the reference returned for a missing or wrongly typed list stays valid after the
  // call. Otherwise the reference points into the caller's document.
  static const Json kEmpty = Json::array();
  return v && v->is_array() ? *v : kEmpty;
}

// Parameter trees recurse through "children". A parsed document is already
// capped at kMaxJsonDepth levels; the same cap here keeps a value built any
// other way from taking the stack down with it.
ParsedParameter read_parameter(const Json& p, int depth) {
  ParsedParameter out;
  // At the cap the parameter itself is still read, only without its children.
  if (depth < kMaxJsonDepth) {
    const Json& children = array_or_empty(json_member(p, "children"));
    out.children.reserve(children.size());
    for (const auto& child : children) out.children.push_back(read_parameter(child, depth + 1));
  }
  out.ableton_id = snapshot_id_text(json_member(p, "id"));
  out.name = text_rule(json_member(p, "name"));
  out.value = number_rule(json_member(p, "value"));
  out.display_value = text_rule(json_member(p, "display_value"));
  // A snapshot gives one value, so it serves as both the current and the initial one.
  out.initial_value = out.value;
  out.initial_display_value = out.display_value;
  out.default_value = number_rule(json_member(p, "default_value"));
  out.min = number_rule(json_member(p, "min"));
  out.max = number_rule(json_member(p, "max"));
  out.normalized_value = number_rule(json_member(p, "normalized_value"));
  out.is_quantized = flag_rule(json_member(p, "is_quantized"));
  for (const auto& item : array_or_empty(json_member(p, "value_items"))) {
    // Blank and non-text items are left out and later ones move up: from "Off", "" and "On", the
    // last ends at position 1.
    if (auto t = text_rule(&item)) out.value_items.push_back(std::move(*t));
  }
  out.automation_state = integer_rule(json_member(p, "automation_state"));
  out.state = integer_rule(json_member(p, "state"));
  out.is_enabled = flag_rule(json_member(p, "is_enabled"));
  return out;
}

DeviceRole device_role(const Json& d) {
  // A non-blank role text decides alone: one that is not recognised means an audio effect, without
  // a look at the type. The numeric type counts only when the role is missing, blank or not a
  // text.
  if (const auto role = text_rule(json_member(d, "role"))) {
    if (*role == "instrument") return DeviceRole::Instrument;
    if (*role == "midi_effect") return DeviceRole::MidiEffect;
    return DeviceRole::AudioEffect;
  }
  const auto type = integer_rule(json_member(d, "type"));
  if (type == 1) return DeviceRole::Instrument;
  if (type == 4) return DeviceRole::MidiEffect;
  return DeviceRole::AudioEffect;
}

bool holds_midi_clip(const Json& clip_slots) {
  for (const auto& slot : array_or_empty(&clip_slots)) {
    // The slot's own flag decides when the slot has the key at all; only a
    // slot without it looks into its clip.
    const Json* deciding = json_member(slot, "is_midi_clip");
    if (!deciding) {
      if (const Json* clip = json_member(slot, "clip")) deciding = json_member(*clip, "is_midi_clip");
    }
    // Only a definite true counts. A slot whose own key holds null gives no answer and is passed
    // over, even if its clip says true.
    if (flag_rule(deciding) == true) return true;
  }
  return false;
}

// The order of the tests is the rule. An explicit has_midi_input outranks the contents, so a track
// with false there is audio even if it holds an instrument. Devices and then clips are consulted
// only when that flag gives no answer. Master is not decided here; read_snapshot_tracks sets it.
TrackType track_kind(const Json& t, bool is_return, const std::vector<ParsedDevice>& devices) {
  if (is_return) return TrackType::Return;
  if (flag_rule(json_member(t, "is_foldable")) == true) return TrackType::Group;
  if (const auto midi_input = flag_rule(json_member(t, "has_midi_input"))) {
    return *midi_input ? TrackType::Midi : TrackType::Audio;
  }
  for (const auto& d : devices) {
    if (d.role == DeviceRole::Instrument) return TrackType::Midi;
  }
  if (const Json* slots = json_member(t, "clip_slots"); slots && holds_midi_clip(*slots)) return TrackType::Midi;
  return TrackType::Audio;
}

}  // namespace

// at() throws for a value outside the table instead of reading past its end.
std::string_view track_type_text(TrackType type) { return kTrackTypeTexts.at(static_cast<size_t>(type)); }

std::string_view device_role_text(DeviceRole role) { return kDeviceRoleTexts.at(static_cast<size_t>(role)); }

std::optional<TrackType> track_type_from_text(std::string_view text) {
  for (size_t i = 0; i < kTrackTypeTexts.size(); ++i) {
    // The match is exact, case included: "midi" is found, "MIDI" is not.
    if (kTrackTypeTexts[i] == text) return static_cast<TrackType>(i);
  }
  return std::nullopt;
}

std::optional<DeviceRole> device_role_from_text(std::string_view text) {
  for (size_t i = 0; i < kDeviceRoleTexts.size(); ++i) {
    if (kDeviceRoleTexts[i] == text) return static_cast<DeviceRole>(i);
  }
  return std::nullopt;
}

std::optional<std::string> snapshot_id_text(const Json* value) {
  if (!value) return std::nullopt;
  // Numbers and texts end in one form, so 42 and "42" both give "42". Unsigned is tested before
  // integer, as the latter is true for both and would turn a very large id negative.
  if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
  if (value->is_number_float()) return format_double(value->get<double>());
  return text_rule(value);
}

ParsedParameter read_snapshot_parameter(const Json& parameter) { return read_parameter(parameter, 0); }

std::vector<ParsedParameter> read_snapshot_parameters(const Json& parameters) {
  const Json& list = array_or_empty(&parameters);
  std::vector<ParsedParameter> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(read_parameter(p, 0));
  return out;
}

std::vector<ParsedRackChain> read_rack_chains(const Json& chains) {
  std::vector<ParsedRackChain> out;
  int64_t position = 0;
  for (const auto& c : array_or_empty(&chains)) {
    ParsedRackChain chain;
    chain.ableton_id = snapshot_id_text(json_member(c, "id"));
    chain.name = text_rule(json_member(c, "name"));
    // A chain without a usable index takes its place in the list, counted from 0. The position
    // advances for chains with an index as well, so the third chain falls back to 2 whatever the
    // first two held.
    chain.index = integer_rule(json_member(c, "index")).value_or(position);
    for (const auto& d : array_or_empty(json_member(c, "devices"))) {
      ParsedRackDevice device;
      device.ableton_id = snapshot_id_text(json_member(d, "id"));
      device.name = text_rule(json_member(d, "name"));
      device.class_name = text_rule(json_member(d, "class_display_name"));
      // The display name is preferred; the plain class name steps in when that is missing, blank
      // or not a text.
      if (!device.class_name) device.class_name = text_rule(json_member(d, "class_name"));
      chain.devices.push_back(std::move(device));
    }
    out.push_back(std::move(chain));
    ++position;
  }
  return out;
}

std::vector<ParsedDrumPad> read_drum_pads(const Json& drum_pads) {
  std::vector<ParsedDrumPad> out;
  for (const auto& p : array_or_empty(&drum_pads)) {
    // The values are matched by place, so their order must follow the members of ParsedDrumPad. A
    // pad lacking all three still gets an entry.
    out.push_back({snapshot_id_text(json_member(p, "id")), text_rule(json_member(p, "name")),
                   integer_rule(json_member(p, "note"))});
  }
  return out;
}

ParsedDevice read_snapshot_device(const Json& device) {
  ParsedDevice out;
  const Json& parameters = array_or_empty(json_member(device, "parameters"));
  out.parameters = read_snapshot_parameters(parameters);
  out.ableton_id = snapshot_id_text(json_member(device, "id"));
  out.name = text_rule(json_member(device, "name"));
  out.role = device_role(device);
  // A device counts as enabled unless the snapshot clearly says otherwise.
  out.enabled = flag_rule(json_member(device, "is_active")).value_or(true);
  out.initial_enabled = out.enabled;
  const Json* count = json_member(device, "host_parameter_count");
  // The host's own count is taken if it is a whole number of 0 or more. For a missing count, -1 or
  // 2.5, the number of entries in the parameter list is used, nested children not counted.
  if (count && count->is_number_unsigned()) {
    out.host_parameter_count = count->get<uint64_t>();
  } else if (count && count->is_number_integer() && count->get<int64_t>() >= 0) {
    out.host_parameter_count = static_cast<uint64_t>(count->get<int64_t>());
  } else {
    out.host_parameter_count = parameters.size();
  }
  out.class_name = text_rule(json_member(device, "class_display_name"));
  if (!out.class_name) out.class_name = text_rule(json_member(device, "class_name"));
  out.preset_name = text_rule(json_member(device, "preset_name"));
  // A device is a rack when it has either key at all, whatever the value.
  const Json* chains = json_member(device, "chains");
  const Json* pads = json_member(device, "drum_pads");
  if (chains || pads) {
    ParsedRack rack;
    if (chains) rack.chains = read_rack_chains(*chains);
    if (pads) rack.drum_pads = read_drum_pads(*pads);
    out.rack = std::move(rack);
  }
  return out;
}

std::vector<ParsedDevice> read_snapshot_devices(const Json& devices) {
  const Json& list = array_or_empty(&devices);
  std::vector<ParsedDevice> out;
  out.reserve(list.size());
  for (const auto& d : list) out.push_back(read_snapshot_device(d));
  return out;
}

ParsedTrack read_snapshot_track(const Json& track, bool is_return) {
  ParsedTrack out;
  out.ableton_id = snapshot_id_text(json_member(track, "id"));
  out.name = text_rule(json_member(track, "name"));
  // A 0-based index becomes a 1-based number; the largest index saturates
  // rather than wrapping round to a negative number.
  if (const auto index = integer_rule(json_member(track, "index"))) {
    out.number = *index == std::numeric_limits<int64_t>::max() ? *index : *index + 1;
  }
  // Goes through the id rule so that a numeric colour is kept as decimal text.
  out.color = snapshot_id_text(json_member(track, "color"));
  out.group_ableton_id = snapshot_id_text(json_member(track, "group_track_id"));
  if (!out.group_ableton_id) out.group_ableton_id = snapshot_id_text(json_member(track, "group_track"));
  if (const Json* devices = json_member(track, "devices")) out.devices = read_snapshot_devices(*devices);
  // Needs out.devices filled, since an instrument among them can make the track a MIDI track.
  out.track_type = track_kind(track, is_return, out.devices);
  return out;
}

std::vector<ParsedTrack> read_snapshot_tracks(const Json& snapshot) {
  std::vector<ParsedTrack> out;
  if (!snapshot.is_object()) return out;
  const Json& tracks = array_or_empty(json_member(snapshot, "tracks"));
  const Json& returns = array_or_empty(json_member(snapshot, "return_tracks"));
  // The extra place is for the master track. The result keeps a fixed order: tracks, then returns,
  // then master.
  out.reserve(tracks.size() + returns.size() + 1);
  for (const auto& t : tracks) out.push_back(read_snapshot_track(t, false));
  for (const auto& t : returns) out.push_back(read_snapshot_track(t, true));
  const Json* master = json_member(snapshot, "master_track");
  // The master is taken only if it has an "id" key, though the key's value may be null.
  if (master && master->is_object() && master->contains("id")) {
    ParsedTrack track = read_snapshot_track(*master, false);
    // Replaces the type worked out by read_snapshot_track, which knows nothing of a master.
    track.track_type = TrackType::Master;
    if (!track.name) track.name = std::string(kMasterTrackName);
    out.push_back(std::move(track));
  }
  return out;
}

}  // namespace tarrow
