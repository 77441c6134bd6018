/*
 * The tests build small takes from events and ask read_version_bundle for several at once,
 * checking the captures, the shared list of saves and the logged warnings. A read first brings a
 * take's projected rows up to date with its events and then collects its schema, changes and
 * events. The outcomes differ by cause: a take that cannot be read is skipped with a warning,
 * while a failed rebuild or a failed read of the saves fails the whole bundle. Some tests
 * therefore read a take once before damaging it, so that its rows already exist.
 */
#include "changes/version_bundle.h"

#include "capture/capture_fixture.h"
#include "changes/parameter_changes_query.h"
#include "changes_library.h"
#include "records/json_form.h"
#include "storage/session_queries.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tarrow {
namespace {

class Bundle : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    log_quiet(true);
  }
  // A take with a snapshot, one move and one save.
  void take(const std::string& id, int64_t at) {
    // The three events follow the start by 1, 2 and 3 ms, so take("early", 1'000) saves at 1,003.
    // The move's track and device ids match the numeric ids in the snapshot, written as text.
    add_session(id, at);
    add_event(id, "live_set_snapshot", at + 1,
              {{"payload", test::text(R"({"tracks":[{"id":1,"name":"Bass","devices":[{"id":2,"name":"EQ"}]}]})")}});
    add_event(id, "parameter_changed", at + 2,
              {{"track_id", test::text("1")}, {"device_id", test::text("2")}, {"parameter_name", test::text("Gain")},
               {"parameter_value", 0.5}});
    add_event(id, "project_saved", at + 3, {{"payload", test::text(R"({"project_path":"/music/)" + id + R"(.als"})")}});
  }
  VersionBundle bundle(const std::vector<std::string>& ids) {
    auto b = read_version_bundle(storage, ids);
    EXPECT_TRUE(b) << b.error();
    return b ? *b : VersionBundle{};
  }
  static std::vector<std::string> capture_ids(const VersionBundle& b) {
    std::vector<std::string> out;
    for (const auto& c : b.captures) out.push_back(c.session.session.id);
    return out;
  }
  test::LogRecorder logs;
};

// The storage has no path set, so success here shows that an empty list is answered without
// opening a database. The same storage with ids in the list fails in the last test.
TEST_F(Bundle, AnEmptyListNeedsNoLibrary) {
  Storage unset;
  auto b = read_version_bundle(unset, {});
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(to_json(*b), R"({"captures":[],"saves":[]})");
}

TEST_F(Bundle, EachTakeBringsItsRecordsAndTheSavesComeOnceInTimeOrder) {
  take("late", 2'000);
  take("early", 1'000);
  // Captures follow the request, repeats included, so three come back. Saves are listed once each
  // and by time, so there are two, with the early one first although its take was stored and asked
  // for second.
  const auto b = bundle({"late", "early", "late"});
  EXPECT_EQ(capture_ids(b), (std::vector<std::string>{"late", "early", "late"}));
  EXPECT_EQ(b.captures[0], b.captures[2]);
  const auto& c = b.captures[1];
  EXPECT_EQ(c.schema.tracks.size(), 1u);
  ASSERT_EQ(c.changes.size(), 1u);
  EXPECT_EQ(c.changes[0].after_value, 0.5);
  EXPECT_EQ(c.session.events.size(), 3u);
  ASSERT_EQ(b.saves.size(), 2u);
  EXPECT_EQ(b.saves[0].session_id, "early");
  EXPECT_EQ(b.saves[1].session_id, "late");
  EXPECT_EQ(b.saves[0].als_path, "/music/early.als");
}

TEST_F(Bundle, ATakeThatCannotBeReadIsLeftOutWithAWarning) {
  take("good", 1'000);
  take("broken", 2'000);
  // This first read projects the broken take's track rows, which the update below needs in order
  // to have something to damage.
  ASSERT_TRUE(read_version_bundle(storage, {"broken"}));
  exec("UPDATE tracks SET number = NULL WHERE session_id = 'broken'");  // the projection is current: no rebuild

  const auto b = bundle({"ghost", "broken", "good"});
  EXPECT_EQ(capture_ids(b), (std::vector<std::string>{"good"}));
  EXPECT_EQ(b.saves.size(), 2u) << "the broken take's save is still listed";
  // An unknown take is skipped before any rebuild is tried for it.
  EXPECT_FALSE(logs.has(LogLevel::Warn,
                        "bundle: materialize failed for ghost -> Failed to record projection state: FOREIGN KEY "
                        "constraint failed"));
  EXPECT_TRUE(logs.has(LogLevel::Warn, "bundle: skipping ghost -> Saved session not found: ghost"));
  const auto warnings = logs.messages(LogLevel::Warn);
  bool broken_skipped = false;
  // The rest of the message depends on the conversion error, so just the start is compared.
  for (const auto& w : warnings) broken_skipped |= w.starts_with("bundle: skipping broken -> Failed to collect tracks: ");
  EXPECT_TRUE(broken_skipped);
  for (const auto& r : logs.records()) {
    if (r.level == LogLevel::Warn) {
      EXPECT_EQ(r.target, "tarrow_studio_lib::storage");
    }
  }
}

// Its last rows would be answered as if current, and the page would count
// and show a record that misses the take's newest work.
TEST_F(Bundle, ATakeWhoseRebuildFailsFailsTheBundleRatherThanAnswerItsOldRows) {
  take("s", 1'000);
  take("t", 2'000);
  ASSERT_TRUE(read_version_bundle(storage, {"s"}));
  // The new event makes the projection of s out of date, so the next read has to rebuild it. The
  // text value set below cannot be read as a number and makes that rebuild fail.
  const int64_t bad = add_event("s", "parameter_changed", 1'100, {{"parameter_name", test::text("Gain")}});
  exec("UPDATE events SET parameter_value = 'loud' WHERE id = " + std::to_string(bad));
  // The readable take comes first in the list, yet its capture is not returned: the failure of s
  // ends the whole call.
  const auto b = read_version_bundle(storage, {"t", "s"});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("Failed to collect change events: ")) << b.error();
  bool warned = false;
  for (const auto& w : logs.messages(LogLevel::Warn))
    warned |= w.starts_with("bundle: materialize failed for s -> Failed to collect change events: ");
  EXPECT_TRUE(warned);
}

// A read given up (its reading let go) ends within a batch of rows, and the
// take is not reported as one that could not be read.
TEST_F(Bundle, AReadGivenUpEndsEarlyWithoutAWarning) {
  take("L", 1'000);
  auto conn = open_connection(storage).value();
  // The recursive query adds 9,000 moves with times after the take's own. With its three events
  // that makes 9,003 events, and with its one move 9,001 changes. So many rows give the stop flag
  // a chance to be seen partway through a read.
  ASSERT_TRUE(conn.exec("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 9000) "
                        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, "
                        "description, created_at_ms, track_id, device_id, parameter_name, parameter_value) "
                        "SELECT 'L', 'tarrow.protocol.v1', 'control_surface', 'parameter_changed', 2000 + n, 'Move', "
                        "'Move', 2000 + n, '1', '2', 'Gain', n * 0.0001 FROM k"));
  // A full read without a stop succeeds first, so the later failure of the same call comes from
  // the flag alone.
  ASSERT_TRUE(read_bundle_capture(storage, "L"));
  std::atomic<bool> asked{false};
  // The stop holds a pointer to the flag, so the flag must outlive it. The same object serves both
  // halves of the test: it lets reads finish while the flag is false and ends them once it is set.
  const ReadStop stop{&asked};
  auto events = read_session_events(storage, "L", stop);
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(events->events.size(), 9003u);
  auto changes = read_parameter_changes(storage, "L", stop);
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_EQ(changes->size(), 9001u);

  asked = true;
  events = read_session_events(storage, "L", stop);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error(), kReadGivenUp);
  changes = read_parameter_changes(storage, "L", stop);
  ASSERT_FALSE(changes);
  EXPECT_EQ(changes.error(), kReadGivenUp);
  auto capture = read_bundle_capture(storage, "L", stop);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), kReadGivenUp);
  EXPECT_TRUE(logs.messages(LogLevel::Warn).empty());
}

TEST_F(Bundle, WithoutALibraryEveryTakeIsSkippedAndTheSavesReadFails) {
  Storage unset;
  auto b = read_version_bundle(unset, {"a", "b"});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Database path has not been configured");
  // The warning for the second id shows that the first failure did not end the loop. The error
  // returned comes from reading the saves afterwards.
  EXPECT_TRUE(logs.has(LogLevel::Warn, "bundle: skipping b -> Database path has not been configured"));
}

}  // namespace
}  // namespace tarrow
