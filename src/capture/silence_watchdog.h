// Notices a silent Ableton: when the script said goodbye a minute ago, or no
// heartbeat came for five minutes, the active take is closed at its last
// event (DISCONNECT), the set paths are forgotten and the next line starts a
// fresh take. Only heartbeats and the goodbye count as signs of life. Ages
// are measured on the monotonic clock, like the connected flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarrow {

struct CaptureContext;

inline constexpr std::chrono::milliseconds kWatchdogPeriod{10'000};
inline constexpr int64_t kStoppedLimitMs = 60'000;
inline constexpr int64_t kSilenceLimitMs = 300'000;

// One check at `now_mono_ms`; the listener's start stands in for a first
// heartbeat. Throws on a poisoned lock (the loop counts it).
void check_for_silence(CaptureContext& ctx, int64_t now_mono_ms, int64_t listener_start_mono_ms);

// Wakes the watchdog loop for its end.
class WatchdogStop {
 public:
  // Waits up to `period`; true once a stop was asked for.
  bool wait(std::chrono::milliseconds period);
  void request();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// Checks every `period` until asked to stop; a check that throws is counted
// and the watch goes on.
void run_silence_watchdog(CaptureContext& ctx, int64_t listener_start_mono_ms, WatchdogStop& stop,
                          std::chrono::milliseconds period = kWatchdogPeriod);

}  // namespace tarrow
