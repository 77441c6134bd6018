#include "organize/storage_organize.h"

#include "organize/organize_execute.h"
#include "organize/organize_journal.h"
#include "organize/organize_runs.h"
#include "organize/organize_undo.h"
#include "organize_run_fixture.h"
#include "support/library_fixture.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::MessyFolder;
using test::Tree;
using test::tree_of;

// The library side of a run over a real library, with a messy folder of two
// loose songs that one library project ("Music") holds, one capture per set.
class OrganizeLibrary : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
    exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
         "('music', 'Music', " + q(folder.music) + ", NULL, 0, 0)");
    int n = 0;
    for (const char* set : {"Alpha.als", "Beta.als"}) {
      exec("INSERT INTO sessions (id, project_id, project_path, als_path, started_at_ms, ended_at_ms, created_at_ms) "
           "VALUES ('take-" + std::to_string(++n) + "', 'music', " + q(folder.music / set) + ", " +
           q(folder.music / set) + ", 0, 1, 0)");
    }
  }

  fs::path root() const { return dir / "data" / "organize"; }

  std::expected<OrganizeRunResult, std::string> run(LibraryHistory& history) {
    OrganizeRunInputs inputs{root(), &cancel, std::nullopt, &history, false};
    return execute_organize_plan(plan, inputs, {*files, events, run_clock});
  }

  // Another connection that holds the library's write lock, as the capture
  // worker does while it commits a long batch.
  struct Blocker {
    explicit Blocker(const Storage& storage) : conn(open_connection(storage).value()) {
      EXPECT_TRUE(conn.exec("BEGIN IMMEDIATE"));
    }
    void release() {
      if (held) EXPECT_TRUE(conn.exec("ROLLBACK"));
      held = false;
    }
    Connection conn;
    bool held = true;
  };

  MessyFolder folder{dir.path()};
  OrganizePlan plan = folder.plan();
  Tree before = tree_of(folder.music);
  std::shared_ptr<OrganizeFiles> files = host_organize_files();
  std::atomic<bool> cancel{false};
  RecordingEventSink events;
  ManualClock run_clock{1'700'000'000'000};
};

// The library stays busy for the whole run: no project can be moved in the
// library, and every failed project's files go back all the same; what is
// not yet sure (the library) is said, and the run stays open until a
// recovery finds the library free.
TEST_F(OrganizeLibrary, ALibraryHeldBusyDuringAProjectLeavesNothingHalfPutBack) {
  Blocker blocker(storage);
  int busy_tries = 0;
  StorageLibraryHistory history(storage, LibraryWait{2, 20, [&](int) { ++busy_tries; }});
  auto result = run(history);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->failed.size(), 2u);
  EXPECT_TRUE(result->organized.empty());
  EXPECT_TRUE(library_was_busy(result->failed[0].reason)) << result->failed[0].reason;
  EXPECT_EQ(busy_tries, 4) << "the move and the undo of each project are each tried again once";
  // Every file is back where it was; no project folder is left.
  EXPECT_EQ(tree_of(folder.music), before);
  for (const PlannedProject& p : plan.projects) EXPECT_FALSE(fs::exists(p.folder)) << p.folder;
  ASSERT_EQ(result->unrestored.size(), 2u);
  EXPECT_EQ(result->unrestored[0].find("The files of Alpha Project are back where they were, but Tarrow couldn't make "
                                       "sure its history is back too: "),
            0u)
      << result->unrestored[0];
  // Left open, so Projects can finish the library's part later.
  auto open = find_interrupted_organize_runs(*files, root());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].half_done, "Alpha Project");

  blocker.release();
  auto recovered = recover_organize_run_body(*files, root(), result->run_id, history);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_TRUE(recovered->empty()) << (*recovered)[0];
  EXPECT_TRUE(find_interrupted_organize_runs(*files, root()).empty());
  EXPECT_EQ(tree_of(folder.music), before);
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects"), "1");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE project_id = 'music'"), "2");
  EXPECT_EQ(query("SELECT COUNT(*) FROM organize_history"), "0");
}

// A library busy for a moment is waited for: the project is organized.
TEST_F(OrganizeLibrary, ALibraryBusyForAMomentIsWaitedFor) {
  Blocker blocker(storage);
  StorageLibraryHistory history(storage, LibraryWait{2, 20, [&](int) { blocker.release(); }});
  auto result = run(history);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->failed.empty()) << result->failed[0].reason;
  EXPECT_EQ(result->organized.size(), 2u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects WHERE id LIKE 'project-%-organized-%'"), "2");
}

// One project was changed after the run and stays organized; the other is
// put back. The folder's own project had been archived by the run when its
// last set left: its sets are back, so it is in Projects again, unless it
// was the producer who archived it.
TEST_F(OrganizeLibrary, APartialUndoGivesTheFolderProjectBackItsPlace) {
  for (const bool producer_archived : {false, true}) {
    SCOPED_TRACE(producer_archived ? "archived by the producer" : "archived by the run");
    test::TempDir place;
    MessyFolder local(place.path());
    const OrganizePlan local_plan = local.plan();
    const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
    exec("DELETE FROM sessions; DELETE FROM organize_history; DELETE FROM projects;");
    exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
         "('music', 'Music', " + q(local.music) + ", NULL, 0, 0)");
    exec("INSERT INTO sessions (id, project_id, project_path, als_path, started_at_ms, ended_at_ms, created_at_ms) "
         "VALUES ('take-1', 'music', " + q(local.music / "Alpha.als") + ", " + q(local.music / "Alpha.als") +
         ", 0, 1, 0), ('take-2', 'music', " + q(local.music / "Beta.als") + ", " + q(local.music / "Beta.als") +
         ", 0, 1, 0)");
    StorageLibraryHistory history(storage);
    const fs::path local_root = place / "organize";
    OrganizeRunInputs inputs{local_root, &cancel, std::nullopt, &history, false};
    auto result = execute_organize_plan(local_plan, inputs, {*files, events, run_clock});
    ASSERT_TRUE(result && result->failed.empty());
    ASSERT_EQ(local_plan.projects[1].name, "Beta Project");
    ASSERT_NE(query("SELECT archived_at_ms FROM projects WHERE id = 'music'"), "<null>")
        << "the folder lost its last set to Beta Project";
    if (producer_archived) {
      exec("DELETE FROM organize_history WHERE kind = 'archived'");
      exec("UPDATE projects SET archived_at_ms = 5 WHERE id = 'music'");
    }

    test::write_live_set(local_plan.projects[1].sets[0].to, {});  // Beta saved again in Live
    auto undone = undo_organize_run(*files, local_root, result->run_id, std::nullopt, history);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(undone->restored, (std::vector<std::string>{"Alpha Project"}));
    ASSERT_EQ(undone->kept.size(), 1u);
    EXPECT_EQ(query("SELECT archived_at_ms FROM projects WHERE id = 'music'"), producer_archived ? "5" : "<null>");
    EXPECT_EQ(query("SELECT project_id FROM sessions WHERE id = 'take-1'"), "music");
    EXPECT_EQ(query("SELECT als_path FROM sessions WHERE id = 'take-1'"), (local.music / "Alpha.als").string());
    EXPECT_NE(query("SELECT project_id FROM sessions WHERE id = 'take-2'"), "music");
    EXPECT_TRUE(fs::exists(local.music / "Alpha.als"));
  }
}

}  // namespace
}  // namespace tarrow
