// The shared state of the commands and the capture threads: five parts, each
// behind its own lock, in this order (also the order to take several in).
#pragma once

#include "app_state/state_parts.h"
#include "base/clock.h"
#include "command/locks.h"
#include "storage/storage.h"

#include <memory>

namespace tarrow {

struct AppState {
  explicit AppState(std::shared_ptr<const Clock> clock_in = system_clock())
      : clock(std::move(clock_in)), storage_state(Storage{std::nullopt, clock}) {}

  std::shared_ptr<const Clock> clock;
  Shared<ConnectionState> connection_state;
  Shared<RecentEvents> recent_events;
  Shared<SessionState> session_state;
  Shared<Storage> storage_state;
  ListenerMetrics listener_metrics;
};

}  // namespace tarrow
