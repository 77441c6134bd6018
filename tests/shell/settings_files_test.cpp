/*
 * Checks the two small JSON settings files, the tray switch and the launch record, from parsing
 * through saving to failed writes. Both savers write a neighbouring .tmp file and then put it in
 * place of the real one, so the tests look at the final text, at leftovers, and at what survives a
 * failure. Folders placed where a file should go force those failures. The parsers differ in what
 * bad input falls back to: the tray switch to off, the launch record to an empty path with the
 * switch on.
 */
#include "shell/close_to_tray.h"
#include "shell/launch_with_ableton.h"
#include "shell/settings_file.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(CloseToTrayFile, ReadsOnlyAUsableObject) {
  struct Case {
    std::string text;
    bool want;
  };
  // False stands both for a stored false and for text that is refused. The four JSON white space
  // characters are allowed around the object, but a form feed or a byte order mark is not. A
  // repeated unrelated key is tolerated, while a repeated keep_in_tray is refused even when both
  // values agree, and a bad UTF-8 byte in another key's value spoils the whole file.
  const Case cases[] = {
      {"{\"keep_in_tray\": true}", true},
      {" \t\r\n{\n  \"keep_in_tray\"\n:\ttrue\n}\n\r ", true},
      {"{\"keep_in_tray\": true, \"other\": [1, {\"x\": null}]}", true},
      {"{\"other\": 1, \"other\": 2, \"keep_in_tray\": true}", true},
      {"{}", false},
      {"{\"keep_in_tray\": false}", false},
      {"{\"keep_in_tray\": \"true\"}", false},
      {"{\"keep_in_tray\": null}", false},
      {"{\"keep_in_tray\": 1}", false},
      {"true", false},
      {"", false},
      {"\xEF\xBB\xBF{\"keep_in_tray\": true}", false},
      {"{\"keep_in_tray\": true} x", false},
      {"{\"keep_in_tray\": true}{}", false},
      {"{\"keep_in_tray\": true, \"keep_in_tray\": true}", false},
      {"{\"keep_in_tray\": true, \"name\": \"\xFF\"}", false},
      {"\f{\"keep_in_tray\": true}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_close_to_tray_file(c.text), c.want) << c.text;
}

TEST(CloseToTrayFile, SavesTheExactFormThroughATemporaryFile) {
  TempDir temp;
  const auto dir = temp.path() / "missing" / "parents";
  CloseToTray state;
  // Neither "missing" nor "parents" exists yet, so the save has to create the whole chain of
  // folders.
  ASSERT_TRUE(save_close_to_tray(state, dir, true));
  EXPECT_EQ(read_text(dir / "close-to-tray.json"), "{\n  \"keep_in_tray\": true\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "close-to-tray.json.tmp"));
  EXPECT_TRUE(state.keep_in_tray.load());

  // A new CloseToTray starts with the flag off, so true after loading can only have come from the
  // file.
  CloseToTray loaded;
  load_close_to_tray(loaded, dir);
  EXPECT_TRUE(loaded.keep_in_tray.load());
  ASSERT_TRUE(save_close_to_tray(state, dir, false));
  EXPECT_EQ(read_text(dir / "close-to-tray.json"), "{\n  \"keep_in_tray\": false\n}");
}

TEST(CloseToTrayFile, AFailedWriteKeepsTheOldFileAndTheFlag) {
  TempDir temp;
  CloseToTray state;
  ASSERT_TRUE(save_close_to_tray(state, temp.path(), true));
  // The temporary file's place is taken by a folder: the write fails.
  std::filesystem::create_directories(temp.path() / "close-to-tray.json.tmp");
  // The flag must change only after the file is written. Were it set first, the running app would
  // say false while the next start read true.
  auto saved = save_close_to_tray(state, temp.path(), false);
  ASSERT_FALSE(saved);
  // 21 is EISDIR on Linux, from opening a folder for writing.
  EXPECT_EQ(saved.error(), "Could not save the setting: Is a directory (os error 21)");
  EXPECT_TRUE(state.keep_in_tray.load());
  EXPECT_EQ(read_text(temp.path() / "close-to-tray.json"), "{\n  \"keep_in_tray\": true\n}");
}

TEST(CloseToTrayFile, AFolderThatCannotBeCreatedIsReported) {
  TempDir temp;
  write_text(temp.path() / "file", "x");
  CloseToTray state;
  // A regular file stands where a parent folder is needed, so the save fails before it writes
  // anything and the flag keeps its starting value.
  auto saved = save_close_to_tray(state, temp.path() / "file" / "data", true);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not create the app data folder: ")) << saved.error();
  EXPECT_FALSE(state.keep_in_tray.load());
}

TEST(LaunchFile, ReadsTheWholeDefaultOnAnyProblem) {
  struct Case {
    std::string text;
    LaunchFile want;
  };
  const LaunchFile dflt{"", true};
  // A missing key takes its own default and leaves the other alone, but a wrong type, a null or a
  // repeated key discards both. With exe 5 and the switch false, the result is the switch on, not
  // the false that was read beside it.
  const Case cases[] = {
      {"{\"exe\": \"/opt/t\", \"open_with_ableton\": false}", {"/opt/t", false}},
      {"{}", dflt},
      {"{\"open_with_ableton\": false}", {"", false}},
      {"{\"exe\": \"/a\", \"extra\": 5}", {"/a", true}},
      {"{\"exe\": 5, \"open_with_ableton\": false}", dflt},
      {"{\"exe\": null, \"open_with_ableton\": false}", dflt},
      {"{\"exe\": \"/a\", \"open_with_ableton\": \"false\"}", dflt},
      {"{\"exe\": \"/a\", \"exe\": \"/b\", \"open_with_ableton\": false}", dflt},
      {"\xEF\xBB\xBF{\"open_with_ableton\": false}", dflt},
      {"{\"open_with_ableton\": false} trailing", dflt},
      {"[false]", dflt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_launch_file(c.text), c.want) << c.text;
}

TEST(LaunchFile, WritesTheExactFourLines) {
  // Backslash, quote and line break are escaped, so a path holding a line break still fits on one
  // line, while é stays as raw UTF-8. The text ends at the brace with no line break.
  EXPECT_EQ(launch_file_text({"C:\\Program Files\\Tarrow \"x\"\n/é", false}),
            "{\n  \"exe\": \"C:\\\\Program Files\\\\Tarrow \\\"x\\\"\\n/é\",\n  \"open_with_ableton\": false\n}");
}

TEST(LaunchFile, FirstStartRecordsThePathAndSwitchesOn) {
  TempDir temp;
  ASSERT_TRUE(record_launch_path(temp.path(), "/opt/tarrow/tarrow-studio"));
  EXPECT_EQ(read_text(temp.path() / "launch-with-ableton.json"),
            "{\n  \"exe\": \"/opt/tarrow/tarrow-studio\",\n  \"open_with_ableton\": true\n}");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "launch-with-ableton.json.tmp"));
}

TEST(LaunchFile, StartKeepsTheSwitchAndReplacesThePath) {
  TempDir temp;
  // The switch is false here because true is also the default and would not show that the old file
  // was read. The extra key x is lost, as the file is rewritten from its two known fields.
  write_text(temp.path() / "launch-with-ableton.json", "{\"exe\": \"/other\", \"open_with_ableton\": false, \"x\": 1}");
  ASSERT_TRUE(record_launch_path(temp.path(), "/new/tarrow-studio"));
  EXPECT_EQ(read_launch_file(temp.path()), (LaunchFile{"/new/tarrow-studio", false}));
  EXPECT_EQ(read_text(temp.path() / "launch-with-ableton.json"),
            "{\n  \"exe\": \"/new/tarrow-studio\",\n  \"open_with_ableton\": false\n}");
}

TEST(LaunchFile, AnUpdateCopyIsRestoredOnlyWhenTheFileIsMissing) {
  {
    TempDir temp;
    write_text(temp.path() / "launch-with-ableton.json.updating", "{\"exe\": \"/old\", \"open_with_ableton\": false}");
    // With no main file, the switch comes from the .updating copy: false survives where the
    // default would give true. The path is still replaced by the current one.
    ASSERT_TRUE(record_launch_path(temp.path(), "/run/me"));
    EXPECT_EQ(read_launch_file(temp.path()), (LaunchFile{"/run/me", false}));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "launch-with-ableton.json.updating"));
  }
  {
    TempDir temp;
    write_text(temp.path() / "launch-with-ableton.json", "{\"exe\": \"/old\", \"open_with_ableton\": false}");
    write_text(temp.path() / "launch-with-ableton.json.updating", "{\"exe\": \"/copy\", \"open_with_ableton\": true}");
    // The two files disagree on the switch, and false shows that the main file wins. The unused
    // copy is removed all the same, so it can't be restored at a later start.
    ASSERT_TRUE(record_launch_path(temp.path(), "/run/me"));
    EXPECT_EQ(read_launch_file(temp.path()), (LaunchFile{"/run/me", false}));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "launch-with-ableton.json.updating"));
  }
}

TEST(LaunchFile, AStaleTemporaryFileIsOverwritten) {
  TempDir temp;
  write_text(temp.path() / "launch-with-ableton.json.tmp", "garbage");
  ASSERT_TRUE(write_launch_file(temp.path(), {"/x", false}));
  EXPECT_EQ(read_launch_file(temp.path()), (LaunchFile{"/x", false}));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "launch-with-ableton.json.tmp"));
}

TEST(LaunchFile, AFailedWriteLeavesTheOldFile) {
  TempDir temp;
  ASSERT_TRUE(write_launch_file(temp.path(), {"/x", false}));
  std::filesystem::create_directories(temp.path() / "launch-with-ableton.json.tmp");
  // The folder blocks the temporary file, so the write stops before the real file is touched and
  // both old fields remain.
  auto written = write_launch_file(temp.path(), {"/y", true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not write the launch setting: Is a directory (os error 21)");
  EXPECT_EQ(read_launch_file(temp.path()), (LaunchFile{"/x", false}));
}

TEST(SyncedReplace, AFailedRenameLeavesNoTemporaryFileBehind) {
  TempDir temp;
  // The target's place is taken by a folder with something in it.
  std::filesystem::create_directories(temp.path() / "prefs.json" / "inside");
  // Here the temporary file can be written and only the last step fails, since a file can't be
  // renamed over a folder. The stage tells this apart from a failed write, and the temporary file
  // must be cleaned up on this path too.
  const auto replaced = replace_file_synced(temp.path() / "prefs.json", "{}");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().stage, ReplaceFailure::Stage::Rename);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "prefs.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "prefs.json" / "inside"));
}

TEST(LaunchFile, TheAbletonFlagMatchesOnlyExactly) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  // The flag counts at any position, even the first, but only as a whole argument with the same
  // letter case: "--from-ableton=1" and a trailing space both miss. An empty list gives false.
  const Case cases[] = {
      {{"tarrow-studio", "--from-ableton"}, true},
      {{"--from-ableton"}, true},
      {{"tarrow-studio", "--x", "--from-ableton", "--y"}, true},
      {{"tarrow-studio"}, false},
      {{"tarrow-studio", "--From-Ableton"}, false},
      {{"tarrow-studio", "--from-ableton=1"}, false},
      {{"tarrow-studio", "-from-ableton"}, false},
      {{"tarrow-studio", "--from-ableton "}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(launched_by_ableton(c.args), c.want) << testing::PrintToString(c.args);
}

}  // namespace
}  // namespace tarrow
