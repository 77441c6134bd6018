/*
 * Exercises the single file steps an organizing run is built from: making folders, verified
 * copies, moves, removals, and marking and dating a project folder. The steps work on real files
 * in a temporary folder through a file layer that can be told to fail, garble, pause for other
 * work or exit at a chosen call. Most tests then look at three things: the error text, what is
 * left on disk, and what the journal holds. Steps that change folders write their journal entry
 * first, and rollback relies on such entries to put things back.
 */
#include "organize/organize_steps.h"

#include "organize/organize_rollback.h"
#include "organize_run_fixture.h"

#include "platform/organize_files_faults.h"
#include "sets/set_fixtures.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// Gives each test an empty journal on disk and a faulty file layer. A fault names an operation,
// the path text it applies to, which matching call it hits, what happens then, and the error code
// to report. Members are destroyed in reverse order, so the journal and the file layer go before
// the temporary folder they point into.
class FileSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir / "log.jsonl", "");
    journal = std::move(read_journal(*files, dir / "log.jsonl").value());
  }
  // Reads the log from disk again, so a test sees what really reached the file and not what the
  // open journal holds in memory.
  std::vector<Entry> logged() {
    return read_journal(*files, dir / "log.jsonl").value().entries;
  }
  test::TempDir dir;
  std::shared_ptr<FaultyOrganizeFiles> files = std::make_shared<FaultyOrganizeFiles>();
  Journal journal;
};

TEST_F(FileSteps, FoldersAreAnnouncedBeforeTheyAreMade) {
  const fs::path a = dir / "A";
  fs::create_directories(a);
  ASSERT_TRUE(ensure_folder(*files, journal, a));
  EXPECT_TRUE(logged().empty()) << "an existing folder writes nothing";

  ASSERT_TRUE(ensure_folder_chain(*files, journal, a / "B" / "C"));
  EXPECT_TRUE(fs::is_directory(a / "B" / "C"));
  EXPECT_EQ(logged(), (std::vector<Entry>{CreatedDir{(a / "B").string()}, CreatedDir{(a / "B" / "C").string()}}));
  ASSERT_TRUE(ensure_folder_chain(*files, journal, a / "B" / "C"));
  EXPECT_EQ(logged().size(), 2u);

  // ensure_folder makes one level only, so a missing parent is an error here, while
  // ensure_folder_chain above made B and then C. The entry is written before the attempt, which is
  // why the two failures below bring the log from two entries to four.
  auto orphan = ensure_folder(*files, journal, dir / "missing" / "D");
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().starts_with("couldn't create " + (dir / "missing" / "D").string() + ": ")) << orphan.error();
  write_bytes(dir / "file", "x");
  auto over_file = ensure_folder(*files, journal, dir / "file");
  ASSERT_FALSE(over_file);
  EXPECT_TRUE(over_file.error().starts_with("couldn't create ")) << over_file.error();
  EXPECT_EQ(logged().size(), 4u) << "the entry stays even when the folder could not be made";

  // A folder that can't be looked at is a problem, not an absence.
  files->add({FsOp::Look, "/E", 1, Fault::Then::Fail, EACCES});
  auto unknown = ensure_folder(*files, journal, dir / "E");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("couldn't check ")) << unknown.error();
  EXPECT_FALSE(fs::exists(dir / "E"));
}

TEST_F(FileSteps, CopiesAreVerifiedAndNeverReplaceAnything) {
  const fs::path source = dir / "kick.wav";
  write_bytes(source, std::string(1'048'576, 'k'));
  const fs::path taken = dir / "out" / "taken.wav";
  write_bytes(taken, "mine");
  auto refused = copy_verified(*files, source, taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), taken.string() + " already exists; Tarrow won't overwrite it");
  EXPECT_EQ(read_bytes(taken), "mine");
  // fs::exists follows links and would report nothing here, so the check for a taken name has to
  // look at the link itself.
  fs::create_symlink(dir / "nowhere", dir / "out" / "dangling.wav");
  EXPECT_FALSE(copy_verified(*files, source, dir / "out" / "dangling.wav")) << "a dangling link is something";

  const fs::path fresh = dir / "new" / "deep" / "kick.wav";
  ASSERT_TRUE(copy_verified(*files, source, fresh));
  EXPECT_EQ(read_bytes(fresh), read_bytes(source));
  EXPECT_EQ(files->read_times(fresh).value().modified, files->read_times(source).value().modified);
  EXPECT_EQ(file_size_and_crc32(*files, fresh).value(), file_size_and_crc32(*files, source).value());
  EXPECT_EQ(file_size_and_crc32(*files, fresh)->bytes, 1'048'576u);

  // A disk that changes what it is given: the copy goes, the source names it.
  files->add({FsOp::Write, "bad.wav", 1, Fault::Then::Garble, 0});
  // The write reports success although the stored bytes differ, so only reading the copy back can
  // reveal it.
  auto garbled = copy_verified(*files, source, dir / "bad.wav");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error(), "the copy of " + source.string() + " didn't match the original");
  EXPECT_FALSE(fs::exists(dir / "bad.wav"));

  files->add({FsOp::Write, "full.wav", 1, Fault::Then::Fail, ENOSPC});
  auto full = copy_verified(*files, source, dir / "full.wav");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("couldn't copy " + source.string() + ": ")) << full.error();
  // The data goes to a temporary name first, so a full disk must leave neither the finished name
  // nor the temporary one.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(is_temporary_name(e.path().filename().string())) << e.path() << " left behind";

  write_bytes(dir / "empty", "");
  EXPECT_EQ(file_size_and_crc32(*files, dir / "empty").value(), (SizeAndCrc{0, 0}));
  auto unreadable = file_size_and_crc32(*files, dir / "absent");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("couldn't read " + (dir / "absent").string() + ": "));
}

TEST_F(FileSteps, MovesRenameOnOneVolumeAndCopyAcrossVolumes) {
  const fs::path source = dir / "src" / "kick.wav";
  write_bytes(source, "kick");
  ASSERT_TRUE(move_file(*files, source, dir / "same" / "kick.wav"));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_bytes(dir / "same" / "kick.wav"), "kick");

  write_bytes(source, "kick");
  const auto times = files->read_times(source).value();
  // Only the volume number is pretended: both folders sit on the same disk, but the move now has
  // to copy, compare and remove instead of renaming. The times are read beforehand because the
  // source is gone afterwards.
  files->put_on_volume(dir / "other", 9);
  ASSERT_TRUE(move_file(*files, source, dir / "other" / "kick.wav"));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_bytes(dir / "other" / "kick.wav"), "kick");
  EXPECT_EQ(files->read_times(dir / "other" / "kick.wav")->modified, times.modified);

  write_bytes(source, "kick");
  // The original is set aside before it goes: that is where its removal fails.
  files->add({FsOp::RemoveFile, "src/.kick.wav.tarrow-old", 1, Fault::Then::Fail, EBUSY});
  auto stuck = move_file(*files, source, dir / "other" / "kick2.wav");
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().starts_with("copied " + source.string() + " but couldn't remove the original: "))
      << stuck.error();
  // The original has its own name back after the failed removal, and the finished copy stays as
  // well, so a failure at this point leaves two files and never none.
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(dir / "other" / "kick2.wav"));

  // The last look before the original goes fails: it stays, and nothing
  // says it changed.
  files->add({FsOp::Look, "src/.kick.wav.tarrow-old", 1, Fault::Then::Fail, EIO});
  auto unseen = move_file(*files, source, dir / "other" / "kick3.wav");
  ASSERT_FALSE(unseen);
  EXPECT_EQ(unseen.error(),
            "copied " + source.string() + " but couldn't remove the original: " + fs_error(EIO).text);
  EXPECT_EQ(read_bytes(source), "kick");

  // A plain POSIX rename silently replaces an existing target, so even on one volume the refusal
  // has to come before it.
  auto onto = move_file(*files, source, dir / "same" / "kick.wav");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error(), (dir / "same" / "kick.wav").string() + " already exists; Tarrow won't overwrite it");
  EXPECT_EQ(read_bytes(source), "kick");
}

// A program still recording into a sample that is moved to another file
// system (a tmpfs beside the test's folder): whatever it adds while the copy
// is made, or after the copy checked out, stays in the original, which stays
// where it was, and the copy of what the file was goes again.
TEST_F(FileSteps, AMoveAcrossFileSystemsNeverRemovesAnOriginalThatChanged) {
  test::ScopedTmpfs other(dir / "other");
  if (!other.mounted()) GTEST_SKIP() << "no second file system to move to: " << other.why();
  const fs::path source = dir / "rec" / "take.wav";
  const std::string changed = source.string() + " changed while Tarrow was copying it, so it stays where it was";
  struct Case {
    const char* when;
    FsOp op;  // the writer adds a record just before this call on the copy
    std::string error;
  };
  // The fault hits calls on the copy under its temporary name. At OpenRead the copy is written but
  // not yet compared, so the added record ends as a mismatch. At Rename the comparison has passed
  // and the copy is about to get its real name, so only another look at the original can catch the
  // change. In the last case the error is empty, no fault is added, and Look is a mere
  // placeholder.
  const std::vector<Case> cases = {
      {"while the copy is read back", FsOp::OpenRead, "the copy of " + source.string() + " didn't match the original"},
      {"after the copy checked out", FsOp::Rename, changed},
      {"never", FsOp::Look, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::string recorded(1'500'000, 'r');
    write_bytes(source, recorded);
    // Opened before the move and kept open through it. The descriptor follows the file and not its
    // name, so a write still reaches the original after it has been renamed aside.
    const int writer = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string record(4096, 'n');
    auto faulty = std::make_shared<FaultyOrganizeFiles>();
    if (!c.error.empty()) {
      faulty->add({c.op, ".take.wav.tarrow-new", 1, Fault::Then::RunFirst, 0, [&] {
                     ASSERT_EQ(::write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
                     recorded += record;
                   }});
    }
    const fs::path target = other / "Song Project" / "take.wav";
    auto moved = move_file(*faulty, source, target);
    ::close(writer);
    if (c.error.empty()) {
      ASSERT_TRUE(moved) << moved.error();
      EXPECT_FALSE(fs::exists(source));
      EXPECT_EQ(read_bytes(target), recorded);
      fs::remove(target);
      continue;
    }
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.error);
    EXPECT_EQ(read_bytes(source), recorded) << "every record the program wrote is in the original";
    EXPECT_FALSE(fs::exists(target));
    // Both folders are searched because the original is set aside in its own folder while the copy
    // is built in the target's.
    for (const fs::path& folder : {source.parent_path(), target.parent_path()})
      for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(is_temporary_name(e.path().filename().string())) << e.path() << " left behind";
  }
}

// Killed after the original was set aside and before it went: putting the
// move back gives the original its name again, and the copy goes.
TEST_F(FileSteps, AnOriginalSetAsideComesBackWhenTheMoveIsPutBack) {
  test::ScopedTmpfs other(dir / "other");
  if (!other.mounted()) GTEST_SKIP() << "no second file system to move to: " << other.why();
  const fs::path source = dir / "rec" / "take.wav";
  const fs::path target = other / "take.wav";
  write_bytes(source, std::string(300'000, 't'));
  const std::string before = read_bytes(source);
  // The fast style forks without starting the test program again, so the child works in this
  // test's temporary folder and mount.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child's memory is lost but its changes to the disk remain for the parent to examine. The
  // fault exits with its own status, and the closing _Exit(0) makes the check fail if the fault
  // was never reached.
  EXPECT_EXIT(
      {
        FaultyOrganizeFiles faulty;
        // The first rename tries the move itself; the second sets the original aside.
        faulty.add({FsOp::Rename, source.string(), 2, Fault::Then::ExitAfter, 0});
        (void)move_file(faulty, source, target);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(FaultyOrganizeFiles::kExitStatus), "");
  ASSERT_FALSE(fs::exists(source)) << "the original was set aside";
  test::MemoryHistory history;
  std::vector<std::string> beside;
  // One Moved entry is all that rollback gets, the state of a journal whose move was announced but
  // cut short. It has to find the set-aside original by itself.
  const std::vector<Entry> entries = {Moved{source.string(), target.string()}};
  const RollbackResult rolled = rollback_project(*files, entries, "run", history, beside);
  EXPECT_TRUE(rolled.complete()) << rolled.texts()[0];
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(beside.empty());
  for (const auto& e : fs::directory_iterator(source.parent_path()))
    EXPECT_FALSE(is_temporary_name(e.path().filename().string())) << e.path() << " left behind";
}

// The longest name a file system allows, in plain letters and in letters of
// two bytes: its copy's temporary name still fits, and what a cut-short copy
// left of it is still found.
TEST_F(FileSteps, AFileWithTheLongestNameAllowedIsCopiedAndMoved) {
  // The limit of 255 counts bytes, not letters. Four go to ".wav", which leaves 251: the plain
  // name fills them exactly, while two-byte letters stop at 250, since 250 plus 2 is too many. The
  // full names are 255 and 254 bytes long, so a temporary name can't simply add its marks to them.
  std::string two_byte;
  while (two_byte.size() + 2 <= 251) two_byte += "\xC3\xA9";
  for (const std::string& name : {std::string(251, 'k') + ".wav", two_byte + ".wav"}) {
    ASSERT_LE(name.size(), 255u);
    const fs::path source = dir / "in" / name;
    write_bytes(source, "kick");
    const fs::path copied = dir / "copied" / name;
    ASSERT_TRUE(copy_verified(*files, source, copied)) << copy_verified(*files, source, copied).error();
    EXPECT_EQ(read_bytes(copied), "kick");
    files->put_on_volume(dir / "moved", 7);
    auto moved = move_file(*files, source, dir / "moved" / name);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(fs::exists(source));

    fs::create_directories(dir / "left");
    // Leaves a temporary file behind on purpose, as a cut-short copy would. The clean-up is given
    // only the target's name and must arrive at the same temporary name.
    auto left = write_temporary(*files, "half a copy", dir / "left" / name, Durability::Later);
    ASSERT_TRUE(left) << left.error().error.text;
    EXPECT_TRUE(is_temporary_name(left->filename().string()));
    EXPECT_TRUE(remove_leftover_temporaries(*files, dir / "left" / name).empty());
    EXPECT_FALSE(fs::exists(*left));
  }
}

TEST_F(FileSteps, OnlyAbsenceCountsAsRemoved) {
  EXPECT_TRUE(remove_file_if_present(*files, dir / "gone"));
  EXPECT_TRUE(remove_file_if_present(*files, dir / "no-folder" / "gone"));
  write_bytes(dir / "busy", "x");
  files->add({FsOp::RemoveFile, "busy", 1, Fault::Then::Fail, EACCES});
  auto refused = remove_file_if_present(*files, dir / "busy");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't remove " + (dir / "busy").string() + ": "));
  EXPECT_TRUE(fs::exists(dir / "busy"));
}

TEST(FreeSpaceText, MebibytesRoundUpThenGibibytesWithOneDecimal) {
  // Below 1'073'741'824 bytes a started mebibyte counts in full: 1'048'577 is one byte over 1 MB
  // and reads 2 MB, and one byte short of a gibibyte reads 1024 MB. From there on the text changes
  // to gibibytes, so 1'610'612'736 reads 1.5 GB.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 MB"},          {1, "1 MB"},
      {1'048'576, "1 MB"},  {1'048'577, "2 MB"},
      {1'073'741'823, "1024 MB"}, {1'073'741'824, "1.0 GB"},
      {1'610'612'736, "1.5 GB"},  {1'181'116'007, "1.1 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(free_space_text(bytes), text) << bytes;
}

// The icon is looked up through the ProgramData variable, which belongs to the whole test process.
// It is saved before and restored after each test, even when an ASSERT ends the test early, so the
// changes don't reach other tests.
class ProjectMarking : public FileSteps {
 protected:
  void SetUp() override {
    FileSteps::SetUp();
    const char* old = std::getenv("ProgramData");
    // Copied into a string, because a later setenv may invalidate the pointer from getenv.
    if (old) saved = old;
  }
  void TearDown() override {
    if (saved) {
      ::setenv("ProgramData", saved->c_str(), 1);
    } else {
      ::unsetenv("ProgramData");
    }
  }
  std::optional<std::string> saved;
};

TEST_F(ProjectMarking, MarksLikeLiveWithTheNewestIconOrNotAtAll) {
  const fs::path project = dir / "Song Project";
  fs::create_directories(project / "Ableton Project Info");

  ::unsetenv("ProgramData");
  // Three ways of having no icon follow: no variable, a folder that doesn't exist, and a Live
  // folder without the icon file. Each is a success that writes, logs and marks nothing.
  ASSERT_TRUE(mark_project_folder(*files, journal, project));
  ::setenv("ProgramData", (dir / "pd").c_str(), 1);
  ASSERT_TRUE(mark_project_folder(*files, journal, project));
  fs::create_directories(dir / "pd" / "Ableton" / "Live 10 Suite");
  ASSERT_TRUE(mark_project_folder(*files, journal, project));
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(fs::exists(project / "Desktop.ini"));
  EXPECT_EQ(files->attributes(project).value() & kAttributeReadOnly, 0u);

  write_bytes(dir / "pd/Ableton/Live 11 Suite/Resources/Misc/AProject.ico", "icon 11");
  write_bytes(dir / "pd/Ableton/Live 12 Suite/Resources/Misc/AProject.ico", "icon 12");
  ASSERT_TRUE(mark_project_folder(*files, journal, project));
  const fs::path icon = dir / "pd/Ableton/Live 12 Suite/Resources/Misc/AProject.ico";
  // The icon of the higher version is taken. The order is icon, Desktop.ini, folder mark, and
  // Desktop.ini has an empty source because its text is written and not copied from a file.
  EXPECT_EQ(logged(), (std::vector<Entry>{Copied{icon.string(), (project / "Ableton Project Info/AProject.ico").string()},
                                          Copied{"", (project / "Desktop.ini").string()},
                                          MarkedFolder{project.string()}}));
  EXPECT_EQ(read_bytes(project / "Ableton Project Info/AProject.ico"), "icon 12");
  EXPECT_EQ(read_bytes(project / "Desktop.ini").size(), 106u);
  EXPECT_EQ(read_bytes(project / "Desktop.ini"), kDesktopIniContent);
  EXPECT_EQ(files->attributes(project / "Desktop.ini").value() & kAttributeHidden, kAttributeHidden);
  // Windows reads a folder's Desktop.ini only when the folder has the read-only or system
  // attribute, so without this mark the icon would not show.
  EXPECT_EQ(files->attributes(project).value() & kAttributeReadOnly, kAttributeReadOnly);
}

TEST_F(FileSteps, AProjectFolderTakesTheDatesOfItsSets) {
  const fs::path project = dir / "P";
  fs::create_directories(project);
  write_bytes(project / "old.als", "a");
  write_bytes(project / "new.als", "b");
  const FileTime y2019{1'550'000'000, 0}, y2020{1'580'000'000, 5}, y2023{1'690'000'000, 7}, y2024{1'710'000'000, 0};
  ASSERT_TRUE(files->set_times(project / "old.als", {y2019, y2019, y2020}));
  ASSERT_TRUE(files->set_times(project / "new.als", {y2023, y2023, y2024}));
  // The newest set comes first and the oldest last, with a missing one between them, so neither
  // position nor a gap can decide. The folder gets the earliest creation time, 1'550'000'000, and
  // the latest modified time, 1'710'000'000, from two different files.
  std::vector<PlannedSet> sets(3);
  sets[0].to = (project / "new.als").string();
  sets[1].to = (project / "missing.als").string();
  sets[2].to = (project / "old.als").string();
  date_project_folder(*files, sets, project);
  const FileTimes dated = files->read_times(project).value();
  EXPECT_EQ(dated.created, y2019);
  EXPECT_EQ(dated.modified, y2024);

  // When none of the sets can be found there is no date to take, and the folder must keep its
  // times instead of getting empty ones.
  const FileTimes untouched = files->read_times(dir.path()).value();
  std::vector<PlannedSet> none(1);
  none[0].to = (dir / "nothing.als").string();
  date_project_folder(*files, none, dir.path());
  EXPECT_EQ(files->read_times(dir.path()).value(), untouched);
}

}  // namespace
}  // namespace tarrow
