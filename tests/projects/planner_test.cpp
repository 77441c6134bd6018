/*
 * Checks the planner from typed fields to stored rows and their JSON. validate_planner_task and
 * planner_task_id clean and judge the input, while the store tests hand their fields straight to
 * insert_planner_task and edit_planner_task, so the refusals seen there come from the database's
 * constraints or from a row that does not exist. Time comes from the fixture's clock, which the
 * tests move by hand to tell creation from update.
 */
#include "projects/planner.h"

#include "support/library_fixture.h"

namespace tarrow {
namespace {

PlannerFields fields(std::string title = "Mix", std::string date = "2024-05-02",
                     std::optional<std::string> time = std::nullopt, std::string type = "mix") {
  return PlannerFields{std::move(title), std::move(date), std::move(time), std::move(type), std::nullopt, std::nullopt};
}

TEST(PlannerChecks, DueDatesMustBeRealDaysInTheirForm) {
  struct Case {
    std::string date;
    bool ok;
  };
  // The year 2000 is a leap year because 400 divides it; 1900 is not, being divisible by 100 but
  // not by 400. The form is strict, so a sign, slashes, a missing zero or full-width digits fail.
  // A space in front fails as well, since the date, unlike the title, is not trimmed.
  const Case cases[] = {
      {"2024-02-29", true},  {"2000-02-29", true},  {"0001-01-01", true},  {"2024-12-31", true},
      {"2023-02-29", false}, {"1900-02-29", false}, {"2024-04-31", false}, {"2024-13-01", false},
      {"2024-00-10", false}, {"0000-01-01", false}, {"2024-1-01", false},  {" 2024-05-01", false},
      {"2024-+1-01", false}, {"2024/05/01", false}, {"２０２４-05-01", false}, {"2024-05-00", false},
  };
  for (const auto& c : cases) {
    auto r = validate_planner_task(fields("T", c.date));
    if (c.ok) EXPECT_TRUE(r) << c.date;
    else EXPECT_EQ(r.error(), "Choose a valid due date.") << c.date;
  }
}

TEST(PlannerChecks, EachFieldIsTrimmedAndLimited) {
  struct Case {
    PlannerFields given;
    std::string error;  // empty: accepted
  };
  std::string hundred_accents;
  // Each accent takes two bytes in UTF-8, so this title has 200 bytes but 100 characters and
  // passes only because the limit of 160 counts characters.
  for (int i = 0; i < 100; ++i) hundred_accents += "é";
  PlannerFields notes_4000 = fields();
  notes_4000.notes = std::string(4000, 'n');
  PlannerFields notes_4001 = fields();
  notes_4001.notes = std::string(4001, 'n');
  PlannerFields long_project = fields();
  long_project.project_id = std::string(129, 'p');
  // The length of a time is checked before its form: "09:30:00" is too long, while "9:30" is short
  // enough but not valid. A time of blanks is accepted and counts as no time.
  const Case cases[] = {
      {fields(" \t\n"), "Give the task a name."},
      {fields(std::string(160, 't')), ""},
      {fields(std::string(161, 't')), "Task names must be 160 characters or fewer."},
      {fields(hundred_accents), ""},
      {fields("T", "2024-05-02", " 09:30 "), ""},
      {fields("T", "2024-05-02", "9:30"), "Choose a valid task time."},
      {fields("T", "2024-05-02", "24:00"), "Choose a valid task time."},
      {fields("T", "2024-05-02", "12:60"), "Choose a valid task time."},
      {fields("T", "2024-05-02", "+9:30"), "Choose a valid task time."},
      {fields("T", "2024-05-02", "09:30:00"), "Task time is too long."},
      {fields("T", "2024-05-02", "   "), ""},
      {fields("T", "2024-05-02", std::nullopt, " Mix "), ""},
      {fields("T", "2024-05-02", std::nullopt, "mixing"), "Choose an artist, mix, master, or admin task type."},
      {long_project, "Project reference is too long."},
      {notes_4000, ""},
      {notes_4001, "Task notes is too long."},
      // Only the first failure, in field order, is told.
      {fields("", "bad", "bad", "bad"), "Give the task a name."},
      {fields("T", "bad", "bad", "bad"), "Choose a valid due date."},
      {fields("T", "2024-05-02", "bad", "bad"), "Choose a valid task time."},
  };
  for (const auto& c : cases) {
    auto r = validate_planner_task(c.given);
    if (c.error.empty()) EXPECT_TRUE(r) << c.given.title << " " << (r ? "" : r.error());
    else EXPECT_EQ(r.error(), c.error) << c.given.title;
  }
  // The cleaned values are in the returned fields: title, time and type are trimmed, and the type
  // is also put in lower case.
  auto normal = validate_planner_task(fields("  Bounce  ", "2024-05-02", " 09:30 ", " Mix "));
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->title, "Bounce");
  EXPECT_EQ(normal->due_time, "09:30");
  EXPECT_EQ(normal->task_type, "mix");
  EXPECT_FALSE(validate_planner_task(fields("T", "2024-05-02", " ")).value().due_time);
  EXPECT_EQ(planner_task_id("  a  "), "a");
  EXPECT_FALSE(planner_task_id(" "));
  EXPECT_TRUE(planner_task_id(std::string(128, 'i')));
  EXPECT_FALSE(planner_task_id(std::string(129, 'i')));
}

class PlannerStore : public test::LibraryTest {};

TEST_F(PlannerStore, ListsOpenTasksByDayAndTimeBeforeCompletedOnes) {
  ASSERT_TRUE(insert_planner_task(storage, "A", fields("A", "2024-05-02")));
  clock->advance_ms(1);
  ASSERT_TRUE(insert_planner_task(storage, "B", fields("B", "2024-05-02", "08:00")));
  ASSERT_TRUE(insert_planner_task(storage, "C", fields("C", "2024-05-01")));
  ASSERT_TRUE(edit_planner_task(storage, "C", fields("C", "2024-05-01"), true));
  ASSERT_TRUE(insert_planner_task(storage, "D", fields("D", "2024-05-03")));
  auto tasks = read_planner_tasks(storage);
  ASSERT_TRUE(tasks) << tasks.error();
  std::string order;
  for (const auto& t : *tasks) order += t.id;
  // C is due first but completed, so it goes last. B precedes A on the same day because a task
  // with a time comes before one without; A was created earlier, so the order of creation does not
  // decide this.
  EXPECT_EQ(order, "BADC");
  EXPECT_TRUE(tasks->back().completed);
}

TEST_F(PlannerStore, UpdateAnswersTheRowItWrote) {
  auto created = insert_planner_task(storage, "t1", fields());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->created_at_ms, now());
  EXPECT_EQ(created->updated_at_ms, now());
  EXPECT_FALSE(created->completed);
  // Kept before the clock moves, so that the check below can tell the creation time, which an edit
  // must preserve, from the update time, which it renews.
  const int64_t made = now();
  clock->advance_ms(500);
  auto updated = edit_planner_task(storage, "t1", fields("Master", "2024-06-01", "10:00", "master"), true);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(*updated, (PlannerTask{"t1", "Master", "2024-06-01", "10:00", "master", std::nullopt, std::nullopt, true,
                                   made, now()}));
  EXPECT_EQ(read_planner_tasks(storage).value().front(), *updated);
  EXPECT_EQ(edit_planner_task(storage, "nope", fields(), false).error(), "Planner task not found: nope");
}

TEST_F(PlannerStore, StoreRefusesWhatTheLibraryCannotHold) {
  ASSERT_TRUE(insert_planner_task(storage, "t1", fields("First")));
  EXPECT_EQ(insert_planner_task(storage, "t1", fields("Second")).error(),
            "Failed to create planner task: UNIQUE constraint failed: planner_tasks.id");
  // The refused insert must not have replaced the row already stored under that id.
  EXPECT_EQ(read_planner_tasks(storage).value().front().title, "First");
  PlannerFields linked = fields();
  linked.project_id = "no-such-project";
  EXPECT_EQ(insert_planner_task(storage, "t2", linked).error(),
            "Failed to create planner task: FOREIGN KEY constraint failed");
  EXPECT_EQ(remove_planner_task(storage, "t9").error(), "Planner task not found: t9");
  ASSERT_TRUE(remove_planner_task(storage, "t1"));
  // Finding nothing here also shows that the refused insert of t2 left no row behind.
  EXPECT_TRUE(read_planner_tasks(storage).value().empty());
}

TEST(PlannerJson, WritesEveryKeyInOrder) {
  JsonWriter w;
  // A value that is not set keeps its key and is written as null, so a reader finds the same keys
  // for each task.
  write_json(w, PlannerTask{"t", "Mix", "2024-05-02", std::nullopt, "mix", "p", std::nullopt, false, 1, 2});
  EXPECT_EQ(w.text(),
            R"({"id":"t","title":"Mix","due_date":"2024-05-02","due_time":null,"task_type":"mix","project_id":"p",)"
            R"("notes":null,"completed":false,"created_at_ms":1,"updated_at_ms":2})");
}

}  // namespace
}  // namespace tarrow
