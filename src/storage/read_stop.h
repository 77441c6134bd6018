// A long read that another thread may give up: the reader looks between
// batches of rows and ends early, its answer then to be dropped.
#pragma once

#include <atomic>
#include <cstddef>

namespace tarrow {

struct ReadStop {
  const std::atomic<bool>* flag = nullptr;

  bool asked() const { return flag && flag->load(std::memory_order_relaxed); }
  // Looked at once per this many rows: a batch takes a few milliseconds.
  static constexpr size_t kRowsBetweenLooks = 4096;
  bool asked_at(size_t row) const { return row % kRowsBetweenLooks == 0 && asked(); }
};

// The error text of a read given up; no one is told it.
inline constexpr const char* kReadGivenUp = "Read given up";

}  // namespace tarrow
