/*
 * Checks that now_ms gives whole milliseconds since the epoch and an error before it.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Cut, not rounded: 1,999,999,999 ns would round to 2000.
TEST(Clock, NowMsDropsTheSubMillisecondPart) {
  ManualClock clock;
  clock.set_wall_ns(1'999'999'999);
  EXPECT_EQ(now_ms(clock).value(), 1999);
  clock.set_wall_ns(0);
  EXPECT_EQ(now_ms(clock).value(), 0);
}

// One nanosecond before is enough.
TEST(Clock, BeforeTheEpochIsSystemTimeError) {
  ManualClock clock;
  clock.set_wall_ns(-1);
  ASSERT_FALSE(now_ms(clock).has_value());
  EXPECT_EQ(now_ms(clock).error(), "System time error");
}

TEST(Clock, SystemClockIsAfterTheEpoch) { EXPECT_GT(now_ms(*system_clock()).value(), 1'600'000'000'000); }

}  // namespace
}  // namespace tarrow
