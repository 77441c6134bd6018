/*
 * Organizes throwaway music folders through the host file layer, then undoes or recovers the run
 * and compares what is on disk with a snapshot taken beforehand. The journal, log.jsonl in the
 * run's own folder, links the steps: the run writes it, and undo and recovery add their own lines
 * to it. Interrupted runs and undos are made in two ways, by a forked child that exits after a
 * chosen journal line, or by cutting or extending the log's text by hand. Plans and snapshots have
 * to be taken before the run, because the run moves the files they describe.
 */
#include "organize/organize_undo.h"

#include "organize/organize_execute.h"
#include "organize/organize_journal.h"
#include "organize/organize_rollback.h"
#include "organize/organize_runs.h"
#include "organize_run_fixture.h"
#include "platform/organize_files_faults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::MemoryHistory;
using test::MessyFolder;
using test::Tree;
using test::tree_of;

// Each file's last-write time, to nanoseconds, by its path under `folder`.
std::map<std::string, int64_t> write_times_of(const fs::path& folder) {
  std::map<std::string, int64_t> times;
  // A recursive iterator throws on a folder that doesn't exist, so a missing folder gives an empty
  // map instead.
  if (!fs::exists(folder)) return times;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // Seconds are widened to 64 bits before the multiplication, so the product can't overflow a
    // narrower time type. A time of 2 s and 5 ns becomes 2'000'000'005.
    times[fs::relative(e.path(), folder).generic_string()] =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return times;
}

// Looks for the marks anywhere in the relative path, so a folder bearing one counts as well as a
// file. Used to show that an undo put files back under their own names and left no temporary ones.
bool any_restored_name(const Tree& tree) {
  for (const auto& [name, _] : tree) {
    if (name.find("(restored") != std::string::npos || name.find(".tarrow-") != std::string::npos) return true;
  }
  return false;
}

// Shared setup for the tests that organize a folder. Constructing it lays out the messy folder,
// plans it and records its bytes and write times, so each test body starts with a plan that hasn't
// run yet. Tests that loop over cases build their own folder, plan and history for each case and
// borrow only the files, events, clock and cancel flag from here.
class OrganizeUndo : public ::testing::Test {
 protected:
  OrganizeUndo() : folder(dir.path()), plan(folder.plan()), before(tree_of(folder.music)),
                   times_before(write_times_of(folder.music)) {}

  // Lies beside the music folder, not inside it, so journals and archived originals don't show up
  // in tree_of(folder.music).
  fs::path root() const { return dir / "data" / "organize"; }

  // Runs the fixture's plan and returns its run id, or an empty string if the run failed. The
  // checks are EXPECT and not ASSERT because ASSERT returns without a value, which a function
  // returning a string can't do.
  std::string run_now(bool keep_copy = false) {
    OrganizeRunInputs inputs{root(), &cancel, std::nullopt, &history, keep_copy};
    auto result = execute_organize_plan(plan, inputs, {*files, events, clock});
    EXPECT_TRUE(result) << result.error();
    // The test on result comes first so that a failed run isn't dereferenced to reach its list.
    EXPECT_TRUE(result && result->failed.empty());
    return result ? result->run_id : std::string();
  }

  // Reads the log afresh on each call, so it sees lines added since the last one. Only the entries
  // are handed out; the journal object, with the file it holds, is gone on return.
  std::vector<Entry> journal_of(const std::string& run_id) {
    auto journal = read_journal(*files, root() / run_id / "log.jsonl");
    EXPECT_TRUE(journal) << journal.error();
    return journal ? journal->entries : std::vector<Entry>{};
  }

  // The whole source folder is as it was, bytes and write times.
  void expect_as_before() {
    // One snapshot serves both the comparison and the search for leftover names. Write times are
    // compared separately because a restore that rewrote a file with the same bytes would pass the
    // first check.
    const Tree now = tree_of(folder.music);
    EXPECT_EQ(now, before);
    EXPECT_EQ(write_times_of(folder.music), times_before);
    EXPECT_FALSE(any_restored_name(now));
  }

  // The order of these members matters: they are initialized from the top down, so the directory
  // exists before the folder is laid out in it, and the folder before it is planned and recorded.
  // They are destroyed in reverse, which keeps the directory until last.
  test::TempDir dir;
  MessyFolder folder;
  OrganizePlan plan;
  Tree before;
  std::map<std::string, int64_t> times_before;
  std::shared_ptr<OrganizeFiles> files = host_organize_files();
  // Handed to runs by address and left false throughout, so no run here is cancelled.
  std::atomic<bool> cancel{false};
  // Its moved list holds the indexes of projects whose library move still stands. After both
  // projects are organized and only project 1 is undone, it is {0}.
  MemoryHistory history;
  RecordingEventSink events;
  ManualClock clock{1'700'000'000'000};
};

// The id becomes the last part of a path, so it must not be able to name anything outside the
// root: "../12-34" joined to /data/organize would lead to /data/12-34.
TEST(OrganizeRunIds, OnlyTwoRunsOfDigitsJoinedByOneHyphenNameARun) {
  const fs::path root = "/data/organize";
  for (const char* good : {"12-34", "1700000000000-4242", "0-1"}) {
    auto folder = resolve_run_folder(root, good);
    ASSERT_TRUE(folder) << good;
    EXPECT_EQ(*folder, root / good);
  }
  for (const char* bad : {"-34", "12-", "12-3-4", "12a-34", "..\\x", "../12-34", "", "12", " 12-34"}) {
    auto folder = resolve_run_folder(root, bad);
    ASSERT_FALSE(folder) << bad;
    EXPECT_EQ(folder.error(), kUnknownOrganizeRun) << bad;
  }
  struct Order {
    const char* earlier;
    const char* later;
  };
  // The two halves compare as numbers, the first one deciding. As text "999-1" would sort after
  // "1000-1" and "5-2" after "5-10"; as numbers 999 < 1000 and 2 < 10. In "0-7" and "1-1" the
  // first half settles it although 7 is more than 1.
  for (const Order& o : {Order{"999-1", "1000-1"}, Order{"5-2", "5-10"}, Order{"0-7", "1-1"}}) {
    EXPECT_TRUE(run_id_before(*parse_run_id(o.earlier), *parse_run_id(o.later))) << o.earlier;
    // The swapped pair must answer false, or a comparison that is true for everything would pass.
    EXPECT_FALSE(run_id_before(*parse_run_id(o.later), *parse_run_id(o.earlier))) << o.later;
  }
}

TEST_F(OrganizeUndo, AFinishedRunComesBackExactlyAndASecondUndoDoesNothing) {
  const std::string run_id = run_now(/*keep_copy=*/true);
  // Shows that the run changed the folder. Without this, a run that did nothing would satisfy the
  // comparison after the undo.
  ASSERT_NE(tree_of(folder.music), before);
  ASSERT_TRUE(read_latest_organize_run(*files, root()));

  auto undone = undo_organize_run(*files, root(), run_id, std::nullopt, history);
  ASSERT_TRUE(undone) << undone.error();
  // Projects are undone newest first, so project 1 is listed before project 0.
  EXPECT_EQ(undone->restored, (std::vector<std::string>{plan.projects[1].name, plan.projects[0].name}));
  EXPECT_TRUE(undone->kept.empty());
  // The streamed text is evaluated only when the check fails, which is when the list has a first
  // element. The same holds for the other checks here that print element [0] or error().
  EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored[0];
  EXPECT_TRUE(undone->restored_beside.empty());
  expect_as_before();
  EXPECT_TRUE(history.moved.empty());
  // The keep-copy beside the source is gone too.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.path().filename() != "music (before organizing)");
  // A run with both projects undone is no longer offered as the latest one.
  EXPECT_FALSE(read_latest_organize_run(*files, root()));

  // Counted after the first undo, so that the second one can be shown to add no line to the
  // journal.
  const size_t lines = journal_of(run_id).size();
  auto again = undo_organize_run(*files, root(), run_id, std::nullopt, history);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->restored.empty() && again->kept.empty() && again->unrestored.empty() &&
              again->restored_beside.empty());
  EXPECT_EQ(journal_of(run_id).size(), lines);
}

// Whatever the producer did to an organized project after the run, undo
// leaves that project organized and says why; the other one comes back.
TEST_F(OrganizeUndo, AProjectChangedSinceOrganizingIsKeptWithItsReason) {
  // One way to alter an organized project. make changes a single file and returns its path, which
  // is also the start of the reason undo is expected to give.
  struct Change {
    const char* what;
    std::function<fs::path(const PlannedProject&)> make;
    const char* reason;
  };
  const std::vector<Change> changes = {
      {"set saved again",
       [](const PlannedProject& p) {
         const fs::path set = p.sets[0].to;
         test::write_live_set(set, {});
         return set;
       },
       " changed after organizing, so it was kept."},
      {"copied sample edited",
       [](const PlannedProject& p) {
         // Takes the first file the plan copies rather than a fixed name. If there is none, the
         // failure is recorded and the empty path makes the reason check fail too.
         for (const PlannedFile& f : p.files) {
           if (f.action == OrganizeAction::Copy) {
             test::touch(f.to, "RIFF edited in place");
             return fs::path(f.to);
           }
         }
         ADD_FAILURE() << "no copied file";
         return fs::path();
       },
       " changed after organizing, so it was kept."},
      {"moved sample edited",
       [](const PlannedProject& p) {
         for (const PlannedFile& f : p.files) {
           if (f.action == OrganizeAction::Move) {
             test::touch(f.to, std::string(70'000, 'e'));
             return fs::path(f.to);
           }
         }
         ADD_FAILURE() << "no moved file";
         return fs::path();
       },
       " changed after organizing, so it was kept."},
  };
  // Each change gets its own folder, run root and history, because the kept project would
  // otherwise carry over into the next case.
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    test::TempDir place;
    MessyFolder local(place.path());
    const OrganizePlan local_plan = local.plan();
    const Tree local_before = tree_of(local.music);
    const fs::path local_root = place / "organize";
    MemoryHistory local_history;
    // Run with a keep-copy, so the case can show that the copy stays for as long as one project is
    // still organized.
    OrganizeRunInputs inputs{local_root, &cancel, std::nullopt, &local_history, true};
    auto run = execute_organize_plan(local_plan, inputs, {*files, events, clock});
    ASSERT_TRUE(run && run->failed.empty());
    // Alpha (project 0) holds the moved sample and the backup.
    const PlannedProject& alpha = local_plan.projects[0];
    // The expectations below depend on project 0 being this one, so a change in the order of the
    // plan stops the test here.
    ASSERT_EQ(alpha.name, "Alpha Project");
    const fs::path changed = change.make(alpha);
    // Taken after the change, so the later comparison also proves that undo left the producer's
    // edit in place.
    const Tree organized = tree_of(fs::path(alpha.folder));

    auto undone = undo_organize_run(*files, local_root, run->run_id, std::nullopt, local_history);
    ASSERT_TRUE(undone) << undone.error();
    ASSERT_EQ(undone->kept.size(), 1u);
    EXPECT_EQ(undone->kept[0].name, alpha.name);
    // The reason is the full path of the changed file followed by the fixed text, so it names the
    // file and not just the project.
    EXPECT_EQ(undone->kept[0].reason, changed.string() + change.reason);
    EXPECT_EQ(undone->restored, (std::vector<std::string>{local_plan.projects[1].name}));
    EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored[0];
    // Alpha is untouched, its library move too; the keep-copy stays.
    EXPECT_EQ(tree_of(fs::path(alpha.folder)), organized);
    // Project 1's library move was taken back and project 0's was not, which leaves index 0 alone
    // in the list.
    EXPECT_EQ(local_history.moved, (std::vector<uint64_t>{0}));
    ASSERT_TRUE(run->copy);
    EXPECT_TRUE(fs::exists(*run->copy));
    auto latest = read_latest_organize_run(*files, local_root);
    ASSERT_TRUE(latest);
    // Two projects were organized and one was undone, so the run is still listed, with one left.
    EXPECT_EQ(latest->organized, 1u);
    (void)local_before;
  }
}

// Both refusals have to come before any file is touched, so the folder is compared with its
// organized state after each of them.
TEST_F(OrganizeUndo, RefusesARunThatDidNotFinishOrWhoseSetIsOpenInLive) {
  const std::string run_id = run_now();
  const Tree organized = tree_of(folder.music);
  // The set belongs to the second project, yet its being open stops the undo of the whole run, not
  // just of that project.
  auto open = plan.projects[1].sets[0].to;
  auto refused = undo_organize_run(*files, root(), run_id, open, history);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), open + " is open in Ableton. Close it, then undo.");
  EXPECT_EQ(tree_of(folder.music), organized);

  // The same run without its last line never finished.
  const fs::path log = root() / run_id / "log.jsonl";
  std::string text = test::read_bytes(log);
  // rfind gives the start of the last such line and erase drops everything from there. Should the
  // line be absent, erase throws on npos and the test fails instead of going on with an uncut log.
  text.erase(text.rfind("{\"op\":\"runEnded\""));
  test::write_bytes(log, text);
  auto unfinished = undo_organize_run(*files, root(), run_id, std::nullopt, history);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error(), kRunDidNotFinish);
  EXPECT_EQ(tree_of(folder.music), organized);
}

// Undo puts every project back that wasn't changed since, also when a
// step of it can't be undone: the step is named, the rest is back, and the
// project is undone for good, so the run can be left behind.
TEST_F(OrganizeUndo, EachProjectIsPutBackAsFarAsItCanBeAndTheRestIsNamed) {
  // One obstacle for the undo. make runs between the run and the undo and returns the exact texts
  // expected, in order; check then looks at what is left in the project's folder.
  struct Case {
    const char* what;
    // Changes the organized run; answers the texts undo should give.
    std::function<std::vector<std::string>(const fs::path& log, const std::vector<Entry>& entries,
                                           const OrganizePlan& plan, MemoryHistory& history)>
        make;
    // What the undo leaves beside the originals in the source folder.
    std::function<void(const OrganizePlan& plan)> check;
  };
  // Searches only the entries of project 0, from start up to but not including end, so an archived
  // set of the other project can't be picked. The first match is returned.
  const auto alpha_archive = [](const std::vector<Entry>& entries) {
    const auto projects = journal_projects(entries);
    for (size_t i = projects.at(0).start; i < projects.at(0).end; ++i) {
      if (const auto* a = std::get_if<Archived>(&entries[i])) return *a;
    }
    ADD_FAILURE() << "no archived set";
    return Archived{};
  };
  const std::vector<Case> cases = {
      {"an archived set is gone",
       [&](const fs::path&, const std::vector<Entry>& entries, const OrganizePlan& p, MemoryHistory&) {
         const Archived archived = alpha_archive(entries);
         // The original has left its place, so removing the archived copy on the next line really
         // leaves undo nothing to restore it from.
         EXPECT_FALSE(fs::exists(archived.from));
         EXPECT_TRUE(fs::remove(archived.to));
         // One missing archive gives two texts: the set that can't come back, and the new set that
         // is kept for that reason.
         return std::vector<std::string>{archived.from + " is missing and Tarrow has no archived copy of it",
                                         p.projects[0].sets[0].to +
                                             " was kept: the set it was made from is missing and Tarrow has no "
                                             "archived copy of it"};
       },
       // The new set is then the only copy of the producer's set.
       [](const OrganizePlan& p) { EXPECT_TRUE(fs::exists(p.projects[0].sets[0].to)); }},
      {"a recording added to the project",
       [](const fs::path&, const std::vector<Entry>&, const OrganizePlan& p, MemoryHistory&) {
         test::touch(fs::path(p.projects[0].folder) / "Samples" / "Recorded" / "take 1.wav", "RIFF new take");
         return std::vector<std::string>{};
       },
       [](const OrganizePlan& p) {
         const fs::path folder = p.projects[0].folder;
         const Tree left = tree_of(folder);
         // The project's own files have gone back and only the new take is left, which is why its
         // folder has to stay.
         EXPECT_EQ(left.size(), 1u);
         EXPECT_TRUE(left.contains("Samples/Recorded/take 1.wav"));
       }},
      {"the library can't be put back",
       [](const fs::path&, const std::vector<Entry>&, const OrganizePlan& p, MemoryHistory& h) {
         // Makes putting the library back fail for both projects. Their files still return, so
         // each project yields one text.
         h.fail_undo = true;
         std::vector<std::string> texts;
         // Listed as project 1, then project 0, because undo works newest first and the texts are
         // compared in order.
         for (const PlannedProject* project : {&p.projects[1], &p.projects[0]})
           texts.push_back("The files of " + project->name +
                           " are back where they were, but Tarrow couldn't make sure its history is back too: "
                           "Failed to put the history back: database is locked");
         return texts;
       },
       [](const OrganizePlan& p) { EXPECT_FALSE(fs::exists(p.projects[0].folder)); }},
      {"a set saved again after an undo cut short, and the library failing",
       [](const fs::path& log, const std::vector<Entry>&, const OrganizePlan& p, MemoryHistory& h) {
         // Adds the line an undo writes when it starts on project 0, as if it had died right
         // after. A project whose undo has begun is carried through to the end, so the set saved
         // afterwards is kept as a single file and doesn't keep the whole project organized.
         test::write_bytes(log, test::read_bytes(log) + "{\"op\":\"projectUndoStarted\",\"index\":0}\n");
         const fs::path set = p.projects[0].sets[0].to;
         test::write_live_set(set, {});
         h.fail_undo = true;
         const std::string failure = "Tarrow couldn't make sure its history is back too: Failed to put the "
                                     "history back: database is locked";
         // Beta has only the library failure. Alpha's text joins both troubles, the kept set and
         // the library, and the kept set is then named once more on its own.
         return std::vector<std::string>{
             "The files of " + p.projects[1].name + " are back where they were, but " + failure,
             "The files of " + p.projects[0].name + " are back where they were, but " + set.string() +
                 " was changed after Tarrow put it there, so it was kept, and " + failure,
             set.string() + " was changed after Tarrow put it there, so it was kept"};
       },
       [](const OrganizePlan& p) { EXPECT_TRUE(fs::exists(p.projects[0].sets[0].to)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir place;
    MessyFolder local(place.path());
    const OrganizePlan local_plan = local.plan();
    const Tree local_before = tree_of(local.music);
    const fs::path local_root = place / "organize";
    MemoryHistory h;
    OrganizeRunInputs inputs{local_root, &cancel, std::nullopt, &h, false};
    auto run = execute_organize_plan(local_plan, inputs, {*files, events, clock});
    ASSERT_TRUE(run && run->failed.empty());
    const fs::path log = local_root / run->run_id / "log.jsonl";
    auto journal = read_journal(*files, log);
    ASSERT_TRUE(journal) << journal.error();
    const std::vector<Entry> entries = journal->entries;
    // Lets go of the journal's file before make rewrites the log and undo opens it. The entries
    // were copied out first and stay usable.
    journal->file.reset();
    const std::vector<std::string> texts = c.make(log, entries, local_plan, h);

    auto undone = undo_organize_run(*files, local_root, run->run_id, std::nullopt, h);
    ASSERT_TRUE(undone) << undone.error();
    // Both projects count as restored although steps of them failed; the trouble shows up in
    // unrestored and not in kept.
    EXPECT_EQ(undone->restored, (std::vector<std::string>{local_plan.projects[1].name, local_plan.projects[0].name}));
    EXPECT_TRUE(undone->kept.empty()) << undone->kept[0].reason;
    EXPECT_EQ(undone->unrestored, texts);
    auto after = read_journal(*files, log);
    ASSERT_TRUE(after) << after.error();
    // Read from the log itself: each project must be marked as undone there, because that is what
    // stops the run from being offered for undo again.
    for (const JournalProject& p : journal_projects(after->entries)) EXPECT_TRUE(p.undone) << p.name;
    after->file.reset();
    EXPECT_FALSE(read_latest_organize_run(*files, local_root));
    // The originals of the untouched project are back.
    const Tree now = tree_of(local.music);
    // at() throws for a file that isn't there, so a missing original ends the test as a failure
    // instead of being added to the map as an empty entry.
    for (const char* name : {"Beta.als", "Samples/shared.wav"}) EXPECT_EQ(now.at(name), local_before.at(name)) << name;
    c.check(local_plan);
  }
}

// The undo dies right after each journal line it writes; the next undo
// finishes the job, with every original back and nothing read as the
// producer's change.
TEST_F(OrganizeUndo, AnUndoCutShortIsFinishedByTheNextOne) {
  // Has no upper bound of its own, because the number of lines an undo writes isn't known here. If
  // it writes 5, passes 1 to 5 kill it, and pass 6 lets it finish and ends the loop.
  for (size_t line = 1;; ++line) {
    SCOPED_TRACE("undo killed after its line " + std::to_string(line));
    test::TempDir place;
    MessyFolder local(place.path());
    const OrganizePlan local_plan = local.plan();
    const Tree local_before = tree_of(local.music);
    const fs::path local_root = place / "organize";
    MemoryHistory local_history;
    OrganizeRunInputs inputs{local_root, &cancel, std::nullopt, &local_history, true};
    auto run = execute_organize_plan(local_plan, inputs, {*files, events, clock});
    ASSERT_TRUE(run && run->failed.empty());

    // Empties the output buffers before the fork, so the child doesn't hold a copy of pending
    // output that could be written twice.
    std::fflush(nullptr);
  const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child works on the same files but on its own copy of memory, so what it does to
    // local_history is lost and the parent's history still lists the moves. It leaves through
    // _exit, which runs no destructors, so the temporary folder isn't torn down from the child.
    if (child == 0) {
      FaultyOrganizeFiles faulty;
      // Only the process dies here, not the machine, so what it wrote is visible to the parent
      // without a sync.
      faulty.skip_syncs(true);
      faulty.exit_after_journal_line(line);
      (void)undo_organize_run(faulty, local_root, run->run_id, std::nullopt, local_history);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal fails the test, so a real crash isn't taken for the planned exit.
    ASSERT_TRUE(WIFEXITED(status));
    // The special status tells the planned death from an undo that ran to its end and left with 0.
    const bool crashed = WEXITSTATUS(status) == FaultyOrganizeFiles::kExitStatus;

    auto finished = undo_organize_run(*files, local_root, run->run_id, std::nullopt, local_history);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(finished->kept.empty()) << finished->kept[0].reason;
    EXPECT_TRUE(finished->unrestored.empty()) << finished->unrestored[0];
    EXPECT_EQ(tree_of(local.music), local_before);
    EXPECT_FALSE(any_restored_name(tree_of(local.music)));
    EXPECT_FALSE(read_latest_organize_run(*files, local_root));
    // Stands after the checks, so the last pass also covers a second undo of a run that was
    // already undone completely.
    if (!crashed) break;
    ASSERT_LT(line, 20u);
  }
}

TEST_F(OrganizeUndo, RecoveryRefusesARunThatEndedAndFinishesAnUndoCutShort) {
  const std::string run_id = run_now();
  // The run has ended and no undo has begun, so there is nothing half done for recovery to finish.
  auto refused = recover_organize_run_body(*files, root(), run_id, history);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNothingToRecover);
  EXPECT_FALSE(recover_organize_run_body(*files, root(), "..\\x", history));

  // An undo that stopped after it started on the newest project.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    FaultyOrganizeFiles faulty;
    faulty.skip_syncs(true);
    faulty.exit_after_journal_line(1);
    (void)undo_organize_run(faulty, root(), run_id, std::nullopt, history);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the child died at the line meant. Had its undo failed early or finished, it would
  // have left with 0.
  ASSERT_EQ(WEXITSTATUS(status), FaultyOrganizeFiles::kExitStatus);
  auto recovered = recover_organize_run_body(*files, root(), run_id, history);
  ASSERT_TRUE(recovered) << recovered.error();
  // On success recovery returns the texts of what it couldn't put back, so an empty list means
  // that everything came back.
  EXPECT_TRUE(recovered->empty()) << (*recovered)[0];
  const auto projects = journal_projects(journal_of(run_id));
  ASSERT_EQ(projects.size(), 2u);
  // Recovery finishes only the project whose undo had begun, the newest one. Project 0 stays
  // organized until an undo is asked for.
  EXPECT_FALSE(projects[0].undone);
  EXPECT_TRUE(projects[1].undone);
}

// The crash matrix: the run dies right after each journal line it writes
// (a keep-copy on, two projects), then recovery closes it, then undo takes
// back what the run finished. Every original file is back with its bytes
// and dates, nothing else in the source is lost, and a second recovery has
// nothing left to do.
TEST_F(OrganizeUndo, ARunKilledAfterAnyJournalLineIsRecoveredThenUndoneToTheOriginals) {
  // Found by a full run in a folder of its own, so the loop follows the number of lines a run
  // really writes.
  size_t lines = 0;
  {
    test::TempDir probe;
    MessyFolder probe_folder(probe.path());
    FaultyOrganizeFiles counting;
    MemoryHistory h;
    OrganizeRunInputs inputs{probe / "organize", &cancel, std::nullopt, &h, true};
    auto run = execute_organize_plan(probe_folder.plan(), inputs, {counting, events, clock});
    ASSERT_TRUE(run && run->failed.empty());
    lines = counting.journal_lines();
  }
  // Guards against a count so low that the loop would hardly test anything.
  ASSERT_GT(lines, 20u);
  for (size_t line = 1; line <= lines; ++line) {
    SCOPED_TRACE("run killed after journal line " + std::to_string(line));
    test::TempDir place;
    MessyFolder local(place.path());
    const OrganizePlan local_plan = local.plan();
    const Tree local_before = tree_of(local.music);
    const auto local_times = write_times_of(local.music);
    const fs::path local_root = place / "organize";

    std::fflush(nullptr);
  const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      FaultyOrganizeFiles faulty;
      faulty.skip_syncs(true);
      faulty.exit_after_journal_line(line);
      // The child's history and events are its own and vanish with it; the parent learns of the
      // run only through the disk.
      MemoryHistory h;
      RecordingEventSink quiet;
      OrganizeRunInputs inputs{local_root, nullptr, std::nullopt, &h, true};
      (void)execute_organize_plan(local_plan, inputs, {faulty, quiet, clock});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool crashed = WEXITSTATUS(status) == FaultyOrganizeFiles::kExitStatus;
    // Each pass has to end in the planned death, except that the last line may also be followed by
    // a normal end.
    EXPECT_TRUE(crashed || line == lines);

    // The run id was made in the child, so the parent finds it as the name of the one folder under
    // the root. That folder must exist even when the run died after its first line.
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(local_root)) runs.push_back(e.path());
    ASSERT_EQ(runs.size(), 1u);
    const std::string run_id = runs[0].filename().string();
    // Starts out empty, whatever moves the child had recorded, so recovery and undo must also cope
    // with a history that knows nothing of them.
    MemoryHistory h;
    auto journal = read_journal(*files, runs[0] / "log.jsonl");
    ASSERT_TRUE(journal) << journal.error();
    // Judged by the journal and not by the exit status: a child killed right after writing its
    // last line counts as crashed, yet its run has ended and needs no recovery.
    const bool ended = has_entry<RunEnded>(journal->entries);
    journal->file.reset();
    EXPECT_TRUE(ended || crashed);
    if (!ended) {
      auto listed = find_interrupted_organize_runs(*files, local_root);
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].run_id, run_id);
      auto recovered = recover_organize_run_body(*files, local_root, run_id, h);
      ASSERT_TRUE(recovered) << recovered.error();
      EXPECT_TRUE(recovered->empty()) << (*recovered)[0];
      EXPECT_TRUE(find_interrupted_organize_runs(*files, local_root).empty());
      // The first recovery closed the run in its journal, so a second one must find nothing to do
      // and say so.
      auto twice = recover_organize_run_body(*files, local_root, run_id, h);
      ASSERT_FALSE(twice);
      EXPECT_EQ(twice.error(), kNothingToRecover);
    }
    // Nothing of the source was lost on the way: each original is in the
    // source, or in a finished project.
    auto undone = undo_organize_run(*files, local_root, run_id, std::nullopt, h);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->kept.empty()) << undone->kept[0].reason;
    EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored[0];
    EXPECT_TRUE(undone->restored_beside.empty());
    EXPECT_EQ(tree_of(local.music), local_before);
    // Compared to the nanosecond, so a restore that rounds times or stamps files with the current
    // time fails here.
    EXPECT_EQ(write_times_of(local.music), local_times);
    // The keep-copy and the project folders are gone with it.
    for (const auto& e : fs::directory_iterator(place.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "music" || name == "organize") << name << " was left behind";
    }
  }
}

// A run killed inside its second project, whose new set the producer then
// opened and saved in Live: recovery keeps that set (and names it), still
// closes the run, and the first project can be undone.
TEST_F(OrganizeUndo, RecoveryKeepsAChangedFileAndStillEndsTheRun) {
  const std::string run_id = run_now();
  const fs::path log = root() / run_id / "log.jsonl";
  std::string text = test::read_bytes(log);
  // Cut the journal as a crash just before the second project's end leaves it.
  const size_t done = text.find("{\"op\":\"projectDone\",\"index\":1");
  ASSERT_NE(done, std::string::npos);
  // Erases to the end of the text, so the line that ends the run goes too. The files on disk stay
  // fully organized, as they would if the process had died before writing these lines.
  text.erase(done);
  test::write_bytes(log, text);
  const PlannedProject& beta = plan.projects[1];
  const fs::path edited = beta.sets[0].to;
  test::write_live_set(edited, {});

  MemoryHistory h;
  // Both library moves are on record in this separate history. Recovery rolls back the unfinished
  // project only, so {0} must remain.
  h.moved = {0, 1};
  auto recovered = recover_organize_run_body(*files, root(), run_id, h);
  ASSERT_TRUE(recovered) << recovered.error();
  ASSERT_EQ(recovered->size(), 1u);
  EXPECT_EQ((*recovered)[0], edited.string() + " was changed after Tarrow put it there, so it was kept");
  EXPECT_TRUE(find_interrupted_organize_runs(*files, root()).empty());
  EXPECT_TRUE(fs::exists(edited));
  EXPECT_TRUE(fs::exists(folder.music / "Beta.als")) << "the original is back beside the kept one";
  EXPECT_EQ(h.moved, (std::vector<uint64_t>{0}));

  auto undone = undo_organize_run(*files, root(), run_id, std::nullopt, h);
  ASSERT_TRUE(undone) << undone.error();
  // Only the first project is listed: recovery has already rolled back the second, and undo
  // doesn't report it again.
  EXPECT_EQ(undone->restored, (std::vector<std::string>{plan.projects[0].name}));
  EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored[0];
  EXPECT_FALSE(fs::exists(plan.projects[0].folder));
  // Checked file by file, because the kept set still lies in its project folder inside the source
  // and a comparison of the whole tree would fail on it.
  for (const char* set : {"Alpha.als", "Alpha [2024-01-01 101010].als", "Beta.als", "loops/kick.wav"})
    EXPECT_EQ(tree_of(folder.music).at(set), before.at(set)) << set;
}

// A run killed inside its second project whose archived set is then lost:
// recovery puts back what it can, names the set it couldn't, and still
// ends the run, so the first project can be undone and nothing is offered
// for recovery again.
TEST_F(OrganizeUndo, RecoveryEndsTheRunWhenAnArchivedSetIsGone) {
  const std::string run_id = run_now();
  const fs::path log = root() / run_id / "log.jsonl";
  std::string text = test::read_bytes(log);
  const size_t done = text.find("{\"op\":\"projectDone\",\"index\":1");
  ASSERT_NE(done, std::string::npos);
  text.erase(done);
  test::write_bytes(log, text);
  std::optional<Archived> archived;
  const auto projects = journal_projects(journal_of(run_id));
  ASSERT_EQ(projects.size(), 2u);
  const auto entries = journal_of(run_id);
  // start and end are positions in the journal, so they fit this second reading of it as well;
  // nothing was written in between. The last archived set of the project wins.
  for (size_t i = projects[1].start; i < projects[1].end; ++i) {
    if (const auto* a = std::get_if<Archived>(&entries[i])) archived = *a;
  }
  ASSERT_TRUE(archived);
  // With the original gone from its place and its archive removed, the set the run made is all
  // that is left. These two checks make sure the test really starts from there.
  ASSERT_FALSE(fs::exists(archived->from));
  ASSERT_TRUE(fs::remove(archived->to));

  MemoryHistory h;
  h.moved = {0, 1};
  auto recovered = recover_organize_run_body(*files, root(), run_id, h);
  ASSERT_TRUE(recovered) << recovered.error();
  const std::string made = plan.projects[1].sets.back().to;
  EXPECT_EQ(*recovered, (std::vector<std::string>{
                            archived->from + " is missing and Tarrow has no archived copy of it",
                            made + " was kept: the set it was made from is missing and Tarrow has no archived copy of it"}));
  // The new set is the only copy of the producer's set left.
  EXPECT_TRUE(fs::exists(made));
  EXPECT_TRUE(find_interrupted_organize_runs(*files, root()).empty());
  const auto closed = journal_of(run_id);
  // The run is closed although a set was lost. Left open, it would be offered for recovery again
  // each time, with the same result.
  EXPECT_EQ(closed.back(), Entry(RunEnded{true}));
  // The project counts as rolled back as a whole, even with one of its sets missing, so the undo
  // below passes over it.
  EXPECT_TRUE(journal_projects(closed)[1].rolled_back);
  EXPECT_EQ(h.moved, (std::vector<uint64_t>{0}));

  auto undone = undo_organize_run(*files, root(), run_id, std::nullopt, h);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->restored, (std::vector<std::string>{plan.projects[0].name}));
  EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored[0];
  EXPECT_FALSE(fs::exists(plan.projects[0].folder));
  // Beta.als isn't in this list, since its original and its archive are both gone.
  for (const char* set : {"Alpha.als", "Alpha [2024-01-01 101010].als", "loops/kick.wav"})
    EXPECT_EQ(tree_of(folder.music).at(set), before.at(set)) << set;
}

// What the producer does outside a project, and what Live writes on its
// own, never keeps a project organized: the shared original that stayed in
// the source folder is edited, and Live analyses samples in both projects
// afresh. Undo puts both back; the fresh analysis files go with their
// samples.
TEST_F(OrganizeUndo, AnEditedSharedOriginalAndFreshAnalysisFilesKeepNothing) {
  const std::string run_id = run_now();
  // Checks the premise: the shared sample was copied into the projects, and it is the only
  // original the plan lists here.
  ASSERT_EQ(plan.delete_after, (std::vector<std::string>{(folder.music / "Samples/shared.wav").string()}));
  test::touch(folder.music / "Samples/shared.wav", "RIFF shared sample, edited where it stayed");
  const PlannedProject& alpha = plan.projects[0];
  const PlannedProject& beta = plan.projects[1];
  // This sample was moved, so its analysis file must travel back with it. The one on the next line
  // lies beside a copy, which undo removes, and must disappear along with it.
  test::touch(fs::path(alpha.folder) / "loops/kick.wav.asd", "analysis of the moved kick");
  test::touch(fs::path(beta.folder) / "Samples/shared.wav.asd", "analysis of the copied sample");
  // Taken after the edits and before the undo, so it supplies the contents expected for the two
  // files that differ from the first snapshot.
  const Tree edited_before = tree_of(folder.music);

  auto undone = undo_organize_run(*files, root(), run_id, std::nullopt, history);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->kept.empty()) << undone->kept[0].name << ": " << undone->kept[0].reason;
  EXPECT_EQ(undone->restored, (std::vector<std::string>{beta.name, alpha.name}));
  EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored[0];
  EXPECT_FALSE(fs::exists(alpha.folder));
  EXPECT_FALSE(fs::exists(beta.folder));
  // The first snapshot with two changes: the shared original keeps its edit, and the kick's
  // analysis file now lies beside the kick in loops. The copied sample's analysis file is left
  // out, so finding it anywhere fails the comparison.
  Tree expected = before;
  expected["Samples/shared.wav"] = edited_before.at("Samples/shared.wav");
  expected["loops/kick.wav.asd"] = edited_before.at("Alpha Project/loops/kick.wav.asd");
  EXPECT_EQ(tree_of(folder.music), expected);
}

// A set and a sample only their owner may read stay that way through the
// run, its archive, the kept copy and the undo.
TEST_F(OrganizeUndo, FileModesAreKeptThroughCopyArchiveAndRestore) {
  // The mask keeps the permission bits and drops the file type: a regular file's 0100600 becomes
  // 0600, which can be compared directly.
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  ::chmod((folder.music / "Alpha.als").c_str(), 0600);
  ::chmod((folder.music / "loops/kick.wav").c_str(), 0600);
  ::chmod((folder.music / "Samples/shared.wav").c_str(), 0640);
  const std::string run_id = run_now(/*keep_copy=*/true);
  const PlannedProject& alpha = plan.projects[0];
  EXPECT_EQ(mode_of(fs::path(alpha.folder) / "Alpha.als"), 0600u);
  EXPECT_EQ(mode_of(fs::path(alpha.folder) / "loops/kick.wav"), 0600u);
  // The one file with a mode other than 0600, so code that gave each file the same fixed mode
  // would be caught.
  EXPECT_EQ(mode_of(fs::path(alpha.folder) / "Samples/shared.wav"), 0640u);
  EXPECT_EQ(mode_of(root() / run_id / "originals/0/0 Alpha.als"), 0600u);
  EXPECT_EQ(mode_of(dir / "music (before organizing)/Alpha.als"), 0600u);
  EXPECT_EQ(mode_of(dir / "music (before organizing)/loops/kick.wav"), 0600u);

  auto undone = undo_organize_run(*files, root(), run_id, std::nullopt, history);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->restored.size(), 2u);
  EXPECT_EQ(mode_of(folder.music / "Alpha.als"), 0600u);
  EXPECT_EQ(mode_of(folder.music / "loops/kick.wav"), 0600u);
  EXPECT_EQ(mode_of(folder.music / "Samples/shared.wav"), 0640u);
  // Still holds although the modes were changed after the snapshot, because chmod alters neither a
  // file's bytes nor its last-write time.
  expect_as_before();
}

TEST_F(OrganizeUndo, RecoveryBetweenProjectsOnlyClosesTheRun) {
  const std::string run_id = run_now();
  const fs::path log = root() / run_id / "log.jsonl";
  std::string text = test::read_bytes(log);
  // Cut the journal just before the second project began.
  const size_t second = text.find("{\"op\":\"projectStarted\",\"index\":1");
  ASSERT_NE(second, std::string::npos);
  text.erase(second);
  test::write_bytes(log, text);
  MemoryHistory h;

  const size_t before_lines = journal_of(run_id).size();
  auto recovered = recover_organize_run_body(*files, root(), run_id, h);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_TRUE(recovered->empty());
  const auto entries = journal_of(run_id);
  // Exactly one line more, the one that ends the run: recovery goes by the journal, which shows no
  // project left half done, so it has nothing to roll back.
  ASSERT_EQ(entries.size(), before_lines + 1);
  EXPECT_EQ(entries.back(), Entry(RunEnded{true}));
  auto latest = read_latest_organize_run(*files, root());
  ASSERT_TRUE(latest);
  // Counted from the journal, where only the first project appears.
  EXPECT_EQ(latest->organized, 1u);
}

}  // namespace
}  // namespace tarrow
