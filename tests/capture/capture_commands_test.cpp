/*
 * Calls the capture commands by name through a Dispatcher and checks what they answer, and for the
 * status poll also the line printed to the console. The tests change AppState directly, through a
 * recorded heartbeat, the listener metrics or a poisoned lock, and the commands then read that
 * same state. Time comes from a clock moved by hand, so the connected flag can be tested to the
 * millisecond. Most answers are compared as whole JSON texts, so a change in key order or wording
 * fails too.
 */
#include "capture/capture_commands.h"

#include "app_state/app_state.h"
#include "capture/capture_listener.h"
#include "command/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

namespace tarrow {
namespace {

class CaptureCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher holds a pointer to state, so state must stay declared before it: members are
  // built in that order and destroyed in reverse.
  CaptureCommandsTest() : state(clock), dispatcher(Injected{&state}) { register_capture_commands(dispatcher); }

  // Turns the callback answer into a return value by waiting on a future, so it works whichever
  // thread answers. A command that never answers would block the test here.
  Answer call(const std::string& name) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    EXPECT_TRUE(dispatcher.dispatch_invoke(
        Invoke{name, Json::object(), {}, [&promise](Answer a) { promise.set_value(std::move(a)); }}));
    return future.get();
  }

  // The answer and the console line of one status poll.
  std::pair<Answer, std::string> poll_status() {
    // Capturing has to start before the command runs, and reading the captured text also ends the
    // capture, so each poll sees only its own output.
    testing::internal::CaptureStdout();
    Answer a = call("get_connection_status");
    return {a, testing::internal::GetCapturedStdout()};
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000, 80'000);
  AppState state;
  Dispatcher dispatcher;
};

TEST_F(CaptureCommandsTest, FreshReadOuts) {
  const Answer metrics = call("get_bridge_metrics");
  EXPECT_EQ(metrics.kind, Answer::Kind::Resolve);
  EXPECT_EQ(metrics.json,
            R"({"packets_received":0,"malformed_packets":0,"dropped_packets":0,"events_queued":0,)"
            R"("events_persisted":0,"events_emitted":0,"queue_depth":0,"last_event_ms":null,"last_error":null,)"
            R"("protected_dropped":0,"session_discarded":0,"panics_recovered":0,"oversized_packets":0,)"
            R"("capture_port_conflict":false,"events_waiting":0,"events_lost":0})");
  const auto [status, console] = poll_status();
  EXPECT_EQ(status.json,
            R"({"connected":false,"last_heartbeat_ms":null,"last_message":null,"bridge_version":null,)"
            R"("open_als_path":null})");
  EXPECT_EQ(console,
            "COMMAND get_connection_status called -> connected: false, last_heartbeat_ms: None, last_message: None\n");
}

TEST_F(CaptureCommandsTest, StatusFollowsTheLastHeartbeat) {
  // The payload is a JSON text inside a JSON string, and bridge_version is found only by reading
  // that inner text. The heartbeat takes its time from the clock, here 1700000000000.
  record_heartbeat(state.connection_state,
                   Json::parse(R"({"title":"Live \"alive\"","payload":"{\"bridge_version\":\"2.3.0\"}"})"), *clock);
  // The connection counts as alive while the last heartbeat is less than 5000 ms old: at 4999 it
  // is connected, and one millisecond later it is not.
  clock->advance_ms(4'999);
  auto [status, console] = poll_status();
  EXPECT_EQ(status.json,
            R"({"connected":true,"last_heartbeat_ms":1700000000000,"last_message":"Live \"alive\"",)"
            R"("bridge_version":"2.3.0","open_als_path":null})");
  EXPECT_EQ(console,
            "COMMAND get_connection_status called -> connected: true, last_heartbeat_ms: Some(1700000000000), "
            "last_message: Some(\"Live \\\"alive\\\"\")\n");
  clock->advance_ms(1);
  std::tie(status, console) = poll_status();
  // The heartbeat time is still reported after the connection has gone stale.
  EXPECT_TRUE(status.json.starts_with(R"({"connected":false,"last_heartbeat_ms":1700000000000,)"));
}

TEST_F(CaptureCommandsTest, MetricsShowWhatTheListenerCounted) {
  state.listener_metrics.packets_received = 3;
  // A negative depth is reported as 0.
  state.listener_metrics.queue_depth = -1;
  state.listener_metrics.last_event_ms = 42;
  state.listener_metrics.capture_port_conflict = true;
  set_last_error(state.listener_metrics, "TCP accept failed: x");
  const Answer a = call("get_bridge_metrics");
  const Json j = Json::parse(a.json);
  EXPECT_EQ(j["packets_received"], 3);
  EXPECT_EQ(j["queue_depth"], 0);
  EXPECT_EQ(j["last_event_ms"], 42);
  EXPECT_EQ(j["last_error"], "TCP accept failed: x");
  EXPECT_EQ(j["capture_port_conflict"], true);
}

// The notice says what the worker keeps, whatever else the last error says
// meanwhile (a take that failed to start on the same full disk, say).
TEST_F(CaptureCommandsTest, TheLibraryNoticeTellsWhatIsKeptWhereAndWhatIsLost) {
  struct Case {
    std::string name;
    std::optional<CaptureKeeping> keeping;
    uint64_t lost;
    std::string want;
  };
  // The waiting count is the sum of on_disk and in_memory, and a single event takes the singular
  // wording. Without a keeping record the answer depends on the lost count alone: 0 gives null, 4
  // gives a notice of kind lost.
  const std::vector<Case> cases = {
      {"NothingWrong", std::nullopt, 0, "null"},
      {"KeptOnDisk", CaptureKeeping{"database or disk is full", 3, {"/run/user/7"}, 0, false, false, 0}, 0,
       R"({"kind":"waiting","text":"Tarrow can't write to its library: the disk is full. Your work is kept on disk )"
       R"(in /run/user/7 and will be stored when there is room. 3 events are waiting to be stored.","waiting":3,)"
       R"("on_disk":3,"in_memory":0,"lost":0})"},
      {"HeldInMemory", CaptureKeeping{"database or disk is full", 0, {}, 2, false, false, 0}, 1,
       R"({"kind":"waiting","text":"Tarrow can't write to its library: the disk is full. 2 events are held in )"
       R"(memory: keep Tarrow open until there is room. 1 event could not be kept anywhere and is lost.",)"
       R"("waiting":2,"on_disk":0,"in_memory":2,"lost":1})"},
      {"CaughtUp", CaptureKeeping{"", 0, {}, 0, false, true, 9}, 0,
       R"({"kind":"caught_up","text":"Tarrow can write to its library again: 9 events that waited are stored.",)"
       R"("lost":0})"},
      {"LostOnly", std::nullopt, 4, R"({"kind":"lost","text":"4 events could not be kept anywhere and are lost.",)"
                                    R"("lost":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The block releases the lock before the command is called, since the notice is built from
      // this same value.
      auto k = state.listener_metrics.keeping.lock("test");
      *k = c.keeping;
    }
    state.listener_metrics.events_lost = c.lost;
    set_last_error(state.listener_metrics, "Failed to create fresh take: database or disk is full");
    EXPECT_EQ(call("get_library_notice").json, c.want);
  }
}

TEST_F(CaptureCommandsTest, PoisonedConnectionLockRejectsTheStatus) {
  // The exception leaves while the guard is held, and that is what poisons the lock. The catch
  // only keeps the test going.
  try {
    auto held = state.connection_state.lock("test");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  testing::internal::CaptureStdout();
  const Answer a = call("get_connection_status");
  // A rejected poll prints no console line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.json, "\"Connection state lock failed\"");
}

}  // namespace
}  // namespace tarrow
