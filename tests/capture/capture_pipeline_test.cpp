// The whole road over loopback: replay client -> listener -> line handler ->
// queue -> persistence worker -> library rows and events to the page.
#include "capture/capture_pipeline.h"

#include "capture/replay_client.h"
#include "capture/session.h"
#include "capture/silence_watchdog.h"
#include "capture_fixture.h"
#include "platform/organize_files_faults.h"
#include "listener_harness.h"
#include "sets/set_fixtures.h"
#include "storage/takes.h"

#include <gtest/gtest.h>

#include <future>

namespace tarrow {
namespace {

// The line carries no title, description, protocol or payload, so a test that sends it also sees
// what capture fills in. Both values, 0.5 and 0.25, are exact in binary, which lets the tests
// compare them with plain equality after the trip through JSON and SQLite.
constexpr std::string_view kParameterLine =
    R"({"source":"control_surface","event_type":"parameter_changed","timestamp_ms":1718000000000,"track":"1-Bass","device":"Operator","param":"Filter Freq","value":0.5,"previous_value":0.25})";

// Each test starts with an active take already in the library, calls start() with the options it
// needs, and then drives the listener through real sockets. The worker runs on its own thread, so
// tests wait on the counters in state.listener_metrics, on console lines or on log lines before
// they read rows or sink events.
class Pipeline : public test::CaptureTest {
 protected:
  // The take must be active before start(), because the listener stores events under whatever
  // session_state holds. take_id keeps the startup take, so that tests can tell whether capture
  // stayed on it or moved to another.
  void SetUp() override {
    CaptureTest::SetUp();
    auto take = recover_active_session(storage());
    ASSERT_TRUE(take) << take.error();
    take_id = *take->session_id;
    auto session = expect_session_lock(state.session_state);
    activate_session(*session, take_id, *take->started_at_ms, *take->started_at_ms);
  }
  // A test that stops the runtime itself also resets the pointer, which keeps this from stopping
  // it a second time. The others rely on the stop here, which must finish within 20 seconds.
  void TearDown() override {
    if (runtime) {
      EXPECT_TRUE(runtime->stop(std::chrono::seconds(20)));
    }
  }

  void start(CaptureOptions options = {}) {
    // Port 0 lets the system pick a free port, so tests can run side by side; bound_address() then
    // tells the real one. The address and console are set here over whatever the caller put in the
    // options.
    options.address = "127.0.0.1:0";
    options.console = [this](std::string_view l) { console.write(l); };
    runtime = start_capture_listener(state, AppHandle{dir.path(), sink}, std::move(options));
    ASSERT_TRUE(runtime->listening());
  }

  // Sends on a connection of its own and, unless told otherwise, waits until
  // the listener has seen it close: only then does the next connection's
  // control-surface peer pass the guard at once.
  void send(const std::vector<std::string>& lines, bool wait_for_close = true) {
    std::vector<ReplayStep> steps;
    for (const auto& l : lines) steps.push_back(ReplayStep::line(l));
    ReplayOptions options;
    options.address = runtime->bound_address();
    // Counted before the replay starts: the listener may log the close before run_replay returns,
    // and a count taken afterwards would wait for a close that had already happened.
    const size_t closed = console.count_prefix(test::kDisconnected);
    auto report = run_replay(ReplayScript{std::move(steps)}, options);
    ASSERT_TRUE(report) << report.error();
    if (wait_for_close) {
      ASSERT_TRUE(test::eventually([&] { return console.count_prefix(test::kDisconnected) > closed; }));
    }
  }

  // The count runs from the start of the test, not from the previous call: after a first wait for
  // 1, three more events mean waiting for 4.
  void wait_emitted(uint64_t n) {
    ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.events_emitted.load() >= n; }))
        << state.listener_metrics.events_emitted.load();
  }
  // Counts each line received, heartbeats among them, though a heartbeat stores no row and never
  // raises events_emitted. This is the wait to use when lines are held, discarded or only change
  // state.
  void wait_handled(uint64_t n) {
    ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.packets_received.load() >= n; }));
  }

  // Each kCaptureEventsEvent carries a JSON array, whose length is the size of one batch. Activity
  // events go through the same sink and are skipped by name.
  std::vector<size_t> batch_sizes() {
    std::vector<size_t> sizes;
    for (const auto& [name, json] : sink->events()) {
      if (name == kCaptureEventsEvent) sizes.push_back(Json::parse(json).size());
    }
    return sizes;
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  test::ConsoleRecorder console;
  // Declared after sink and console so that it is destroyed before them: the console callback
  // holds a pointer to this fixture and may be called for as long as the runtime lives.
  std::unique_ptr<CaptureRuntime> runtime;
  std::string take_id;
};

TEST_F(Pipeline, ALineBecomesARowAndReachesThePage) {
  start();
  send({std::string(kParameterLine)});
  wait_emitted(1);

  // Read over a connection of the test's own, after the wait: an event is stored before it is
  // emitted, so the row is there by now.
  auto conn = open_connection(storage()).value();
  auto st = conn.prepare(
                    "SELECT id, session_id, protocol, title, description, payload, track_name, device_name, "
                    "parameter_name, parameter_value, previous_parameter_value FROM events")
                .value();
  ASSERT_TRUE(st.step().value());
  const int64_t row_id = st.int64(0);
  EXPECT_EQ(st.text(1), take_id);
  EXPECT_EQ(st.text(2), "tarrow.protocol.v1");
  EXPECT_EQ(st.text(3), "Parameter Changed");
  EXPECT_EQ(st.text(4), "A device parameter was adjusted.");
  EXPECT_EQ(st.text(5), "{}");
  EXPECT_EQ(st.text(6), "1-Bass");
  EXPECT_EQ(st.text(7), "Operator");
  EXPECT_EQ(st.text(8), "Filter Freq");
  EXPECT_EQ(st.real(9), 0.5);
  EXPECT_EQ(st.real(10), 0.25);
  EXPECT_FALSE(st.step().value());

  const auto out = sink->events();
  // One stored event gives the page two messages, the activity notice first and the batch second.
  // The notice carries the time of saving, not the line's own timestamp of 1718000000000.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, "tarrow-capture-activity");
  EXPECT_EQ(out[0].second,
            R"({"saved_at_ms":1700000000000,"session_id":")" + take_id + R"(","title":"Parameter Changed"})");
  EXPECT_EQ(out[1].first, "tarrow-events");
  const Json batch = Json::parse(out[1].second);
  ASSERT_EQ(batch.size(), 1u);
  // Counts the keys of the event object, so a field added to or taken from what the page receives
  // must change this number too.
  EXPECT_EQ(batch[0].size(), 34u);
  EXPECT_EQ(batch[0]["id"], row_id);
  EXPECT_EQ(batch[0]["session_id"], take_id);

  const BridgeMetrics m = get_bridge_metrics(state.listener_metrics);
  EXPECT_EQ(m.packets_received, 1u);
  EXPECT_EQ(m.events_queued, 1u);
  EXPECT_EQ(m.events_persisted, 1u);
  EXPECT_EQ(m.events_emitted, 1u);
  EXPECT_EQ(m.queue_depth, 0u);
  EXPECT_EQ(console.count_prefix("XXX:EVENT LOGGED [parameter_changed] -> "), 1u);
}

TEST_F(Pipeline, ABurstWaitingForTheWorkerIsStoredInBatchesOf256) {
  start();
  {
    // The worker stores a first event and then waits on the recent list
    // while the burst fills the queue.
    auto recent = expect_recent_events_lock(state.recent_events);
    send({std::string(kParameterLine)});
    // Waiting for the first event to be stored puts it in a batch of its own. Sent together with
    // the burst, it could share a batch and shift the sizes checked below.
    ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.events_persisted.load() == 1; }));
    std::vector<std::string> burst(1'000, R"({"source":"control_surface","event_type":"track_created"})");
    send(burst);
    ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.events_queued.load() == 1'001; }));
  }
  wait_emitted(1'001);
  // The first event went alone; the 1,000 that waited split into three full batches of 256, which
  // make 768, and a last one of 232.
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{1, 256, 256, 256, 232}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "1001");
  EXPECT_EQ(get_bridge_metrics(state.listener_metrics).queue_depth, 0u);
  EXPECT_EQ(state.listener_metrics.dropped_packets.load(), 0u);
}

TEST_F(Pipeline, TakesFollowTheSetsOpenedSavedAndClosedInLive) {
  start();
  // In a raw string the doubled backslashes stay doubled, as JSON needs them; the parser turns
  // each pair into one.
  const std::string song = R"(C:\\Music\\Song Project\\Song.als)";
  send({R"({"source":"control_surface","event_type":"heartbeat","project_path":")" + song + R"("})",
        R"({"source":"control_surface","event_type":"track_created"})"});
  wait_emitted(1);
  const std::string song_take = query("SELECT session_id FROM events");
  EXPECT_NE(song_take, take_id);
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE id = '" + take_id + "'"), "0");  // empty startup take
  EXPECT_EQ(console.count_prefix("AUTO-ROTATE: switched capture to take " + song_take + " for "), 1u);

  // Live closes the set, then the new set is saved for the first time.
  send({R"({"source":"control_surface","event_type":"heartbeat"})",
        R"({"source":"control_surface","event_type":"clip_created"})",
        R"({"source":"control_surface","event_type":"project_saved","project_path":"C:\\Music\\Beat.als"})",
        R"({"source":"control_surface","event_type":"clip_created"})"});
  wait_emitted(4);
  EXPECT_EQ(console.count_prefix("UNSAVED-SET: released take Some(\"" + song_take + "\")"), 1u);
  EXPECT_EQ(console.count_prefix("UNSAVED-SET: started take Some(\""), 1u);
  const std::string beat_take = query("SELECT session_id FROM events WHERE event_type = 'project_saved'");
  // One clip was created before the save and one after it. A single session id across all three
  // events shows that the first save names the running take instead of starting another.
  EXPECT_EQ(query("SELECT COUNT(DISTINCT session_id) FROM events WHERE event_type IN ('clip_created', 'project_saved')"), "1");
  EXPECT_EQ(query("SELECT als_path FROM sessions WHERE id = '" + beat_take + "'"), "C:\\Music\\Beat.als");
  EXPECT_EQ(query("SELECT capture_status FROM sessions WHERE id = '" + song_take + "'"), "complete");
}

TEST_F(Pipeline, ASnapshotOfTheOpenSetLinksItsLiveIdsToTheSavedOnes) {
  test::LogRecorder logs;
  const auto set = dir / "Song.als";
  test::write_set(set, test::fixture_text("identity_bass_drums_reverb.xml"));
  CaptureOptions options;
  // The linker runs as a hook of the pipeline, so it has to be in the options before start().
  options.hooks.link_saved_set_ids = set_identity_linker();
  start(std::move(options));
  // dump() adds the quotes and escapes the path, which is why the lines below insert it without
  // quotes of their own.
  const std::string path = Json(set.string()).dump();
  // Live ids come both as strings and as numbers, and both forms are mixed here. The payload holds
  // seven ids, three of tracks and four of devices, while six links are expected, so the count is
  // not simply one per id.
  const std::string tracks =
      R"({"tracks":[{"id":"ptr-bass","name":"Bass","has_midi_input":true,"is_foldable":false,)"
      R"("devices":[{"id":501,"class_name":"Eq8"},{"id":"ptr-comp","class_name":"Compressor2"}]},)"
      R"({"id":77,"name":"2-Drums","has_midi_input":false,"devices":[{"id":"ptr-rack","class_name":"AudioEffectGroupDevice"}]}],)"
      R"("return_tracks":[{"id":"ptr-reverb","name":"A-Reverb","devices":[{"id":"ptr-rv"}]}]})";
  send({R"({"source":"control_surface","event_type":"heartbeat","project_path":)" + path + "}",
        R"({"source":"control_surface","event_type":"live_set_snapshot","project_path":)" + path +
            R"(,"payload":)" + tracks + "}"});
  wait_emitted(1);
  const std::string take = query("SELECT session_id FROM events");
  // The event can reach the page before the linking has finished, so the rows are counted only
  // once the log reports the result.
  ASSERT_TRUE(test::eventually([&] { return logs.has(LogLevel::Info, "ALS-LINK: 6 pointers linked for " + take); }));
  EXPECT_EQ(query("SELECT COUNT(*) FROM als_identity_links WHERE session_id = '" + take + "'"), "6");
}

TEST_F(Pipeline, StoppingStoresWhatIsStillQueuedAndHeld) {
  start();
  // A take bound to the open set: the lines then need nothing of the library
  // until the worker stores them.
  send({R"({"source":"control_surface","event_type":"heartbeat","project_path":"C:\\Music\\Song.als"})"});
  wait_handled(1);
  ASSERT_TRUE(test::eventually([&] { return connection().take_als_path.has_value(); }));
  // With the storage lock held the worker can store nothing. The optional allows the lock to be
  // released in the middle of the test, once the stop is under way.
  auto storage_guard = std::make_optional(expect_storage_lock(state.storage_state));
  std::vector<std::string> lines(300, R"({"source":"control_surface","event_type":"track_created"})");
  lines.push_back(
      R"({"source":"control_surface","event_type":"device_preset_changed","track_name":"Lead","device_name":"Serum 2","payload":{"detection":"parameter_jump"}})");
  send(lines);
  // One heartbeat and 301 lines make 302 received, yet only 300 are queued: the preset change
  // found by a parameter jump is held back outside the queue.
  wait_handled(302);
  ASSERT_EQ(state.listener_metrics.events_queued.load(), 300u);

  // stop() waits for the worker, which needs the storage lock held by this thread. Stopping from a
  // second thread leaves this one free to release it.
  auto stopped = std::async(std::launch::async, [&] { return runtime->stop(std::chrono::seconds(20)); });
  storage_guard.reset();
  EXPECT_TRUE(stopped.get());
  // The 300 queued events and the held preset change: stopping must flush both.
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "301");
  EXPECT_EQ(query("SELECT COUNT(*) FROM events WHERE event_type = 'device_preset_changed'"), "1");
  runtime.reset();
}

TEST_F(Pipeline, StoppingRightAfterABurstStillStoresWhatHadArrived) {
  start();
  send({R"({"source":"control_surface","event_type":"heartbeat","project_path":"C:\\Music\\Song.als"})"});
  wait_handled(1);
  // 2,000 events fit in the default queue of 4,096, so the outcome does not depend on waiting for
  // room.
  std::vector<std::string> burst(2'000, R"({"source":"control_surface","event_type":"track_created"})");
  // The heartbeat's connection is already in this count, so only a larger number shows that the
  // burst's connection was accepted.
  const size_t connected = console.count_prefix("Tarrow Studio: capture client connected from ");
  send(burst, false);
  // Accepted (what still waits in the listen backlog is Live's to send again).
  ASSERT_TRUE(test::eventually(
      [&] { return console.count_prefix("Tarrow Studio: capture client connected from ") > connected; }));
  EXPECT_TRUE(runtime->stop(std::chrono::seconds(20)));
  EXPECT_EQ(query("SELECT COUNT(*) FROM events WHERE event_type = 'track_created'"), "2000");
  runtime.reset();
}

// A flood over one connection while the worker is held up: the reader waits
// for room in the queue (TCP holds the sender back) instead of dropping what
// it read, and every line sent is stored once, in order.
TEST_F(Pipeline, AFloodWhileTheWorkerIsHeldUpIsStoredWholeInOrder) {
  start();
  send({R"({"source":"control_surface","event_type":"heartbeat","project_path":"C:\\Music\\Song.als"})"});
  wait_handled(1);
  ASSERT_TRUE(test::eventually([&] { return connection().take_als_path.has_value(); }));
  // Nearly three times the queue's capacity, so the flood cannot fit while the worker stands
  // still.
  constexpr int kLines = 12'000;
  std::string flood;
  for (int i = 1; i <= kLines; ++i) {
    const char* type = i % 3 == 0 ? "beat_time_changed" : (i % 3 == 1 ? "track_created" : "parameter_changed");
    // Timestamps rise by exactly one from line to line, which lets the query at the end find a
    // gap, a repeat or a swap. The three types rotate so that events of different classes pass
    // through the full queue.
    flood += std::string(R"({"source":"control_surface","event_type":")") + type + R"(","timestamp_ms":)" +
             std::to_string(1'700'000'000'000 + i) + "}\n";
  }
  auto storage_guard = std::make_optional(expect_storage_lock(state.storage_state));
  // Sent from another thread because the sender may block once the queue and the socket buffers
  // are full, and only this thread can release the storage lock.
  auto sent = std::async(std::launch::async, [&] {
    auto report = run_replay(ReplayScript{{ReplayStep::raw(flood)}}, ReplayOptions{runtime->bound_address()});
    return report.has_value();
  });
  ASSERT_TRUE(test::eventually([&] {
    return state.listener_metrics.queue_depth.load() >= static_cast<int64_t>(kCaptureQueueCapacity);
  }));
  storage_guard.reset();
  EXPECT_TRUE(sent.get());
  wait_handled(kLines + 1);
  // Received does not yet mean stored: the last events may still be in the queue, so the row count
  // is polled as well.
  ASSERT_TRUE(test::eventually([&] { return query("SELECT COUNT(*) FROM events") == std::to_string(kLines); }));
  const BridgeMetrics m = get_bridge_metrics(state.listener_metrics);
  EXPECT_EQ(m.dropped_packets, 0u);
  EXPECT_EQ(m.protected_dropped, 0u);
  // Each row is compared with the one stored before it: after ...001 only ...002 passes. The first
  // row has no predecessor, so LAG gives NULL and it is left out.
  EXPECT_EQ(query("SELECT COUNT(*) FROM (SELECT timestamp_ms, LAG(timestamp_ms) OVER (ORDER BY id) AS before "
                  "FROM events) WHERE before IS NOT NULL AND timestamp_ms != before + 1"),
            "0");
}

// The library and every folder for its journal refuse: the quit waits what it
// can, then counts what it could keep nowhere, and says so.
TEST_F(Pipeline, AQuitWithNowhereToKeepTheEventsCountsThemLost) {
  auto files = std::make_shared<FaultyOrganizeFiles>();
  // Writes under the test folder, the only journal folder given below, fail with ENOSPC, while the
  // write fault below makes the library itself report a full disk.
  files->add(Fault{FsOp::Write, dir.path().string() + "/", 0, Fault::Then::Fail, ENOSPC});
  {
    auto guard = expect_storage_lock(state.storage_state);
    guard->write_fault = std::make_shared<std::atomic<LibraryFault>>(LibraryFault::DiskFull);
  }
  CaptureOptions options;
  options.hooks.journal_folders = {dir.path()};
  options.hooks.journal_files = files;
  options.hooks.retry_every = std::chrono::milliseconds(5);
  start(std::move(options));
  std::vector<std::string> lines(300, R"({"source":"control_surface","event_type":"track_created"})");
  send(lines);
  // All 300 must be waiting with the worker before the stop, so that the loss counted afterwards
  // is exactly these.
  ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.events_waiting.load() == 300; }));
  test::LogRecorder logs;
  // The stop still ends within its limit and returns true; the loss shows in events_lost, not in
  // this result.
  EXPECT_TRUE(runtime->stop(std::chrono::seconds(3)));
  runtime.reset();
  EXPECT_EQ(state.listener_metrics.events_lost.load(), 300u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "0");
}

// The library cannot be opened for a moment just after the watchdog closed a
// silent take: RECONNECT keeps trying, once a second at most, and every event
// lost meanwhile is counted and named in the last error.
TEST_F(Pipeline, ATakeThatFailedToStartAfterASilenceIsTriedAgain) {
  test::LogRecorder logs;
  // Shared with the storage state, so the test can refuse and allow opens while the listener runs.
  auto refuse = std::make_shared<std::atomic<bool>>(false);
  {
    auto guard = expect_storage_lock(state.storage_state);
    guard->refuse_opens = refuse;
  }
  CaptureOptions options;
  // The watchdog looks at the clock every millisecond of real time, so the silence made below by
  // moving the test clock is noticed almost at once.
  options.watchdog_period = std::chrono::milliseconds(1);
  start(std::move(options));
  const std::string event = R"({"source":"control_surface","event_type":"track_created"})";
  const std::string heartbeat = R"({"source":"control_surface","event_type":"heartbeat"})";
  send({event});
  wait_emitted(1);

  clock->advance_ms(kSilenceLimitMs);
  ASSERT_TRUE(test::eventually([&] { return console.count_prefix("DISCONNECT: closed take ") == 1; }));
  // Set only after the closing has been logged, so that the refusal meets the start of the next
  // take and not the end of this one.
  refuse->store(true);
  send({R"({"source":"control_surface","event_type":"bridge_started"})", heartbeat, event});
  wait_handled(4);
  EXPECT_FALSE(session().active);
  // Two of the three lines count as discarded: a heartbeat makes no event that could be lost.
  EXPECT_EQ(state.listener_metrics.session_discarded.load(), 2u);
  const std::string failure = "[LIBRARY_OPEN] Opening your library: unable to open database file";
  EXPECT_EQ(last_error(), "Events discarded with no take active: 2 (starting a take failed: " + failure + ")");
  // Each failed start logs one error, so the number of error messages stands for the number of
  // tries.
  const auto tried = [&] { return logs.messages(LogLevel::Error).size(); };
  EXPECT_EQ(tried(), 1u);  // three lines within the second, one try

  // The library is back, but the next try waits for its second.
  refuse->store(false);
  send({event});
  wait_handled(5);
  EXPECT_FALSE(session().active);
  EXPECT_EQ(state.listener_metrics.session_discarded.load(), 3u);
  EXPECT_EQ(tried(), 1u);

  // Only the test clock opens the way to another try, so the test needs no real waiting; the next
  // line then starts the take.
  clock->advance_ms(kTakeRetryMs);
  send({event});
  wait_emitted(2);
  const SessionState now = session();
  ASSERT_TRUE(now.active);
  EXPECT_NE(now.session_id, take_id);
  EXPECT_EQ(console.count_prefix("RECONNECT: started take Some(\"" + *now.session_id + "\")"), 1u);
  // Only the event that arrived after the new start is stored. The three discarded ones are not
  // brought back, and their count stays at 3.
  EXPECT_EQ(query("SELECT COUNT(*) FROM events WHERE session_id = '" + *now.session_id + "'"), "1");
  EXPECT_EQ(state.listener_metrics.session_discarded.load(), 3u);
  EXPECT_FALSE(connection().reconnect_pending);
  EXPECT_FALSE(connection().take_start_failure.has_value());
}

TEST_F(Pipeline, AWorkerEndedByAPoisonedLockClosesTheQueue) {
  start();
  try {
    auto recent = expect_recent_events_lock(state.recent_events);
    // Leaving the block by an exception while the guard is alive is what poisons the lock. The
    // worker stores the next event, then fails on the recent list.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  send({std::string(kParameterLine)});
  ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.events_persisted.load() == 1; }));
  // The worker ends; later events find nobody draining the queue.
  ASSERT_TRUE(test::eventually([&] {
    // The moment the worker ends cannot be seen from here, so each poll sends one more event until
    // one is dropped. It does not wait for the close, as the poll must go on either way.
    send({R"({"source":"control_surface","event_type":"track_created"})"}, false);
    return state.listener_metrics.dropped_packets.load() > 0;
  }));
  EXPECT_EQ(last_error(), "persistence worker channel disconnected");
}

TEST_F(Pipeline, ASecondInstanceOnTheSameAddressOnlyViewsHistory) {
  start();
  // A second program in miniature: its own state and metrics, but the same clock, library and
  // sink. The address it is given is the one the first listener already holds.
  AppState other(clock);
  {
    auto guard = expect_storage_lock(other.storage_state);
    *guard = storage();
  }
  CaptureOptions options;
  options.address = runtime->bound_address();
  options.console = [](std::string_view) {};
  auto second = start_capture_listener(other, AppHandle{dir.path(), sink}, options);
  // A failed bind still returns a runtime, which reports that it is not listening and can be
  // stopped like any other.
  EXPECT_FALSE(second->listening());
  EXPECT_TRUE(other.listener_metrics.capture_port_conflict.load());
  EXPECT_TRUE(get_bridge_metrics(other.listener_metrics).last_error.value_or("").starts_with("TCP listener failed to bind: "));
  EXPECT_TRUE(second->stop(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tarrow
