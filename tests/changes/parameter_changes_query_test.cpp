/*
 * Tests reading a session's parameter changes, in full or from a given time on. The fixture
 * inserts rows directly, so a test can choose the storage order and put values of unexpected kinds
 * into columns. Order is checked against fixed ids and against a query that lets the database
 * sort, while other tests cover column conversion, the JSON form and failures. A row that can't be
 * converted fails the whole read instead of being skipped.
 */
#include "changes/parameter_changes_query.h"

#include "changes_library.h"
#include "records/json_form.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

class ParameterChanges : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
    add_session("other");
  }
  // An id such as pc::10 also sets source_event_id to 10, the number after the four-character
  // prefix, so ties can be broken by event without each test naming it. A number has to follow the
  // prefix, or stoll throws.
  void change(const std::string& id, int64_t at, test::Columns more = {}, const std::string& session = "S") {
    test::Columns cols = {{"id", test::text(id)}, {"session_id", test::text(session)}, {"changed_at_ms", at}};
    if (id.starts_with("pc::")) cols.emplace_back("source_event_id", int64_t{std::stoll(id.substr(4))});
    insert("parameter_changes", test::merged(cols, more));
  }
  std::vector<std::string> ids() {
    auto changes = read_parameter_changes(storage, "S");
    EXPECT_TRUE(changes) << changes.error();
    std::vector<std::string> out;
    if (changes) {
      for (const auto& c : *changes) out.push_back(c.id);
    }
    return out;
  }
};

// The rows at 500 come out as 9, 10, 100, by event number; sorting the ids as text would give 10,
// 100, 9. Time comes first, so event 11 at 400 leads and event 1 at 600 ends the list.
TEST_F(ParameterChanges, ChangesWithinOneMillisecondKeepTheOrderTheyWereMadeIn) {
  change("pc::10", 500);
  change("pc::9", 500);
  change("pc::100", 500);
  change("pc::11", 400);
  change("pc::1", 600);
  change("pc::2", 1, {}, "other");
  EXPECT_EQ(ids(), (std::vector<std::string>{"pc::11", "pc::9", "pc::10", "pc::100", "pc::1"}));
}

// The order as the library itself sorts the rows, for comparison.
std::vector<std::string> sorted_by_the_library(const Storage& storage, std::optional<int64_t> from = std::nullopt) {
  auto conn = open_connection(storage).value();
  // The condition and the bind below depend on the same from, so ?1 is in the query exactly when a
  // value is bound to it.
  auto st = conn.prepare(std::string("SELECT id FROM parameter_changes WHERE session_id = 'S'") +
                         (from ? " AND changed_at_ms >= ?1" : "") +
                         " ORDER BY changed_at_ms ASC, source_event_id ASC, id ASC")
                .value();
  if (from) st.bind(1, *from);
  std::vector<std::string> out;
  while (st.step().value()) out.push_back(st.text(0));
  return out;
}

TEST_F(ParameterChanges, AnyStoredOrderReadsAsTheLibrarySortsIt) {
  struct Row {
    const char* id;
    int64_t at;
    test::Cell source;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;  // in the order they are stored
  };
  // In SQLite's sort order NULL comes before numbers and numbers before text, so the row whose
  // source is 'late' ends its millisecond, and 2.5 falls between 2 and 3. Among the three NULL
  // sources at 10, ids compare by byte: Z is 5A, a is 61 and the accented letter starts with C3.
  const std::vector<Case> cases = {
      {"stored in order", {{"pc::1", 10, int64_t{1}}, {"pc::2", 10, int64_t{2}}, {"pc::3", 30, int64_t{3}}}},
      {"stored backwards", {{"pc::3", 30, int64_t{3}}, {"pc::2", 10, int64_t{2}}, {"pc::1", 10, int64_t{1}}}},
      {"one late row", {{"pc::1", 10, int64_t{1}}, {"pc::3", 30, int64_t{3}}, {"pc::4", 40, int64_t{4}},
                        {"pc::2", 20, int64_t{2}}}},
      {"no source event first, then the id byte by byte",
       {{"b", 10, int64_t{1}}, {"pc::\xc3\xa9", 10, nullptr}, {"pc::Z", 10, nullptr}, {"pc::a", 10, nullptr},
        {"a", 10, int64_t{1}}, {"pc::10", 5, int64_t{10}}, {"pc::9", 5, int64_t{9}}}},
      {"negative and huge times", {{"x", 5, int64_t{1}}, {"y", -5, int64_t{2}}, {"z", INT64_MAX, nullptr},
                                   {"w", INT64_MIN, nullptr}}},
      {"a source number that is not whole", {{"p", 10, 2.5}, {"q", 10, int64_t{2}}, {"r", 10, int64_t{3}}}},
      {"a source number as text", {{"p", 10, test::text("late")}, {"q", 10, int64_t{9}}, {"r", 5, int64_t{3}}}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM parameter_changes");
    for (const auto& row : c.rows) {
      insert("parameter_changes",
             {{"id", test::text(row.id)}, {"session_id", test::text("S")}, {"changed_at_ms", row.at},
              {"source_event_id", row.source}});
    }
    change("pc::0", 1, {}, "other");
    EXPECT_EQ(ids(), sorted_by_the_library(storage)) << c.name;
    // The lower bound is inclusive: rows at exactly 10 belong to the result, as in the >= of the
    // comparison query.
    auto since = read_parameter_changes_since(storage, "S", 10);
    ASSERT_TRUE(since) << since.error();
    std::vector<std::string> since_ids;
    for (const auto& s : *since) since_ids.push_back(s.id);
    EXPECT_EQ(since_ids, sorted_by_the_library(storage, 10)) << c.name;
  }
}

TEST_F(ParameterChanges, OfTwoBadRowsTheFirstInTheReadOrderIsTheOneReported) {
  // Stored first but read second: its fault is not the one told.
  change("pc::2", 20, {{"parameter_name", test::text("x")}});
  change("pc::1", 10, {{"after_value", test::text("y")}});
  exec("UPDATE parameter_changes SET parameter_name = CAST(X'ff' AS TEXT) WHERE id = 'pc::2'");
  exec("UPDATE parameter_changes SET after_value = 'high' WHERE id = 'pc::1'");
  // With both rows bad the message must equal the one given when just pc::1 is bad. The last read,
  // with just pc::2 bad, must give a different message; otherwise the equality would not show
  // which row was reported.
  auto both = read_parameter_changes(storage, "S");
  ASSERT_FALSE(both);
  exec("UPDATE parameter_changes SET parameter_name = 'fine' WHERE id = 'pc::2'");
  auto first = read_parameter_changes(storage, "S");
  ASSERT_FALSE(first);
  EXPECT_EQ(both.error(), first.error());
  exec("UPDATE parameter_changes SET parameter_name = CAST(X'ff' AS TEXT) WHERE id = 'pc::2'");
  exec("UPDATE parameter_changes SET after_value = 1.0 WHERE id = 'pc::1'");
  auto second = read_parameter_changes(storage, "S");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error(), first.error());
}

TEST_F(ParameterChanges, ColumnsConvertStrictlyByStorageClass) {
  // The integer 2 reads as true, a negative automation start as empty, and the integer 3 widens to
  // 3.0.
  change("pc::1", 10,
         {{"event_type", test::text("automation_edited")},
          {"is_quantized", int64_t{2}},
          {"automation_start_ms", int64_t{-1}},
          {"after_value", int64_t{3}},
          {"als_track_id", test::text("als:5")}});
  change("pc::2", 20, {{"is_quantized", int64_t{0}}, {"automation_start_ms", int64_t{0}}});
  auto changes = read_parameter_changes(storage, "S");
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].is_quantized, true);
  EXPECT_FALSE((*changes)[0].automation_start_ms.has_value());
  EXPECT_EQ((*changes)[0].after_value, 3.0);
  EXPECT_EQ((*changes)[1].is_quantized, false);
  EXPECT_EQ((*changes)[1].automation_start_ms, 0u);
  // Unset fields are written as null, except the als ids, which are left out when empty; the next
  // check shows the track's one appearing before device_name when set.
  EXPECT_EQ(to_json((*changes)[1]),
            R"({"id":"pc::2","event_type":"parameter_changed","parameter_id":null,"track_name":null,"track_id":null,)"
            R"("device_id":null,"device_name":null,"parameter_name":null,"before_value":null,"after_value":null,)"
            R"("before_value_percent":null,"after_value_percent":null,"unit":null,"before_display_value":null,)"
            R"("after_display_value":null,"is_quantized":false,"reason":null,"automation_start_ms":0,)"
            R"("automation_start_position":null,"automation_end_position":null,"observed_arrangement_position":null,)"
            R"("observed_arrangement_beats":null,"changed_at_ms":20})");
  EXPECT_TRUE(to_json((*changes)[0]).find(R"("als_track_id":"als:5","device_name")") != std::string::npos);
}

TEST_F(ParameterChanges, OneBadRowFailsTheWholeRead) {
  struct Case {
    const char* name;
    const char* set;
  };
  // Each fault goes into the second row, so a good row ahead of it must not be enough for the read
  // to succeed. The CAST keeps the value's storage class as text although its byte is not valid
  // UTF-8.
  const std::vector<Case> cases = {
      {"time as text", "changed_at_ms = 'later'"},
      {"event type as bytes", "event_type = X'70'"},
      {"value as text", "after_value = 'high'"},
      {"name not UTF-8", "parameter_name = CAST(X'ff' AS TEXT)"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM parameter_changes");
    change("pc::1", 10);
    change("pc::2", 20);
    exec(std::string("UPDATE parameter_changes SET ") + c.set + " WHERE id = 'pc::2'");
    auto changes = read_parameter_changes(storage, "S");
    ASSERT_FALSE(changes) << c.name;
    EXPECT_TRUE(changes.error().starts_with("Failed to collect parameter_changes: ")) << changes.error();
  }
}

// A session without any change rows and one that does not exist give the same result: an empty
// list and no error.
TEST_F(ParameterChanges, AnUnbuiltOrUnknownTakeHasNone) {
  auto none = read_parameter_changes(storage, "no-such-take");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(ids().empty());
}

}  // namespace
}  // namespace tarrow
