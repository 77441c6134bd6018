// Where the time goes between the program's start and the first page byte it
// serves: each step of the start marks the moment it ended, and the first
// page file answered writes the whole timeline to the log once, at debug
// level. Marks may come from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

class StartupTimeline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StartupTimeline(Clock::time_point start = Clock::now()) : start_(start) {}

  // Notes that `step` ended now. Marks after the timeline was written are
  // dropped: the start is over.
  void mark(std::string_view step);
  // Marks `step` and writes the timeline to the log, the first time only.
  void finish(std::string_view step);
  // The timeline as the log shows it: "Start-up timeline: single instance
  // 1.2 ms (+1.2), …, first page byte 180.4 ms (+3.1)".
  std::string describe() const;

 private:
  const Clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> marks_;
  bool finished_ = false;
};

}  // namespace tarrow
