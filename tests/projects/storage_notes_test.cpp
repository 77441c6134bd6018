/*
 * Checks how producer notes are saved, listed, deleted, carried in from an older notebook and read
 * from JSON. The storage tests share one pattern: notes from a small builder are written with
 * chosen edit times, then the surviving rows are compared through a compact listing or raw SQL.
 * The edit time decides which copy wins, and a stored fact decides whether the carry-in may still
 * run. The JSON test needs no library.
 */
#include "projects/storage_notes.h"

#include "support/library_fixture.h"

namespace tarrow {
namespace {

ProducerNote note(std::string id, int64_t updated, std::string body = "words") {
  return ProducerNote{std::move(id), "Title", std::move(body), std::nullopt, 100, updated};
}

class NotesStore : public test::LibraryTest {
 protected:
  std::string ids() {
    std::string out;
    const auto notes = read_producer_notes(storage).value();
    // Keeps the order in which the notes were read and adds each body, so one string comparison
    // covers the order, the set of notes and which copy won.
    for (const auto& n : notes) out += n.id + "(" + n.body + ")";
    return out;
  }
};

TEST_F(NotesStore, SaveKeepsTheNewestCopy) {
  // The value() call matters here: it checks that the row was written, not merely that no error
  // occurred.
  ASSERT_TRUE(upsert_producer_note(storage, note("n", 50, "first")).value());
  struct Case {
    int64_t updated;
    bool written;
    std::string body_after;
  };
  // The cases run in order against one row that starts at time 50. An edit at 49 is refused, one
  // at 50 replaces the body because equal times count as new enough, and 60 then replaces that.
  const Case cases[] = {{49, false, "first"}, {50, true, "same time"}, {60, true, "later"}};
  for (const auto& c : cases) {
    // A refused save carries the body "older", which would show up in the query if it were stored
    // after all.
    ProducerNote n = note("n", c.updated, c.written ? c.body_after : "older");
    n.created_at_ms = 999;  // the first save's creation time stays
    // No project of this id is created in the test, so the save must accept an id that names none.
    n.project_id = "gone-project";
    EXPECT_EQ(upsert_producer_note(storage, n).value(), c.written) << c.updated;
    EXPECT_EQ(query("SELECT body FROM producer_notes WHERE id = 'n'"), c.body_after);
  }
  EXPECT_EQ(query("SELECT created_at_ms || ' ' || project_id FROM producer_notes"), "100 gone-project");
  ASSERT_TRUE(upsert_producer_note(storage, ProducerNote{"empty", "", "", std::nullopt, 1, 1}).value());
  EXPECT_EQ(query("SELECT title || '|' || body FROM producer_notes WHERE id = 'empty'"), "|");
}

TEST_F(NotesStore, ListsNewestEditFirstAndDeletesByExactId) {
  // Without value() this only asserts that the call did not fail.
  ASSERT_TRUE(upsert_producer_note(storage, note("b", 10)));
  ASSERT_TRUE(upsert_producer_note(storage, note("a", 10)));
  ASSERT_TRUE(upsert_producer_note(storage, note("c", 30)));
  // Time 30 puts c first; a and b tie at 10 and are ordered by id, although b was saved first.
  EXPECT_EQ(ids(), "c(words)a(words)b(words)");
  // The leading space makes this a different id. It is not trimmed, so nothing is deleted and the
  // call still succeeds.
  ASSERT_TRUE(remove_producer_note(storage, " a"));
  ASSERT_TRUE(remove_producer_note(storage, "nothing"));
  EXPECT_EQ(ids(), "c(words)a(words)b(words)");
  ASSERT_TRUE(remove_producer_note(storage, "a"));
  EXPECT_EQ(ids(), "c(words)b(words)");
}

TEST_F(NotesStore, OldNotebookIsCarriedInOnceAndWhole) {
  ASSERT_TRUE(upsert_producer_note(storage, note("kept", 20, "library")));
  ASSERT_TRUE(upsert_producer_note(storage, note("replaced", 20, "library")));
  // Each note meets a different rule: at equal times (20 and 20) the library's copy stays, unlike
  // in a plain save; 21 beats 20, so the page's copy wins; and an id the library lacks is added
  // whatever its age.
  const std::vector<ProducerNote> old = {note("kept", 20, "page"), note("replaced", 21, "page"), note("new", 5, "page")};
  EXPECT_TRUE(import_notes_once(storage, old, 777).value());
  EXPECT_EQ(ids(), "replaced(page)kept(library)new(page)");
  EXPECT_EQ(query("SELECT value FROM library_facts WHERE key = 'notes_imported_at_ms'"), "777");

  // Emptying the table must not reopen the carry-in: the stored fact decides, not the absence of
  // notes.
  exec("DELETE FROM producer_notes");
  EXPECT_FALSE(import_notes_once(storage, {note("again", 99)}, 888).value());
  EXPECT_EQ(ids(), "");
  EXPECT_EQ(query("SELECT value FROM library_facts WHERE key = 'notes_imported_at_ms'"), "777");
}

TEST_F(NotesStore, FailedCarryInLeavesNothingAndIsTriedAgain) {
  // Refuses the second of three notes, so n1 has already been accepted when the failure comes.
  // Finding no notes and no fact afterwards shows that the whole import is undone.
  exec("CREATE TRIGGER refuse_n2 BEFORE INSERT ON producer_notes WHEN NEW.id = 'n2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<ProducerNote> old = {note("n1", 1), note("n2", 2), note("n3", 3)};
  EXPECT_EQ(import_notes_once(storage, old, 5).error(), "Failed to import note: refused");
  EXPECT_EQ(ids(), "");
  EXPECT_EQ(query("SELECT COUNT(*) FROM library_facts WHERE key = 'notes_imported_at_ms'"), "0");
  exec("DROP TRIGGER refuse_n2");
  EXPECT_TRUE(import_notes_once(storage, old, 6).value());
  EXPECT_EQ(ids(), "n3(words)n2(words)n1(words)");
  // An empty notebook still counts as carried in.
  exec("DELETE FROM library_facts");
  EXPECT_TRUE(import_notes_once(storage, {}, 7).value());
  EXPECT_FALSE(import_notes_once(storage, old, 8).value());
}

TEST(ProducerNoteJson, ReadsObjectOrArrayForm) {
  struct Case {
    std::string json;
    std::string want;  // the note written back, or the error
  };
  // The array form is positional and must hold all six elements, with null for no project. In the
  // object form project_id may be absent and unknown keys are ignored, but a missing title is an
  // error.
  const Case cases[] = {
      {R"({"id":"n","title":"T","body":"B","created_at_ms":1,"updated_at_ms":2,"extra":true})",
       R"({"id":"n","title":"T","body":"B","project_id":null,"created_at_ms":1,"updated_at_ms":2})"},
      {R"({"id":"n","title":"T","body":"B","project_id":"p","created_at_ms":1,"updated_at_ms":2})",
       R"({"id":"n","title":"T","body":"B","project_id":"p","created_at_ms":1,"updated_at_ms":2})"},
      {R"(["n","T","B",null,1,2])",
       R"({"id":"n","title":"T","body":"B","project_id":null,"created_at_ms":1,"updated_at_ms":2})"},
      {R"({"id":"n","body":"B","created_at_ms":1,"updated_at_ms":2})", "missing field `title`"},
      {R"({"id":"n","title":"T","body":"B","created_at_ms":1.5,"updated_at_ms":2})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"(["n","T","B",null,1])", "invalid length 5, expected struct ProducerNote with 6 elements"},
      {R"("n")", "invalid type: string \"n\", expected struct ProducerNote"},
  };
  for (const auto& c : cases) {
    auto n = read_producer_note(parse_json(c.json).value());
    if (!n) {
      EXPECT_EQ(n.error(), c.want) << c.json;
      continue;
    }
    JsonWriter w;
    write_json(w, *n);
    EXPECT_EQ(w.text(), c.want) << c.json;
  }
}

}  // namespace
}  // namespace tarrow
