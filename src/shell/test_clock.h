// The program's clock when a test moves it: the machine's clocks with a fixed
// shift on the wall clock, so wall time runs at the machine's pace from
// wherever the test put it and ages still come from the monotonic clock.
// Browser tests run the page, the program and themselves on one fixed clock
// (TARROW_TEST_CLOCK_SHIFT_MS, only read with TARROW_TEST_HOOKS=1): what the
// program stamps then lines up with the times the tests build and with the
// page's clock, whatever the machine's day. A shift, not a start time, so how
// long the program takes to start changes nothing.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarrow {

std::shared_ptr<const Clock> clock_shifted_by(int64_t shift_ms, std::shared_ptr<const Clock> base = system_clock());

// Reads a shift in whole milliseconds: digits, with a leading "-" for the past.
std::expected<int64_t, std::string> parse_shift_ms(std::string_view text);

}  // namespace tarrow
