// Joins the two reports of one Serum preset load: the control surface sees a
// jump of many parameters on a Serum device but not the preset's name, the
// window observer reads the name but knows nothing of Live's track. The jump
// waits up to 5 s for the name; a jump that follows a named load is folded
// into it. Pure bookkeeping on one state; the caller holds its lock.
#pragma once

#include "base/json_read.h"
#include "records/capture_event.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr uint64_t PRESET_PAIRING_WINDOW_MS = 5'000;
inline constexpr std::string_view kPresetPairingTarget = "tarrow_studio_lib::preset_pairing";
inline constexpr std::string_view kSerumObserverSource = "serum_window_observer";

struct HeldPresetEvent {
  TarrowEvent event;
  uint64_t held_at_ms = 0;
};

struct RecentSerumLoad {
  std::optional<std::string> key;
  uint64_t seen_at_ms = 0;
};

struct PresetPairingState {
  std::vector<HeldPresetEvent> held;          // oldest first
  std::vector<RecentSerumLoad> recent_loads;  // oldest first
  bool enabled = true;
};

// What pairing did with the event it was given, and the event it used up (a
// folded jump, or the held jump merged into a load), so the caller can keep
// its count of events not yet stored.
struct PairingNote {
  enum class Outcome { Passed, Held, Folded, Merged };
  Outcome outcome = Outcome::Passed;
  std::optional<TarrowEvent> consumed;
};

// What to queue now in place of `event`: itself, a merged event, or nothing.
std::vector<TarrowEvent> pair_preset_event(PresetPairingState& state, TarrowEvent event, uint64_t now_ms,
                                           PairingNote* note = nullptr);

// The held jumps whose wait is over (5,000 ms or more), oldest first.
std::vector<TarrowEvent> release_held_preset_events(PresetPairingState& state, uint64_t now_ms);

// The track name without a leading track number ("3-Lead Synth" -> "lead
// synth"), trimmed and lower-cased; nothing when that leaves no text.
std::optional<std::string> preset_pairing_key(const TarrowEvent& event);

// The payload parsed, when it is a JSON object.
std::optional<Json> payload_object(const TarrowEvent& event);

// The load enriched with the jump's facts; the load's source and texts stay.
TarrowEvent merge_paired_events(const TarrowEvent& load, const TarrowEvent& jump);

bool mentions_serum(const std::vector<std::string>& candidates);

}  // namespace tarrow
