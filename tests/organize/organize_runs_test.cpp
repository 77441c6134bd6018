/*
 * Checks what can be told from a root of run folders once the runs are over: the latest run with
 * something organized, the runs cut short, and the sets and folders still waiting for their own
 * dates. The listing tests write each run by hand, so a journal can stop at whichever entry a case
 * needs. The date test executes a real plan, then spoils the dates and removes the marker files
 * before it asks for the repair. Runs and readers share nothing but the disk.
 */
#include "organize/organize_runs.h"

#include "organize/organize_dates.h"
#include "organize/organize_execute.h"
#include "organize/organize_journal.h"
#include "organize/organize_steps.h"
#include "organize_run_fixture.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::MemoryHistory;
using test::MessyFolder;

// Writes a run folder by hand: its plan's source and the journal lines.
void write_run(const fs::path& root, const std::string& id, const std::vector<Entry>& entries,
               std::optional<std::string> source = "/music") {
  fs::create_directories(root / id);
  if (source) test::write_bytes(root / id / "plan.json", "{\"source\":\"" + *source + "\",\"projects\":[]}");
  std::string log;
  for (const Entry& e : entries) log += journal_line(e);
  test::write_bytes(root / id / "log.jsonl", log);
}

// The shortest journal that counts as an organized run: one project started and done, then the end
// of the run. Without the last entry the same run would be an interrupted one.
const std::vector<Entry> kFinishedOne = {RunStarted{"/dest"}, ProjectStarted{0, "A Project"}, ProjectDone{0},
                                         RunEnded{false}};

TEST(OrganizeRunListings, TheLatestRunIsTheNewestRunIdThatEndedWithSomethingOrganized) {
  auto files = host_organize_files();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> lay;
    std::optional<std::string> latest;  // its run id
    uint64_t organized = 0;
  };
  const std::vector<Case> cases = {
      {"no journal root", [](const fs::path&) {}, std::nullopt},
      {"one finished run", [](const fs::path& r) { write_run(r, "100-1", kFinishedOne); }, "100-1", 1},
      {"a stray file sorts after the run ids but hides nothing",
       [](const fs::path& r) {
         write_run(r, "100-1", kFinishedOne);
         test::write_bytes(r / "notes.txt", "mine");
         fs::create_directories(r / "zz-backup");
       },
       "100-1", 1},
      {"ids compare as numbers, not as text",
       [](const fs::path& r) {
         // As text 999-1 sorts after 1000-1, as numbers 1000 is greater than 999. The older run
         // has another destination and a single project, so picking it would show in three of the
         // checks below. The newer one ended with true, and its two finished projects still count.
         write_run(r, "999-1", {RunStarted{"/old"}, ProjectStarted{0, "Old"}, ProjectDone{0}, RunEnded{false}});
         write_run(r, "1000-1", {RunStarted{"/dest"}, ProjectStarted{0, "A"}, ProjectDone{0}, ProjectStarted{1, "B"},
                                 ProjectDone{1}, RunEnded{true}});
       },
       "1000-1", 2},
      {"an interrupted newest run hides the older finished one",
       [](const fs::path& r) {
         write_run(r, "100-1", kFinishedOne);
         // No RunEnded follows, so run 200-1 is unfinished. It is newer than 100-1 and makes the
         // answer empty instead of letting the older run through.
         write_run(r, "200-1", {RunStarted{"/dest"}, ProjectStarted{0, "Half"}});
       },
       std::nullopt},
      {"everything undone",
       [](const fs::path& r) {
         // ProjectUndone cancels the ProjectDone of the same index, so nothing is left organized
         // although the run itself ended.
         write_run(r, "100-1", {RunStarted{"/dest"}, ProjectStarted{0, "A"}, ProjectDone{0}, RunEnded{false},
                                ProjectUndoStarted{0}, ProjectUndone{0}});
       },
       std::nullopt},
      {"a run whose plan.json is missing still counts, with an empty source",
       [](const fs::path& r) { write_run(r, "100-1", kFinishedOne, std::nullopt); }, "100-1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path root = dir / "organize";
    c.lay(root);
    auto latest = read_latest_organize_run(*files, root);
    ASSERT_EQ(latest.has_value(), c.latest.has_value());
    if (!latest) continue;
    EXPECT_EQ(latest->run_id, *c.latest);
    EXPECT_EQ(latest->destination, "/dest");
    EXPECT_EQ(latest->organized, c.organized);
    EXPECT_EQ(latest->source, fs::exists(root / *c.latest / "plan.json") ? "/music" : "");
  }
}

TEST(OrganizeRunListings, InterruptedRunsAreListedOldestFirstWithTheirHalfDoneProject) {
  auto files = host_organize_files();
  test::TempDir dir;
  const fs::path root = dir / "organize";
  EXPECT_TRUE(find_interrupted_organize_runs(*files, root).empty());
  // Project 0 is done, 1 was rolled back and 2 was started with no end, so one project is finished
  // and the half-done one is 2, given by its folder name.
  write_run(root, "1000-7", {RunStarted{"/b"}, ProjectStarted{0, "Done"}, ProjectDone{0}, ProjectStarted{1, "Gone"},
                             ProjectRolledBack{1, "x"}, ProjectStarted{2, "Half"}, CreatedDir{"/b/Half"}});
  // An empty journal has no RunStarted to take a destination from, yet the run is listed, with an
  // empty destination.
  write_run(root, "999-7", {});
  write_run(root, "50-7", {RunStarted{"/a"}, CopyStarted{"/a (before organizing)"}});
  write_run(root, "2000-7", kFinishedOne);
  test::write_bytes(root / "notes.txt", "mine");

  const auto runs = find_interrupted_organize_runs(*files, root);
  // Numeric order is 50, 999, 1000, while text order would put 1000-7 first. Run 2000-7 has ended
  // and the stray file is no run, so three remain.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].run_id, "50-7");
  EXPECT_EQ(runs[0].destination, "/a");
  EXPECT_EQ(runs[0].finished_projects, 0u);
  EXPECT_FALSE(runs[0].half_done);
  EXPECT_EQ(runs[1].run_id, "999-7");
  EXPECT_EQ(runs[1].destination, "");
  EXPECT_FALSE(runs[1].half_done);
  EXPECT_EQ(runs[2].run_id, "1000-7");
  EXPECT_EQ(runs[2].finished_projects, 1u);
  EXPECT_EQ(runs[2].half_done, "Half");
}

int64_t write_seconds(const fs::path& p) {
  auto files = host_organize_files();
  auto times = files->read_times(p);
  return times ? times->modified.seconds : -1;
}

// Sets all three times to the same second. A failed ASSERT leaves only this helper, so the calling
// test goes on.
void set_write_seconds(const fs::path& p, int64_t seconds) {
  auto files = host_organize_files();
  FileTime t{seconds, 0};
  ASSERT_TRUE(files->set_times(p, FileTimes{t, t, t}));
}

// A run folder without its markers, as an older program left it: sets and
// folders carry the date of the run until the fix-up gives their own back.
TEST(OrganizeDateFixUp, SetsAndFoldersOfEarlierRunsGetTheirOwnDatesBackOnce) {
  test::TempDir dir;
  auto files = host_organize_files();
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  // The producer's sets are old.
  int64_t when = 1'500'000'000;
  // The counter grows before each use, so the sets get 1'500'001'000, 1'500'002'000 and so on. No
  // two are alike, which makes the latest date within a project unambiguous.
  for (const auto& p : plan.projects)
    for (const auto& s : p.sets) set_write_seconds(s.from, when += 1000);
  MemoryHistory history;
  RecordingEventSink events;
  ManualClock clock{1'700'000'000'000};
  std::atomic<bool> cancel{false};
  const fs::path root = dir / "organize";
  OrganizeRunInputs inputs{root, &cancel, std::nullopt, &history, false};
  auto run = execute_organize_plan(plan, inputs, {*files, events, clock});
  ASSERT_TRUE(run && run->failed.empty());
  const fs::path run_folder = root / run->run_id;

  // What an older run left: today's dates and no markers. Beta's set was
  // saved again since, so it keeps its new date.
  fs::remove(run_folder / "dates-kept");
  fs::remove(run_folder / "folders-dated");
  const int64_t today = 1'760'000'000;
  for (const auto& p : plan.projects) {
    for (const auto& s : p.sets) set_write_seconds(s.to, today);
    set_write_seconds(p.folder, today);
  }
  const PlannedSet& beta = plan.projects[1].sets[0];
  // Saved with no sample references, so its contents differ from the set the run put there. The
  // date is set after the write, because writing gives the file a new one.
  test::write_live_set(beta.to, {});
  set_write_seconds(beta.to, today + 5);
  // An interrupted run beside it is left alone, markers and all.
  write_run(root, "1-1", {RunStarted{"/x"}, ProjectStarted{0, "Half"}});

  const uint64_t dated = restore_organized_dates(*files, root);
  // Counts sets alone: Beta's changed set is left out, and the folders that get new dates are not
  // added.
  EXPECT_EQ(dated, plan.projects[0].sets.size());
  for (const auto& s : plan.projects[0].sets) {
    // The archived original carries the set's own date.
    EXPECT_LT(write_seconds(s.to), 1'600'000'000) << s.to;
  }
  EXPECT_EQ(write_seconds(beta.to), today + 5);
  // Alpha's folder takes the latest date of its sets; Beta's the date of its saved set.
  int64_t latest_alpha = 0;
  for (const auto& s : plan.projects[0].sets) latest_alpha = std::max(latest_alpha, write_seconds(s.to));
  EXPECT_EQ(write_seconds(plan.projects[0].folder), latest_alpha);
  EXPECT_EQ(write_seconds(plan.projects[1].folder), today + 5);
  EXPECT_TRUE(fs::exists(run_folder / "dates-kept"));
  EXPECT_TRUE(fs::exists(run_folder / "folders-dated"));
  EXPECT_FALSE(fs::exists(root / "1-1" / "dates-kept"));

  // Once repaired, never again: a later date stays.
  set_write_seconds(plan.projects[0].sets[0].to, today);
  // The markers now exist, so the run is passed over and the date just set by hand stays.
  EXPECT_EQ(restore_organized_dates(*files, root), 0u);
  EXPECT_EQ(write_seconds(plan.projects[0].sets[0].to), today);
  EXPECT_EQ(restore_organized_dates(*files, dir / "nothing here"), 0u);
}

}  // namespace
}  // namespace tarrow
