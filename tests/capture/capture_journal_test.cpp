#include "capture/capture_journal.h"

#include "app_state/app_handle.h"
#include "capture/keeping_notice.h"
#include "capture/persistence_worker.h"
#include "capture/session.h"
#include "capture_fixture.h"
#include "listener_harness.h"
#include "platform/organize_files_faults.h"
#include "storage/schema.h"
#include "storage/takes.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace tarrow {
namespace {

// The worker on a thread of its own over a queue the test fills. The library
// can be made to refuse writes as a full disk or a read-only file does, and
// each folder of the journal (beside the library, a runtime folder, a
// temporary folder) to refuse them as a full disk does.
class Journal : public test::CaptureTest {
 protected:
  void SetUp() override {
    test::CaptureTest::SetUp();
    {
      auto guard = expect_storage_lock(state.storage_state);
      guard->write_fault = fault;
    }
    take();  // while the library can still be written
    hooks.journal_folders = {dir.path(), runtime.path(), temporary.path()};
    hooks.journal_files = files;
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
  void send_range(int from, int to) {
    for (int i = from; i < to; ++i) send(i);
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
  // The folder refuses every journal write from now on, as a full disk does.
  void fill(const std::filesystem::path& folder) {
    for (FsOp op : {FsOp::Write, FsOp::Sync})
      files->add(Fault{op, folder.string() + "/", 0, Fault::Then::Fail, ENOSPC});
  }
  uint64_t waiting() { return state.listener_metrics.events_waiting.load(); }
  std::optional<CaptureKeeping> keeping() {
    auto guard = state.listener_metrics.keeping.lock("test");
    return *guard;
  }
  std::string notice() {
    auto k = keeping();
    return k ? keeping_waiting_text(*k, state.listener_metrics.events_lost.load()) : "<none>";
  }
  // Every stored event's number, in the order the library took them.
  std::string stored_order() {
    return query("SELECT group_concat(timestamp_ms, ',') FROM (SELECT timestamp_ms FROM events ORDER BY id)");
  }
  static std::string numbers(int from, int to) {
    std::string out;
    for (int n = from; n < to; ++n) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
  }
  // The journal files in a folder.
  static std::vector<std::filesystem::path> journals(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("tarrow-studio.capture-journal")) out.push_back(entry.path());
    }
    return out;
  }

  test::TempDir runtime;
  test::TempDir temporary;
  std::shared_ptr<FaultyOrganizeFiles> files = std::make_shared<FaultyOrganizeFiles>();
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
  Journal() { reopen_queue(); }
};

TEST_F(Journal, WhatTheLibraryRefusesIsKeptOnDiskAndStoredOnceInOrder) {
  struct Case {
    LibraryFault fault;
    bool disk_full;  // the library's folder refuses the journal too
    std::string waiting_text;
  };
  const std::string beside = dir.path().string();
  const std::string run = runtime.path().string();
  const std::vector<Case> cases{
      {LibraryFault::DiskFull, true,
       "Tarrow can't write to its library: the disk is full. Your work is kept on disk in " + run +
           " and will be stored when there is room. 600 events are waiting to be stored."},
      {LibraryFault::ReadOnly, false,
       "Tarrow can't write to its library: the library file is read-only. Your work is kept on disk in " + beside +
           " and will be stored when the library can be written again. 600 events are waiting to be stored."},
      {LibraryFault::IoError, false,
       "Tarrow can't write to its library: the disk reported an error. Your work is kept on disk in " + beside +
           " and will be stored when the disk answers again. 600 events are waiting to be stored."},
  };
  int next = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    test::LogRecorder logs;
    reopen_queue();
    fault->store(c.fault);
    if (c.disk_full) fill(dir.path());
    start();
    const int first = next;
    send_range(next, next + 600);
    next += 600;
    ASSERT_TRUE(test::eventually([&] { return waiting() == 600; }));
    EXPECT_EQ(notice(), c.waiting_text);
    EXPECT_EQ(last_error(), c.waiting_text);
    EXPECT_EQ(journals(c.disk_full ? runtime.path() : dir.path()).size(), 1u);
    // Logged when the fault began, not for every try.
    EXPECT_EQ(logs.messages(LogLevel::Error).size(), 1u);
    fault->store(LibraryFault::None);
    files->clear_faults();
    ASSERT_TRUE(test::eventually([&] { return waiting() == 0; }));
    EXPECT_EQ(last_error(), "Tarrow can write to its library again: 600 events that waited are stored.");
    ASSERT_TRUE(keeping().has_value());
    EXPECT_TRUE(keeping()->caught_up);
    stop();
    EXPECT_EQ(stored_order(), numbers(0, first + 600));
    EXPECT_TRUE(journals(dir.path()).empty());
    EXPECT_TRUE(journals(runtime.path()).empty());
  }
  EXPECT_EQ(state.listener_metrics.events_persisted.load(), 1'800u);
  EXPECT_EQ(state.listener_metrics.dropped_packets.load(), 0u);
  EXPECT_EQ(state.listener_metrics.events_lost.load(), 0u);
}

// The library's disk is full, then the runtime folder fills too: the journal
// goes on in the temporary folder, and reads back in the order it arrived.
TEST_F(Journal, EachFolderThatFillsHandsOnToTheNextAndOrderHolds) {
  fault->store(LibraryFault::DiskFull);
  fill(dir.path());
  start();
  send_range(0, 300);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 300; }));
  ASSERT_EQ(journals(runtime.path()).size(), 1u);
  fill(runtime.path());
  send_range(300, 700);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 700; }));
  ASSERT_EQ(journals(temporary.path()).size(), 1u);
  EXPECT_EQ(notice(), "Tarrow can't write to its library: the disk is full. Your work is kept on disk in " +
                          runtime.path().string() + " and " + temporary.path().string() +
                          " and will be stored when there is room. 700 events are waiting to be stored.");
  // The library's folder has room again and the temporary folder fills:
  // the journal goes back beside the library, after what the others hold.
  files->clear_faults();
  fill(runtime.path());
  fill(temporary.path());
  send_range(700, 800);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 800; }));
  EXPECT_EQ(journals(dir.path()).size(), 1u);

  fault->store(LibraryFault::None);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 0; }));
  stop();
  EXPECT_EQ(stored_order(), numbers(0, 800));
  EXPECT_TRUE(journals(dir.path()).empty() && journals(temporary.path()).empty());
}

// No folder takes them: one batch is held in memory, nothing more is taken
// from the queue, and a sender finding it full waits for room instead of
// losing its event.
TEST_F(Journal, WhenNoFolderTakesThemTheyAreHeldInMemoryAndTheSendersWait) {
  fault->store(LibraryFault::DiskFull);
  for (const auto& f : hooks.journal_folders) fill(f);
  // A full queue before the worker wakes: its first batch is a whole one.
  const int queued = static_cast<int>(kCaptureQueueCapacity);
  send_range(0, queued);
  start();
  const int total = static_cast<int>(kCaptureQueueCapacity + kBatchLimit) + 500;
  std::atomic<int> offered{queued};
  std::thread producer([&] {
    for (int i = queued; i < total; ++i, ++offered) send(i);
  });
  // The held batch and a full queue; the producer waits on the next event.
  const uint64_t bound = kCaptureQueueCapacity + kBatchLimit;
  ASSERT_TRUE(test::eventually([&] { return waiting() == bound; }));
  EXPECT_EQ(offered.load(), static_cast<int>(bound));
  EXPECT_EQ(notice(), "Tarrow can't write to its library: the disk is full. 4,352 events are held in memory: keep "
                      "Tarrow open until there is room.");

  // One folder has room again: memory goes to it, then the rest follows.
  files->clear_faults();
  producer.join();
  ASSERT_TRUE(test::eventually([&] { return waiting() == static_cast<uint64_t>(total); }));
  EXPECT_EQ(keeping()->in_memory, 0u);
  fault->store(LibraryFault::None);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 0; }));
  stop();
  EXPECT_EQ(stored_order(), numbers(0, total));
  EXPECT_EQ(state.listener_metrics.dropped_packets.load(), 0u);
}

TEST_F(Journal, WhatIsKeptNowhereWhenTheQueueClosesIsCountedAsLost) {
  fault->store(LibraryFault::DiskFull);
  for (const auto& f : hooks.journal_folders) fill(f);
  start();
  send_range(0, 300);
  ASSERT_TRUE(test::eventually([&] { return waiting() == 300; }));
  EXPECT_EQ(notice(), "Tarrow can't write to its library: the disk is full. 300 events are held in memory: keep "
                      "Tarrow open until there is room.");
  test::LogRecorder logs;
  stop();
  EXPECT_EQ(state.listener_metrics.events_lost.load(), 300u);
  EXPECT_TRUE(logs.has(LogLevel::Error, "CAPTURE: 300 captured events could be stored nowhere: neither the library "
                                        "nor any folder for its journal would take them"));
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "0");
}

TEST_F(Journal, EventsStillWaitingAtTheEndAreStoredByTheNextStart) {
  fault->store(LibraryFault::ReadOnly);
  send_range(0, 5);
  sender.reset();
  run_persistence_worker(*receiver, ctx, sink, hooks);
  ASSERT_EQ(journals(dir.path()).size(), 1u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM events"), "0");

  fault->store(LibraryFault::None);
  reopen_queue();
  start();
  send(5);
  stop();
  EXPECT_EQ(stored_order(), numbers(0, 6));
  EXPECT_TRUE(journals(dir.path()).empty());
}

// A batch the library already holds (the program ended after storing it and
// before forgetting it, or its line was written twice after a failed sync)
// is not stored again; the one-file journal of earlier versions is stored
// before anything newer.
TEST_F(Journal, ABatchTheLibraryHoldsIsNotStoredAgain) {
  fault->store(LibraryFault::ReadOnly);
  for (int i = 0; i < 3; ++i) {
    send_range(i * 10, i * 10 + 10);
    sender.reset();
    run_persistence_worker(*receiver, ctx, sink, hooks);
    reopen_queue();
  }
  // Three runs, one line each.
  auto found = journals(dir.path());
  ASSERT_EQ(found.size(), 3u);
  std::sort(found.begin(), found.end());
  std::vector<std::string> lines;
  for (const auto& f : found) {
    std::ifstream in(f);
    std::string line;
    std::getline(in, line);
    lines.push_back(line);
  }
  fault->store(LibraryFault::None);
  // The first run's batch is stored already; the third run's line is there
  // twice, once more after a torn line in a later segment.
  const std::string first_run = parse_json(lines[0])->at("run").get<std::string>();
  exec("INSERT INTO library_facts (key, value) VALUES ('capture_journal_stored:" + first_run + "', '1')");
  {
    std::ofstream again(dir / ("tarrow-studio.capture-journal-" + journal_library_key(dir / "tarrow-studio.sqlite") +
                               "-99-again.jsonl"));
    again << lines[2].substr(0, 40) << "\n" << lines[2] << "\n";
  }
  // The earlier versions' journal: one event a line.
  {
    TarrowEvent old;
    old.protocol = "tarrow.protocol.v1";
    old.source = "control_surface";
    old.event_type = "track_created";
    old.title = "Old";
    old.timestamp_ms = 99;
    old.session_id = take();
    std::ofstream legacy(dir / std::string(kLegacyJournalName));
    legacy << write_capture_event(old) << "\n";
  }
  start();
  send(100);
  stop();
  EXPECT_EQ(stored_order(), "99," + numbers(10, 30) + ",100");
  EXPECT_TRUE(journals(dir.path()).empty());
}

TEST(KeepingNotice, SaysWhereTheWorkIsAndWhatWasLost) {
  struct Case {
    std::string name;
    CaptureKeeping keeping;
    uint64_t lost;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"OnDisk", {"database or disk is full", 2'500, {"/run/user/1000"}, 0, false, false, 0}, 0,
       "Tarrow can't write to its library: the disk is full. Your work is kept on disk in /run/user/1000 and will be "
       "stored when there is room. 2,500 events are waiting to be stored."},
      {"InMemory", {"database or disk is full", 0, {}, 1, false, false, 0}, 0,
       "Tarrow can't write to its library: the disk is full. 1 event is held in memory: keep Tarrow open until there "
       "is room."},
      {"Both", {"attempt to write a readonly database", 10, {"/a", "/b"}, 256, false, false, 0}, 0,
       "Tarrow can't write to its library: the library file is read-only. 10 events are kept on disk in /a and /b "
       "and will be stored when the library can be written again; 256 more are held in memory: keep Tarrow open "
       "until the library can be written again."},
      {"Lost", {"database or disk is full", 0, {}, 5, false, false, 0}, 3,
       "Tarrow can't write to its library: the disk is full. 5 events are held in memory: keep Tarrow open until "
       "there is room. 3 events could not be kept anywhere and are lost."},
      {"StoringAgain", {"database or disk is full", 700, {"/a"}, 0, true, false, 0}, 0,
       "Tarrow can write to its library again and is storing the work that waited: 700 events are still to be "
       "stored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keeping_waiting_text(c.keeping, c.lost), c.want);
  }
  EXPECT_EQ(keeping_caught_up_text(1, 0), "Tarrow can write to its library again: 1 event that waited is stored.");
  EXPECT_EQ(keeping_lost_text(1), "1 event could not be kept anywhere and is lost.");
}

// A real file system of 8 MiB that fills up while events arrive: the
// journal goes to the next folder, and everything is stored once there is
// room again.
TEST_F(Journal, AFullSmallFileSystemLosesNothing) {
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
  hooks.journal_folders = {mount_point, runtime.path()};
  hooks.journal_files = host_organize_files();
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
  // disk refuses one.
  int sent = 0;
  for (int chunk = 0; chunk < 200 && waiting() == 0; ++chunk) {
    send_range(sent, sent + 100);
    sent += 100;
    ASSERT_TRUE(test::eventually([&] { return state.listener_metrics.queue_depth.load() <= 0; }));
  }
  ASSERT_GT(waiting(), 0u);
  EXPECT_NE(notice().find("the disk is full. Your work is kept on disk in " + runtime.path().string()),
            std::string::npos)
      << notice();
  send_range(sent, sent + 100);
  sent += 100;
  std::filesystem::remove(filler);
  ASSERT_TRUE(test::eventually([&] {
    return waiting() == 0 && state.listener_metrics.events_persisted.load() == static_cast<uint64_t>(sent);
  }));
  stop();
  EXPECT_EQ(stored_order(), numbers(0, sent));
  EXPECT_TRUE(journals(runtime.path()).empty());
  // Released before the file system goes.
  auto guard = expect_storage_lock(state.storage_state);
  guard->anchor.reset();
}

}  // namespace
}  // namespace tarrow
