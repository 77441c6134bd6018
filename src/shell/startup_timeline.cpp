/*
 * Collects named moments under one mutex until the first finish, which closes the list and logs
 * it; later marks and finishes change nothing.
 */
#include "shell/startup_timeline.h"

#include "base/log.h"

#include <cstdio>

namespace tarrow {

void StartupTimeline::mark(std::string_view step) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (!finished_) marks_.emplace_back(std::string(step), now);
}

void StartupTimeline::finish(std::string_view step) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    marks_.emplace_back(std::string(step), now);
    finished_ = true;
  }
  // describe() locks the same non-recursive mutex, so the block above must release it first or
  // this call would deadlock.
  log_debug(kLibTarget, describe());
}

std::string StartupTimeline::describe() const {
  std::lock_guard lock(mutex_);
  std::string text = "Start-up timeline:";
  auto previous = start_;
  for (size_t i = 0; i < marks_.size(); ++i) {
    const auto& [step, when] = marks_[i];
    const double since_start = std::chrono::duration<double, std::milli>(when - start_).count();
    const double since_previous = std::chrono::duration<double, std::milli>(when - previous).count();
    char figures[64];
    std::snprintf(figures, sizeof figures, " %.1f ms (+%.1f)", since_start, since_previous);
    // Marks at 10 and 25 ms after the start give "a 10.0 ms (+10.0), b 25.0 ms (+15.0)".
    text += (i == 0 ? " " : ", ") + step + figures;
    previous = when;
  }
  return text;
}

}  // namespace tarrow
