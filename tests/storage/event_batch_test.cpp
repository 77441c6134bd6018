/*
 * Exercises the batch writer for events: what it stores, which ids and labels it gives, and how it
 * behaves when an event, a label or the whole library fails. The fixture makes a library with two
 * sessions and reads results back through connections of its own, so the tests see what was
 * committed. One event that cannot be stored is skipped and reported, whereas a failed label
 * update undoes the whole batch. Later tests pass a cache that carries the open writer and the
 * rule state from one batch to the next. The last two compare labels from random batches written
 * along two paths.
 */
#include "storage/event_batch.h"

#include "storage/schema.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tarrow {
namespace {

class EventBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_schema(dir / "lib.sqlite"));
    set_database_path(storage, dir / "lib.sqlite");
    exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 0, 0), ('s2', 0, 0)");
  }
  // A failed ASSERT in this helper returns from the helper only; the calling test runs on, though
  // it is marked as failed.
  void exec(const std::string& sql) {
    auto conn = open_connection(storage).value();
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  // Gives the first column of the first row as text. The two placeholders keep a missing row apart
  // from a NULL value.
  std::string query(const std::string& sql) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(sql).value();
    if (!st.step().value()) return "<none>";
    return st.opt_text(0).value_or("<null>");
  }
  // Device and parameter are constant, so the track alone tells controls apart. The value equals
  // the time and the previous value is 0, so for a nonzero time the event is a real change. A null
  // session leaves session_id unset.
  static TarrowEvent change(const char* session, int64_t t, const char* track = "A") {
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "ableton";
    e.event_type = "parameter_changed";
    e.timestamp_ms = static_cast<uint64_t>(t);
    e.title = "Parameter Changed";
    e.description = "d";
    e.payload = "{}";
    if (session) e.session_id = session;
    e.track_name = track;
    e.device_name = "Dev";
    e.parameter_name = "Knob";
    e.parameter_value = static_cast<double>(t);
    e.previous_parameter_value = 0.0;
    return e;
  }
  // The inner ORDER BY feeds rows to group_concat in id order. A result such as "1:1,2:1,3:3"
  // means that events 1 and 2 share action 1 and event 3 heads its own; "-" stands for no label.
  std::string labels() {
    return query(
        "SELECT group_concat(id || ':' || coalesce(action_id, '-'), ',') FROM (SELECT * FROM events ORDER BY id)");
  }

  test::TempDir dir;
  Storage storage;
};

TEST_F(EventBatch, EmptyAndSessionlessEvents) {
  EXPECT_TRUE(insert_event_batch(storage, {}).value().empty());
  auto ids = insert_event_batch(storage, {change("s1", 1000), change(nullptr, 1100), change("s1", 1200)}).value();
  ASSERT_EQ(ids.size(), 3u);
  // The ids line up with the input, so the event without a session leaves an empty slot and does
  // not fail the batch.
  EXPECT_TRUE(ids[0] && ids[2]);
  EXPECT_FALSE(ids[1]);
  EXPECT_EQ(query("SELECT count(*) FROM events"), "2");
}

TEST_F(EventBatch, StoresEveryColumnAndTheUnreadableMark) {
  auto a = change("s1", 1000);
  a.payload = R"({"value":"<Live.DeviceParameter object at 0x000001>"})";
  a.parameter_is_quantized = true;
  a.playing = false;
  a.bpm = 120.5;
  a.project_path = "C:\\not-stored.als";
  auto b = change("s1", 1500, "B");
  b.parameter_display_value = "object at 0x1";
  ASSERT_TRUE(insert_event_batch(storage, {a, b}));
  // The object text marks an event unreadable when it is in the payload, but not when it is in the
  // display value.
  EXPECT_EQ(query("SELECT group_concat(value_unreadable, ',') FROM (SELECT * FROM events ORDER BY id)"), "1,0");
  // The unreadable event gets no label and heads nothing, so the second one starts its own action.
  EXPECT_EQ(labels(), "1:-,2:2");
  EXPECT_EQ(query("SELECT parameter_is_quantized || '/' || playing || '/' || bpm || '/' || (created_at_ms > 0) FROM "
                  "events WHERE id = 1"),
            "1/0/120.5/1");
}

TEST_F(EventBatch, ContinuesActionsAcrossBatches) {
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1000, "A")}));
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1100, "B")}));   // 100 ms later: same action
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1400, "C")}));   // 300 ms later: a new head
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1700, "A")}));   // rejoins A's action
  // No cache is passed, so the second, third and fourth batches can continue an action only from
  // what the library holds. Event 4 comes 300 ms after C, too late for the burst, but 700 ms after
  // A's own last change.
  EXPECT_EQ(labels(), "1:1,2:1,3:3,4:1");
}

TEST_F(EventBatch, OlderEventRelabelsTheWholeSession) {
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1000, "A"), change("s1", 2000, "B")}));
  exec("UPDATE events SET action_id = 99 WHERE id = 2");  // a stale label a relabel would mend
  // Event 3 has the same time as event 2, continues its burst and takes over its label 99, which
  // shows that the stored label was read and not recomputed.
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 2000, "A")}));  // same time: no relabel
  EXPECT_EQ(labels(), "1:1,2:99,3:99");
  // In time order this is 1 (1000, A), 4 (1500, A), 2 (2000, B), 3 (2000, A). Event 4 rejoins
  // action 1, event 2 starts a new one 500 ms later, and event 3 follows it with no gap. The burst
  // wins for event 3 even though A could have rejoined action 1.
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1500, "A")}));  // older: relabel in time order
  EXPECT_EQ(labels(), "1:1,2:2,3:2,4:1");
}

TEST_F(EventBatch, FailedActionUpdateStoresNothing) {
  // The trigger fires on the label update and not on the insert, so the failure comes after the
  // fifth row has gone in. The count of 0 below proves that the earlier rows are rolled back too.
  exec("CREATE TRIGGER fail_fifth BEFORE UPDATE OF action_id ON events WHEN NEW.id = 5 BEGIN "
       "SELECT RAISE(ABORT, 'forced failure'); END;");
  std::vector<TarrowEvent> batch;
  for (int i = 0; i < 6; ++i) batch.push_back(change("s1", 1000 + i * 1000, i % 2 ? "A" : "B"));
  auto r = insert_event_batch(storage, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to assign action: forced failure");
  EXPECT_EQ(query("SELECT count(*) FROM events"), "0");
}

TEST_F(EventBatch, EventsOfAGoneTakeDoNotSinkTheBatch) {
  auto huge = change("s2", 0);
  // One more than the largest signed 64-bit value. The cast comes before the addition, since
  // adding 1 to INT64_MAX itself would overflow a signed type.
  huge.timestamp_ms = static_cast<uint64_t>(INT64_MAX) + 1;
  BatchInsertReport report;
  auto ids = insert_event_batch(storage, {change("s1", 1000), change("gone", 1100), huge, change("s2", 1200),
                                          change("gone", 1300)},
                                &report)
                 .value();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_TRUE(ids[0] && ids[3]);
  // Two events name a session that does not exist and one has a time outside the signed range. The
  // good events on either side of them are still stored.
  EXPECT_FALSE(ids[1] || ids[2] || ids[4]);
  EXPECT_EQ(report.unstored, 3u);
  ASSERT_EQ(report.reasons.size(), 3u);
  EXPECT_EQ(report.reasons[0], "Take not found: gone");
  EXPECT_EQ(query("SELECT count(*) FROM events"), "2");
}

TEST_F(EventBatch, ConstraintOnOneEventKeepsTheOthers) {
  // ABORT undoes only the refused insert, so the transaction can go on with the next event.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.track_name = 'bad' BEGIN "
       "SELECT RAISE(ABORT, 'refused'); END;");
  BatchInsertReport report;
  auto ids = insert_event_batch(storage, {change("s1", 1000), change("s1", 1100, "bad"), change("s1", 1200)}, &report)
                 .value();
  EXPECT_TRUE(ids[0] && !ids[1] && ids[2]);
  EXPECT_EQ(report.reasons.at(0), "Failed to save event in batch: refused");
  // The refused event used up no id: the third event becomes row 2 and joins action 1, being 200
  // ms after the first.
  EXPECT_EQ(labels(), "1:1,2:1");
}

TEST_F(EventBatch, BusyLibraryIsRetriedWithTheEventsKept) {
  Storage other = storage;
  auto holder = open_connection(other).value();
  // BEGIN IMMEDIATE takes the write lock at once, so the batch cannot write until this connection
  // commits.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('x',0,0)"));
  // The other writer holds the library through the whole first busy wait,
  // however slowly the machine runs, and lets go while the batch pauses.
  bool committed = false;
  // Takes the place of the real pause between attempts. The flag keeps a further pause from
  // running COMMIT again once the transaction is closed.
  auto release = [&](std::chrono::milliseconds) {
    if (!committed) committed = static_cast<bool>(holder.exec("COMMIT"));
  };
  BatchInsertReport report;
  auto ids = insert_event_batch(storage, {change("s1", 1000)}, &report, nullptr, release);
  // If the pause was never reached, the first attempt did not meet the lock and the test would
  // prove nothing.
  ASSERT_TRUE(committed);
  ASSERT_TRUE(ids) << ids.error() << " after " << report.attempts;
  EXPECT_TRUE((*ids)[0].has_value());
  // The first attempt runs into the lock, the pause releases it and the second attempt stores the
  // event.
  EXPECT_EQ(report.attempts, 2);
  EXPECT_EQ(query("SELECT group_concat(session_id || '@' || timestamp_ms) FROM events"), "s1@1000");
  EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id = 'x'"), "1");
}

// The writer keeps its connection between batches, but only for the library
// it was opened on and never past a fault that refuses opens.
TEST_F(EventBatch, KeptConnectionFollowsTheHandle) {
  ActionStateCache cache;
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 1000)}, nullptr, &cache));
  ASSERT_TRUE(cache.writer);

  // A copy of the handle, pointed at a second library below. Both libraries have a session named
  // s1, so a batch sent through the wrong kept connection would be stored without an error and
  // only the counts would show it.
  Storage moved = storage;
  ASSERT_TRUE(init_schema(dir / "other.sqlite"));
  set_database_path(moved, dir / "other.sqlite");
  {
    auto conn = open_connection(moved).value();
    ASSERT_TRUE(conn.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 0, 0)"));
  }
  ASSERT_TRUE(insert_event_batch(moved, {change("s1", 2000), change("s1", 3000)}, nullptr, &cache));
  EXPECT_EQ(query("SELECT count(*) FROM events"), "1");
  {
    auto conn = open_connection(moved).value();
    auto st = conn.prepare("SELECT count(*) FROM events").value();
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.int64(0), 2);
  }

  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 4000)}, nullptr, &cache));
  // The flag is set after the previous batch has left a usable writer in the cache. The next batch
  // must still fail and drop that writer instead of writing through it.
  storage.refuse_opens = std::make_shared<std::atomic<bool>>(true);
  auto refused = insert_event_batch(storage, {change("s1", 5000)}, nullptr, &cache);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(cache.writer);
  // query opens a connection of its own, so the flag has to be cleared before the result can be
  // read.
  storage.refuse_opens->store(false);
  EXPECT_EQ(query("SELECT group_concat(timestamp_ms) FROM events"), "1000,4000");
}

// A long capture writes batch after batch for hours: the write-ahead log
// must be written back and begun again as it goes, not grow with all that
// is stored until the program closes the library.
TEST_F(EventBatch, TheLogStaysBoundedOverALongCapture) {
  const std::string payload = "{\"p\":\"" + std::string(300, 'x') + "\"}";
  // The cache keeps one connection open for the whole test. Without it the last connection would
  // close after each batch, and SQLite then writes the log back and removes it.
  ActionStateCache cache;
  for (int b = 0; b < 200; ++b) {
    std::vector<TarrowEvent> batch;
    for (int i = 0; i < 50; ++i) {
      // Times only rise: a batch spans 490 ms and the next one starts 1000 ms after its start. An
      // older event would relabel the whole session and add writes this test does not mean to
      // measure.
      auto e = change("s1", 1000 + b * 1000 + i * 10);
      e.payload = payload;
      batch.push_back(std::move(e));
    }
    ASSERT_TRUE(insert_event_batch(storage, batch, nullptr, &cache));
  }
  auto conn = open_connection(storage).value();
  auto page = conn.prepare("PRAGMA page_size").value();
  ASSERT_TRUE(page.step().value());
  auto every = conn.prepare("PRAGMA wal_autocheckpoint").value();
  ASSERT_TRUE(every.step().value());
  // The log is written back once it passes `every` pages; a batch may carry
  // it past that before the next one begins it again.
  const auto bound = static_cast<uintmax_t>(2 * every.int64(0) * (page.int64(0) + 24));
  const auto wal = std::filesystem::file_size(dir / "lib.sqlite-wal");
  EXPECT_LT(wal, bound);
  // What was stored is larger than the bound, so a log that never began
  // again would fail above.
  EXPECT_GT(std::filesystem::file_size(dir / "lib.sqlite") + wal, bound);
  EXPECT_EQ(query("SELECT count(*) FROM events"), "10000");
}

TEST_F(EventBatch, SessionIsEmpty) {
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms, als_path) VALUES ('bound', 0, 0, 'C:\\a.als')");
  auto noise = change("s1", 1000);
  std::vector<TarrowEvent> batch;
  for (const char* type : {"heartbeat", "live_set_snapshot", "transport_play"}) {
    auto e = change("s1", 1000);
    e.event_type = type;
    batch.push_back(e);
  }
  auto unreadable = change("s1", 1100);
  unreadable.payload = "object at 0x1";
  batch.push_back(unreadable);
  ASSERT_TRUE(insert_event_batch(storage, batch));
  // The session has four rows but none that counts as work: three types are non-work and the
  // fourth event is unreadable.
  EXPECT_TRUE(session_is_empty(storage, "s1").value());
  // A session tied to a project file is not empty even without events, and one that does not exist
  // is not reported as empty either.
  EXPECT_FALSE(session_is_empty(storage, "bound").value());
  EXPECT_FALSE(session_is_empty(storage, "no-such-take").value());
  ASSERT_TRUE(insert_event_batch(storage, {change("s1", 2000)}));
  EXPECT_FALSE(session_is_empty(storage, "s1").value());
}

TEST(EventBatchErrors, UnconfiguredLibrary) {
  Storage storage;
  // Even an empty batch is refused when no path is set, so the path is checked before the shortcut
  // for empty input.
  EXPECT_EQ(insert_event_batch(storage, {}).error(), "Database path has not been configured");
  EXPECT_EQ(session_is_empty(storage, "x").error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// The kept rule state must label exactly as a state read back from the
// library: random batches with and without the cache give the same labels.
TEST(EventBatchCache, LabelsMatchAStateReadFromTheLibrary) {
  test::TempDir dir;
  Storage plain, cached;
  for (auto* s : {&plain, &cached}) {
    const auto path = dir / (s == &plain ? "plain.sqlite" : "cached.sqlite");
    ASSERT_TRUE(init_schema(path));
    set_database_path(*s, path);
    auto conn = open_connection(*s).value();
    ASSERT_TRUE(conn.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('a', 0, 0), ('b', 0, 0)"));
  }
  ActionStateCache cache;
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so that a failure can be repeated. Unsigned overflow
  // wraps by definition, and the shift drops the low bits, which vary least in this kind of
  // generator.
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int64_t t = 1'000'000;
  for (int batch = 0; batch < 60; ++batch) {
    std::vector<TarrowEvent> events;
    const uint32_t size = 1 + next(40);
    for (uint32_t i = 0; i < size; ++i) {
      TarrowEvent e;
      e.protocol = "p";
      e.source = "s";
      e.title = "t";
      e.description = "d";
      e.session_id = next(4) == 0 ? "b" : "a";
      const uint32_t kind = next(20);
      // Of twenty values one gives a bridge start, one a heartbeat, two a tempo change and sixteen
      // a parameter change.
      e.event_type = kind == 0 ? "bridge_started" : kind == 1 ? "heartbeat" : kind < 4 ? "tempo_changed" : "parameter_changed";
      e.track_name = std::string(1, static_cast<char>('A' + next(4)));
      // The previous value is 0, so about one event in three carries an unchanged value.
      e.parameter_value = static_cast<double>(next(3));
      e.previous_parameter_value = 0.0;
      // Most steps stay below 250 ms and build bursts; about one in ten may reach 6999 ms, enough
      // to pass the 5000 ms limit for rejoining.
      t += static_cast<int64_t>(next(10) == 0 ? next(7000) : next(250));
      // Now and then a batch brings an event older than the newest one.
      e.timestamp_ms = static_cast<uint64_t>(batch % 9 == 4 && i == 0 ? t - 3000 : t);
      events.push_back(e);
    }
    ASSERT_TRUE(insert_event_batch(plain, events));
    ASSERT_TRUE(insert_event_batch(cached, events, nullptr, &cache));
  }
  auto labels = [](const Storage& s) {
    auto conn = open_connection(s).value();
    auto st = conn.prepare("SELECT group_concat(coalesce(action_id, '-') || coalesce(action_cause, ''), ',') FROM "
                           "(SELECT * FROM events ORDER BY id)")
                  .value();
    EXPECT_TRUE(st.step().value());
    return st.text(0);
  };
  const std::string want = labels(plain);
  // Guards against two empty or nearly empty results comparing equal.
  EXPECT_GT(want.size(), 1000u);
  EXPECT_EQ(labels(cached), want);
  EXPECT_FALSE(cache.sessions.empty());
}

// Labels written with their rows must be those written by an UPDATE after
// each row (the way a library with a trigger on the event log is labelled):
// the same random batches, with the newest rows deleted now and then so ids
// are never handed out twice, give the same ids and labels in both.
TEST(EventBatchLabels, LabelsWrittenWithTheRowMatchLabelsWrittenAfterIt) {
  test::TempDir dir;
  Storage with_row, after_row;
  for (auto* s : {&with_row, &after_row}) {
    const auto path = dir / (s == &with_row ? "with.sqlite" : "after.sqlite");
    ASSERT_TRUE(init_schema(path));
    set_database_path(*s, path);
    auto conn = open_connection(*s).value();
    ASSERT_TRUE(conn.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('a', 0, 0), ('b', 0, 0)"));
  }
  {
    auto conn = open_connection(after_row).value();
    // The trigger does nothing; its presence alone makes the writer label this library by a
    // separate UPDATE.
    ASSERT_TRUE(conn.exec("CREATE TRIGGER watch AFTER UPDATE OF action_id ON events BEGIN SELECT 1; END;"));
  }
  ActionStateCache cache_with, cache_after;
  uint32_t seed = 777;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int64_t t = 1'000'000;
  for (int batch = 0; batch < 50; ++batch) {
    std::vector<TarrowEvent> events;
    const uint32_t size = 1 + next(30);
    for (uint32_t i = 0; i < size; ++i) {
      TarrowEvent e;
      e.protocol = "p";
      e.source = "s";
      e.title = "t";
      e.description = "d";
      if (next(25) != 0) e.session_id = next(4) == 0 ? "b" : "a";
      const uint32_t kind = next(20);
      e.event_type = kind == 0 ? "bridge_started" : kind == 1 ? "heartbeat" : kind < 4 ? "tempo_changed" : "parameter_changed";
      e.track_name = std::string(1, static_cast<char>('A' + next(4)));
      e.parameter_value = static_cast<double>(next(3));
      e.previous_parameter_value = 0.0;
      if (next(30) == 0) e.payload = "<object at 0x1>";
      t += static_cast<int64_t>(next(10) == 0 ? next(7000) : next(250));
      e.timestamp_ms = static_cast<uint64_t>(batch % 7 == 3 && i == 0 ? t - 3000 : t);
      events.push_back(e);
    }
    auto a = insert_event_batch(with_row, events, nullptr, &cache_with);
    auto b = insert_event_batch(after_row, events, nullptr, &cache_after);
    ASSERT_TRUE(a && b);
    // Compares the ids slot by slot, including the empty slots of events without a session.
    EXPECT_EQ(*a, *b) << "batch " << batch;
    if (batch % 5 == 2) {
      for (auto* s : {&with_row, &after_row}) {
        auto conn = open_connection(*s).value();
        // The delete runs on its own connection and the caches are not told, so the next batch
        // must cope with a newest row that has vanished. Both libraries lose the same row, which
        // keeps their ids comparable.
        ASSERT_TRUE(conn.exec("DELETE FROM events WHERE id = (SELECT MAX(id) FROM events)"));
      }
    }
  }
  auto labels = [](const Storage& s) {
    auto conn = open_connection(s).value();
    auto st = conn.prepare("SELECT group_concat(id || ':' || coalesce(action_id, '-') || coalesce(action_cause, ''), "
                           "',') FROM (SELECT * FROM events ORDER BY id)")
                  .value();
    EXPECT_TRUE(st.step().value());
    return st.text(0);
  };
  const std::string want = labels(after_row);
  EXPECT_GT(want.size(), 1000u);
  EXPECT_EQ(labels(with_row), want);
}

}  // namespace
}  // namespace tarrow
