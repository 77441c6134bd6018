// The program's clock when a test names the time it starts at: the machine's
// clocks moved by a fixed offset, so wall time runs on at the machine's pace
// from the named start and ages still come from the monotonic clock. Browser
// tests start the program at their own fixed time (TARROW_TEST_NOW_MS, only
// read with TARROW_TEST_HOOKS=1), so what the program stamps lines up with the
// times the tests build and with the page's clock, whatever the machine's day.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarrow {

std::shared_ptr<const Clock> clock_starting_at(int64_t wall_ms, std::shared_ptr<const Clock> base = system_clock());

// Reads a start time in whole milliseconds since the Unix epoch (digits only).
std::expected<int64_t, std::string> parse_start_ms(std::string_view text);

}  // namespace tarrow
