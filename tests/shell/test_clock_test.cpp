/*
 * Checks a clock that adds a fixed shift to the wall time of another clock but leaves its
 * monotonic time alone, and the strict parser for that shift. Here 1'800'000'000'000 less
 * 49'743'000'000 gives 1'750'257'000'000.
 */
#include "shell/test_clock.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(TestClock, RunsAtTheMachinesPaceMovedByTheShift) {
  auto machine = std::make_shared<ManualClock>(1'800'000'000'000, 5'000);
  auto clock = clock_shifted_by(-49'743'000'000, machine);
  EXPECT_EQ(*now_ms(*clock), 1'750'257'000'000);
  machine->advance_ms(90'000);
  EXPECT_EQ(*now_ms(*clock), 1'750'257'090'000);
  // ages keep coming from the machine's monotonic clock
  EXPECT_EQ(clock->monotonic_ms(), 95'000);
}

TEST(TestClock, ReadsAShiftOfDigitsWithAnOptionalMinus) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  // The whole text must match, so a trailing space fails. The fourteen-digit value is refused
  // although it would fit in 64 bits.
  const Case cases[] = {
      {"49743000000", 49'743'000'000},
      {"-49743000000", -49'743'000'000},
      {"0", 0},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"--5", std::nullopt},
      {"+5", std::nullopt},
      {"17502570000001", std::nullopt},
      {"1750257000000 ", std::nullopt},
      {"2025-06-18", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_shift_ms(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarrow
