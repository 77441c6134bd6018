#include "app_state/recent_event_list.h"

#include <algorithm>
#include <utility>

namespace tarrow {

RecentEventList::RecentEventList(size_t limit, size_t block)
    : limit_(std::max<size_t>(limit, 1)), block_(std::clamp<size_t>(block, 1, std::max<size_t>(limit, 1))) {}

TarrowEvent& RecentEventList::next_slot() {
  if (size_ == limit_) {
    // Full: the oldest slot becomes the newest one.
    const size_t p = head_;
    head_ = head_ + 1 == limit_ ? 0 : head_ + 1;
    return slot(p);
  }
  const size_t p = physical(size_);
  ++size_;
  if (p / block_ >= blocks_.size()) blocks_.push_back(std::make_unique<TarrowEvent[]>(block_));
  return slot(p);
}

void RecentEventList::push_back(TarrowEvent&& event) { next_slot() = std::move(event); }

void RecentEventList::push_back(const TarrowEvent& event) { next_slot() = event; }

void RecentEventList::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  head_ = 0;
  size_ = 0;
}

}  // namespace tarrow
