/*
 * Checks the two read-outs a page gets from the listener: the metrics snapshot, where unusable raw
 * values are turned into zero or absence, and the connection status, whose age follows the
 * monotonic clock.
 */
#include "capture/metrics.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(ListenerMetrics, FreshReadOut) {
  ListenerMetrics m;
  const auto r = get_bridge_metrics(m);
  EXPECT_EQ(r.packets_received, 0u);
  EXPECT_FALSE(r.last_event_ms.has_value());
  EXPECT_FALSE(r.last_error.has_value());
  EXPECT_FALSE(r.capture_port_conflict);
  // The raw counter is signed and may dip below zero, so the read-out has to clamp it before
  // giving an unsigned depth.
  m.queue_depth = -1;
  EXPECT_EQ(get_bridge_metrics(m).queue_depth, 0u);
  m.last_event_ms = 0;
  EXPECT_FALSE(get_bridge_metrics(m).last_event_ms.has_value());
}

TEST(ConnectionStatus, AgeIsMeasuredOnTheMonotonicClock) {
  ManualClock clock(1'700'000'000'000, 50'000);
  ConnectionState state;
  EXPECT_FALSE(connection_status(state, clock).connected);

  state.last_heartbeat_ms = 1'700'000'000'000;
  state.last_heartbeat_mono_ms = clock.monotonic_ms();
  state.last_message = "Heartbeat Received";
  // Fresh means younger than 5,000 ms: 4,999 still counts, and the next millisecond ends it.
  clock.advance_ms(4'999);
  EXPECT_TRUE(connection_status(state, clock).connected);
  clock.advance_ms(1);
  EXPECT_FALSE(connection_status(state, clock).connected);

  // The wall clock jumping back an hour keeps "connected" false.
  clock.set_wall_ms(1'700'000'000'000 - 3'600'000);
  EXPECT_FALSE(connection_status(state, clock).connected);
  const auto s = connection_status(state, clock);
  EXPECT_EQ(s.last_heartbeat_ms, 1'700'000'000'000u);  // displayed as wall time
  EXPECT_EQ(s.last_message, "Heartbeat Received");
}

}  // namespace
}  // namespace tarrow
