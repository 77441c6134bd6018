#include "capture/normaliser.h"

#include "capture/capture_state.h"
#include "capture/event_catalog.h"
#include "platform/live_paths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {
namespace {

// Path: a text that names a file, turned into the one path that names it on
// this machine (a drive path of the compatibility layer, a linked folder),
// so every later comparison of it is one of texts.
enum class Kind { Text, Path, Number, Flag };

struct AliasGroup {
  std::string_view canonical;
  Kind kind;
  std::vector<std::string_view> keys;
};

// The canonical key is always the first one tried.
const std::array<AliasGroup, 25> kAliasGroups = {{
    {"track_name", Kind::Text, {"track_name", "track", "selected_track", "selectedTrack", "selected_track_name"}},
    {"track_id", Kind::Text, {"track_id", "trackId"}},
    {"track_type", Kind::Text, {"track_type", "trackType"}},
    {"device_id", Kind::Text, {"device_id", "deviceId"}},
    {"device_name", Kind::Text, {"device_name", "device", "plugin_name", "plugin"}},
    {"parameter_name", Kind::Text, {"parameter_name", "parameter", "param_name", "param"}},
    {"clip_name", Kind::Text, {"clip_name", "clip"}},
    {"sample_name", Kind::Text, {"sample_name", "sample", "file_name", "fileName"}},
    {"file_path", Kind::Path, {"file_path", "filePath", "path", "sample_path"}},
    {"project_name", Kind::Text, {"project_name", "projectName", "live_set_name", "set_name"}},
    {"project_path", Kind::Path, {"project_path", "projectPath", "live_set_path", "set_path"}},
    {"device_chain", Kind::Text, {"device_chain", "chain"}},
    {"bpm", Kind::Number, {"bpm", "tempo"}},
    {"playing", Kind::Flag, {"playing", "is_playing"}},
    {"observed_arrangement_position", Kind::Text, {"observed_arrangement_position"}},
    {"observed_arrangement_beats", Kind::Number, {"observed_arrangement_beats"}},
    {"arrangement_start_beats", Kind::Number, {"arrangement_start_beats"}},
    {"arrangement_end_beats", Kind::Number, {"arrangement_end_beats"}},
    {"parameter_value", Kind::Number, {"parameter_value", "value", "param_value"}},
    {"previous_parameter_value", Kind::Number, {"previous_parameter_value", "previous_value", "before_value"}},
    {"parameter_value_percent", Kind::Number,
     {"parameter_value_percent", "value_percent", "parameter_percent", "normalized_percent"}},
    {"previous_parameter_value_percent", Kind::Number,
     {"previous_parameter_value_percent", "previous_value_percent", "before_value_percent"}},
    {"parameter_display_value", Kind::Text, {"parameter_display_value", "display_value"}},
    {"previous_parameter_display_value", Kind::Text, {"previous_parameter_display_value", "previous_display_value"}},
    {"parameter_is_quantized", Kind::Flag, {"parameter_is_quantized", "is_quantized"}},
}};

constexpr std::array<std::string_view, 3> kAcceptedProtocols = {"tarrow.protocol.v1", "tarrow.v1", "tarrow.v2"};

std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<double> number_of(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<bool> flag_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return n == 1;
  }
  if (v.is_number_integer()) return v.get<int64_t>() == 1;
  return std::nullopt;
}

void set_default(Json& event, const char* key, Json value) {
  if (!event.contains(key)) event[key] = std::move(value);
}

// Whether a value can serve its group: a non-empty string for a text or a
// path, any JSON number for a number, and for a flag a boolean or an
// integer within i64 (1 is true, any other false; floats, strings and
// integers beyond i64 are passed over).
bool usable(Kind kind, const Json& v) {
  switch (kind) {
    case Kind::Text:
    case Kind::Path: return text_of(v).has_value();
    case Kind::Number: return number_of(v).has_value();
    case Kind::Flag: return flag_of(v).has_value();
  }
  return false;
}

// Which group, and how early in its list, each alias key stands.
struct AliasPlace {
  uint8_t group;
  uint8_t rank;
};
const std::unordered_map<std::string_view, AliasPlace>& alias_places() {
  static const auto places = [] {
    std::unordered_map<std::string_view, AliasPlace> m;
    for (size_t g = 0; g < kAliasGroups.size(); ++g) {
      for (size_t r = 0; r < kAliasGroups[g].keys.size(); ++r)
        m.emplace(kAliasGroups[g].keys[r], AliasPlace{static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
    }
    return m;
  }();
  return places;
}

// For every group, the usable value of the earliest of its keys that the
// object holds. One pass over the object's own keys, rather than a lookup
// of every alias of every group in it.
using Found = std::array<const Json*, kAliasGroups.size()>;
Found earliest_usable(const Json& object) {
  Found found{};
  std::array<uint8_t, kAliasGroups.size()> rank{};
  if (!object.is_object()) return found;
  const auto& places = alias_places();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const auto place = places.find(std::string_view(it.key()));
    if (place == places.end()) continue;
    const auto [g, r] = place->second;
    if (found[g] && rank[g] <= r) continue;
    if (!usable(kAliasGroups[g].kind, it.value())) continue;
    found[g] = &it.value();
    rank[g] = r;
  }
  return found;
}

}  // namespace

const std::vector<std::string_view>& canonical_capture_keys() {
  static const auto keys = [] {
    std::vector<std::string_view> out;
    for (const auto& g : kAliasGroups) out.push_back(g.canonical);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return keys;
}

std::expected<Json, std::string> normalize_capture_event(Json event, const Clock& clock) {
  return normalize_capture_event(std::move(event), clock, AbsentFacts::SetNull);
}

std::expected<Json, std::string> normalize_capture_event(Json event, const Clock& clock, AbsentFacts absent) {
  if (!event.is_object()) return std::unexpected(std::string("event JSON was not an object"));

  std::string protocol(kDefaultProtocol);
  if (const Json* p = json_member(event, "protocol"); p && p->is_string()) protocol = p->get<std::string>();
  bool accepted = false;
  for (auto tag : kAcceptedProtocols) accepted = accepted || tag == protocol;
  if (!accepted) return std::unexpected("Unsupported protocol: " + protocol);

  std::string event_type = "unknown";
  if (const Json* t = json_member(event, "event_type"); t && t->is_string()) event_type = t->get<std::string>();

  event["protocol"] = protocol;
  set_default(event, "source", "unknown");
  if (!event.contains("timestamp_ms")) event["timestamp_ms"] = capture_now_ms(clock);
  event["event_type"] = event_type;
  set_default(event, "title", event_title(event_type));
  set_default(event, "description", event_description(event_type));
  set_default(event, "session_id", nullptr);
  // A row id is the library's to give; one sent on the wire would make an
  // unstored event look stored.
  event.erase("id");

  // The payload is kept as text; an object sent as it stands is also read as
  // it stands, rather than written out and parsed back again (the same value).
  std::string payload_text;
  std::optional<Json> payload_object;
  if (auto it = event.find("payload"); it != event.end()) {
    if (it->is_string()) {
      payload_text = it->get<std::string>();
      if (auto parsed = parse_json(payload_text); parsed && parsed->is_object()) payload_object = std::move(*parsed);
    } else {
      payload_text = json_compact(*it);
      if (it->is_object()) payload_object = std::move(*it);
    }
  } else {
    payload_text = "{}";
    payload_object = Json::object();
  }
  event["payload"] = std::move(payload_text);
  const Json* payload = payload_object ? &*payload_object : nullptr;

  // Every group is searched before any canonical key is overwritten: first
  // the event's keys in the group's order, then the payload's.
  const Found in_event = earliest_usable(event);
  const Found in_payload = payload ? earliest_usable(*payload) : Found{};
  std::array<Json, kAliasGroups.size()> folded;
  for (size_t i = 0; i < kAliasGroups.size(); ++i) {
    const Json* v = in_event[i] ? in_event[i] : in_payload[i];
    if (!v) continue;
    switch (kAliasGroups[i].kind) {
      case Kind::Text: folded[i] = *text_of(*v); break;
      case Kind::Path: folded[i] = real_machine_path(*text_of(*v)); break;
      case Kind::Number: folded[i] = *number_of(*v); break;
      case Kind::Flag: folded[i] = *flag_of(*v); break;
    }
  }
  for (size_t i = 0; i < kAliasGroups.size(); ++i) {
    if (absent == AbsentFacts::LeftOut && folded[i].is_null()) {
      // A key the sender gave an unusable value under still reads as none.
      if (auto it = event.find(kAliasGroups[i].canonical); it != event.end()) *it = nullptr;
      continue;
    }
    event[std::string(kAliasGroups[i].canonical)] = std::move(folded[i]);
  }
  return event;
}

}  // namespace tarrow
