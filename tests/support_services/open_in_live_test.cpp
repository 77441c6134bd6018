/*
 * Checks what launch_set_in_live refuses, opens or reports as open already, using real files,
 * folders and links in a temporary folder. The launch tests pass a RecordingOpener, which can be
 * told to fail and lists the files it was asked to open. What varies is the path, the set Live is
 * said to have open and whether Live is connected. The last test looks only at the outcome's log
 * text.
 */
#include "platform/recording.h"
#include "support/open_in_live.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

struct Sets {
  test::TempDir dir;
  // The upper-case ending counts as a set too: the launch tests expect it opened.
  fs::path song = dir / "Song.ALS";
  fs::path other = dir / "Other.als";
  fs::path folder = dir / "Folder.als";
  fs::path wav_link = dir / "Sound.als";
  fs::path set_link = dir / "Alias.als";
  Sets() {
    touch(song);
    touch(other);
    touch(dir / "kick.wav");
    fs::create_directory(folder);
    // Both links end in .als, but only set_link leads to a set; what the link points at decides.
    fs::create_symlink(dir / "kick.wav", wav_link);
    fs::create_symlink(other, set_link);
  }
};

TEST(OpenInLive, RefusesWhatIsNotAnExistingSet) {
  Sets sets;
  struct Case {
    std::string path;
    std::string want_prefix;
  };
  // Blank includes the ideographic space U+3000. Song.als.bak, Song and .als don't exist on disk,
  // yet NOT_A_SET is expected and not NOT_FOUND, so the name is judged before the disk is asked. A
  // bare .als has the right ending but no name before it.
  const Case cases[] = {
      {"", "[OPEN_IN_LIVE_PATH] Opening the set in Live: no file path is known for this version"},
      {" \t\u3000", "[OPEN_IN_LIVE_PATH] Opening the set in Live: no file path is known for this version"},
      {(sets.dir / "Song.als.bak").string(),
       "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live \u201cSong.als.bak\u201d: only Ableton Live sets (.als) can be opened"},
      {(sets.dir / "Song").string(), "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live \u201cSong\u201d: only Ableton"},
      {(sets.dir / ".als").string(), "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live \u201c.als\u201d: only Ableton"},
      {sets.folder.string(),
       "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live \u201cFolder.als\u201d: that path is a folder, not a set"},
      {sets.wav_link.string(),
       "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live \u201cSound.als\u201d: that file links to something that is not a set"},
      {(sets.dir / "missing.als").string(), "[OPEN_IN_LIVE_FIND/NOT_FOUND] Finding the set \u201cmissing.als\u201d: "},
  };
  for (const auto& c : cases) {
    // A new opener for each case, so a file opened earlier can't be counted here.
    RecordingOpener opener;
    auto got = launch_set_in_live(c.path, std::nullopt, true, opener);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_TRUE(got.error().starts_with(c.want_prefix)) << c.path << "\n  got: " << got.error();
    EXPECT_TRUE(opener.files_opened().empty()) << c.path;
  }
}

TEST(OpenInLive, LaunchesTheTrimmedPathOrTellsItIsAlreadyOpen) {
  Sets sets;
  const std::string song = sets.song.string();
  // Live reports the path with back slashes, a trailing slash and other case.
  std::string reported = song;
  // /tmp/Song.ALS becomes \TMP\SONG.ALS here and gets its trailing slash below. The unsigned char
  // cast keeps toupper defined for bytes above 127.
  for (auto& ch : reported) ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  reported += "\\";
  struct Case {
    std::string path;
    std::optional<std::string> open;
    bool connected;
    std::string want_json;
    std::optional<std::string> launched;
  };
  // The reported set counts only while connected: the same pair gives opened without the
  // connection and already_open with it. In the last case the link leads to the open set, yet it
  // is launched under its own path, since this comparison doesn't follow links.
  const Case cases[] = {
      {"  " + song + "\n", std::nullopt, false, R"({"outcome":"opened","live_running":false,"replaces_open_set":false})", song},
      {song, reported, false, R"({"outcome":"opened","live_running":false,"replaces_open_set":false})", song},
      {song, reported, true, R"({"outcome":"already_open"})", std::nullopt},
      {song, std::nullopt, true, R"({"outcome":"opened","live_running":true,"replaces_open_set":true})", song},
      {sets.set_link.string(), sets.other.string(), true,
       R"({"outcome":"opened","live_running":true,"replaces_open_set":true})", sets.set_link.string()},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    auto got = launch_set_in_live(c.path, c.open, c.connected, opener);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
    EXPECT_EQ(to_json(*got), c.want_json) << c.path;
    if (c.launched) EXPECT_EQ(opener.files_opened(), std::vector<std::string>{*c.launched}) << c.path;
    else EXPECT_TRUE(opener.files_opened().empty()) << c.path;
  }
}

TEST(OpenInLive, AFailedLaunchNamesTheSet) {
  Sets sets;
  RecordingOpener opener;
  // The message carries the system's no-such-file error and the expected code gains /NOT_FOUND;
  // the refusal in the next test has no such text and keeps the bare code.
  opener.fail_file_opens("could not start xdg-open: No such file or directory (os error 2)");
  auto got = launch_set_in_live(sets.song.string(), std::nullopt, false, opener);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("[OPEN_IN_LIVE_LAUNCH/NOT_FOUND] Opening the set in Live \u201cSong.ALS\u201d: "))
      << got.error();
}

TEST(OpenInLive, ASetNamedAsLiveWritesItIsOpenedAtItsPathOnThisMachine) {
  test::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const fs::path song = prefix / "drive_c" / "users" / "ana" / "Music" / "Song.als";
  fs::create_directories(song.parent_path());
  touch(song);
  fs::create_directories(prefix / "dosdevices");
  // The target is relative to dosdevices, so c: leads to prefix/drive_c.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const test::ScopedEnv wine_prefix("WINEPREFIX", prefix.string());

  RecordingOpener opener;
  // Users differs in case from the users folder on disk and must still be found.
  auto opened = launch_set_in_live(R"(C:\Users\ana\Music\Song.als)", std::nullopt, false, opener);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opener.files_opened(), std::vector<std::string>{song.string()});
  // Live reports the set it has open by its drive path; the page holds the
  // path on this machine.
  auto open = launch_set_in_live(song.string(), R"(C:\users\ana\Music\Song.als)", true, opener);
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(to_json(*open), R"({"outcome":"already_open"})");
  // A refused open names the set by its own name.
  opener.fail_file_opens("xdg-open: no method available for opening '" + song.string() + "'");
  auto refused = launch_set_in_live(R"(C:\users\ana\Music\Song.als)", std::nullopt, false, opener);
  ASSERT_FALSE(refused);
  // The full path inside the opener's message is expected shortened to the file name.
  EXPECT_EQ(refused.error(),
            "[OPEN_IN_LIVE_LAUNCH] Opening the set in Live \u201cSong.als\u201d: xdg-open: no method available for "
            "opening 'Song.als'");
}

TEST(OpenInLive, LogFormOfTheOutcome) {
  EXPECT_EQ(debug_text(OpenSetOutcome{.already_open = true}), "AlreadyOpen");
  EXPECT_EQ(debug_text(OpenSetOutcome{}), "Opened { live_running: false, replaces_open_set: false }");
}

}  // namespace
}  // namespace tarrow
