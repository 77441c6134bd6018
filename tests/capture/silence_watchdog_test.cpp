/*
 * Drives the silence check with a hand-moved clock to show when a quiet Live ends the running take
 * and when it must not. The fixture stores a take, line() feeds in what the bridge sends, and
 * check() hands the current monotonic time and the listener start to the code under test. Results
 * are read back from the session and connection state, the sessions table and the console lines.
 * The last test runs the loop itself on a thread.
 */
#include "capture/silence_watchdog.h"

#include "capture/session.h"
#include "capture_fixture.h"
#include "listener_harness.h"
#include "storage/event_batch.h"
#include "storage/takes.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

constexpr std::string_view kWatchedSong = R"(C:\Music\Song.als)";

class Watchdog : public test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // Until a heartbeat arrives, silence is counted from this moment.
    start = clock->monotonic_ms();
  }
  // Stores one event 500 ms into the take and gives the session the same last-event time, so a
  // close at the last event can be told from one at the start. The inner block releases the
  // session lock before the connection lock is taken.
  std::string start_take_with_work() {
    auto take = create_fresh_take(storage(), std::nullopt, std::string(kWatchedSong)).value();
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "control_surface";
    e.event_type = "track_created";
    e.title = "Track Created";
    e.session_id = take.session_id;
    e.timestamp_ms = *take.started_at_ms + 500;
    EXPECT_TRUE(insert_event_batch(storage(), {e}));
    {
      auto session = expect_session_lock(state.session_state);
      activate_session(*session, *take.session_id, *take.started_at_ms, *take.started_at_ms + 500);
    }
    auto conn = expect_connection_lock(state.connection_state);
    conn->open_als_path = std::string(kWatchedSong);
    conn->take_als_path = std::string(kWatchedSong);
    conn->saved_als_path = std::string(kWatchedSong);
    return *take.session_id;
  }
  void heartbeat() { line(R"({"source":"control_surface","event_type":"heartbeat","project_path":"C:\\Music\\Song.als"})"); }
  void check() { check_for_silence(ctx, clock->monotonic_ms(), start); }

  int64_t start = 0;
};

// A library refused its writes cannot close the take: it stays open, and
// what Live sends after the silence goes on under it.
TEST_F(Watchdog, SilenceLeavesTheTakeOpenWhileTheLibraryIsRefusedItsWrites) {
  const std::string take = start_take_with_work();
  expect_storage_lock(state.storage_state)->guard->mark_damaged("database disk image is malformed");
  clock->advance_ms(kSilenceLimitMs);
  check();
  EXPECT_TRUE(session().active);
  EXPECT_EQ(session().session_id, take);
}

TEST_F(Watchdog, SilenceFromTheListenerStartClosesTheTakeAtItsLastEvent) {
  const std::string take = start_take_with_work();
  // One millisecond short of the limit keeps the take and reaching it exactly closes it, so the
  // limit is inclusive.
  clock->advance_ms(kSilenceLimitMs - 1);
  check();
  EXPECT_TRUE(session().active);

  clock->advance_ms(1);
  check();
  const SessionState s = session();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.ended_at_ms, s.last_event_ms);
  EXPECT_EQ(query("SELECT capture_status || ' ' || ended_at_ms FROM sessions WHERE id = '" + take + "'"),
            "complete " + std::to_string(*s.last_event_ms));
  const ConnectionState c = connection();
  // Fails if even one of the four optionals still holds a value.
  EXPECT_FALSE(c.open_als_path || c.take_als_path || c.saved_als_path || c.bridge_stopped_at_ms);
  EXPECT_TRUE(c.reconnect_pending);
  EXPECT_EQ(console_lines,
            std::vector<std::string>{"DISCONNECT: closed take Some(\"" + take + "\") after Ableton went silent"});

  // The next line of any kind starts a fresh take.
  console_lines.clear();
  heartbeat();
  ASSERT_TRUE(session().active);
  EXPECT_EQ(console_lines, std::vector<std::string>{"RECONNECT: started take Some(\"" + *session().session_id + "\")"});
}

TEST_F(Watchdog, AHeartbeatMovesTheLimit) {
  start_take_with_work();
  clock->advance_ms(100'000);
  // At the first check kSilenceLimitMs + 99'999 ms have passed since start, so only this heartbeat
  // keeps the take open.
  heartbeat();
  clock->advance_ms(kSilenceLimitMs - 1);
  check();
  EXPECT_TRUE(session().active);
  clock->advance_ms(1);
  check();
  EXPECT_FALSE(session().active);
}

TEST_F(Watchdog, OtherEventsAreNoSignOfLife) {
  start_take_with_work();
  // 300'000 ms pass in steps of 10'000, with a track_created after each one. The last arrives just
  // before the check and the take still closes, so such events do not restart the silence limit.
  for (int i = 0; i < 30; ++i) {
    clock->advance_ms(10'000);
    line(R"({"source":"control_surface","event_type":"track_created"})");
  }
  check();
  EXPECT_FALSE(session().active);
}

TEST_F(Watchdog, AGoodbyeShortensTheLimitToAMinute) {
  start_take_with_work();
  heartbeat();
  line(R"({"source":"control_surface","event_type":"bridge_stopped"})");
  clock->advance_ms(kStoppedLimitMs - 1);
  check();
  EXPECT_TRUE(session().active);
  clock->advance_ms(1);
  check();
  EXPECT_FALSE(session().active);
}

TEST_F(Watchdog, ALaterEventTakesTheGoodbyeBack) {
  start_take_with_work();
  heartbeat();
  line(R"({"source":"control_surface","event_type":"bridge_stopped"})");
  // An event that does not count against silence still cancels the goodbye: at kStoppedLimitMs,
  // where the test above closes, this take stays open.
  line(R"({"source":"control_surface","event_type":"track_created"})");
  clock->advance_ms(kStoppedLimitMs);
  check();
  EXPECT_TRUE(session().active);
}

TEST_F(Watchdog, ATakeWithoutWorkIsDeleted) {
  // This take has a row but no event, so closing it removes the row instead of marking it
  // complete.
  auto take = start_fresh_session(storage()).value();
  {
    auto session_guard = expect_session_lock(state.session_state);
    activate_session(*session_guard, *take.session_id, *take.started_at_ms, *take.started_at_ms);
  }
  clock->advance_ms(kSilenceLimitMs);
  check();
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(Watchdog, NothingHappensWithoutAnActiveTakeOrWithAnotherInstanceCapturing) {
  {
    auto conn = expect_connection_lock(state.connection_state);
    conn->open_als_path = std::string(kWatchedSong);
  }
  clock->advance_ms(kSilenceLimitMs);
  check();
  EXPECT_EQ(connection().open_als_path, kWatchedSong);
  EXPECT_FALSE(connection().reconnect_pending);

  // The clock is already past the limit counted from start, so the port conflict alone holds the
  // close back.
  start_take_with_work();
  state.listener_metrics.capture_port_conflict.store(true);
  check();
  EXPECT_TRUE(session().active);
  EXPECT_TRUE(console_lines.empty());
}

TEST_F(Watchdog, AFailedCloseIsLoggedAndTheTakeStaysEnded) {
  test::LogRecorder logs;
  start_take_with_work();
  {
    auto guard = expect_storage_lock(state.storage_state);
    // Unlike damaged storage, which keeps the take open, a close that fails here still ends the
    // session in memory and sets reconnect_pending.
    set_database_path(*guard, dir / "gone" / "tarrow-studio.sqlite");
  }
  clock->advance_ms(kSilenceLimitMs);
  check();
  EXPECT_FALSE(session().active);
  EXPECT_TRUE(connection().reconnect_pending);
  const auto errors = logs.messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "DISCONNECT: failed to close the take -> " + last_error().value_or("?"));
}

TEST_F(Watchdog, TheLoopCountsAFailedCheckAndGoesOn) {
  start_take_with_work();
  // The exception unwinds while conn holds the connection lock, and the checks made by the loop
  // then fail.
  try {
    auto conn = expect_connection_lock(state.connection_state);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  WatchdogStop stop;
  std::thread loop([&] { run_silence_watchdog(ctx, start, stop, std::chrono::milliseconds(1)); });
  // A count of two needs another check after the first failure, which proves that the loop
  // survived it.
  ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.panics_recovered.load() >= 2; }));
  stop.request();
  loop.join();
  EXPECT_EQ(last_error(), "panicked while checking for a silent Ableton \u2014 kept watching");
}

}  // namespace
}  // namespace tarrow
