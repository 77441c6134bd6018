/*
 * Tallies, per take, the countable events still on their way to the library. Adding and finishing
 * apply the same test, so an event must keep its take, type and payload readability in between, or
 * its count is never taken back.
 */
#include "capture/capture_context.h"

#include "actions/actions.h"

namespace tarrow {

bool PendingTakeEvents::counts(const TarrowEvent& event) {
  if (!event.session_id || !is_work_event(event.event_type)) return false;
  return !is_unreadable_payload(event.payload);
}

void PendingTakeEvents::add(const TarrowEvent& event) {
  if (!counts(event)) return;
  std::lock_guard lock(mutex_);
  ++counts_[*event.session_id];
  ++total_;
}

void PendingTakeEvents::done(const TarrowEvent& event) {
  if (counts(event)) done_session(*event.session_id);
}

void PendingTakeEvents::done_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  drop_one(session_id);
}

void PendingTakeEvents::done_batch(const std::vector<TarrowEvent>& batch) {
  std::lock_guard lock(mutex_);
  for (const auto& e : batch) {
    if (counts(e)) drop_one(*e.session_id);
  }
}

// An unknown take changes nothing, so total_ stays the sum of the entries. An entry goes at zero,
// which lets has() test mere presence.
void PendingTakeEvents::drop_one(const std::string& session_id) {
  auto it = counts_.find(session_id);
  if (it == counts_.end()) return;
  --total_;
  if (--it->second == 0) counts_.erase(it);
}

bool PendingTakeEvents::has(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return counts_.find(std::string(session_id)) != counts_.end();
}

size_t PendingTakeEvents::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace tarrow
