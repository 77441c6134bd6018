/*
 * Pins the text-only path rules of `set_paths.h` with tables of inputs and expected results.
 * Cleaning and the absolute test take a `PathStyle`, so Windows and Posix rules are both checked
 * whatever system runs the tests; the lower-case slash form takes none.
 */
#include "sets/set_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarrow {
namespace {

struct CleanCase {
  std::string in;
  std::string want;
};

// The prefix is kept as written, so `//server/share/x` changes only the separator after the share.
// A `..` removes an ordinary name before it and otherwise stays: `a/b/../../..` loses `b`, then
// `a`, and ends as `..`.
TEST(CleanPath, WindowsComponentRules) {
  const std::vector<CleanCase> cases = {
      {"C:/Music/Set/../Samples/kick.wav", "C:\\Music\\Samples\\kick.wav"},
      {"../a", "..\\a"},
      {"C:\\..", "C:\\.."},
      {"C:\\a\\", "C:\\a"},
      {"C:\\a\\\\b\\.\\c", "C:\\a\\b\\c"},
      {"C:a\\..\\b", "C:b"},
      {"a/b/../../..", ".."},
      {"..\\..\\x\\..\\y", "..\\..\\y"},
      {"\\\\server\\share\\Music\\..\\kick.wav", "\\\\server\\share\\kick.wav"},
      {"//server/share/x", "//server/share\\x"},
      {"\\\\?\\C:\\Music\\kick.wav", "\\\\?\\C:\\Music\\kick.wav"},
      {"\\\\?\\UNC\\srv\\sh\\a", "\\\\?\\UNC\\srv\\sh\\a"},
      {"\\\\.\\COM1", "\\\\.\\COM1\\"},
      {"\\Music\\kick.wav", "\\Music\\kick.wav"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_path_text(c.in, PathStyle::Windows), c.want) << c.in;
}

// Here a backslash and `C:` are ordinary name characters, and a leading `//` shrinks to one slash.
TEST(CleanPath, PosixComponentRules) {
  const std::vector<CleanCase> cases = {
      {"/Users/me/Music/Set/../Samples/kick.wav", "/Users/me/Music/Samples/kick.wav"},
      {"../a", "../a"},
      {"/..", "/.."},
      {"/a/", "/a"},
      {"//a///b/./c", "/a/b/c"},
      {"a/b/../../..", ".."},
      {"C:/Music/../kick.wav", "C:/kick.wav"},
      {"Samples\\kick.wav", "Samples\\kick.wav"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_path_text(c.in, PathStyle::Posix), c.want) << c.in;
  EXPECT_EQ(clean_path("/home/u/Song Project/./Samples/../Set.als"), "/home/u/Song Project/Set.als");
}

TEST(PathKey, SlashesTrailingSeparatorsAndFullLowerCase) {
  EXPECT_EQ(slash_path_text("C:\\Music\\Drums\\Kick.WAV\\"), "c:/music/drums/kick.wav");
  // Capital sigma ending a word becomes `ς`, not `σ`, so lowering letter by letter without context
  // would fail here.
  EXPECT_EQ(slash_path_text("/Users/Me/ΟΔΟΣ/"), "/users/me/οδος");
  EXPECT_EQ(slash_path_text("//"), "");
  // Dots and inner double slashes survive, so this form alone doesn't make two spellings of one
  // path equal.
  EXPECT_EQ(slash_path_text("a/./b//c"), "a/./b//c");
  // Byte FF can't occur in UTF-8; it becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(slash_path_text(std::string("K\xFFk")), "k\xEF\xBF\xBDk");
}

// Windows needs both drive and root: `C:kick.wav` lacks the root, `\Music\kick.wav` the drive.
TEST(AbsolutePath, DependsOnTheStyle) {
  struct Case {
    std::string path;
    bool windows;
    bool posix;
  };
  const std::vector<Case> cases = {
      {"C:\\Music\\kick.wav", true, false}, {"C:/Music/kick.wav", true, false},
      {"C:kick.wav", false, false},         {"\\\\server\\share\\k.wav", true, false},
      {"\\\\?\\C:\\k.wav", true, false},    {"/Users/me/kick.wav", false, true},
      {"\\Music\\kick.wav", false, false},  {"Samples/kick.wav", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute_path_text(c.path, PathStyle::Windows), c.windows) << c.path;
    EXPECT_EQ(is_absolute_path_text(c.path, PathStyle::Posix), c.posix) << c.path;
  }
}

}  // namespace
}  // namespace tarrow
