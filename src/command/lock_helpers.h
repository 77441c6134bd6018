// The lock helpers of the shared parts used from many places. Each locks its
// part and answers the guard, or stops the caller with the part's fixed text
// when an earlier holder left it poisoned.
#pragma once

#include "command/locks.h"

namespace tarrow {

template <class T>
auto expect_connection_lock(Shared<T>& part) {
  return part.lock(kConnectionLockFailed);
}
template <class T>
auto expect_recent_events_lock(Shared<T>& part) {
  return part.lock(kRecentEventsLockFailed);
}
template <class T>
auto expect_session_lock(Shared<T>& part) {
  return part.lock(kSessionLockFailed);
}
template <class T>
auto expect_storage_lock(Shared<T>& part) {
  return part.lock(kStorageLockFailed);
}

}  // namespace tarrow
