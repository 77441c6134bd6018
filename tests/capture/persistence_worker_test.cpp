/*
 * Checks how captured events go from the queue into the library and out to the page.
 * run_persistence_worker takes batches from the queue, and persist_capture_batch stores one, hands
 * it to the sink, adds it to the recent list, files its project and starts link passes for saved
 * sets. The tests look at the database, the sink, the shared state and the log, and make single
 * steps fail to show that the others still run. Linking is tested in two parts first: choosing one
 * request per take, then trying it with a scripted hook.
 */
#include "capture/persistence_worker.h"

#include "app_state/app_handle.h"
#include "capture/session.h"
#include "capture_fixture.h"
#include "storage/takes.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarrow {
namespace {

using S = AlsLinkSource;

// Fills only what storing and linking need; the other fields stay unset. The timestamp is fixed,
// so tests that care about order set their own.
TarrowEvent ev(std::string type, std::optional<std::string> session, std::optional<std::string> path = std::nullopt) {
  TarrowEvent e;
  e.protocol = "tarrow.protocol.v1";
  e.source = "control_surface";
  e.event_type = std::move(type);
  e.title = "Title of " + e.event_type;
  e.timestamp_ms = 1'700'000'000'000;
  e.session_id = std::move(session);
  e.project_path = std::move(path);
  return e;
}

TEST(LinkRequests, OnePerTakeASaveOutranksSnapshots) {
  struct Case {
    std::string name;
    std::vector<TarrowEvent> batch;
    std::vector<AlsLinkRequest> want;
  };
  // Between saves the last path wins, between snapshots the first, and a save beats a snapshot
  // whichever came earlier. In the row with two takes, B comes first because its snapshot did,
  // although its path B2.als comes from the last event. The ending .als is matched without regard
  // to case, but event types are matched exactly, and ".al" is shorter than the ending itself.
  const std::vector<Case> cases = {
      {"SaveThenSnapshot", {ev("project_saved", "A", "X.als"), ev("live_set_snapshot", "A", "Y.als")}, {{"A", "X.als", S::Saved}}},
      {"SnapshotThenSave", {ev("live_set_snapshot", "A", "Y.als"), ev("project_saved", "A", "X.als")}, {{"A", "X.als", S::Saved}}},
      {"TwoSnapshotsKeepTheFirst", {ev("session_snapshot", "A", "Y.als"), ev("set_snapshot", "A", "Z.als")}, {{"A", "Y.als", S::Snapshot}}},
      {"TheLastSaveGivesThePath", {ev("project_saved", "A", "X.als"), ev("project_saved", "A", "X2.als")}, {{"A", "X2.als", S::Saved}}},
      {"TakesInOrderOfTheirFirstEvent",
       {ev("live_set_snapshot", "B", "B.als"), ev("project_saved", "A", "A.als"), ev("project_saved", "B", "B2.als")},
       {{"B", "B2.als", S::Saved}, {"A", "A.als", S::Saved}}},
      {"UpperCaseExtension", {ev("project_saved", "A", "C:\\SONG.ALS")}, {{"A", "C:\\SONG.ALS", S::Saved}}},
      {"NotASetFile", {ev("project_saved", "A", "Song.als.bak"), ev("project_saved", "A", ".al")}, {}},
      {"EmptyPath", {ev("project_saved", "A", "")}, {}},
      {"NoTake", {ev("project_saved", std::nullopt, "X.als")}, {}},
      {"OtherType", {ev("project_context", "A", "X.als"), ev("Project_Saved", "A", "X.als")}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_link_requests(c.batch), c.want) << c.name;
  }
}

struct LinkPassCase {
  std::string name;
  AlsLinkSource source;
  // Results the link hook gives, one per call in this order: a count of linked pointers or an
  // error.
  std::vector<std::expected<int64_t, std::string>> answers;
  size_t calls;
  size_t pauses;
  std::vector<std::string> warns;
  std::vector<std::string> infos;
};

TEST(LinkPass, TriesAndRecords) {
  // Only a save is tried again, once and after one pause, and each failed try logs its own
  // warning. A snapshot that fails gets a single try. A count of 0 is a success with nothing to
  // report, so it leaves neither a retry nor a log line.
  const std::vector<LinkPassCase> cases = {
      {"SavedFailsTwice", S::Saved, {std::unexpected("locked"), std::unexpected("still locked")}, 2, 1,
       {"ALS-LINK: X.als not linked (Saved): locked", "ALS-LINK: X.als not linked (Saved): still locked"}, {}},
      {"SavedSecondTryLinks", S::Saved, {std::unexpected("locked"), 3}, 2, 1,
       {"ALS-LINK: X.als not linked (Saved): locked"}, {"ALS-LINK: 3 pointers linked for A"}},
      {"SnapshotNeverRetries", S::Snapshot, {std::unexpected("mismatch")}, 1, 0,
       {"ALS-LINK: X.als not linked (Snapshot): mismatch"}, {}},
      {"NothingToLinkIsSilent", S::Saved, {0}, 1, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogRecorder logs;
    size_t calls = 0;
    std::vector<std::chrono::milliseconds> pauses;
    PersistenceHooks hooks;
    hooks.link_saved_set_ids = [&](const Storage&, std::string_view session, std::string_view path, AlsLinkSource source,
                                   uint64_t) -> std::expected<int64_t, std::string> {
      EXPECT_EQ(session, "A");
      EXPECT_EQ(path, "X.als");
      EXPECT_EQ(source, c.source);
      // at() throws when the pass calls more often than the row has answers, so an unexpected
      // extra try cannot go unnoticed.
      return c.answers.at(calls++);
    };
    hooks.pause = [&](std::chrono::milliseconds ms) { pauses.push_back(ms); };
    Storage storage;
    storage.clock = std::make_shared<ManualClock>();
    run_als_link_pass(AlsLinkRequest{"A", "X.als", c.source}, storage, hooks);
    EXPECT_EQ(calls, c.calls);
    // Compares against c.pauses copies of the retry pause, which checks the number of pauses and
    // their length in one go.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.pauses, kSavedLinkRetryPause));
    EXPECT_EQ(logs.messages(LogLevel::Warn), c.warns);
    EXPECT_EQ(logs.messages(LogLevel::Info), c.infos);
  }
}

class RefusingSink final : public EventSink {
 public:
  // Returning false is how a sink reports that an event did not go out.
  bool emit(std::string_view, std::string) override { return false; }
};

class Worker : public test::CaptureTest {
 protected:
  // Starts a take on the first call and gives the same id afterwards, so all events a test builds
  // with take() belong to one take.
  std::string take() {
    if (!take_id) take_id = *start_fresh_session(storage()).value().session_id;
    return *take_id;
  }
  // Runs one batch on the calling thread without the queue, with the recording sink unless another
  // is given.
  void persist(std::vector<TarrowEvent> batch, EventSink* to = nullptr) {
    persist_capture_batch(ctx, to ? *to : sink, hooks, std::move(batch));
  }
  std::vector<std::pair<std::string, std::string>> emitted() { return sink.events(); }
  size_t recent_size() {
    auto recent = expect_recent_events_lock(state.recent_events);
    return recent->events.size();
  }

  RecordingEventSink sink;
  PersistenceHooks hooks;
  std::optional<std::string> take_id;
};

TEST_F(Worker, ABurstIsStoredInBatchesOf256) {
  auto [sender, receiver] = make_capture_queue();
  for (int i = 0; i < 1'000; ++i) enqueue_capture_event(sender, ev("track_created", take()), state.listener_metrics);
  { CaptureSender closed = std::move(sender); }
  test::LogRecorder logs;
  // Runs on the test's own thread and returns only because the sender was moved into a scope that
  // has already ended; with an open sender the worker would go on waiting for events. The 1,000
  // queued events make three full batches and a rest of 232.
  run_persistence_worker(receiver, ctx, sink, hooks);

  std::vector<size_t> sizes;
  for (const auto& [name, json] : emitted()) {
    if (name == kCaptureEventsEvent) sizes.push_back(Json::parse(json).size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 256, 232}));
  const BridgeMetrics m = get_bridge_metrics(state.listener_metrics);
  EXPECT_EQ(m.queue_depth, 0u);
  // The read-out above shows 0 for a negative depth too, so the raw counter is checked to prove
  // that each event was counted out exactly once.
  EXPECT_EQ(state.listener_metrics.queue_depth.load(), 0);
  EXPECT_EQ(m.events_persisted, 1'000u);
  EXPECT_EQ(m.events_emitted, 1'000u);
  EXPECT_EQ(m.last_event_ms, static_cast<uint64_t>(test::kStartWallMs));
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "1000");
  EXPECT_TRUE(logs.has(LogLevel::Info, "Tarrow Studio persistence worker stopped (channel closed)"));
}

// Until the start's check of the whole library has answered, the worker
// stores nothing: what arrives waits in the queue, then goes in order.
TEST_F(Worker, NothingIsStoredBeforeTheLibraryIsChecked) {
  const std::string id = take();
  // The lock is held only for this statement, while the copied shared_ptr keeps the guard usable.
  // Holding the storage lock any longer would get in the way of the worker.
  std::shared_ptr<LibraryGuard> guard = expect_storage_lock(state.storage_state)->guard;
  guard->expect_check();
  auto [sender, receiver] = make_capture_queue();
  for (int i = 0; i < 10; ++i) enqueue_capture_event(sender, ev("track_created", id), state.listener_metrics);
  { CaptureSender closed = std::move(sender); }
  std::thread worker([&, receiver = std::move(receiver)]() mutable { run_persistence_worker(receiver, ctx, sink, hooks); });
  while (guard->waiting_for_check() == 0 && state.listener_metrics.queue_depth.load() > 0) std::this_thread::yield();
  // The loop above ends either when the worker waits at the guard or when the queue has drained. A
  // worker that skipped the wait therefore fails here and does not hang the test, and a depth of
  // 10 shows that nothing was taken out.
  EXPECT_EQ(state.listener_metrics.queue_depth.load(), 10);
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "0");
  EXPECT_EQ(get_bridge_metrics(state.listener_metrics).events_persisted, 0u);
  // Has to come before the join, since the worker is waiting for exactly this answer.
  guard->checked();
  worker.join();
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "10");
}

TEST_F(Worker, StoredEventsCarryTheirIdsToThePageAndTheRecentList) {
  TarrowEvent work = ev("parameter_changed", take());
  work.title = "Parameter Changed";
  persist({ev("track_selected", take()), work, ev("heartbeat", take())});
  const auto out = emitted();
  // Three events give two emissions: one notice that work was saved, then the whole batch. The
  // notice carries the parameter change's title because a selection and a heartbeat do not count
  // as work.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, kCaptureActivityEvent);
  EXPECT_EQ(out[0].second, R"({"saved_at_ms":1700000000000,"session_id":")" + take() + R"(","title":"Parameter Changed"})");
  EXPECT_EQ(out[1].first, kCaptureEventsEvent);
  const Json batch = Json::parse(out[1].second);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[1]["id"], std::stoll(query("SELECT id FROM events WHERE event_type = 'parameter_changed'")));
  // ev() sets only a few fields, so 34 keys mean that unset ones are sent as well and the page
  // sees the same shape for each event.
  EXPECT_EQ(batch[1].size(), 34u);
  auto recent = expect_recent_events_lock(state.recent_events);
  ASSERT_EQ(recent->events.size(), 3u);
  EXPECT_TRUE(recent->events[1].id.has_value());
}

TEST_F(Worker, NoNoticeForABatchWithoutWork) {
  persist({ev("track_selected", take()), ev("heartbeat", take())});
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_EQ(emitted()[0].first, kCaptureEventsEvent);
}

TEST_F(Worker, TheRecentListKeepsTheNewest50000) {
  {
    auto recent = expect_recent_events_lock(state.recent_events);
    // 49,990 old events and 20 new ones make 50,010, ten over the limit. The old events numbered 0
    // to 9 must go, which puts 10 at the front and the first new event at index 49,980. The lock
    // is released before the batch is persisted, as that step changes the same list.
    for (int i = 0; i < 49'990; ++i) {
      recent->events.push_back(ev("track_created", "old"));
      recent->events.back().timestamp_ms = static_cast<uint64_t>(i);
    }
  }
  std::vector<TarrowEvent> batch;
  for (int i = 0; i < 20; ++i) {
    batch.push_back(ev("track_created", take()));
    batch.back().timestamp_ms = 1'000'000 + i;
  }
  persist(batch);
  auto recent = expect_recent_events_lock(state.recent_events);
  ASSERT_EQ(recent->events.size(), kRecentEventsLimit);
  EXPECT_EQ(recent->events.front().timestamp_ms, 10u);
  EXPECT_EQ(recent->events.back().timestamp_ms, 1'000'019u);
  EXPECT_EQ(recent->events[49'980].timestamp_ms, 1'000'000u);
}

TEST_F(Worker, AnEventOfADeletedTakeDoesNotSinkItsBatch) {
  test::LogRecorder logs;
  const std::string gone = *start_fresh_session(storage()).value().session_id;
  clock->advance_ms(1);
  ASSERT_TRUE(delete_session(storage(), gone));
  // The event of the deleted take sits between two good ones, so the test shows that storing goes
  // on after the failure and that ids stay with their own events: positions 0 and 2 get a number,
  // position 1 stays null.
  persist({ev("track_created", take()), ev("track_created", gone), ev("track_created", take())});
  EXPECT_EQ(query("SELECT COUNT(*) FROM events WHERE session_id = '" + take() + "'"), "2");
  EXPECT_EQ(state.listener_metrics.events_persisted.load(), 2u);
  const Json batch = Json::parse(emitted().back().second);
  EXPECT_TRUE(batch[0]["id"].is_number());
  EXPECT_TRUE(batch[1]["id"].is_null());
  EXPECT_TRUE(batch[2]["id"].is_number());
  EXPECT_EQ(logs.messages(LogLevel::Warn),
            std::vector<std::string>{"Tarrow Studio: 1 events of a batch were not stored -> Take not found: " + gone});
}

TEST_F(Worker, AFailedInsertIsLoggedAndTheBatchStillReachesThePage) {
  test::LogRecorder logs;
  // The take has to be started while the database still works, because the path is broken next.
  const std::string id = take();
  {
    auto guard = expect_storage_lock(state.storage_state);
    // SQLite does not create missing folders, so opening a file below "missing" fails and the
    // insert with it.
    set_database_path(*guard, dir / "missing" / "tarrow-studio.sqlite");
  }
  persist({ev("parameter_changed", id)});
  const auto errors = logs.messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "FAILED TO PERSIST EVENT BATCH -> " + last_error().value_or("?"));
  ASSERT_EQ(emitted().size(), 1u);  // no notice: nothing was stored
  EXPECT_TRUE(Json::parse(emitted()[0].second)[0]["id"].is_null());
  EXPECT_EQ(recent_size(), 1u);
  // Stored and emitted events are counted apart: the batch went out to the page although none of
  // it reached the library.
  EXPECT_EQ(state.listener_metrics.events_persisted.load(), 0u);
  EXPECT_EQ(state.listener_metrics.events_emitted.load(), 1u);
}

TEST_F(Worker, AFailedEmissionIsRecorded) {
  test::LogRecorder logs;
  RefusingSink refusing;
  persist({ev("parameter_changed", take())}, &refusing);
  // Two errors in this order show that the notice was tried, which happens only when work was
  // stored, and that its refusal did not stop the batch from being tried as well.
  EXPECT_EQ(logs.messages(LogLevel::Error),
            (std::vector<std::string>{"Failed to emit capture confirmation: " + std::string(kSinkRefused),
                                      "Failed to emit tarrow-events: " + std::string(kSinkRefused)}));
  EXPECT_EQ(last_error(), "emit failed: " + std::string(kSinkRefused));
  // Neither the counter nor the time of the last event moves for a refused batch, so the read-out
  // claims no delivery that did not happen.
  EXPECT_EQ(state.listener_metrics.events_emitted.load(), 0u);
  EXPECT_EQ(state.listener_metrics.last_event_ms.load(), 0u);
}

TEST_F(Worker, ProjectsAreFiledAndSavedSetsLinked) {
  std::vector<AlsLinkRequest> started;
  hooks.link_saved_set_ids = [&](const Storage&, std::string_view session, std::string_view path, AlsLinkSource source,
                                 uint64_t) -> std::expected<int64_t, std::string> {
    started.push_back({std::string(session), std::string(path), source});
    return 0;
  };
  // Runs the pass at once on the calling thread, so "started" is complete when persist() returns
  // and no other thread writes to it.
  hooks.start_link_thread = [](std::function<void()> pass) { pass(); };
  TarrowEvent save = ev("project_saved", take(), "C:\\Music\\Song Project\\Song.als");
  save.project_name = "Song Project";
  persist({save});
  EXPECT_EQ(query("SELECT project_path FROM sessions WHERE id = '" + take() + "'"), "C:\\Music\\Song Project\\Song.als");
  // query() gives a NULL column as the text "<null>", so any other text means that the take was
  // filed under a project.
  EXPECT_NE(query("SELECT project_id FROM sessions WHERE id = '" + take() + "'"), "<null>");
  EXPECT_EQ(started, (std::vector<AlsLinkRequest>{{take(), "C:\\Music\\Song Project\\Song.als", S::Saved}}));
}

TEST_F(Worker, StoredEventsAreNoLongerPendingForTheirTake) {
  TarrowEvent work = ev("track_created", take());
  // Added by hand, because this test bypasses the queue; the check that follows makes sure there
  // is something for the batch to clear.
  pending.add(work);
  ASSERT_TRUE(pending.has(take()));
  persist({work});
  EXPECT_FALSE(pending.has(take()));
}

}  // namespace
}  // namespace tarrow
