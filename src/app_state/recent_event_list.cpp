#include "app_state/recent_event_list.h"

#include <algorithm>
#include <utility>

namespace tarrow {

RecentEventList::RecentEventList(size_t limit, size_t block)
    : limit_(std::max<size_t>(limit, 1)), block_(std::clamp<size_t>(block, 1, std::max<size_t>(limit, 1))) {}

template <class Event>
void RecentEventList::append(Event&& event) {
  if (size_ == limit_) {
    // Full: the oldest slot becomes the newest one.
    slot(head_) = std::forward<Event>(event);
    head_ = head_ + 1 == limit_ ? 0 : head_ + 1;
    return;
  }
  // Still growing (the oldest sits in slot 0): the next slot is made.
  if (size_ % block_ == 0) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::min(block_, limit_ - size_));
  }
  blocks_.back().push_back(std::forward<Event>(event));
  ++size_;
}

void RecentEventList::push_back(TarrowEvent&& event) { append(std::move(event)); }

void RecentEventList::push_back(const TarrowEvent& event) { append(event); }

void RecentEventList::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  head_ = 0;
  size_ = 0;
}

}  // namespace tarrow
