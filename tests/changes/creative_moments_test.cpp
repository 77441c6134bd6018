/*
 * Tests reading a session's creative moments together with the targets attached to them. Rows are
 * written straight into the two tables through the fixture's helpers and read back as
 * CreativeMoment values, whose order, lenient tag parsing and unknown type texts are checked.
 * Further tests rebuild the session's derived tables around stored moments, and damage columns to
 * see which stage of the read reports the failure.
 */
#include "changes/creative_moments.h"

#include "changes_library.h"
#include "changes/projection_rebuild.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

class Moments : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
    add_session("other");
  }
  // Columns in more replace the defaults of the same name, which is how a test overrides type. An
  // absent start is stored as NULL, and created fills both the creation and the update time.
  void moment(const std::string& id, std::optional<int64_t> start, int64_t created, test::Columns more = {},
              const std::string& session = "S") {
    test::Columns cols = {{"id", test::text(id)},
                          {"session_id", test::text(session)},
                          {"title", test::text("Title " + id)},
                          {"type", test::text("sound_design")},
                          {"timeline_start_ms", start ? test::Cell(*start) : test::Cell(nullptr)},
                          {"created_at_ms", created},
                          {"updated_at_ms", created}};
    insert("creative_moments", test::merged(cols, more));
  }
  void target(const std::string& moment, const std::string& type, const std::string& id) {
    insert("creative_moment_targets",
           {{"moment_id", test::text(moment)}, {"target_type", test::text(type)}, {"target_id", test::text(id)}});
  }
  // A failed read is recorded and then returned as an empty list, so callers check the size with
  // ASSERT before indexing.
  std::vector<CreativeMoment> read(const std::string& id = "S") {
    auto moments = read_creative_moments(storage, id);
    EXPECT_TRUE(moments) << moments.error();
    return moments ? *moments : std::vector<CreativeMoment>{};
  }
};

// A has no start and stands at its creation time, 5000; B and C both start at 3000, and C's
// earlier creation, 1000 against 9000, puts it first. That gives C, B, A, with D left to the other
// session.
TEST_F(Moments, StartsAndCreationTimesShareOneAxis) {
  moment("A", std::nullopt, 5'000);
  moment("B", 3'000, 9'000);
  moment("C", 3'000, 1'000);
  moment("D", 4'000, 2'000, {}, "other");
  std::vector<std::string> ids;
  for (const auto& m : read()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(read("no-such-take").empty());
}

TEST_F(Moments, FieldsAndTargetsAsStored) {
  struct Case {
    std::optional<std::string> tags;
    std::vector<std::string> want;
  };
  // Text that is not an array of strings reads as no tags: the number in [1,"a"] costs the whole
  // list, not just its own entry.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"", {}},
      {"not json", {}},
      {R"(["warm","keeper"])", {"warm", "keeper"}},
      {R"([1,"a"])", {}},
      {R"({"a":1})", {}},
      {std::string(20'000, '[') + std::string(20'000, ']'), {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "m" + std::to_string(i);
    // The start equals the case index, so the read order matches the case order and moments[i]
    // belongs to cases[i].
    moment(id, static_cast<int64_t>(i), 1,
           {{"tags", cases[i].tags ? test::Cell(*cases[i].tags) : test::Cell(nullptr)},
            {"confidence", test::text(i == 0 ? "wild guess" : "keeper")},
            {"type", test::text(i == 0 ? "something_new" : "mix_move")},
            {"note", i == 1 ? test::Cell(std::string("try it slower")) : test::Cell(nullptr)},
            {"timeline_end_ms", int64_t{100}}});
  }
  target("m1", "track", "S::t::12");
  target("m1", "parameter_change", "pc::412");
  target("m1", "clip", "clip-event-9");
  target("m0", "device", "S::t::12::d::7");

  const auto moments = read();
  ASSERT_EQ(moments.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(moments[i].tags, cases[i].want) << "tags #" << i;
  EXPECT_EQ(moments[0].type, "something_new");
  EXPECT_EQ(moments[0].confidence, "wild guess");
  EXPECT_EQ(moments[0].session_id, "S");
  EXPECT_EQ(moments[0].timeline_end_ms, 100u);
  EXPECT_EQ(moments[1].note, "try it slower");
  EXPECT_EQ(moments[1].targets.size(), 3u);
  EXPECT_EQ(moments[0].targets, (std::vector<CreativeMomentTarget>{{"device", "S::t::12::d::7"}}));
  EXPECT_TRUE(moments[2].targets.empty());
}

TEST_F(Moments, ARebuildOfTheTakeLeavesThemAlone) {
  add_event("S", "live_set_snapshot", 1, {{"payload", test::text(R"({"tracks":[{"id":12,"name":"Bass"}]})")}});
  moment("A", 10, 1);
  target("A", "track", "S::t::12");
  ASSERT_TRUE(materialize_session_schema(storage, "S"));
  // A new event between the two rebuilds means the second does not work from the same events as
  // the first.
  add_event("S", "parameter_changed", 2);
  ASSERT_TRUE(materialize_session_schema(storage, "S"));
  const auto moments = read();
  ASSERT_EQ(moments.size(), 1u);
  // The stored target still matches the track's id after the second rebuild, which the query below
  // confirms.
  EXPECT_EQ(moments[0].targets, (std::vector<CreativeMomentTarget>{{"track", "S::t::12"}}));
  EXPECT_EQ(query("SELECT id FROM tracks"), "S::t::12");
}

TEST_F(Moments, ARowThatDoesNotConvertFailsTheRead) {
  moment("A", 10, 1);
  exec("UPDATE creative_moments SET created_at_ms = 'yesterday'");
  auto moments = read_creative_moments(storage, "S");
  ASSERT_FALSE(moments);
  EXPECT_TRUE(moments.error().starts_with("Failed to collect creative_moments: ")) << moments.error();

  // Repairs the moment row so that the next failure can come from the target alone.
  exec("UPDATE creative_moments SET created_at_ms = 1");
  target("A", "track", "x");
  exec("UPDATE creative_moment_targets SET target_id = X'00'");
  moments = read_creative_moments(storage, "S");
  ASSERT_FALSE(moments);
  EXPECT_TRUE(moments.error().starts_with("Failed to read moment target: ")) << moments.error();
}

}  // namespace
}  // namespace tarrow
