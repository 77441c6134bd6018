/*
 * Carries out organize plans on real folders and then checks the disk, the journal, the library
 * history and the progress events. A plan goes into execute_organize_plan together with an
 * OrganizeFiles, which is either the host's or a FaultyOrganizeFiles that fails, calls back or
 * ends the process at a chosen step. Snapshots of the music folder taken before and after a run
 * show what moved, and the journal in the run folder shows in which order. The last two tests
 * count the changes of a good run first and then repeat it with a stop at those points;
 * expect_originals_safe holds the rule both must meet.
 */
#include "organize/organize_execute.h"

#include "organize/organize_journal.h"
#include "organize/organize_projects.h"
#include "organize/organize_rollback.h"
#include "organize/organize_steps.h"
#include "organize_fixture.h"
#include "organize_run_fixture.h"
#include "platform/organize_files_faults.h"
#include "sets/als_rewrite.h"
#include "sets/set_paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <map>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::ref_to;
using test::touch;
using test::write_live_set;

using test::MemoryHistory;
using test::MessyFolder;
using test::Tree;
using test::names_of;
using test::tree_of;

// Holds what a run gets from outside: files, stop flag, history, event sink and clock. Each test
// starts with new ones, so the flag is false and the history empty until the test changes them.
class OrganizeRun : public ::testing::Test {
 protected:
  // The files are a parameter, so a test can run through a faulty implementation while journal_of
  // still reads through the host's. The stop flag goes in by address, so a change made during the
  // run is seen by it.
  std::expected<OrganizeRunResult, std::string> run(const OrganizePlan& plan, OrganizeFiles& files,
                                                    bool keep_copy = false,
                                                    std::optional<std::string> open_set = std::nullopt) {
    OrganizeRunInputs inputs{journal_root(), &cancel, std::move(open_set), &history, keep_copy};
    return execute_organize_plan(plan, inputs, {files, events, clock});
  }
  // Lies outside the music folder, so the journal and the archived sets never show up in snapshots
  // of it.
  fs::path journal_root() const { return dir / "data" / "organize"; }
  // Expects exactly one run under the journal root, so a test that runs twice must clear the root
  // in between. The root has to exist, because directory_iterator throws on a missing folder.
  fs::path only_run_folder() const {
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(journal_root())) runs.push_back(e.path());
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? fs::path() : runs[0];
  }
  // A journal that can't be read is reported as a failure and becomes an empty list, so the
  // caller's own checks still run.
  std::vector<Entry> journal_of(const fs::path& run_folder) {
    auto journal = read_journal(*files, run_folder / "log.jsonl");
    EXPECT_TRUE(journal) << journal.error();
    return journal ? journal->entries : std::vector<Entry>{};
  }

  test::TempDir dir;
  std::shared_ptr<OrganizeFiles> files = host_organize_files();
  std::atomic<bool> cancel{false};
  MemoryHistory history;
  RecordingEventSink events;
  ManualClock clock{1'700'000'000'000};
};

// Reduces entries to their kinds, so a test can compare the order of steps without paths and
// checksums.
std::vector<std::string> tags(std::span<const Entry> entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.emplace_back(entry_tag(e));
  return out;
}

TEST_F(OrganizeRun, AMessyFolderBecomesOneProjectFolderPerSong) {
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  ASSERT_EQ(plan.projects.size(), 2u);
  // Taken before the run, because moved and archived originals can't be read at their old places
  // afterwards. The keys are paths relative to the music folder.
  const Tree before = tree_of(folder.music);

  auto result = run(plan, *files);
  ASSERT_TRUE(result) << result.error();
  // The streamed part is evaluated only if the expectation fails, that is, when the list has a
  // first element. The same holds for the error() calls behind other checks.
  EXPECT_TRUE(result->failed.empty()) << result->failed[0].reason;
  EXPECT_FALSE(result->cancelled);
  EXPECT_FALSE(result->journal_problem);
  EXPECT_EQ(result->organized, (std::vector<std::string>{plan.projects[0].folder, plan.projects[1].folder}));
  EXPECT_EQ(history.moved, (std::vector<uint64_t>{0, 1}));

  const Tree after = tree_of(folder.music);
  // The kick goes to Alpha alone and is moved, so its old place is empty. The shared sample goes
  // to both projects, so it is copied into each and the original stays.
  EXPECT_EQ(names_of(after), (std::vector<std::string>{
                                 "Alpha Project/Alpha.als",
                                 "Alpha Project/Backup/Alpha [2024-01-01 101010].als",
                                 "Alpha Project/Samples/shared.wav",
                                 "Alpha Project/loops/kick.wav",
                                 "Beta Project/Beta.als",
                                 "Beta Project/Samples/shared.wav",
                                 "Samples/shared.wav",
                             }));
  EXPECT_EQ(after.at("Alpha Project/loops/kick.wav"), before.at("loops/kick.wav"));
  EXPECT_EQ(after.at("Beta Project/Samples/shared.wav"), before.at("Samples/shared.wav"));
  EXPECT_EQ(after.at("Samples/shared.wav"), before.at("Samples/shared.wav"));
  // Checked on its own, because the snapshot lists files and this folder is empty.
  EXPECT_TRUE(fs::is_directory(folder.music / "Alpha Project/Ableton Project Info"));

  // The new set points at the files' new places.
  auto text = read_set_for_rewrite(folder.music / "Alpha Project/Alpha.als");
  ASSERT_TRUE(text) << text.error();
  // A set is XML, where characters such as & are written as entities, so a path has to be escaped
  // before it can be searched for.
  EXPECT_NE(text->find(escape_xml_value((folder.music / "Alpha Project/loops/kick.wav").string())), std::string::npos);
  EXPECT_EQ(text->find(escape_xml_value((folder.music / "loops/kick.wav").string())), std::string::npos);

  const fs::path run_folder = only_run_folder();
  EXPECT_EQ(run_folder.filename().string(), result->run_id);
  // Archived sets lie in a folder named after the project's index, and each file name starts with
  // the set's index. Two sets of the same name from different folders therefore can't overwrite
  // each other.
  EXPECT_EQ(tree_of(run_folder / "originals" / "0").at("0 Alpha.als"), before.at("Alpha.als"));
  EXPECT_EQ(tree_of(run_folder / "originals" / "0").at("1 Alpha [2024-01-01 101010].als"),
            before.at("Alpha [2024-01-01 101010].als"));
  EXPECT_EQ(tree_of(run_folder / "originals" / "1").at("0 Beta.als"), before.at("Beta.als"));

  const std::vector<Entry> entries = journal_of(run_folder);
  const auto projects = journal_projects(entries);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_TRUE(projects[0].done && projects[1].done);
  // The order is what makes a stopped run recoverable. Sets and copies are written and verified
  // before the old sets are archived, and the history is moved last, when the files are in place.
  // The range from start to end is half open, hence the subtraction.
  EXPECT_EQ(tags(std::span(entries).subspan(projects[0].start, projects[0].end - projects[0].start)),
            (std::vector<std::string>{"projectStarted", "createdDir", "createdDir", "createdDir", "copied",
                                      "createdDir", "moved", "wroteSet", "createdDir", "wroteSet", "copyVerified",
                                      "setVerified", "setVerified", "archived", "archived", "historyMoved"}));
  EXPECT_EQ(entries.front(), Entry(RunStarted{plan.destination}));
  // The flag is false for a run that went through its projects, and true for one that was
  // cancelled or gave up on its copy.
  EXPECT_EQ(entries.back(), Entry(RunEnded{false}));
  // Each verified set and copy is what is on the disk.
  size_t copies = 0;
  // The journal's sizes and checksums are worked out again from the files, so an entry written
  // without looking at the disk would not pass.
  for (const Entry& e : entries) {
    if (const auto* v = std::get_if<SetVerified>(&e)) {
      auto sum = file_size_and_crc32(*files, v->path);
      ASSERT_TRUE(sum) << sum.error();
      EXPECT_EQ(sum->bytes, v->bytes);
      EXPECT_EQ(sum->crc, v->crc);
    } else if (const auto* c = std::get_if<CopyVerified>(&e)) {
      ++copies;
      auto sum = file_size_and_crc32(*files, c->path);
      ASSERT_TRUE(sum) << sum.error();
      EXPECT_EQ(sum->bytes, c->bytes);
      EXPECT_EQ(sum->crc, c->crc);
    }
  }
  EXPECT_EQ(copies, 2u);  // the shared sample, into each project

  const auto sent = events.events();
  // Two projects give three events: one ahead of each project with the number done so far, and a
  // closing one with an empty name.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, "organize-progress");
  EXPECT_EQ(sent[0].second, R"({"done":0,"total":2,"project":"Alpha Project"})");
  EXPECT_EQ(sent[2].second, R"({"done":2,"total":2,"project":""})");
}

TEST_F(OrganizeRun, TheRealLive11FixtureMovesWithItsSamples) {
  const fs::path m = dir / "music";
  test::write_set(m / "Song.als", test::fixture_text("song_with_samples_live11.xml"));
  touch(m / "Samples/Imported/Kick 01.wav", "RIFF kick");
  // Spaces and single quotes in the name must come through both the reading of the set and the
  // move unchanged.
  touch(m / "Samples/Recorded/Vox 'take' 1.aif", "FORM vox");
  touch(m / "Presets/Kick Punch.adv", "preset");
  // Without songs and destination the plan covers the sets found in the folder and puts the new
  // project inside it.
  auto plan = build_organize_plan(m.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  auto result = run(*plan, *files);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->failed.empty()) << result->failed[0].reason;
  EXPECT_EQ(names_of(tree_of(m)), (std::vector<std::string>{"Song Project/Presets/Kick Punch.adv",
                                                            "Song Project/Samples/Imported/Kick 01.wav",
                                                            "Song Project/Samples/Recorded/Vox 'take' 1.aif",
                                                            "Song Project/Song.als"}));
}

TEST_F(OrganizeRun, PreflightRefusesBeforeTouchingAnything) {
  MessyFolder folder(dir.path());
  const OrganizePlan good = folder.plan();
  const Tree before = tree_of(folder.music);
  // The plan is a function, so each case spoils a copy of its own and the good plan stays good for
  // the next. The wanted text is the whole message.
  struct Case {
    std::string what;
    std::function<OrganizePlan()> plan;
    std::optional<std::string> open_set;
    std::string want;
  };
  const std::string music = folder.music.string();
  // Each case breaks one thing. The open set is spelled with "/./loops/..//", which has to be
  // reduced to the plain path before it is compared, and it is a backup, so backups count as open
  // sets too. The size case adds one byte to the plan, not to the file.
  const std::vector<Case> cases = {
      {"no projects", [&] { OrganizePlan p = good; p.projects.clear(); return p; }, std::nullopt,
       "There are no sets to organize."},
      {"destination gone", [&] { OrganizePlan p = good; p.destination = music + "/gone"; return p; }, std::nullopt,
       music + "/gone isn't there any more."},
      {"a project folder appeared",
       [&] { OrganizePlan p = good; p.projects[1].folder = music + "/Samples/shared.wav"; return p; }, std::nullopt,
       music + "/Samples/shared.wav already exists. Review the plan again so Tarrow can pick another name."},
      {"a set open in Live", [&] { return good; }, music + "/./loops/..//Alpha [2024-01-01 101010].als",
       music + "/Alpha [2024-01-01 101010].als is open in Ableton. Close it, then organize."},
      {"a set gone",
       [&] { OrganizePlan p = good; p.projects[1].sets[0].from = music + "/Gamma.als"; return p; }, std::nullopt,
       music + "/Gamma.als changed since the review. Review the plan again before organizing."},
      {"a file one byte bigger",
       [&] { OrganizePlan p = good; p.projects[0].files[0].bytes += 1; return p; }, std::nullopt,
       good.projects[0].files[0].from + " changed since the review. Review the plan again before organizing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = run(c.plan(), *files, false, c.open_set);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
    EXPECT_EQ(tree_of(folder.music), before);
    // A refused run must leave no run folder behind. The journal root itself may exist as long as
    // it is empty.
    EXPECT_FALSE(fs::exists(journal_root()) && !fs::is_empty(journal_root())) << "no run folder";
  }
  // A file that can't be looked at is named with the reason, not as changed.
  FaultyOrganizeFiles unseen;
  // Refers into the good plan, which isn't changed and outlives the fault that uses the path.
  const std::string& from = good.projects[0].files[0].from;
  unseen.add({FsOp::Look, from, 0, Fault::Then::Fail, EACCES});
  auto refused = run(good, unseen);
  ASSERT_FALSE(refused);
  // The system's reason has to be in the message. "Changed since the review" would send the user
  // back to the review, which can't cure a denied permission.
  EXPECT_EQ(refused.error(), "Tarrow won't start: couldn't check " + from + ": " + fs_error(EACCES).text);
  EXPECT_EQ(tree_of(folder.music), before);

  // An open set of no planned project does not stop the run.
  auto fine = run(good, *files, false, music + "/Elsewhere.als");
  ASSERT_TRUE(fine) << fine.error();
}

TEST_F(OrganizeRun, EveryVolumeWrittenToMustHaveRoomOnce) {
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  const Tree before = tree_of(folder.music);
  // volume_needs is given the size of the sets by its caller, so the test adds it up from the
  // disk.
  uint64_t set_bytes = 0;
  for (const auto& p : plan.projects)
    for (const auto& s : p.sets) set_bytes += fs::file_size(s.from);

  auto faulty = std::make_shared<FaultyOrganizeFiles>();
  fs::create_directories(journal_root());
  fs::create_directories(dir / "elsewhere");
  // One volume: the need is counted once, on the first place of it.
  auto one = volume_needs(*faulty, plan, set_bytes, journal_root(), true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].place, plan.destination);
  // With everything on one volume the three needs are added: new sets and copied files at the
  // destination, archived sets at the journal root, and sets and moved files for the kept copy.
  // With 300 bytes of sets, 1000 copied and 2000 moved that is 1300 + 300 + 2300 = 3900, and a
  // tenth on top makes 4290.
  const uint64_t sum = (set_bytes + plan.totals.bytes_copied) + set_bytes + (set_bytes + plan.totals.bytes_moved);
  // Multiplied as a double and then cut to whole bytes. A change to the order of these steps could
  // shift the result by a byte.
  EXPECT_EQ(one[0].bytes, static_cast<uint64_t>(static_cast<double>(sum) * 1.1));

  // The journal root on a volume of its own is checked on its own, after the destination.
  faulty->put_on_volume(journal_root(), 77);
  auto two = volume_needs(*faulty, plan, set_bytes, journal_root(), false);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].place, journal_root());
  // A journal root on its own volume has to hold the archived sets and nothing else.
  EXPECT_EQ(two[1].bytes, static_cast<uint64_t>(static_cast<double>(set_bytes) * 1.1));
  faulty->set_free_bytes(journal_root(), 5);
  auto tight = run(plan, *faulty);
  ASSERT_FALSE(tight);
  EXPECT_EQ(tight.error(), "Organizing needs 1 MB free on " + journal_root().string() + " and only 1 MB is available.");

  // Both volumes get plenty of room, so the next refusal can only come from the failing query.
  faulty->set_free_bytes(folder.music, 2'000'000'000);
  faulty->set_free_bytes(journal_root(), 2'000'000'000);
  // An unknown amount of free space counts as a reason not to start, not as enough.
  faulty->add({FsOp::FreeBytes, "", 0, Fault::Then::Fail, EIO});
  auto unknown = run(plan, *faulty);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Tarrow couldn't check the free space on " + plan.destination + ", so it won't start.");
  EXPECT_EQ(tree_of(folder.music), before);
}

TEST_F(OrganizeRun, AKeptCopyHoldsTheSetsAndMovedFilesBesideTheSource) {
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  const Tree before = tree_of(folder.music);
  // Takes the name the copy would get, so the run has to pick the next one, ending in " 2", and
  // leave this folder alone.
  fs::create_directories(dir / "music (before organizing)");
  auto result = run(plan, *files, /*keep_copy=*/true);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->failed.empty());
  const fs::path copy = dir / "music (before organizing) 2";
  EXPECT_EQ(result->copy, copy.string());
  const Tree kept = tree_of(copy);
  // The shared sample is missing from the copy on purpose: the run only copies it, so its original
  // stays in the source anyway.
  EXPECT_EQ(names_of(kept), (std::vector<std::string>{"Alpha [2024-01-01 101010].als", "Alpha.als", "Beta.als",
                                                      "loops/kick.wav"}));
  for (const auto& [name, sum] : kept) EXPECT_EQ(sum, before.at(name)) << name;
  const auto entries = journal_of(only_run_folder());
  // The copy is announced in the journal before its first folder is made, so a run that stops in
  // the middle of copying still leaves a trace of it.
  EXPECT_EQ(tags(std::span(entries).subspan(0, 3)),
            (std::vector<std::string>{"runStarted", "copyStarted", "createdDir"}));
  const Entry loops = CreatedDir{(copy / "loops").string()};
  auto made = std::find(entries.begin(), entries.end(), loops);
  ASSERT_NE(made, entries.end());
  // The folder is logged first and the file put into it comes right after.
  EXPECT_EQ(*(made + 1), Entry(Copied{(folder.music / "loops/kick.wav").string(), (copy / "loops/kick.wav").string()}));
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return std::holds_alternative<CopyDone>(e); }), 1);
}

TEST_F(OrganizeRun, AFailedKeepCopyRemovesItselfAndEndsTheRun) {
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  const Tree before = tree_of(folder.music);
  auto faulty = std::make_shared<FaultyOrganizeFiles>();
  // The disk is reported full when the kick is to be created in the copy, at a point where the
  // copy already exists in part.
  faulty->add({FsOp::CreateNew, "(before organizing)/loops", 1, Fault::Then::Fail, ENOSPC});
  auto result = run(plan, *faulty, /*keep_copy=*/true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Tarrow couldn't make the copy, so it didn't start organizing. couldn't copy "))
      << result.error();
  EXPECT_FALSE(fs::exists(dir / "music (before organizing)"));
  EXPECT_EQ(tree_of(folder.music), before);
  // The run returns an error, yet the journal gets its end entry, so the run doesn't look like one
  // that was cut off.
  EXPECT_EQ(journal_of(only_run_folder()).back(), Entry(RunEnded{true}));
}

TEST_F(OrganizeRun, CancelStopsAtTheNextProjectAndAFailedProjectIsPutBack) {
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  const Tree before = tree_of(folder.music);
  // The history is the last step of a project, so its sets and files have all been moved by then
  // and must all come back.
  history.fail_move = true;  // every project fails at its last step
  auto result = run(plan, *files);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->failed.size(), 2u);
  EXPECT_EQ(result->failed[0].reason, "Failed to save the history move: disk I/O error");
  EXPECT_TRUE(result->unrestored.empty()) << result->unrestored[0];
  EXPECT_TRUE(result->organized.empty());
  EXPECT_EQ(tree_of(folder.music), before);
  EXPECT_FALSE(fs::exists(folder.music / "Alpha Project"));
  const auto entries = journal_of(only_run_folder());
  const auto projects = journal_projects(entries);
  ASSERT_EQ(projects.size(), 2u);
  // The second project was tried although the first had failed, and the journal shows both as put
  // back.
  EXPECT_TRUE(projects[0].rolled_back && projects[1].rolled_back);
  // Failed projects don't count as a cancel, so the flag stays false.
  EXPECT_EQ(entries.back(), Entry(RunEnded{false}));

  // The flag is set before the run starts, so not even the first project is begun.
  cancel = true;
  history.fail_move = false;
  // Removes the first run's folder, because only_run_folder accepts just one.
  fs::remove_all(journal_root());
  // A sink of its own, since the fixture's already holds the events of the first run.
  RecordingEventSink heard;
  OrganizeRunInputs inputs{journal_root(), &cancel, std::nullopt, &history, false};
  auto cancelled = execute_organize_plan(plan, inputs, {*files, heard, clock});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_TRUE(cancelled->organized.empty());
  EXPECT_EQ(tree_of(folder.music), before);
  EXPECT_EQ(journal_of(only_run_folder()), (std::vector<Entry>{RunStarted{plan.destination}, RunEnded{true}}));
  // No project is named as under way, and the last word counts none done.
  const auto sent = heard.events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, R"({"done":0,"total":2,"project":""})");
}

// The new projects on another file system (a tmpfs), and a program still
// recording into a sample the run moves: the project that takes the sample
// fails with the reason and is put back, the sample keeps every record, and
// the other project is organized.
TEST_F(OrganizeRun, ARecordingIntoAMovedSampleKeepsItsOriginalAcrossFileSystems) {
  test::ScopedTmpfs other(dir / "other");
  // Without a second file system a move would be a plain rename and the case would not arise, so
  // the test is skipped there.
  if (!other.mounted()) GTEST_SKIP() << "no second file system to organize onto: " << other.why();
  MessyFolder folder(dir.path());
  auto planned = build_organize_plan(folder.music.string(), std::nullopt, other.path().string());
  ASSERT_TRUE(planned) << planned.error();
  const fs::path kick = folder.music / "loops" / "kick.wav";
  const fs::path alpha_kick = other / "Alpha Project" / "loops" / "kick.wav";
  ASSERT_EQ(planned->projects[0].name, "Alpha Project");
  // Checks the premise first: if the plan copied the kick instead of moving it, the rest would
  // prove nothing about moves.
  bool moves_kick = false;
  for (const PlannedFile& f : planned->projects[0].files)
    moves_kick |= f.from == kick.string() && f.action == OrganizeAction::Move && f.to == alpha_kick.string();
  ASSERT_TRUE(moves_kick);

  // An open descriptor stays with the file itself, not with its name, and O_APPEND puts each write
  // at the end. This is how a recording program keeps writing while the run works on the file.
  const int writer = ::open(kick.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Mirrors what the sample must hold in the end: its first bytes, then each record that was
  // written.
  std::string recorded = test::read_bytes(kick);
  const std::string record(4096, 'n');
  FaultyOrganizeFiles faulty;
  // A record lands once the copy has checked out, just before it takes its name.
  faulty.add({FsOp::Rename, ".kick.wav.tarrow-new", 1, Fault::Then::RunFirst, 0, [&] {
                ASSERT_EQ(::write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
                recorded += record;
              }});
  Tree before = tree_of(folder.music);
  auto result = run(*planned, faulty);
  ::close(writer);
  // The writer is closed before the first assertion, because a failed ASSERT leaves the test at
  // once and would keep it open.
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].name, "Alpha Project");
  EXPECT_EQ(result->failed[0].reason, kick.string() + " changed while Tarrow was copying it, so it stays where it was");
  EXPECT_TRUE(result->unrestored.empty()) << result->unrestored[0];
  EXPECT_EQ(result->organized, std::vector<std::string>{(other / "Beta Project").string()});
  // The late record is in the original but not in the finished copy. Had the run removed the
  // original at this point, the record would be lost.
  EXPECT_EQ(test::read_bytes(kick), recorded);
  EXPECT_FALSE(fs::exists(other / "Alpha Project"));
  const Tree after = tree_of(folder.music);
  // Only Alpha's sets are compared with the snapshot: the kick has grown by a record, and Beta's
  // set has been archived.
  for (const char* alpha : {"Alpha.als", "Alpha [2024-01-01 101010].als"})
    EXPECT_EQ(after.at(alpha), before.at(alpha)) << alpha;
}

// A stop asked for while the first project runs: the second is never named
// as under way, and the run's last word says one of two is done.
TEST_F(OrganizeRun, AStopDuringAProjectEndsTheRunWithItsOwnCounts) {
  MessyFolder folder(dir.path());
  const OrganizePlan plan = folder.plan();
  // The producer presses stop while the first project writes its journal.
  struct StopOnFirstProject final : LibraryHistory {
    std::atomic<bool>& cancel;
    MemoryHistory& inner;
    StopOnFirstProject(std::atomic<bool>& c, MemoryHistory& h) : cancel(c), inner(h) {}
    // The history is moved at the end of a project, so the stop arrives when the first project is
    // almost done. It still has to be completed, and the flag takes effect before the second.
    std::expected<void, std::string> history_move(std::string_view run_id, uint64_t index,
                                                  const PlannedProject& p) override {
      cancel = true;
      return inner.history_move(run_id, index, p);
    }
    std::expected<void, std::string> history_undo(std::string_view run_id, uint64_t index) override {
      return inner.history_undo(run_id, index);
    }
  } stopping{cancel, history};
  OrganizeRunInputs inputs{journal_root(), &cancel, std::nullopt, &stopping, false};
  auto result = execute_organize_plan(plan, inputs, {*files, events, clock});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->organized, (std::vector<std::string>{plan.projects[0].folder}));
  const auto sent = events.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second, R"({"done":0,"total":2,"project":"Alpha Project"})");
  EXPECT_EQ(sent[1].second, R"({"done":1,"total":2,"project":""})");
  const auto projects = journal_projects(journal_of(only_run_folder()));
  // The second project has no entry at all, so there is nothing of it to put back.
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_TRUE(projects[0].done);
}

// Where every original file must be after a run that stopped anywhere and
// had its unfinished projects put back: a project that finished has its
// moved files at their new places and its old sets in the run's archive;
// every other file is where it was, with its bytes.
void expect_originals_safe(const OrganizePlan& plan, const Tree& before, const fs::path& music,
                           const fs::path& run_folder, const std::vector<bool>& finished) {
  // Starts as the full snapshot and loses what a finished project took out of the source. What
  // remains at the end must still be there unchanged.
  Tree expected = before;
  // Gives a path the form of the snapshot's keys: relative to the music folder, with forward
  // slashes.
  const auto rel = [&](const std::string& p) { return fs::relative(p, music).generic_string(); };
  for (size_t i = 0; i < plan.projects.size(); ++i) {
    const PlannedProject& project = plan.projects[i];
    // A project that didn't finish may leave no folder, and its files stay in the expected set.
    if (!finished[i]) {
      EXPECT_FALSE(fs::exists(project.folder)) << project.folder;
      continue;
    }
    for (size_t k = 0; k < project.sets.size(); ++k) {
      const std::string from = rel(project.sets[k].from);
      const Tree archive = tree_of(run_folder / "originals" / std::to_string(i));
      // Builds the archive's own naming, set index, space, file name, as in "0 Alpha.als".
      const std::string name = std::to_string(k) + " " + fs::path(project.sets[k].from).filename().string();
      // An ASSERT in here ends this helper only; the calling test goes on.
      ASSERT_TRUE(archive.contains(name)) << name;
      EXPECT_EQ(archive.at(name), before.at(from)) << name;
      expected.erase(from);
    }
    for (const PlannedFile& file : project.files) {
      // The new places are looked up in the music folder's snapshot, so the helper works only for
      // plans whose destination lies inside that folder.
      const Tree now = tree_of(music);
      ASSERT_TRUE(now.contains(rel(file.to))) << file.to;
      EXPECT_EQ(now.at(rel(file.to)), before.at(rel(file.from))) << file.to;
      // The source of a moved file is gone, but that of a copied file stays expected and is
      // checked below.
      if (file.action == OrganizeAction::Move) expected.erase(rel(file.from));
    }
  }
  Tree now = tree_of(music);
  for (const auto& [name, sum] : expected) {
    ASSERT_TRUE(now.contains(name)) << name << " is gone";
    EXPECT_EQ(now.at(name), sum) << name << " changed";
  }
  // Nothing of the run is left in the source beside the finished projects.
  for (const auto& [name, _] : now) {
    // The check the other way round: a file found now is either expected or lies in a finished
    // project. The slash at the end keeps "Alpha Project" from also matching "Alpha Project 2".
    bool known = expected.contains(name);
    for (size_t i = 0; i < plan.projects.size() && !known; ++i)
      known = finished[i] && name.starts_with(rel(plan.projects[i].folder) + "/");
    EXPECT_TRUE(known) << name << " was left behind";
  }
}

// Makes one run without faults in a folder of its own and returns how many changes it made to the
// disk, and on request how many journal lines. The numbers fit later runs because those use the
// same kind of folder and plan. The stop flag must be false and the history must not fail, or the
// count comes out short.
size_t changes_of_a_good_run(MemoryHistory& history, std::atomic<bool>& cancel, EventSink& events,
                             const Clock& clock, size_t* journal_lines) {
  test::TempDir probe;
  MessyFolder folder(probe.path());
  auto counting = std::make_shared<FaultyOrganizeFiles>();
  OrganizeRunInputs inputs{probe / "organize", &cancel, std::nullopt, &history, false};
  auto result = execute_organize_plan(folder.plan(), inputs, {*counting, events, clock});
  EXPECT_TRUE(result && result->failed.empty());
  if (journal_lines) *journal_lines = counting->journal_lines();
  return counting->changes().size();
}

// Every call that changes the disk fails in turn, with no space, in use or
// permission denied: the run answers, a project that failed is put back
// whole, and every original file is where the outcome says, with its bytes.
TEST_F(OrganizeRun, EachFailingFileStepLeavesTheOriginalsIntact) {
  const size_t changes = changes_of_a_good_run(history, cancel, events, clock, nullptr);
  // Guards the loop: with a count near zero the test would pass without trying much.
  ASSERT_GT(changes, 40u);
  const int errors[] = {ENOSPC, EBUSY, EACCES};
  // Changes are numbered from 1, so the last round fails the last change of a good run.
  for (size_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("change " + std::to_string(n));
    // Each round needs a new folder, because the run before has moved its files.
    test::TempDir place;
    MessyFolder folder(place.path());
    const OrganizePlan plan = folder.plan();
    const Tree before = tree_of(folder.music);
    auto faulty = std::make_shared<FaultyOrganizeFiles>();
    // The step number picks the error: change 1 gets EBUSY, 2 EACCES, 3 ENOSPC, and then round
    // again. A given step therefore meets one of the three, not all.
    faulty->fail_at_change(n, errors[n % 3]);
    faulty->skip_syncs(true);  // still judged, so a failing sync is in the matrix too
    MemoryHistory local;
    OrganizeRunInputs inputs{place / "organize", &cancel, std::nullopt, &local, false};
    auto result = execute_organize_plan(plan, inputs, {*faulty, events, clock});
    // No result means the run gave up before its projects, so the source must be exactly as it
    // was.
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("Tarrow couldn't")) << result.error();
      EXPECT_EQ(tree_of(folder.music), before);
      continue;
    }
    EXPECT_TRUE(result->unrestored.empty()) << result->unrestored[0];
    std::vector<bool> finished;
    // Taken from the run's own answer, so the disk is held against what the user would be told.
    for (const auto& p : plan.projects)
      finished.push_back(std::find(result->organized.begin(), result->organized.end(), p.folder) !=
                         result->organized.end());
    fs::path run_folder = place / "organize" / result->run_id;
    expect_originals_safe(plan, before, folder.music, run_folder, finished);
    auto journal = read_journal(*files, run_folder / "log.jsonl");
    ASSERT_TRUE(journal) << journal.error();
    const bool ended = !journal->entries.empty() && std::holds_alternative<RunEnded>(journal->entries.back());
    if (result->journal_problem) {
      // Open for recovery, unless the last entry reached the log before its sync failed.
      EXPECT_TRUE(!ended || faulty->changes().back().starts_with("write ")) << faulty->changes().back();
      continue;
    }
    EXPECT_TRUE(ended);
    // With the journal in order, each project in it is closed, either done or put back.
    for (const JournalProject& p : journal_projects(journal->entries))
      EXPECT_TRUE(p.done || p.rolled_back) << p.name << " left open";
  }
}

// The process dies right after each journal line in turn (and, for the
// steps between them, before each change of the disk). Putting back what the
// journal shows unfinished leaves every original file intact.
TEST_F(OrganizeRun, ACrashAnywhereLeavesAJournalThatPutsEverythingBack) {
  size_t lines = 0;
  const size_t changes = changes_of_a_good_run(history, cancel, events, clock, &lines);
  ASSERT_GT(lines, 10u);
  struct Stop {
    bool at_line;
    size_t n;
  };
  // Stops after each journal line and before every third change. With 41 changes the second loop
  // gives 1, 4, 7 and so on up to 40, fourteen stops.
  std::vector<Stop> stops;
  for (size_t k = 1; k <= lines; ++k) stops.push_back({true, k});
  for (size_t n = 1; n <= changes; n += 3) stops.push_back({false, n});
  for (const Stop& stop : stops) {
    SCOPED_TRACE((stop.at_line ? "after journal line " : "before change ") + std::to_string(stop.n));
    test::TempDir place;
    MessyFolder folder(place.path());
    const OrganizePlan plan = folder.plan();
    const Tree before = tree_of(folder.music);
    const fs::path root = place / "organize";
    // The run happens in a child process that really ends, so the parent can rely on nothing but
    // what is on the disk.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child must leave through _exit here. If it returned, a second copy of the test program
    // would go on with the loop and the remaining tests.
    if (child == 0) {
      auto faulty = std::make_shared<FaultyOrganizeFiles>();
      // Data already written outlives the end of a process even without a sync, so the parent
      // still sees it all.
      faulty->skip_syncs(true);
      if (stop.at_line) {
        faulty->exit_after_journal_line(stop.n);
      } else {
        faulty->exit_at_change(stop.n, false);
      }
      MemoryHistory local;
      RecordingEventSink quiet;
      OrganizeRunInputs inputs{root, nullptr, std::nullopt, &local, false};
      (void)execute_organize_plan(plan, inputs, {*faulty, quiet, clock});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // This exit status tells a stop made on purpose from a run that came to its end and left with
    // 0.
    const bool crashed = WEXITSTATUS(status) == FaultyOrganizeFiles::kExitStatus;
    if (stop.at_line) {
      // A stop at any line but the last has to end the child; at the last line the run may also
      // finish by itself.
      EXPECT_TRUE(crashed || stop.n == lines);
    }
    // The child ended before there was a run folder, so the source must not have been touched yet.
    if (!fs::exists(root) || fs::is_empty(root)) {
      EXPECT_EQ(tree_of(folder.music), before);
      continue;
    }
    fs::path run_folder;
    for (const auto& e : fs::directory_iterator(root)) run_folder = e.path();
    auto journal = read_journal(*files, run_folder / "log.jsonl");
    if (!journal) {  // died before the log was made: nothing of the producer's was touched
      EXPECT_EQ(tree_of(folder.music), before);
      continue;
    }
    std::vector<bool> finished(plan.projects.size(), false);
    // The child's history went with its memory, so the rollback has to work with one that knows
    // nothing of the run.
    MemoryHistory local;
    for (const JournalProject& p : journal_projects(journal->entries)) {
      // A finished project is left as it is, and its files are expected at their new places.
      if (p.done) {
        finished[p.index] = true;
        continue;
      }
      // Already put back before the process ended, so rolling back a second time isn't needed.
      if (p.rolled_back) continue;
      std::vector<std::string> beside;
      // Gets the entries of this one project and the run id, which is the run folder's name.
      // Nothing else from the ended run is needed.
      const RollbackResult rolled = rollback_project(
          *files, std::span(journal->entries).subspan(p.start, p.end - p.start), run_folder.filename().string(), local,
          beside);
      EXPECT_TRUE(rolled.complete()) << (rolled.problems.empty() ? "stopped" : rolled.problems[0]);
      EXPECT_TRUE(beside.empty());
    }
    expect_originals_safe(plan, before, folder.music, run_folder, finished);
  }
}

}  // namespace
}  // namespace tarrow
