// What the page is told about captured work the library could not take: kept
// on disk (and where), held in memory only, or lost, with why the library
// refused it and when it will be stored. Every count is one the worker keeps.
#pragma once

#include "app_state/state_parts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarrow {

// The sentence while events wait for the library; `lost` are those that
// could be kept nowhere.
std::string keeping_waiting_text(const CaptureKeeping& keeping, uint64_t lost);
// Once every event that waited is stored.
inline constexpr std::string_view kKeepingCaughtUpStart = "Tarrow can write to its library again: ";
std::string keeping_caught_up_text(uint64_t stored, uint64_t lost);
// When events were lost and nothing waits.
std::string keeping_lost_text(uint64_t lost);

}  // namespace tarrow
