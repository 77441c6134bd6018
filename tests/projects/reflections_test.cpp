/*
 * Drives the reflection storage functions against the fixture's library. Rows built by one helper
 * go in through insert_reflection, are changed by a new text, a removal or the deletion of a
 * session, and are then checked through read_reflections or raw SQL. The helper's rows differ only
 * in id, time and capture list, so each expectation isolates one rule.
 */
#include "projects/reflections.h"

#include "records/json_form.h"
#include "storage/takes.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

ReportReflection reflection(std::string id, int64_t at, std::string captures = R"(["s1"])") {
  return ReportReflection{std::move(id), "sitting:s1", "Tuesday", "ctx", "It came together.", std::move(captures),
                          R"(["e1","e2"])", at};
}

class Reflections : public test::LibraryTest {};

TEST_F(Reflections, StoresWhatThePageSendsAndListsItBackOldestFirst) {
  // Inserted as b, a, z but listed as z, a, b: time 5 comes before 10, and the tie at 10 is
  // settled by id, not by insertion order.
  ASSERT_TRUE(insert_reflection(storage, reflection("b", 10)));
  ASSERT_TRUE(insert_reflection(storage, reflection("a", 10)));
  // The id lists are stored as text without being parsed, so "not json" must come back unchanged.
  ASSERT_TRUE(insert_reflection(storage, ReportReflection{"z", "", "", "", "", "not json", "[]", 5}));
  auto list = read_reflections(storage);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(to_json(*list),
            R"([{"id":"z","scope_key":"","scope_label":"","context":"","text":"","capture_ids":"not json",)"
            R"("evidence_ids":"[]","created_at_ms":5},)"
            R"({"id":"a","scope_key":"sitting:s1","scope_label":"Tuesday","context":"ctx","text":"It came together.",)"
            R"("capture_ids":"[\"s1\"]","evidence_ids":"[\"e1\",\"e2\"]","created_at_ms":10},)"
            R"({"id":"b","scope_key":"sitting:s1","scope_label":"Tuesday","context":"ctx","text":"It came together.",)"
            R"("capture_ids":"[\"s1\"]","evidence_ids":"[\"e1\",\"e2\"]","created_at_ms":10}])");
}

TEST_F(Reflections, ChangesOnlyTheTextAndTellsMissingIds) {
  ASSERT_TRUE(insert_reflection(storage, reflection("r", 10)));
  // The refused insert must leave the first row alone: the creation time read below is still 10,
  // not 99.
  EXPECT_EQ(insert_reflection(storage, reflection("r", 99)).error(),
            "Failed to save reflection: UNIQUE constraint failed: report_reflections.id");
  ASSERT_TRUE(set_reflection_text(storage, "r", "Better words."));
  EXPECT_EQ(query("SELECT text || '|' || created_at_ms || '|' || scope_key FROM report_reflections"),
            "Better words.|10|sitting:s1");
  EXPECT_EQ(set_reflection_text(storage, "x", "t").error(), "Reflection not found: x");
  // Removing an unknown id succeeds, whereas changing its text is an error.
  ASSERT_TRUE(remove_reflection(storage, "x"));
  ASSERT_TRUE(remove_reflection(storage, "r"));
  EXPECT_TRUE(read_reflections(storage).value().empty());
}

TEST_F(Reflections, DeletingACaptureKeepsWordsThatStillNameAnotherCapture) {
  exec("INSERT INTO sessions (id, started_at_ms, ended_at_ms, created_at_ms) VALUES ('s1', 1, 2, 1), ('s2', 1, 2, 1)");
  ASSERT_TRUE(insert_reflection(storage, reflection("both", 1, R"(["s2","s1"])")));
  // The missing closing bracket makes this list unreadable, so the row must stay as it is although
  // it mentions s1.
  ASSERT_TRUE(insert_reflection(storage, reflection("broken", 2, R"(["s1")")));
  ASSERT_TRUE(insert_reflection(storage, reflection("only", 3, R"(["s1"])")));
  // Cuts the list of "both" from two ids to ["s2"] and removes "only", whose list would be left
  // empty.
  ASSERT_TRUE(delete_session(storage, "s1"));
  EXPECT_EQ(query("SELECT GROUP_CONCAT(id || '=' || capture_ids, ' ') FROM (SELECT * FROM report_reflections ORDER BY id)"),
            R"(both=["s2"] broken=["s1")");
}

}  // namespace
}  // namespace tarrow
