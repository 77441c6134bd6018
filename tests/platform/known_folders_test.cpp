/*
 * Checks how user folders are read from the text of an xdg-user-dirs file and a given home folder,
 * without touching the disk.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(KnownFolders, ReadsTheUserFoldersFile) {
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"/\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
      "  XDG_PICTURES_DIR = \"$HOME/Bilder\"\n";
  const auto known = known_folders_from(std::filesystem::path("/home/me"), text);
  EXPECT_EQ(known.home, std::filesystem::path("/home/me"));
  EXPECT_EQ(known.desktop, std::filesystem::path("/home/me/Schreibtisch"));
  // Escaped quotes are unescaped and the end slash is dropped; a path that kept it would compare
  // unequal.
  EXPECT_EQ(known.documents, std::filesystem::path("/data/My \"Docs\""));
  EXPECT_FALSE(known.music);  // set to the home folder: not set up

  struct Case {
    std::string line;
    std::optional<std::filesystem::path> music;
  };
  // Accepted values are absolute or start with $HOME and a slash; $HOMEMusic has no slash after
  // the name and is refused.
  const Case cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Music\"", "/home/me/Music"},
      {"XDG_MUSIC_DIR=\"relative/Music\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOMEMusic\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"/\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"/srv/music/./Live/\"", "/srv/music/Live"},
      {"XDG_MUSIC_DIR", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(known_folders_from(std::filesystem::path("/home/me"), c.line).music, c.music) << c.line;
  // Without a home folder, $HOME has nothing to stand for.
  EXPECT_FALSE(known_folders_from(std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Music\"").music);
}

}  // namespace
}  // namespace tarrow
