/*
 * Holds what is known of the open set's tempo and scale, fed one event at a time. Each event first
 * settles which set is meant, and a different one wipes the facts; only then do three event types
 * have their payload parsed and applied. A missing or unusable tempo leaves the former one
 * standing. The update takes no lock itself, while the read-out locks the same connection state.
 */
#include "capture/open_set_music.h"

#include "command/lock_helpers.h"
#include "storage/project_paths.h"

#include <cmath>
#include <limits>

namespace tarrow {
namespace {

// The pointer leads into `object` itself, so it holds only while that object lives unchanged.
const std::string* string_ref_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A JSON integer that fits a signed 64-bit value; floats never count.
std::optional<int64_t> i64_value(const Json& v) {
  // The JSON library counts unsigned values as integers too; they are kept out here, as 2^63 would
  // turn negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<bool> bool_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A string under `key`, trimmed, unless that leaves nothing or "0".
std::optional<std::string> trimmed_text_field(const Json& payload, std::string_view key) {
  const std::string* text = string_ref_member(payload, key);
  return clean_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// A finite number under `key` from 20 to 999 (both included).
std::optional<double> tempo_field(const Json& payload, std::string_view key) {
  const Json* v = json_member(payload, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double tempo = v->get<double>();
  // NaN compares false with both bounds, so the range test alone would let it through.
  if (!std::isfinite(tempo) || tempo < kMinTempo || tempo > kMaxTempo) return std::nullopt;
  return tempo;
}

// Applies a payload's root note, scale name and intervals; false (and nothing
// changed) when it holds neither a usable root note nor a scale name.
bool apply_scale_facts(OpenSetMusicState& music, const Json& payload) {
  std::optional<int64_t> root;
  if (const Json* v = json_member(payload, "root_note")) root = i64_value(*v);
  const auto name = trimmed_text_field(payload, "scale_name");
  if (root) {
    // C++ keeps the sign in a remainder, hence the second step: -1 gives 11, and 14 gives 2.
    music.root_note = ((*root % 12) + 12) % 12;
    if (name) music.scale_name = name;
  } else {
    if (!name) return false;
    music.scale_name = name;
  }
  // No list keeps the old intervals, while a list without one usable integer clears them; [0, "x",
  // 4] is kept as 0 and 4.
  if (const Json* list = json_member(payload, "scale_intervals"); list && list->is_array()) {
    std::vector<int64_t> intervals;
    for (const auto& item : *list) {
      if (auto n = i64_value(item)) intervals.push_back(*n);
    }
    if (intervals.empty()) {
      music.scale_intervals.reset();
    } else {
      music.scale_intervals = std::move(intervals);
    }
  }
  return true;
}

}  // namespace

void track_open_set_music(OpenSetMusicState& music, const Json& event,
                          const std::optional<std::string>& open_set_path) {
  const std::string* type_text = string_ref_member(event, "event_type");
  const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();

  // A snapshot speaks for the set it names itself, and one without a set path means no known set;
  // other events go by the connection's path.
  std::optional<std::string> candidate;
  if (type == "live_set_snapshot") {
    if (const std::string* path = string_ref_member(event, "project_path"); path && is_set_path(*path))
      candidate = *path;
  } else {
    candidate = open_set_path;
  }
  // Done before any fact is applied, so a snapshot that reveals a new set also fills it. Two
  // absent paths are equal and keep the facts.
  if (candidate != music.set_path) {
    music = OpenSetMusicState{};
    music.set_path = std::move(candidate);
  }

  // Comes after the reset, so an event of any type can make the facts be forgotten.
  if (type != "live_set_snapshot" && type != "tempo_changed" && type != "scale_changed") return;
  const std::string* payload_text = string_ref_member(event, "payload");
  if (!payload_text) return;
  auto parsed = parse_json(*payload_text);
  if (!parsed) return;
  const Json& payload = *parsed;

  if (type == "live_set_snapshot") {
    if (auto name = trimmed_text_field(payload, "project_name")) music.set_name = std::move(name);
    if (auto tempo = tempo_field(payload, "tempo")) music.tempo = tempo;
    if (auto automated = bool_member(payload, "tempo_automated")) music.tempo_automated = automated;
    const bool nothing_known = !music.root_note && !music.scale_name;
    if (auto mode = bool_member(payload, "scale_mode")) {
      // With a root or name known, only a flip of a recorded mode reloads the scale: true then
      // false does, a first mode does not. The comparison needs the old mode, so the new one is
      // stored afterwards.
      const bool refresh = nothing_known || (music.scale_mode && *music.scale_mode != *mode);
      if (refresh) apply_scale_facts(music, payload);
      music.scale_mode = mode;
    } else if (nothing_known) {
      apply_scale_facts(music, payload);
    }
    return;
  }
  if (type == "tempo_changed") {
    if (auto tempo = tempo_field(payload, "bpm")) music.tempo = tempo;
    return;
  }
  // Intervals alone do not count as the producer's choice; a root note or scale name must come
  // with them.
  if (apply_scale_facts(music, payload)) music.scale_set_by_producer = true;
}

OpenSetMusic get_open_set_music(Shared<ConnectionState>& state, const Clock& clock) {
  // Held until the copy is done, so the answer cannot mix the facts of two sets. They are answered
  // even when the heartbeat is stale.
  auto guard = expect_connection_lock(state);
  const OpenSetMusicState& m = guard->open_set_music;
  OpenSetMusic answer;
  answer.connected = heartbeat_is_fresh(guard->last_heartbeat_mono_ms, clock.monotonic_ms());
  answer.set_path = m.set_path;
  answer.set_name = m.set_name;
  answer.tempo = m.tempo;
  answer.tempo_automated = m.tempo_automated;
  answer.root_note = m.root_note;
  answer.scale_name = m.scale_name;
  answer.scale_intervals = m.scale_intervals;
  answer.scale_mode = m.scale_mode;
  answer.scale_set_by_producer = m.scale_set_by_producer;
  return answer;
}

}  // namespace tarrow
