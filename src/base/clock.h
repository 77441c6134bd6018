// The two clocks of the program behind one interface, so tests move time by
// hand instead of sleeping. Wall time stamps rows and events; monotonic time
// measures ages (a heartbeat's, a silence's) that must not jump with the
// wall clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tarrow {

inline constexpr std::string_view kSystemTimeError = "System time error";

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since the Unix epoch; negative before it.
  virtual int64_t wall_ns() const = 0;
  // Milliseconds on a clock that never goes back.
  virtual int64_t monotonic_ms() const = 0;
};

// The real clocks of the machine.
std::shared_ptr<const Clock> system_clock();

// A clock that only moves when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wall_ms = 1'700'000'000'000, int64_t mono_ms = 1'000'000)
      : wall_ns_(wall_ms * 1'000'000), mono_ms_(mono_ms) {}
  int64_t wall_ns() const override { return wall_ns_.load(); }
  int64_t monotonic_ms() const override { return mono_ms_.load(); }
  void set_wall_ns(int64_t ns) { wall_ns_ = ns; }
  void set_wall_ms(int64_t ms) { wall_ns_ = ms * 1'000'000; }
  // Moves both clocks forward together.
  void advance_ms(int64_t ms) {
    wall_ns_ += ms * 1'000'000;
    mono_ms_ += ms;
  }

 private:
  std::atomic<int64_t> wall_ns_;
  std::atomic<int64_t> mono_ms_;
};

// Whole milliseconds since the Unix epoch (sub-millisecond part dropped), or
// "System time error" for a clock set before the epoch.
std::expected<int64_t, std::string> now_ms(const Clock& clock);

}  // namespace tarrow
