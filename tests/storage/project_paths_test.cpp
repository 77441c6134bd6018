/*
 * Checks how the text of an Ableton path becomes a comparison key, a project folder and a display
 * name. The tests touch no files, and Windows and POSIX spellings go through the same functions.
 */
#include "storage/project_paths.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Spellings of one folder must share a key. For " D:\Music\ÄÖ Project\Song.ALS " the blanks and
// the set file are dropped, slashes turned and letters lowered, also beyond ASCII, giving
// "d:/music/äö project". A bare file name has no folder, hence no key.
TEST(ProjectPaths, PathKey) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"D:\\Music\\Song Project\\Song.als", "d:/music/song project"},
      {"d:/music/song project/", "d:/music/song project"},
      {"\\\\?\\D:\\Music\\Song Project", "d:/music/song project"},
      {"\\\\?\\UNC\\server\\share\\Set", "//server/share/set"},
      {" D:\\Music\\ÄÖ Project\\Song.ALS ", "d:/music/äö project"},
      {"/home/ann/Music/Song Project/Song.als", "/home/ann/music/song project"},
      {"Song.als", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.path), c.key) << c.path;
}

// Unlike the key, the folder keeps its case and separators. A set directly on a drive keeps the
// root's backslash: "C:\".
TEST(ProjectPaths, ProjectFolderOf) {
  struct Case {
    const char* path;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {" D:\\Music\\Song Project\\Song.ALS ", "D:\\Music\\Song Project"},
      {"Song.als", std::nullopt},
      {"D:\\Music\\Song Project", "D:\\Music\\Song Project"},
      {"C:\\Song.als", "C:\\"},
      {"/music/a/set.als", "/music/a"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(project_folder_of(c.path), c.folder) << c.path;
}

TEST(ProjectPaths, Names) {
  // A blank name or "0" counts as none, so the name falls back to the path's last part, then to
  // the untitled label.
  EXPECT_EQ(detected_project_name("  ", "C:\\Music\\Song.als"), "Song");
  EXPECT_EQ(detected_project_name("0", std::nullopt), "Untitled Ableton Set");
  EXPECT_EQ(detected_project_name(std::nullopt, std::nullopt), "Untitled Ableton Set");
  EXPECT_EQ(detected_project_name(std::nullopt, "D:\\Sets\\"), "Sets");
  EXPECT_EQ(detected_project_name(" My Song ", "C:\\x.als"), "My Song");
  EXPECT_EQ(file_stem_text("C:\\a\\.hidden"), ".hidden");
  EXPECT_EQ(file_stem_text("C:\\a\\b.tar.gz"), "b.tar");
  EXPECT_EQ(file_stem_text("\\"), std::nullopt);
  EXPECT_EQ(clean_text(" 0 "), std::nullopt);
  EXPECT_EQ(clean_text("00"), "00");
}

}  // namespace
}  // namespace tarrow
