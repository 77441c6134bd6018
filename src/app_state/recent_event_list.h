// The recent-events list: copies of the newest stored events, oldest first,
// at most `limit` of them. Under a flood every stored event passes through
// it, so its slots are made once, in blocks, and reused: once the list is
// full an appended event takes the oldest one's slot instead of a fresh
// allocation, and the list reads exactly as a list trimmed from its front.
#pragma once

#include "records/capture_event.h"

#include <cstddef>
#include <vector>

namespace tarrow {

inline constexpr size_t kRecentEventsLimit = 50'000;

class RecentEventList {
 public:
  // Slots are made `block` at a time as the list first grows (a full list
  // of 50,000 holds about 50 MB of slots; an empty one holds none).
  explicit RecentEventList(size_t limit = kRecentEventsLimit, size_t block = 1'000);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t limit() const { return limit_; }

  // Appends `event` as the newest; past the limit the oldest gives way.
  void push_back(TarrowEvent&& event);
  void push_back(const TarrowEvent& event);

  // By age: 0 is the oldest.
  const TarrowEvent& operator[](size_t i) const { return slot(physical(i)); }
  TarrowEvent& operator[](size_t i) { return slot(physical(i)); }
  const TarrowEvent& front() const { return (*this)[0]; }
  const TarrowEvent& back() const { return (*this)[size_ - 1]; }
  TarrowEvent& back() { return (*this)[size_ - 1]; }

  // Drops every event and gives the slots' memory back.
  void clear();

 private:
  size_t physical(size_t i) const {
    const size_t p = head_ + i;
    return p < limit_ ? p : p - limit_;
  }
  TarrowEvent& slot(size_t p) { return blocks_[p / block_][p % block_]; }
  const TarrowEvent& slot(size_t p) const { return blocks_[p / block_][p % block_]; }
  // Puts `event` in the next slot: made from it while the list first grows,
  // assigned over the oldest event once the list is full.
  template <class Event>
  void append(Event&& event);

  size_t limit_;
  size_t block_;
  size_t head_ = 0;  // where the oldest event sits
  size_t size_ = 0;
  // Each block's room is reserved whole when it is begun, so its events
  // never move.
  std::vector<std::vector<TarrowEvent>> blocks_;
};

}  // namespace tarrow
