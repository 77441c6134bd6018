/*
 * Checks the journal an organizing run keeps: how entries become lines of JSON and back, how a log
 * is read after a crash, how entries are grouped into projects, and how a run folder is created.
 * The first tests work on strings and vectors alone; those built on JournalFiles write real files
 * in a temporary folder, some of them through FaultyOrganizeFiles, which makes a chosen file
 * operation fail. A journal that was read keeps its log open for appending, so the tests that
 * append drop that handle with file.reset() and read the log afresh, to see what really reached
 * the disk.
 */
#include "organize/organize_journal.h"

#include "platform/organize_files_faults.h"
#include "sets/set_fixtures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// The source and project paths need not exist: creating a journal only stores the plan as JSON, so
// a plan with one named project is enough to tell later whether it reads back.
OrganizePlan small_plan(const std::string& destination) {
  OrganizePlan plan;
  plan.source = "/music/Loose";
  plan.destination = destination;
  PlannedProject project;
  project.name = "Song";
  project.folder = destination + "/Song Project";
  plan.projects.push_back(project);
  return plan;
}

TEST(JournalLine, EveryEntryRoundTripsThroughItsLine) {
  // The values are picked for what could get lost in JSON: a non-ASCII name, quotes inside a
  // reason, an empty source path, entries with no fields at all, and the largest 64-bit and 32-bit
  // numbers, which a detour through a floating-point number would round.
  const std::vector<Entry> entries = {
      RunStarted{"/dest"},       CopyStarted{"/a (before organizing)"},
      CopyDone{},                CopyRemoved{},
      ProjectStarted{3, "Sóng"}, CreatedDir{"/dest/Song Project"},
      Copied{"", "/d/Desktop.ini"}, Moved{"/a/k.wav", "/b/k.wav"},
      WroteSet{"/b/Song.als"},   SetVerified{"/b/Song.als", 18446744073709551615ull, 4294967295u},
      Archived{"/a/Song.als", "/r/originals/3/0 Song.als"}, MarkedFolder{"/b"},
      HistoryMoved{3},           ProjectDone{3},
      ProjectRolledBack{3, "couldn't copy \"x\": No space"}, ProjectUndone{3},
      RunEnded{true},            ProjectUndoStarted{3}, CopyVerified{"/b/Samples/k.wav", 70000, 123}};
  for (const Entry& e : entries) {
    const std::string line = journal_line(e);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_TRUE(line.starts_with("{\"op\":\"" + std::string(entry_tag(e)) + "\"")) << line;
    // The decoder gets the line without its newline, which only separates entries in the log.
    // Comparing whole entries then checks the type and each field at once.
    auto back = decode_journal_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(*back, e) << line;
  }
  // Pins the exact bytes, since a round trip alone would still pass if the key names or their
  // order changed on both sides, and logs already on disk would then no longer read.
  EXPECT_EQ(journal_line(SetVerified{"/s.als", 10, 7}), "{\"op\":\"setVerified\",\"path\":\"/s.als\",\"bytes\":10,\"crc\":7}\n");
  EXPECT_EQ(journal_line(CopyVerified{"/k.wav", 10, 7}), "{\"op\":\"copyVerified\",\"path\":\"/k.wav\",\"bytes\":10,\"crc\":7}\n");
}

TEST(JournalLine, DecodingAcceptsOnlyWholeEntries) {
  struct Case {
    std::string line;
    bool decodes;
  };
  // Key order, unknown keys and surrounding blanks are accepted. A missing or repeated key, a
  // wrong type, a tag in other letter case, text after the object and bytes that are not UTF-8 are
  // refused. The checksum must fit 32 bits: 4294967295 decodes, 4294967296 does not.
  const std::vector<Case> cases = {
      {R"({"op":"projectDone","index":2})", true},
      {R"({"index":2,"op":"projectDone"})", true},
      {R"( {"index":2,"extra":[1,{"a":1}],"op":"projectDone"} )", true},
      {"{\"op\":\"copyDone\",\"anything\":1}\t\r", true},
      {"", false},
      {"   ", false},
      {R"({"op":"projectFinished","index":2})", false},
      {R"({"op":"ProjectDone","index":2})", false},
      {R"({"op":"projectDone"})", false},
      {R"({"op":"projectDone","index":2,"index":3})", false},
      {R"({"op":"projectDone","op":"projectDone","index":2})", false},
      {R"({"op":"projectDone","index":-1})", false},
      {R"({"op":"projectDone","index":1.5})", false},
      {R"({"op":"projectDone","index":"2"})", false},
      {R"({"op":"setVerified","path":"a","bytes":1,"crc":4294967296})", false},
      {R"({"op":"setVerified","path":"a","bytes":1,"crc":4294967295})", true},
      {R"({"op":"runEnded","cancelled":1})", false},
      {R"({"op":"projectDone","index":2} x)", false},
      {R"({"op":"projectDone","index":2}{})", false},
      {R"([{"op":"projectDone","index":2}])", false},
      {"{\"op\":\"createdDir\",\"path\":\"\xff\"}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_journal_line(c.line).has_value(), c.decodes) << c.line;
  // The cases above only ask whether a line decodes; this one checks that the value survives when
  // the tag comes last and an unknown key sits in between.
  EXPECT_EQ(decode_journal_line(R"({"index":2,"extra":true,"op":"projectDone"})"), Entry(ProjectDone{2}));
}

// Gives each test its own empty folder and the real file layer. The log does not exist until a
// test writes it, which the test for a missing log relies on.
class JournalFiles : public ::testing::Test {
 protected:
  fs::path log() const { return dir / "log.jsonl"; }
  test::TempDir dir;
  std::shared_ptr<OrganizeFiles> files = host_organize_files();
};

// A line that is not UTF-8 is one more line that does not decode: the
// entries after it still count, so recovery sees every later step.
TEST_F(JournalFiles, ReadingSkipsEveryLineThatDoesNotDecode) {
  const std::string good1 = R"({"op":"runStarted","destination":"/d"})";
  const std::string good2 = R"({"op":"projectStarted","index":0,"name":"A"})";
  // Mixes the good lines with a Windows line ending, an empty line, an unknown tag, an entry
  // without its index and two bytes that are not UTF-8. Three entries must come out, in file
  // order.
  write_bytes(log(), good1 + "\r\n\n{\"op\":\"nope\"}\n" + R"({"op":"projectDone"})" "\n" + good2 + "\n" +
                         "\xff\xfe\n" + R"({"op":"projectDone","index":0})" "\n");
  auto journal = read_journal(*files, log());
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->entries, (std::vector<Entry>{RunStarted{"/d"}, ProjectStarted{0, "A"}, ProjectDone{0}}));

  // A crash in the middle of a write: the first 20 bytes of the second line end inside its tag,
  // after projectStarte, with no newline. The torn tail is dropped and the entry before it stays.
  write_bytes(log(), good1 + "\n" + good2.substr(0, 20));
  journal = read_journal(*files, log());
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->entries, (std::vector<Entry>{RunStarted{"/d"}}));

  // An empty log is a valid journal with no entries, not a failure, so a run that stopped before
  // its first entry can still be opened.
  write_bytes(log(), "");
  journal = read_journal(*files, log());
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->entries.empty());
  EXPECT_TRUE(journal_projects(journal->entries).empty());

  // Longer than the read buffer: lines crossing its edge still read whole.
  std::string many;
  // Each line is over 80 bytes long, so the 400 lines come to more than 32,000 bytes.
  for (int i = 0; i < 400; ++i) many += journal_line(ProjectStarted{static_cast<uint64_t>(i), std::string(40, 'x')});
  write_bytes(log(), many);
  journal = read_journal(*files, log());
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->entries.size(), 400u);
}

// The log ends in half an entry without a newline. Appending straight after it would glue the new
// entry to the torn text and lose both, so the torn line has to be ended first. The second append
// shows that later entries follow normally.
TEST_F(JournalFiles, AnEntryAfterATornLineStandsOnItsOwnLine) {
  write_bytes(log(), R"({"op":"runStarted","destination":"/d"})" "\n" R"({"op":"projectSta)");
  auto journal = read_journal(*files, log());
  ASSERT_TRUE(journal) << journal.error();
  ASSERT_TRUE(append_journal_entry(*journal, ProjectRolledBack{0, "Tarrow stopped partway through this project."}));
  ASSERT_TRUE(append_journal_entry(*journal, RunEnded{true}));
  // Closes the journal's handle so that the next read depends on the file alone and not on the
  // entries held in memory.
  journal->file.reset();
  auto again = read_journal(*files, log());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries, (std::vector<Entry>{RunStarted{"/d"},
                                                ProjectRolledBack{0, "Tarrow stopped partway through this project."},
                                                RunEnded{true}}));
}

TEST_F(JournalFiles, AFailedAppendLeavesTheEntriesAndTheNextOneStillReadsBack) {
  auto faulty = std::make_shared<FaultyOrganizeFiles>();
  write_bytes(log(), "");
  auto journal = read_journal(*faulty, log());
  ASSERT_TRUE(journal);
  // Added only after the log was opened through the same object. The fault hits the first append
  // and is spent by the second, which has to succeed.
  faulty->add({FsOp::Write, "log.jsonl", 1, Fault::Then::Fail, ENOSPC});
  auto failed = append_journal_entry(*journal, ProjectStarted{0, "A"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Tarrow couldn't write its journal: ")) << failed.error();
  // An entry joins the list in memory only once it is written; otherwise the list would tell of a
  // step that the log does not hold.
  EXPECT_TRUE(journal->entries.empty());
  ASSERT_TRUE(append_journal_entry(*journal, ProjectStarted{1, "B"}));
  journal->file.reset();
  EXPECT_EQ(read_journal(*files, log())->entries, (std::vector<Entry>{ProjectStarted{1, "B"}}));
}

TEST_F(JournalFiles, AMissingOrUnappendableLogCannotBeOpened) {
  auto missing = read_journal(*files, log());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("couldn't open the journal: ")) << missing.error();
  // The missing log is checked before this point, so that half also runs as root. Root ignores
  // file permissions, and the second half would then open the file.
  if (::geteuid() == 0) GTEST_SKIP() << "root may append to a read-only file";
  write_bytes(log(), journal_line(RunStarted{"/d"}));
  // The log can still be read, yet opening it must fail: a journal that can't be appended to could
  // not record any further step.
  fs::permissions(log(), fs::perms::owner_read);
  auto read_only = read_journal(*files, log());
  ASSERT_FALSE(read_only);
  EXPECT_TRUE(read_only.error().starts_with("couldn't open the journal: "));
}

TEST(JournalProjects, RangesAndFlags) {
  // The numbers on the right are the indexes that the expected ranges refer to.
  const std::vector<Entry> entries = {
      RunStarted{"/d"},                   // 0
      CopyStarted{"/c"},                  // 1 belongs to no project
      CreatedDir{"/c"},                   // 2
      CopyDone{},                         // 3
      ProjectStarted{0, "A"},             // 4
      CreatedDir{"/d/A Project"},         // 5
      ProjectDone{0},                     // 6
      CreatedDir{"/stray"},               // 7 after a finished project: no one's
      ProjectStarted{1, "B"},             // 8
      Moved{"/s/b.wav", "/d/B/b.wav"},    // 9
      ProjectRolledBack{1, "no"},         // 10
      ProjectDone{7},                     // 11 no such project: nothing
      ProjectStarted{1, "B again"},       // 12
      Copied{"/s/c.wav", "/d/B/c.wav"},   // 13
      ProjectDone{1},                     // 14 the later B
      ProjectUndone{0},                   // 15
      ProjectStarted{2, "C"},             // 16
      WroteSet{"/d/C/C.als"},             // 17 cut off by a crash
  };
  const auto projects = journal_projects(entries);
  ASSERT_EQ(projects.size(), 4u);
  struct Want {
    std::string name;
    size_t start, end;
    bool done, rolled_back, undone;
  };
  // start is the index of the ProjectStarted entry and end that of the entry closing it, so A
  // spans 4 to 6. C was never closed and ends at 18, the size of the list. Index 1 is started
  // twice: the rollback at 10 belongs to the first B, the finish at 14 to the second. The undo at
  // 15 marks A without changing its range.
  const std::vector<Want> want = {{"A", 4, 6, true, false, true},
                                  {"B", 8, 10, false, true, false},
                                  {"B again", 12, 14, true, false, false},
                                  {"C", 16, 18, false, false, false}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(projects[i].name, want[i].name);
    EXPECT_EQ(projects[i].start, want[i].start);
    EXPECT_EQ(projects[i].end, want[i].end);
    EXPECT_EQ(projects[i].done, want[i].done);
    EXPECT_EQ(projects[i].rolled_back, want[i].rolled_back);
    EXPECT_EQ(projects[i].undone, want[i].undone);
  }
  // Entries 1 to 3 lie before the first project starts, so they form none.
  EXPECT_TRUE(journal_projects(std::span(entries).subspan(1, 3)).empty());
}

TEST_F(JournalFiles, CreatingARunFolderNeverTouchesAnEarlierRun) {
  ManualClock clock(1'700'000'000'000);
  const fs::path root = dir / "data" / "organize";
  const OrganizePlan plan = small_plan((dir / "dest").string());
  auto first = create_journal(*files, root, plan, clock);
  ASSERT_TRUE(first) << first.error();
  const std::string pid = std::to_string(::getpid());
  // The folder is named after the clock's milliseconds and the process id, so two processes
  // starting in the same millisecond get different names.
  EXPECT_EQ(first->run_folder, root / ("1700000000000-" + pid));
  for (const char* name : {"originals", "plan.json", "log.jsonl", "dates-kept", "folders-dated"})
    EXPECT_TRUE(fs::exists(first->run_folder / name)) << name;
  EXPECT_TRUE(fs::is_empty(first->run_folder / "dates-kept"));
  EXPECT_EQ(read_bytes(first->run_folder / "plan.json"), plan_json_pretty(plan));
  // The log starts with RunStarted already written, so a reader knows the destination even if the
  // run stops right away.
  EXPECT_EQ(read_bytes(first->run_folder / "log.jsonl"), journal_line(RunStarted{plan.destination}));
  EXPECT_EQ(first->journal.entries, (std::vector<Entry>{RunStarted{plan.destination}}));
  // No temporary of plan.json stays behind.
  size_t names = 0;
  // Counts what the folder holds: the five names checked above and nothing else.
  for (const auto& e : fs::directory_iterator(first->run_folder)) names += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(names, 5u);

  // Same millisecond, same process: the next name, the first run untouched.
  const std::string first_log = read_bytes(first->run_folder / "log.jsonl");
  // The clock has not moved, so the wanted name is taken. The number goes up by one, from
  // 1700000000000 to 1700000000001, instead of the existing folder being reused.
  auto second = create_journal(*files, root, plan, clock);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->run_folder, root / ("1700000000001-" + pid));
  EXPECT_EQ(read_bytes(first->run_folder / "log.jsonl"), first_log);

  ManualClock before_1970(0);
  // Five milliseconds before 1970 would give a negative number; the name uses 0 instead.
  before_1970.set_wall_ns(-5'000'000);
  auto early = create_journal(*files, dir / "other", plan, before_1970);
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ(early->run_folder.filename(), "0-" + pid);

  auto stored = read_stored_plan(*files, first->run_folder);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->projects.size(), 1u);
  EXPECT_EQ(stored->projects[0].name, "Song");
  EXPECT_EQ(stored->projects[0].folder, plan.projects[0].folder);
  EXPECT_EQ(read_stored_source(*files, first->run_folder)->source, "/music/Loose");
}

TEST_F(JournalFiles, CreationFailuresAndIgnoredMarkers) {
  ManualClock clock(1'700'000'000'000);
  const OrganizePlan plan = small_plan("/dest");
  // A plain file stands where a parent folder is needed, so the folders can't be made, whoever
  // runs the test.
  write_bytes(dir / "file", "x");
  auto blocked = create_journal(*files, dir / "file" / "organize", plan, clock);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Tarrow couldn't create its journal: ")) << blocked.error();

  auto faulty = std::make_shared<FaultyOrganizeFiles>();
  // Each step of the creation fails with its own message: making the folder, writing the plan and
  // starting the log can be told apart.
  faulty->add({FsOp::CreateNew, "plan.json", 1, Fault::Then::Fail, ENOSPC});
  auto no_plan = create_journal(*faulty, dir / "a", plan, clock);
  ASSERT_FALSE(no_plan);
  EXPECT_TRUE(no_plan.error().starts_with("Tarrow couldn't write its journal: ")) << no_plan.error();

  faulty = std::make_shared<FaultyOrganizeFiles>();
  faulty->add({FsOp::CreateNew, "log.jsonl", 1, Fault::Then::Fail, EACCES});
  auto no_log = create_journal(*faulty, dir / "b", plan, clock);
  ASSERT_FALSE(no_log);
  EXPECT_TRUE(no_log.error().starts_with("Tarrow couldn't start its journal: ")) << no_log.error();

  faulty = std::make_shared<FaultyOrganizeFiles>();
  // The two marker files are optional: the run must still start when neither can be created, and
  // the missing file afterwards shows that the fault did hit.
  faulty->add({FsOp::CreateNew, "dates-kept", 1, Fault::Then::Fail, EACCES});
  faulty->add({FsOp::CreateNew, "folders-dated", 1, Fault::Then::Fail, EACCES});
  auto no_markers = create_journal(*faulty, dir / "c", plan, clock);
  ASSERT_TRUE(no_markers) << no_markers.error();
  EXPECT_FALSE(fs::exists(no_markers->run_folder / "dates-kept"));
}

TEST_F(JournalFiles, StoredPlanReading) {
  struct Case {
    std::string plan;
    std::optional<std::string> first_folder;  // nothing: the reading fails
    std::string source;
  };
  // A project needs a name but not a folder, which reads as empty. A plan without projects, a
  // repeated key or cut-off JSON fails, while unknown keys such as x and y are skipped.
  const std::vector<Case> cases = {
      {R"({"source":"/s","x":1,"projects":[{"name":"A","folder":"/d/A","y":[]}]})", "/d/A", "/s"},
      {R"({"projects":[{"name":"A"}]})", "", ""},
      {R"({"source":"/s"})", std::nullopt, "/s"},
      {R"({"projects":[{"folder":"/d/A"}]})", std::nullopt, ""},
      {R"({"projects":[{"name":"A","name":"B"}]})", std::nullopt, ""},
      {R"({"projects":[)", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    write_bytes(dir / "plan.json", c.plan);
    auto stored = read_stored_plan(*files, dir.path());
    // A failed reading ends the case here, so the source column is compared only for plans that
    // read.
    if (!c.first_folder) {
      ASSERT_FALSE(stored);
      EXPECT_TRUE(stored.error().starts_with("couldn't read the journal: ")) << stored.error();
      continue;
    }
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->projects.at(0).folder, *c.first_folder);
    EXPECT_EQ(read_stored_source(*files, dir.path())->source, c.source);
  }
}

}  // namespace
}  // namespace tarrow
