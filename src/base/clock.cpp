/*
 * Reads the machine's clocks and turns wall time into whole epoch milliseconds.
 */
#include "base/clock.h"

#include <chrono>

namespace tarrow {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t wall_ns() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t monotonic_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // Made on the first call, thread-safely, and shared by later callers.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::expected<int64_t, std::string> now_ms(const Clock& clock) {
  const int64_t ns = clock.wall_ns();
  // Refused before dividing, since division truncates toward zero: -1 ns would otherwise pass as 0
  // ms.
  if (ns < 0) return std::unexpected(std::string(kSystemTimeError));
  const int64_t secs = ns / 1'000'000'000;
  const int64_t sub = ns % 1'000'000'000;
  // 1,234,567,890 ns gives 1 * 1000 + 234 = 1234.
  return secs * 1000 + sub / 1'000'000;
}

}  // namespace tarrow
