/*
 * Checks how change counts are read from JSON, singly and as a list, and how they and script
 * versions are written. The single-element tests pass text through one helper that parses it and
 * hands the result to the reader. The rejection cases compare complete error texts, so the order
 * in which the reader notices problems is part of what is fixed here.
 */
#include "records/change_counts.h"

#include "records/json_form.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

std::expected<SessionChangeCount, std::string> read_count(const std::string& text) {
  auto v = parse_json(text);
  // Marks a parse failure, so that it cannot be mistaken for one of the reader's own errors.
  if (!v) return std::unexpected("parse: " + v.error());
  return read_session_change_count(*v);
}

TEST(ChangeCounts, ReadsObjectAndArrayForms) {
  struct Case {
    std::string element;
    SessionChangeCount want;
  };
  // Object keys may come in any order, while the array form goes by position. Ids keep their
  // spaces, and a negative count is accepted: the reader checks the type and the 64-bit range, not
  // the meaning.
  const Case cases[] = {
      {R"({"session_id":"s1","stamp":"abc","change_count":3,"extra":true})", {"s1", "abc", 3}},
      {R"({"change_count":0,"stamp":"","session_id":" s "})", {" s ", "", 0}},
      {R"(["s1","abc",7])", {"s1", "abc", 7}},
      {R"({"session_id":"s","stamp":"x","change_count":-5})", {"s", "x", -5}},
      {R"({"session_id":"s","stamp":"x","change_count":9223372036854775807})", {"s", "x", INT64_MAX}},
  };
  for (const auto& c : cases) {
    auto r = read_count(c.element);
    ASSERT_TRUE(r) << c.element << " -> " << r.error();
    EXPECT_EQ(*r, c.want) << c.element;
  }
}

TEST(ChangeCounts, RejectsWithOneText) {
  struct Case {
    std::string element;
    std::string error;
  };
  // With several keys missing, the first in declared order is named: {} reports session_id, and an
  // object with only session_id reports stamp. Arrays have separate texts for too few and too many
  // elements. Floats are refused even when whole, so 2e0 is reported as 2.0.
  const Case cases[] = {
      {R"({"session_id":"s"})", "missing field `stamp`"},
      {R"({})", "missing field `session_id`"},
      {R"({"session_id":"s","stamp":"x"})", "missing field `change_count`"},
      {R"(["s","x"])", "invalid length 2, expected struct SessionChangeCount with 3 elements"},
      {R"([])", "invalid length 0, expected struct SessionChangeCount with 3 elements"},
      {R"(["s","x",1,2])", "invalid length 4, expected fewer elements in array"},
      {R"({"session_id":"s","stamp":"x","change_count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"session_id":"s","stamp":"x","change_count":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"session_id":"s","stamp":"x","change_count":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"session_id":"s","stamp":"x","change_count":2e0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"session_id":"s","stamp":"x","change_count":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"session_id":"s","stamp":null,"change_count":3})", "invalid type: null, expected a string"},
      {R"(["s",5,3])", "invalid type: integer `5`, expected a string"},
      {R"("s")", "invalid type: string \"s\", expected struct SessionChangeCount"},
      {"7", "invalid type: integer `7`, expected struct SessionChangeCount"},
      // A wrong type is met before the missing key is noticed.
      {R"({"change_count":"3"})", "invalid type: string \"3\", expected i64"},
  };
  for (const auto& c : cases) {
    auto r = read_count(c.element);
    ASSERT_FALSE(r) << c.element;
    EXPECT_EQ(r.error(), c.error) << c.element;
  }
}

TEST(ChangeCounts, ListIsReadWholeOrRejected) {
  auto ok = read_session_change_counts(*parse_json(R"([["a","x",1],{"session_id":"b","stamp":"y","change_count":2}])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<SessionChangeCount>{{"a", "x", 1}, {"b", "y", 2}}));
  EXPECT_EQ(read_session_change_counts(Json::array())->size(), 0u);

  // The second element fails with its 2.5 and ends the reading: the good first element is not
  // returned, and the short third one is not what gets reported.
  auto bad = read_session_change_counts(*parse_json(R"([["a","x",1],["b","y",2.5],["c"]])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: floating point `2.5`, expected i64");
  // A lone object is not taken as a list of one.
  auto not_list = read_session_change_counts(*parse_json(R"({"session_id":"a","stamp":"x","change_count":1})"));
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence");
}

TEST(ChangeCounts, WritesExactJson) {
  EXPECT_EQ(to_json(std::vector<SessionChangeCount>{{"s1", "st\"1", 3}, {"s2", "", 0}}),
            R"([{"session_id":"s1","stamp":"st\"1","change_count":3},{"session_id":"s2","stamp":"","change_count":0}])");
  // One session may appear more than once, and an unknown version is written as null rather than
  // left out.
  EXPECT_EQ(to_json(std::vector<ScriptVersion>{{"s1", "2.4.1"}, {"s1", std::nullopt}}),
            R"([{"session_id":"s1","script_version":"2.4.1"},{"session_id":"s1","script_version":null}])");
  EXPECT_EQ(to_json(std::vector<ScriptVersion>{}), "[]");
}

}  // namespace
}  // namespace tarrow
