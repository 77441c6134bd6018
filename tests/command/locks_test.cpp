/*
 * Checks that a shared part whose holder throws refuses the next lock with a fixed text, and that
 * a normal release lets a waiter in. A part is poisoned by throwing while its guard is alive, so
 * the guard is destroyed during unwinding. The last error of the metrics behaves differently:
 * after poisoning, writing it doesn't throw and reading it gives no value.
 */
#include "app_state/app_state.h"
#include "capture/metrics.h"
#include "command/lock_helpers.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarrow {
namespace {

// The edit made before the throw stays in the part; it is the unwinding through the guard that
// marks the part poisoned.
void poison(Shared<Storage>& part) {
  try {
    auto guard = expect_storage_lock(part);
    guard->database_path = "/changed-inside";
    throw std::runtime_error("holder fault");
  } catch (const std::runtime_error&) {
  }
}

TEST(Locks, PoisonedPartStopsWithItsFixedText) {
  AppState state;
  {
    auto guard = expect_storage_lock(state.storage_state);
    guard->database_path = "/lib.sqlite";
  }
  poison(state.storage_state);
  EXPECT_TRUE(state.storage_state.poisoned());
  try {
    auto guard = expect_storage_lock(state.storage_state);
    FAIL() << "a poisoned part was handed out";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "Storage state lock failed");
  }
  // The other parts are unaffected.
  auto conn = expect_connection_lock(state.connection_state);
  EXPECT_FALSE(conn->last_heartbeat_ms.has_value());
}

TEST(Locks, EachPartHasItsText) {
  AppState state;
  auto fault_in = [](auto& part, std::string_view text, auto lock) {
    try {
      auto g = lock(part);
      throw 1;
    } catch (int) {
    }
    // This second lock has to throw; if it succeeds, control falls through to the recorded failure
    // below.
    try {
      auto g = lock(part);
    } catch (const LockPoisoned& e) {
      EXPECT_EQ(e.what(), std::string(text));
      return;
    }
    ADD_FAILURE() << text;
  };
  fault_in(state.session_state, kSessionLockFailed, [](auto& p) { return expect_session_lock(p); });
  fault_in(state.connection_state, kConnectionLockFailed, [](auto& p) { return expect_connection_lock(p); });
  fault_in(state.recent_events, kRecentEventsLockFailed, [](auto& p) { return expect_recent_events_lock(p); });
}

TEST(Locks, ReleasingAHealthyGuardLetsTheNextWaiterIn) {
  Shared<int> part(0);
  std::thread other;
  {
    auto guard = part.lock("x");
    // The waiter starts while the guard is held, so it adds 1 only after 10 is written, giving 11.
    // The join must come after the block, or the waiter could never get the lock.
    other = std::thread([&] {
      auto g = part.lock("x");
      *g += 1;
    });
    *guard = 10;
  }
  other.join();
  EXPECT_EQ(*part.lock("x"), 11);
  EXPECT_FALSE(part.poisoned());
}

TEST(Locks, MetricsLastErrorSurvivesAPoisonedLock) {
  ListenerMetrics m;
  set_last_error(m, "first");
  set_last_error(m, "second");
  EXPECT_EQ(get_bridge_metrics(m).last_error, "second");
  try {
    auto g = m.last_error.lock("metrics");
    throw 1;
  } catch (int) {
  }
  set_last_error(m, "third");
  m.packets_received += 1;
  const auto read = get_bridge_metrics(m);
  EXPECT_FALSE(read.last_error.has_value());
  EXPECT_EQ(read.packets_received, 1u);
}

}  // namespace
}  // namespace tarrow
