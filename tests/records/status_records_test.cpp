/*
 * Checks the JSON of the small status records and the rule that decides whether a heartbeat is
 * recent. Default records are compared as whole text, which pins key order and shows that missing
 * facts are null while plain flags and counters are false and 0. Further records with some fields
 * set show that values land under their own keys.
 */
#include "records/status_records.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(StatusRecords, ConnectionStatusWithoutHeartbeat) {
  EXPECT_EQ(to_json(ConnectionStatus{}),
            R"({"connected":false,"last_heartbeat_ms":null,"last_message":null,"bridge_version":null,"open_als_path":null})");
}

TEST(StatusRecords, HeartbeatFreshness) {
  struct Case {
    std::optional<int64_t> heartbeat;
    int64_t now;
    bool fresh;
  };
  // The limit is 5000 ms and is itself too old: at 10000 a heartbeat from 5001 is 4999 ms old and
  // fresh, while one from 5000 is not. Having had no heartbeat at all counts as not fresh.
  const Case cases[] = {
      {std::nullopt, 10'000, false}, {5'001, 10'000, true}, {5'000, 10'000, false},
      {12'000, 10'000, true},  // a heartbeat ahead of the clock counts as just seen
  };
  for (const auto& c : cases) EXPECT_EQ(heartbeat_is_fresh(c.heartbeat, c.now), c.fresh) << c.now;
}

TEST(StatusRecords, BridgeMetricsKeysInOrder) {
  BridgeMetrics m;
  // One counter and the flag are set and the rest keep their defaults, so a value written under a
  // neighbouring key would show.
  m.packets_received = 3;
  m.capture_port_conflict = true;
  EXPECT_EQ(to_json(m),
            R"({"packets_received":3,"malformed_packets":0,"dropped_packets":0,"events_queued":0,)"
            R"("events_persisted":0,"events_emitted":0,"queue_depth":0,"last_event_ms":null,"last_error":null,)"
            R"("protected_dropped":0,"session_discarded":0,"panics_recovered":0,"oversized_packets":0,)"
            R"("capture_port_conflict":true,"events_waiting":0,"events_lost":0})");
}

TEST(StatusRecords, OpenSetMusicWithoutFacts) {
  EXPECT_EQ(to_json(OpenSetMusic{}),
            R"({"connected":false,"set_path":null,"set_name":null,"tempo":null,"tempo_automated":null,)"
            R"("root_note":null,"scale_name":null,"scale_intervals":null,"scale_mode":null,"scale_set_by_producer":false})");
  // An unset scale_intervals is null, not an empty list, so an unknown scale can be told from one
  // without intervals. Key order is pinned above, so searching for the two fragments is enough
  // here.
  OpenSetMusic m;
  m.tempo = 128.5;
  m.root_note = 9;
  m.scale_intervals = std::vector<int64_t>{0, 2, 3, 5, 7, 8, 10};
  const std::string json = to_json(m);
  EXPECT_NE(json.find(R"("tempo":128.5)"), std::string::npos);
  EXPECT_NE(json.find(R"("scale_intervals":[0,2,3,5,7,8,10])"), std::string::npos);
}

TEST(StatusRecords, SessionStatusAndActivity) {
  // The start time does not fit in 32 bits, so it must pass through as a 64-bit integer without an
  // exponent or a fraction. A session that is still open has a null end time.
  SessionStatus open{true, "session-1700000000000", 1'700'000'000'000, std::nullopt};
  EXPECT_EQ(to_json(open),
            R"({"active":true,"session_id":"session-1700000000000","started_at_ms":1700000000000,"ended_at_ms":null})");
  EXPECT_EQ(to_json(CaptureActivity{42, "session-1", "Tempo \"changed\""}),
            R"({"saved_at_ms":42,"session_id":"session-1","title":"Tempo \"changed\""})");
}

}  // namespace
}  // namespace tarrow
