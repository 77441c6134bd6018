/*
 * Checks write_text_file on real files in a temporary folder, first called directly and then
 * through the dispatcher as the page calls it. The tests look at the bytes written, at what else
 * is left in the folder, and at the exact error text, since that text is what the page receives. A
 * failed write must leave the earlier content as it was.
 */
#include "support/support_commands.h"
#include "support/text_file.h"

#include "base/small_files.h"
#include "support/dispatch_helper.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. Binary mode keeps line ends as given.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An unreadable file yields a marker text instead of stopping the test, so the comparison fails
// and shows why.
std::string read(const fs::path& path) { return read_whole_file(path).value_or("<unreadable>"); }

// What the folder holds besides the file itself: nothing may be left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteTextFile, WritesExactlyThePageText) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // an existing file's content
    std::string contents;
  };
  // The last case passes a length of 3, because a string built from the bare literal would end at
  // the zero byte and hold just "a".
  const Case cases[] = {
      {"empty file is created", std::nullopt, ""},
      {"longer file is replaced, not appended to", std::string(5000, 'x'), "Take,Events\r\n"},
      {"white space and line ends stay as sent", std::nullopt, "  \n\tBass — Ünïcode 🎛\r\n\n  "},
      {"zero bytes survive", "old", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path target = dir / "report.txt";
    if (c.before) put(target, *c.before);
    auto written = write_text_file(target, c.contents);
    ASSERT_TRUE(written) << c.name << ": " << written.error();
    EXPECT_EQ(read(target), c.contents) << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.txt"}) << c.name;
  }
}

TEST(WriteTextFile, FailuresNameTheFileAndKeepWhatWasThere) {
  test::TempDir dir;
  fs::create_directory(dir / "folder.csv");
  // The file is written before its write permission is taken away. The case needs a user whom file
  // permissions bind; the superuser may write to a read-only file.
  put(dir / "locked.txt", "keep me");
  fs::permissions(dir / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  struct Case {
    fs::path path;
    std::string want;
  };
  // A missing folder and a denied write add a reason after the slash in the tag, while a directory
  // as target has the plain tag. The message names the file without its folder, and the numbers
  // are Linux error codes.
  const Case cases[] = {
      {dir / "missing" / "report.txt",
       "[EXPORT_WRITE/NOT_FOUND] Saving the file \u201Creport.txt\u201D: No such file or directory (os error 2)"},
      {dir / "locked.txt",
       "[EXPORT_WRITE/PERMISSION_DENIED] Saving the file \u201Clocked.txt\u201D: Permission denied (os error 13)"},
      {dir / "folder.csv", "[EXPORT_WRITE] Saving the file \u201Cfolder.csv\u201D: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto written = write_text_file(c.path, "new text");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), c.want);
  }
  EXPECT_EQ(read(dir / "locked.txt"), "keep me");
  EXPECT_TRUE(fs::is_directory(dir / "folder.csv"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.csv", "locked.txt"}));
}

TEST(WriteTextFile, ReplacingKeepsTheFilesPermissionsAndLinks) {
  test::TempDir dir;
  put(dir / "shared.txt", "old");
  fs::permissions(dir / "shared.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Writing goes through the link: the target gets the new text and the link stays a link.
  // Renaming a fresh file over the link's own path would replace the link and leave shared.txt
  // old.
  fs::create_symlink(dir / "shared.txt", dir / "link.txt");

  ASSERT_TRUE(write_text_file(dir / "link.txt", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read(dir / "shared.txt"), "new");
  EXPECT_EQ(fs::status(dir / "shared.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(WriteTextFileCommand, AnswersNullOrTheErrorText) {
  test::TempDir dir;
  Dispatcher dispatcher(Injected{}, 1);
  register_support_commands(dispatcher);

  auto ok = test::call_command(dispatcher, "write_text_file",
                               {{"path", (dir / "a.csv").string()}, {"contents", "x,y\n"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kind, Answer::Kind::Resolve);
  EXPECT_EQ(ok->json, "null");
  EXPECT_EQ(read(dir / "a.csv"), "x,y\n");

  auto failed = test::call_command(dispatcher, "write_text_file",
                                   {{"path", (dir / "no" / "a.csv").string()}, {"contents", "x"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, Answer::Kind::Reject);
  // The rejection is a JSON string, so it is parsed first to compare the plain text, quotes and
  // all.
  EXPECT_EQ(nlohmann::json::parse(failed->json).get<std::string>(),
            "[EXPORT_WRITE/NOT_FOUND] Saving the file \u201Ca.csv\u201D: No such file or directory (os error 2)");

  // A missing argument must be rejected before the file is created; otherwise an empty b.csv would
  // be left behind.
  auto no_contents = test::call_command(dispatcher, "write_text_file", {{"path", (dir / "b.csv").string()}});
  ASSERT_TRUE(no_contents);
  EXPECT_EQ(no_contents->kind, Answer::Kind::Reject);
  EXPECT_FALSE(fs::exists(dir / "b.csv"));
}

}  // namespace
}  // namespace tarrow
