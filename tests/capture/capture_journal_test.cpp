#include "capture/capture_backlog.h"

#include "app_state/app_handle.h"
#include "capture/persistence_worker.h"
#include "capture/session.h"
#include "capture_fixture.h"
#include "listener_harness.h"
#include "storage/schema.h"
#include "storage/takes.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <thread>

namespace tarrow {
namespace {

// The worker on a thread of its own over a queue the test fills; the library
// can be made to refuse writes as a full disk or a read-only file does.
class Backlog : public test::CaptureTest {
 protected:
  void SetUp() override {
    test::CaptureTest::SetUp();
    {
      auto guard = expect_storage_lock(state.storage_state);
      guard->write_fault = fault;
    }
    take();  // while the library can still be written
  }
  void TearDown() override { stop(); }

  std::string take() {
    if (!take_id) take_id = *start_fresh_session(storage()).value().session_id;
    return *take_id;
  }
  // Event `n` of the run: its time is its number, so the library shows order.
  void send(int n, std::string type = "track_created") {
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "control_surface";
    e.event_type = std::move(type);
    e.title = "Event " + std::to_string(n);
    e.description = std::string(400, 'd');
    e.timestamp_ms = static_cast<uint64_t>(n);
    e.session_id = take();
    enqueue_capture_event(*sender, std::move(e), state.listener_metrics);
  }
  void start() {
    worker = std::thread([this] { run_persistence_worker(*receiver, ctx, sink, hooks); });
  }
  void stop() {
    sender.reset();
    if (worker.joinable()) worker.join();
  }
  void reopen_queue() {
    auto q = make_capture_queue();
    sender.emplace(std::move(q.first));
    receiver.emplace(std::move(q.second));
  }
  uint64_t waiting() { return state.listener_metrics.events_waiting.load(); }
  // Every stored event's number, in the order the library took them.
  std::string stored_order() {
    return query("SELECT group_concat(timestamp_ms, ',') FROM (SELECT timestamp_ms FROM events ORDER BY id)");
  }
  static std::string numbers(std::vector<int> ns) {
    std::string out;
    for (int n : ns) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
  }
  static std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
  }
  std::filesystem::path journal() { return dir / std::string(kCaptureJournalName); }
  size_t journal_lines() {
    std::ifstream in(journal());
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }

  LibraryFaultSwitch fault = std::make_shared<std::atomic<LibraryFault>>(LibraryFault::None);
  RecordingEventSink sink;
  PersistenceHooks hooks = [] {
    PersistenceHooks h;
    h.retry_every = std::chrono::milliseconds(1);
    return h;
  }();
  std::optional<CaptureSender> sender;
  std::optional<CaptureReceiver> receiver;
  std::thread worker;
  std::optional<std::string> take_id;

 public:
  Backlog() { reopen_queue(); }
};

TEST_F(Backlog, EveryEventWaitsThroughAWriteFaultAndIsStoredOnceInOrder) {
  struct Case {
    LibraryFault fault;
    std::string waiting_text;
  };
  const std::vector<Case> cases{
      {LibraryFault::DiskFull,
       "Tarrow can't write to its library: the disk is full. Your work is kept and will be stored when there is "
       "room. 600 events are waiting to be stored."},
      {LibraryFault::ReadOnly,
       "Tarrow can't write to its library: the library file is read-only. Your work is kept and will be stored when "
       "the library can be written again. 600 events are waiting to be stored."},
      {LibraryFault::IoError,
       "Tarrow can't write to its library: the disk reported an error. Your work is kept and will be stored when "
       "the disk answers again. 600 events are waiting to be stored."},
  };
  int next = 0;
  std::vector<int> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    test::LogRecorder logs;
    reopen_queue();
    fault->store(c.fault);
    start();
    for (int i = 0; i < 600; ++i, ++next) {
      send(next);
      sent.push_back(next);
    }
    ASSERT_TRUE(test::eventually([&] { return waiting() == 600; }));
    EXPECT_EQ(last_error(), c.waiting_text);
    // Logged when the fault began, not for every try.
    EXPECT_EQ(logs.messages(LogLevel::Error).size(), 1u);
    fault->store(LibraryFault::None);
    ASSERT_TRUE(test::eventually([&] { return waiting() == 0; }));
    EXPECT_EQ(last_error(), "Tarrow can write to its library again: 600 events that waited are stored.");
    stop();
    EXPECT_EQ(stored_order(), numbers(sent));
  }
  EXPECT_EQ(state.listener_metrics.events_persisted.load(), 1'800u);
  EXPECT_EQ(state.listener_metrics.dropped_packets.load(), 0u);
}

TEST_F(Backlog, PastTheBoundCoalescibleEventsGoFirstAndProtectedOnesWaitInTheJournal) {
  hooks.backlog_memory_limit = 10;
  fault->store(LibraryFault::DiskFull);
  // Queued before the worker wakes, so they reach it as one batch.
  std::vector<int> protected_ones;
  for (int i = 0; i < 30; ++i) {
    const bool coalescible = i % 3 == 0;
    send(i, coalescible ? "beat_time_changed" : "track_created");
    if (!coalescible) protected_ones.push_back(i);
  }
  start();
  ASSERT_TRUE(test::eventually([&] { return waiting() == 20; }));
  EXPECT_EQ(state.listener_metrics.dropped_packets.load(), 10u);
  EXPECT_EQ(state.listener_metrics.protected_dropped.load(), 0u);
  EXPECT_EQ(journal_lines(), 10u);

  fault->store(LibraryFault::None);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 0; }));
  stop();
  EXPECT_EQ(stored_order(), numbers(protected_ones));
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(Backlog, EventsStillWaitingAtTheEndAreStoredByTheNextStart) {
  fault->store(LibraryFault::ReadOnly);
  for (int i = 0; i < 5; ++i) send(i);
  sender.reset();
  run_persistence_worker(*receiver, ctx, sink, hooks);
  EXPECT_EQ(journal_lines(), 5u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "0");

  fault->store(LibraryFault::None);
  reopen_queue();
  start();
  send(5);
  stop();
  EXPECT_EQ(stored_order(), numbers(range(0, 6)));
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

// A real file system of 8 MiB that fills up while events arrive.
TEST_F(Backlog, AFullSmallFileSystemLosesNothing) {
  const std::filesystem::path mount_point = dir / "small";
  std::filesystem::create_directories(mount_point);
  if (::mount("tarrow-test", mount_point.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "this machine does not let the test mount a small file system (" << std::strerror(errno) << ")";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  const auto library = mount_point / "tarrow-studio.sqlite";
  ASSERT_TRUE(init_schema(library, *clock));
  {
    auto guard = expect_storage_lock(state.storage_state);
    set_database_path(*guard, library);
  }
  take_id.reset();
  auto fresh = start_fresh_session(storage());
  ASSERT_TRUE(fresh) << fresh.error();
  take_id = *fresh->session_id;
  // Fill what is left of the disk.
  const auto filler = mount_point / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4'096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  start();
  // Space the log file already holds takes a few batches; send until the
  // disk refuses one, a chunk at a time so the queue never overflows.
  std::vector<int> sent;
  for (int chunk = 0; chunk < 200 && waiting() == 0; ++chunk) {
    for (int i = 0; i < 100; ++i) {
      send(static_cast<int>(sent.size()));
      sent.push_back(static_cast<int>(sent.size()));
    }
    ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.queue_depth.load() <= 0; }));
  }
  ASSERT_GT(waiting(), 0u);
  ASSERT_TRUE(last_error().has_value());
  EXPECT_NE(last_error()->find("the disk is full"), std::string::npos) << *last_error();
  for (int i = 0; i < 100; ++i) {
    send(static_cast<int>(sent.size()));
    sent.push_back(static_cast<int>(sent.size()));
  }
  std::filesystem::remove(filler);
  ASSERT_TRUE(test::eventually([&] {
    return waiting() == 0 && state.listener_metrics.events_persisted.load() == sent.size();
  }));
  stop();
  EXPECT_EQ(stored_order(), numbers(sent));
  // Released before the file system goes.
  auto guard = expect_storage_lock(state.storage_state);
  guard->anchor.reset();
}

}  // namespace
}  // namespace tarrow
