/*
 * Counts bytes in held_ under one mutex: take and grow add to it, and a share's destructor
 * subtracts its final amount through give_back, which wakes waiting takes.
 */
#include "release/read_budget.h"

namespace tarrow {

std::shared_ptr<ReadBudget::Share> ReadBudget::take(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= capacity_; });
  held_ += bytes;
  return std::make_shared<Share>(*this, bytes);
}

bool ReadBudget::grow(Share& share, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes <= share.bytes_) return true;
  const uint64_t more = bytes - share.bytes_;
  // A sole holder may exceed capacity_; with others, 10 held of 12 refuses 3 more.
  if (held_ + more > capacity_ && held_ != share.bytes_) return false;
  held_ += more;
  share.bytes_ = bytes;
  return true;
}

uint64_t ReadBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ReadBudget::give_back(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace tarrow
