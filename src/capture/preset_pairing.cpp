/*
 * Pairs preset-change events arriving one at a time from two sources, using the held jumps and
 * recent loads in the caller's state. A load looks for a waiting jump and merges with it; a jump
 * on a Serum device looks for a recent load and vanishes into it, or else waits. Track names,
 * reduced to keys, decide which belong together. The caller must also run
 * release_held_preset_events from time to time, since pair_preset_event does not let go of an
 * overdue jump by itself.
 */
#include "capture/preset_pairing.h"

#include "base/log.h"
#include "base/text.h"

#include <algorithm>

namespace tarrow {
namespace {

constexpr std::string_view kPresetChanged = "device_preset_changed";
constexpr std::string_view kControlSurface = "control_surface";
constexpr std::string_view kParameterJump = "parameter_jump";
constexpr std::string_view kFolded = "Tarrow Studio: preset jump folded into the named Serum load before it";

// Where both payloads have one of these keys, the jump's value replaces the load's; a key the jump
// lacks leaves the load's as it was.
constexpr std::string_view kCopiedJumpKeys[] = {
    "parameters_changed",           "changed_parameters", "changed_parameters_truncated",
    "observed_arrangement_beats",   "observed_arrangement_position",
    "class_name",                   "class_display_name",
};

// A clock that steps back gives age 0 rather than a huge wrapped number, so nothing expires early.
uint64_t age(uint64_t then, uint64_t now) { return now > then ? now - then : 0; }

// An absent key matches any key.
bool keys_match(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !a || !b || *a == *b;
}

bool is_track_number_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

}  // namespace

// A number goes only with a separator behind it: "12 - Bass" gives "bass", while "2nd Lead" gives
// "2nd lead" and a bare "7" stays "7". "3-" leaves no text, and the missing key then matches any
// other in keys_match.
std::optional<std::string> preset_pairing_key(const TarrowEvent& event) {
  if (!event.track_name) return std::nullopt;
  std::string_view text = trim_text(*event.track_name);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits > 0 && digits < text.size() && is_track_number_separator(text[digits])) {
    size_t end = digits;
    while (end < text.size() && is_track_number_separator(text[end])) ++end;
    text.remove_prefix(end);
  }
  std::string key = lower_text(trim_text(text));
  if (key.empty()) return std::nullopt;
  return key;
}

bool mentions_serum(const std::vector<std::string>& candidates) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [](const std::string& c) { return lower_text(c).find("serum") != std::string::npos; });
}

std::optional<Json> payload_object(const TarrowEvent& event) {
  if (!event.payload) return std::nullopt;
  auto parsed = parse_json(*event.payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

TarrowEvent merge_paired_events(const TarrowEvent& load, const TarrowEvent& jump) {
  Json l = payload_object(load).value_or(Json::object());
  const Json j = payload_object(jump).value_or(Json::object());
  for (const auto key : kCopiedJumpKeys) {
    if (auto it = j.find(key); it != j.end()) l[std::string(key)] = *it;
  }
  TarrowEvent merged = load;
  if (jump.track_name) {
    // The name the load had is kept under its own key, as null if it had none, before the jump's
    // takes its place.
    l["window_track_name"] = load.track_name ? Json(*load.track_name) : Json(nullptr);
    l["track_name"] = *jump.track_name;
    merged.track_name = jump.track_name;
  }
  if (jump.track_id) {
    merged.track_id = jump.track_id;
    l["track_id"] = *jump.track_id;
  }
  if (jump.device_id) {
    merged.device_id = jump.device_id;
    l["device_id"] = *jump.device_id;
  }
  l["paired_with"] = kParameterJump;
  merged.timestamp_ms = std::min(load.timestamp_ms, jump.timestamp_ms);
  merged.payload = json_compact(l);
  return merged;
}

std::vector<TarrowEvent> release_held_preset_events(PresetPairingState& state, uint64_t now_ms) {
  std::vector<TarrowEvent> released;
  auto keep = state.held.begin();
  for (auto it = state.held.begin(); it != state.held.end(); ++it) {
    if (age(it->held_at_ms, now_ms) >= PRESET_PAIRING_WINDOW_MS) {
      released.push_back(std::move(it->event));
    } else {
      // Survivors slide down over released slots in their old order; the check avoids moving an
      // entry onto itself.
      if (keep != it) *keep = std::move(*it);
      ++keep;
    }
  }
  state.held.erase(keep, state.held.end());
  return released;
}

std::vector<TarrowEvent> pair_preset_event(PresetPairingState& state, TarrowEvent event, uint64_t now_ms,
                                           PairingNote* note) {
  PairingNote local;
  PairingNote& out = note ? *note : local;
  out = {};
  std::vector<TarrowEvent> answer;
  if (!state.enabled || event.event_type != kPresetChanged) {
    answer.push_back(std::move(event));
    return answer;
  }
  // A load exactly 5,000 ms old still counts here, while a held jump that old is due for release.
  std::erase_if(state.recent_loads,
                [&](const RecentSerumLoad& l) { return age(l.seen_at_ms, now_ms) > PRESET_PAIRING_WINDOW_MS; });

  if (event.source == kSerumObserverSource) {
    auto key = preset_pairing_key(event);
    // Recorded even if a held jump is merged below, so further matching jumps within the window
    // are folded.
    state.recent_loads.push_back(RecentSerumLoad{key, now_ms});
    // The search starts at the oldest held jump, and a load without a key takes that one whatever
    // its track.
    auto chosen = std::find_if(state.held.begin(), state.held.end(), [&](const HeldPresetEvent& h) {
      return !key || keys_match(preset_pairing_key(h.event), key);
    });
    if (chosen == state.held.end()) {
      answer.push_back(std::move(event));
      return answer;
    }
    TarrowEvent jump = std::move(chosen->event);
    state.held.erase(chosen);
    out.outcome = PairingNote::Outcome::Merged;
    answer.push_back(merge_paired_events(event, jump));
    out.consumed = std::move(jump);
    return answer;
  }

  if (event.source == kControlSurface) {
    const auto p = payload_object(event);
    const auto detection = p ? p->find("detection") : Json::const_iterator{};
    // The missing payload must be tested first: without it the iterator belongs to no object and
    // may not be compared.
    if (!p || detection == p->end() || !detection->is_string() ||
        detection->get_ref<const std::string&>() != kParameterJump) {
      answer.push_back(std::move(event));
      return answer;
    }
    std::vector<std::string> candidates{event.device_name.value_or("")};
    for (const auto key : {"device_name", "class_name", "class_display_name"}) {
      if (auto it = p->find(key); it != p->end() && it->is_string()) candidates.push_back(it->get<std::string>());
    }
    if (!mentions_serum(candidates)) {
      answer.push_back(std::move(event));
      return answer;
    }
    const auto key = preset_pairing_key(event);
    const bool folded = std::any_of(state.recent_loads.begin(), state.recent_loads.end(),
                                    [&](const RecentSerumLoad& l) { return keys_match(l.key, key); });
    if (folded) {
      log_info(kPresetPairingTarget, kFolded);
      out.outcome = PairingNote::Outcome::Folded;
      out.consumed = std::move(event);
      return answer;
    }
    // Nothing is queued now: the event sits in the state until a load claims it or its wait ends.
    out.outcome = PairingNote::Outcome::Held;
    state.held.push_back(HeldPresetEvent{std::move(event), now_ms});
    return answer;
  }

  answer.push_back(std::move(event));
  return answer;
}

}  // namespace tarrow
