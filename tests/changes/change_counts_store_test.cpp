/*
 * Checks that change counts per session survive a write and a read through the library's database,
 * and how both calls treat awkward rows and failures. The fixture starts each test with sessions a
 * and b and folds the read counts into a map, so that a test can compare the whole stored state at
 * once.
 */
#include "changes/change_counts_store.h"

#include "changes_library.h"

#include <gtest/gtest.h>

#include <map>

namespace tarrow {
namespace {

class ChangeCounts : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("a");
    add_session("b");
  }
  std::map<std::string, std::pair<std::string, uint64_t>> stored() {
    auto counts = read_change_counts(storage);
    EXPECT_TRUE(counts) << counts.error();
    std::map<std::string, std::pair<std::string, uint64_t>> out;
    if (counts) {
      for (const auto& c : *counts) out[c.session_id] = {c.stamp, c.change_count};
    }
    return out;
  }
};

TEST_F(ChangeCounts, ABatchStoresCountsOfExistingSessionsOnly) {
  // The later entry for a wins, leaving r1:a:12 with 5. The entry for ghost, which has no session
  // row, is dropped without failing the batch.
  ASSERT_TRUE(write_change_counts(storage, {{"a", "r1:a:10", 4}, {"ghost", "r1:ghost:1", 9}, {"b", "r1:b:3", 1},
                                            {"a", "r1:a:12", 5}}));
  EXPECT_EQ(stored(), (std::map<std::string, std::pair<std::string, uint64_t>>{{"a", {"r1:a:12", 5}},
                                                                                {"b", {"r1:b:3", 1}}}));
  EXPECT_EQ(query("SELECT COUNT(DISTINCT computed_at_ms) FROM session_change_counts"), "1");
  EXPECT_EQ(query("SELECT computed_at_ms FROM session_change_counts"), std::to_string(now()));

  clock->advance_ms(1'000);
  ASSERT_TRUE(write_change_counts(storage, {{"a", "r1:a:20", 7}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM session_change_counts"), "2");
  EXPECT_EQ(rows("SELECT stamp, change_count, computed_at_ms FROM session_change_counts WHERE session_id = 'a'"),
            (std::vector<std::vector<std::string>>{{"r1:a:20", "7", std::to_string(now())}}));

  // An empty batch succeeds and clears nothing, so a write adds to the table rather than replacing
  // it.
  ASSERT_TRUE(write_change_counts(storage, {}));
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ChangeCounts, ANegativeStoredCountReadsZeroAndADeletedSessionsCountIsGone) {
  insert("session_change_counts",
         {{"session_id", test::text("b")}, {"stamp", test::text("s")}, {"change_count", int64_t{-5}},
          {"computed_at_ms", int64_t{1}}});
  EXPECT_EQ(stored()["b"].second, 0u);
  // Only the session row is deleted; its count must go with it.
  exec("DELETE FROM sessions WHERE id = 'b'");
  EXPECT_FALSE(stored().contains("b"));
}

TEST_F(ChangeCounts, AFailedCountLeavesTheTableAsItWas) {
  ASSERT_TRUE(write_change_counts(storage, {{"a", "old", 1}}));
  // The trigger refuses only b. Finding a still at old shows that the whole batch is undone, not
  // just the refused row.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON session_change_counts WHEN NEW.session_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
  auto r = write_change_counts(storage, {{"a", "new", 2}, {"b", "x", 3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to save a change count: database is locked");
  EXPECT_EQ(stored(), (std::map<std::string, std::pair<std::string, uint64_t>>{{"a", {"old", 1}}}));

  // A stamp stored as bytes fails the read instead of being skipped.
  exec("DROP TRIGGER refuse; UPDATE session_change_counts SET stamp = X'00'");
  auto bad = read_change_counts(storage);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to collect change counts: ")) << bad.error();

  // Without a path even an empty batch is an error.
  Storage unset;
  EXPECT_EQ(write_change_counts(unset, {}).error(), "Database path has not been configured");
  EXPECT_EQ(read_change_counts(unset).error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tarrow
