/*
 * Feeds single JSON lines to the capture line handler through the fixture and checks what each one
 * leaves behind: connection state, session marks, queued events, counters, the last error and log
 * warnings. Tests that expect events in the queue call start_bound_take first, because without an
 * active take the handler discards them after their bookkeeping. Draining empties the queue, so
 * each check on it covers the lines sent since the drain before. Time moves through a clock the
 * tests advance by hand, which lets holds be checked to the millisecond. The set path rules are
 * tested on a bare ConnectionState, without a handler.
 */
#include "capture/capture_line_handler.h"

#include "capture/session.h"
#include "capture_fixture.h"
#include "storage/takes.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// A raw string, so it holds single backslashes. The JSON lines below write them doubled and come
// out equal to this after parsing.
constexpr std::string_view kSong = R"(C:\Music\Song.als)";

class LineHandler : public test::CaptureTest {
 protected:
  // An active take bound to the open set, so no rule fires on its lines.
  std::string start_bound_take() {
    // The take, the open path and the take's path all name the same set, so a later line carrying
    // this path finds nothing to rotate.
    auto take = create_fresh_take(storage(), std::nullopt, std::string(kSong)).value();
    {
      // Locked in a block of its own: the session lock is released before the connection lock is
      // taken, and neither is still held when a test sends its first line.
      auto session = expect_session_lock(state.session_state);
      activate_session(*session, *take.session_id, *take.started_at_ms, *take.started_at_ms);
    }
    auto conn = expect_connection_lock(state.connection_state);
    conn->open_als_path = std::string(kSong);
    conn->take_als_path = std::string(kSong);
    return *take.session_id;
  }
};

// No take is started first: the heartbeat itself has to bring one about through its project path.
// It is neither queued nor counted as discarded.
TEST_F(LineHandler, HeartbeatKeepsTheBookkeepingAndIsNeverQueued) {
  line(R"({"event_type":"heartbeat","source":"control_surface","title":"Live alive","project_path":"C:\\Music\\Song.als","payload":{"bridge_version":"2.3.0"}})");
  const ConnectionState c = connection();
  EXPECT_EQ(c.last_heartbeat_ms, static_cast<uint64_t>(test::kStartWallMs));
  EXPECT_EQ(c.last_message, "Live alive");
  EXPECT_EQ(c.bridge_version, "2.3.0");
  EXPECT_EQ(c.open_als_path, kSong);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(state.listener_metrics.session_discarded.load(), 0u);

  // Rotation ran for the heartbeat: the set's take is active now.
  EXPECT_TRUE(session().active);
  EXPECT_EQ(connection().take_als_path, kSong);

  // Three fallbacks in one line: a title that is not a string gives the fixed text, a missing
  // payload keeps the bridge version known before, and a path that is not a set clears the open
  // set.
  line(R"({"event_type":"heartbeat","source":"control_surface","title":5,"project_path":"C:\\Music\\Take.wav"})");
  EXPECT_EQ(connection().last_message, "Heartbeat Received");
  EXPECT_EQ(connection().bridge_version, "2.3.0");
  EXPECT_EQ(connection().open_als_path, std::nullopt);
}

TEST_F(LineHandler, RefusedLinesCountAsMalformed) {
  test::LogRecorder logs;
  struct Case {
    std::string line;
    std::string last_error_prefix;
    std::string warn_prefix;
  };
  // The first three fail while the object is cut out of the line: no opening brace, a closing
  // brace before the opening one, no closing brace. The fourth has its bounds but does not parse.
  // The fifth is cut free of the stray letters around it and parses, so its protocol is what
  // refuses it.
  const std::vector<Case> cases = {
      {"hello", "No JSON object start found in event: hello", "FAILED TO EXTRACT JSON FROM EVENT -> "},
      {"} {", "Invalid JSON object bounds in event: } {", "FAILED TO EXTRACT JSON FROM EVENT -> "},
      {"{ open", "No JSON object end found in event: { open", "FAILED TO EXTRACT JSON FROM EVENT -> "},
      {R"({"a":})", "json parse: ", "FAILED TO PARSE EVENT AS JSON -> "},
      {R"(x{"protocol":"TARROW.V1"}y)", "Unsupported protocol: TARROW.V1", "FAILED TO NORMALIZE EVENT JSON -> "},
  };
  // The counter is not reset between cases, so n carries the running total on to the two checks
  // after the loop.
  uint64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    line(c.line);
    EXPECT_EQ(state.listener_metrics.malformed_packets.load(), ++n);
    EXPECT_TRUE(last_error().value_or("").starts_with(c.last_error_prefix)) << last_error().value_or("");
    const auto warns = logs.messages(LogLevel::Warn);
    ASSERT_FALSE(warns.empty());
    EXPECT_TRUE(warns.back().starts_with(c.warn_prefix)) << warns.back();
  }

  // An event that does not fit the record: malformed, the last error kept.
  start_bound_take();
  // A known value, so that a handler overwriting the last error for this kind of refusal would
  // show.
  set_last_error(state.listener_metrics, "earlier");
  line(R"({"source":"control_surface","event_type":"track_created","title":null})");
  EXPECT_EQ(state.listener_metrics.malformed_packets.load(), n + 1);
  EXPECT_EQ(last_error(), "earlier");
  EXPECT_TRUE(logs.messages(LogLevel::Warn).back().starts_with("FAILED TO PARSE NORMALIZED JSON AS TarrowEvent -> "));
  EXPECT_TRUE(drain().empty());
  // A long value of the wrong type is quoted cut short.
  line(R"({"source":"control_surface","event_type":"track_created","timestamp_ms":")" + std::string(1'000'000, 'x') +
       "\"}");
  EXPECT_EQ(state.listener_metrics.malformed_packets.load(), n + 2);
  // The value alone is a million bytes, so a warning of under 500 shows that it was cut.
  const std::string warn = logs.messages(LogLevel::Warn).back();
  EXPECT_TRUE(warn.starts_with("FAILED TO PARSE NORMALIZED JSON AS TarrowEvent -> invalid type: string")) << warn;
  EXPECT_LT(warn.size(), 500u);
}

TEST_F(LineHandler, EventsAreStampedWithTheActiveTake) {
  const std::string take = start_bound_take();
  // The line brings its own session_id and id. The first is replaced by the active take and the
  // second dropped, while short names such as track and value end up in track_name and
  // parameter_value.
  line(R"({"source":"control_surface","event_type":"parameter_changed","session_id":"forged","timestamp_ms":1718000000000,"track":"1-Bass","device":"Operator","param":"Filter Freq","value":0.5,"previous_value":0.25,"id":77})");
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].session_id, take);
  EXPECT_EQ(events[0].id, std::nullopt);  // ids come from the library only
  EXPECT_EQ(events[0].track_name, "1-Bass");
  EXPECT_EQ(events[0].parameter_value, 0.5);
  // Still pending although drain() took the event off the queue: taking it off is not what ends
  // the count for its take.
  EXPECT_TRUE(pending.has(take));
  // The event's own time raises the activity mark; an older one never lowers it.
  EXPECT_EQ(session().last_event_ms, 1'718'000'000'000u);
  // 1,700,000,000,500 lies below the mark of 1,718,000,000,000 set by the line before, so the mark
  // stays.
  line(R"({"source":"control_surface","event_type":"track_created","timestamp_ms":1700000000500})");
  EXPECT_EQ(session().last_event_ms, 1'718'000'000'000u);
  EXPECT_EQ(console_lines.size(), 2u);
  EXPECT_TRUE(console_lines[0].starts_with("XXX:EVENT LOGGED [parameter_changed] -> {\"arrangement_end_beats\":null"));
  line(R"({"source":"control_surface","event_type":"beat_time_changed"})");
  EXPECT_EQ(console_lines.size(), 2u);  // not one of the console types
}

TEST_F(LineHandler, WithoutAnActiveTakeEventsAreDiscardedAfterTheirBookkeeping) {
  line(R"({"source":"control_surface","event_type":"bridge_stopped"})");
  EXPECT_EQ(state.listener_metrics.session_discarded.load(), 1u);
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(connection().bridge_stopped_at_ms.has_value());
  EXPECT_TRUE(connection().bridge_stopped_mono_ms.has_value());
  // Still without a take, yet the bookkeeping runs: this event clears the stop mark left by the
  // line before, and the tempo is read from bpm in its payload.
  line(R"({"source":"control_surface","event_type":"tempo_changed","payload":{"bpm":128}})");
  EXPECT_FALSE(connection().bridge_stopped_at_ms.has_value());
  EXPECT_EQ(connection().open_set_music.tempo, 128.0);
}

TEST(SetPaths, FollowWhatTheEventSaysAboutTheOpenSet) {
  const std::string song(kSong);
  struct Case {
    std::string name;
    std::string event;
    std::optional<std::string> open;
    std::optional<std::string> saved;
  };
  // A path counts as a set by its .als ending, in capitals too, and a save is what sets the saved
  // path. A start without a path clears the open set unless its payload says both that no path is
  // available and that this is a reconnect. Payloads come as an object or as a string of JSON, and
  // both forms are covered.
  const std::vector<Case> cases = {
      {"SaveSetsBoth", R"({"event_type":"project_saved","project_path":"C:\\Other.als"})", "C:\\Other.als", "C:\\Other.als"},
      {"CapitalsKeptAsSent", R"({"event_type":"clip_created","project_path":"C:\\SONG.ALS"})", "C:\\SONG.ALS", std::nullopt},
      {"SaveWithoutAPathChangesNothing", R"({"event_type":"project_saved"})", song, std::nullopt},
      {"SaveOfANonSetChangesNothing", R"({"event_type":"project_saved","project_path":"C:\\Song.als.bak"})", song, std::nullopt},
      {"ReconnectSayingNoPathKeepsIt",
       R"({"event_type":"bridge_started","payload":"{\"set_path_available\":false,\"reconnect\":true}"})", song,
       std::nullopt},
      {"SetLoadSayingNoPathClearsIt", R"({"event_type":"bridge_started","payload":"{\"set_path_available\":false}"})",
       std::nullopt, std::nullopt},
      {"HeartbeatSayingNoPathKeepsIt", R"({"event_type":"heartbeat","payload":{"set_path_available":false}})", song,
       std::nullopt},
      {"StartWithoutThatClearsIt", R"({"event_type":"bridge_started","payload":"{\"set_path_available\":true}"})", std::nullopt, std::nullopt},
      {"StartWithAnUnreadablePayloadClearsIt", R"({"event_type":"bridge_started","payload":"nope"})", std::nullopt, std::nullopt},
      {"HeartbeatWithoutASetClearsIt", R"({"event_type":"heartbeat","project_path":"C:\\Take.wav"})", std::nullopt, std::nullopt},
      {"OtherEventsWithoutAPathKeepIt", R"({"event_type":"track_created"})", song, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, with a set open and nothing saved, so nullopt in `saved` means
    // the event left it alone.
    ConnectionState state;
    state.open_als_path = song;
    track_set_paths(state, Json::parse(c.event));
    EXPECT_EQ(state.open_als_path, c.open);
    EXPECT_EQ(state.saved_als_path, c.saved);
  }
}

TEST_F(LineHandler, BridgeStartCallsTheStartedHookOnlyForAFreshAbleton) {
  int calls = 0;
  ctx.ableton_started = [&] { ++calls; };
  line(R"({"source":"control_surface","event_type":"bridge_started","payload":{"ableton_just_opened":false}})");
  // A payload without the flag, or no payload at all, counts like false: the hook needs an
  // explicit true.
  line(R"({"source":"control_surface","event_type":"bridge_started"})");
  EXPECT_EQ(calls, 0);
  line(R"({"source":"control_surface","event_type":"bridge_started","payload":{"ableton_just_opened":true}})");
  EXPECT_EQ(calls, 1);
}

TEST_F(LineHandler, TheGuardDropsASecondControlSurfaceForFifteenSeconds) {
  start_bound_take();
  const PeerAddress first = control_surface_peer();
  const PeerAddress second = PeerAddress::parse("127.0.0.1:50002").value();
  const std::string event = R"({"source":"control_surface","event_type":"track_created"})";
  line(event, first);
  // One millisecond short of the hold, so the second peer's control surface line is dropped. Its
  // observer line passes, because the guard looks at control_surface lines.
  clock->advance_ms(14'999);
  line(event, second);
  line(R"({"source":"serum_window_observer","event_type":"device_preset_changed"})", second);
  EXPECT_EQ(drain().size(), 2u);  // the second peer's control-surface event is gone
  // At 15,000 ms the second peer takes the guard over, which makes the first peer the refused one:
  // one event comes through, not two.
  clock->advance_ms(1);
  line(event, second);
  line(event, first);
  EXPECT_EQ(drain().size(), 1u);
  EXPECT_EQ(state.listener_metrics.malformed_packets.load(), 0u);
}

TEST_F(LineHandler, HeldPresetJumpsAreHandedOverByALaterLine) {
  const std::string take = start_bound_take();
  line(R"({"source":"control_surface","event_type":"device_preset_changed","track_name":"3-Lead Synth","device_name":"Serum 2","payload":{"detection":"parameter_jump"}})");
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(pending.has(take));  // held, still on its way
  // The time alone hands nothing over. The next line does, even a heartbeat that is not queued
  // itself, and the jump keeps the take it was captured under.
  clock->advance_ms(5'000);
  line(R"({"source":"control_surface","event_type":"heartbeat","project_path":"C:\\Music\\Song.als"})");
  auto released = drain();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].track_name, "3-Lead Synth");
  EXPECT_EQ(released[0].session_id, take);
}

TEST_F(LineHandler, AFoldedJumpIsNoLongerCountedForItsTake) {
  const std::string take = start_bound_take();
  // This load names the track "Lead Synth" and the jump below says "3-Lead Synth", yet the jump is
  // folded into it.
  line(R"({"source":"serum_window_observer","protocol":"tarrow.v2","event_type":"device_preset_changed","track_name":"Lead Synth","device_name":"Serum 2"})");
  ASSERT_EQ(drain().size(), 1u);
  TarrowEvent stored;
  stored.event_type = "device_preset_changed";
  stored.session_id = take;
  // Clears the load's own count first. Otherwise has(take) would be true because of the load and
  // say nothing about the jump.
  pending.done(stored);  // as the worker would after storing the load
  ASSERT_FALSE(pending.has(take));
  line(R"({"source":"control_surface","event_type":"device_preset_changed","track_name":"3-Lead Synth","device_name":"Serum 2","payload":{"detection":"parameter_jump"}})");
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(pending.has(take));
}

TEST_F(LineHandler, APoisonedSessionLockStopsTheLine) {
  start_bound_take();
  try {
    auto session = expect_session_lock(state.session_state);
    // An exception that leaves the scope while the guard is held is what poisons the lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The exception reaches the caller and nothing is queued, so no event is stamped from a session
  // state that may be half changed.
  EXPECT_THROW(line(R"({"source":"control_surface","event_type":"track_created"})"), LockPoisoned);
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace tarrow
