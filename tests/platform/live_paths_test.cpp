#include "platform/live_paths.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// A prefix as the layer makes it, with one drive more than the usual two and
// the raw device entry the layer keeps beside a drive.
struct Prefix {
  test::TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path drive_c = prefix / "drive_c";
  fs::path music = dir / "music disk";
  fs::path song = drive_c / "users" / "ana" / "Music" / "Song Project" / "Song.als";
  Prefix() {
    fs::create_directories(song.parent_path());
    std::ofstream(song) << "set";
    fs::create_directories(music / "Sets");
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
    fs::create_directory_symlink(music, prefix / "dosdevices" / "d:");
    fs::create_symlink("/dev/sda1", prefix / "dosdevices" / "d::");
  }
};

TEST(LivePaths, TurnsDrivePathsIntoPathsOfThisMachine) {
  Prefix p;
  const auto drives = prefix_live_paths(p.prefix);
  const std::string song = p.song.string();
  struct Case {
    std::string written;
    std::string want;
  };
  const Case cases[] = {
      {R"(C:\users\ana\Music\Song Project\Song.als)", song},
      {"C:/users/ana/Music/Song Project/Song.als", song},
      {R"(c:\users\ana\Music\Song Project\Song.als)", song},
      // Live 11+ sets and Windows' own names spell folders their own way.
      {"C:/Users/Ana/music/SONG project/song.ALS", song},
      {R"(\\?\C:\users\ana\Music\Song Project\Song.als)", song},
      {"//?/C:/users/ana/Music/Song Project/Song.als", song},
      {R"(C:\users\ana\.\Music\..\Music\Song Project\Song.als)", song},
      // Past the last name on disk the rest stays as written.
      {R"(C:\Users\ana\Gone Folder\Kick.wav)", (p.drive_c / "users" / "ana" / "Gone Folder" / "Kick.wav").string()},
      {"C:", p.drive_c.string()},
      {R"(Z:\home\ana\Samples\kick.wav)", "/home/ana/Samples/kick.wav"},
      {"z:/", "/"},
      {R"(D:\Sets\Tune.als)", (p.music / "Sets" / "Tune.als").string()},
      // Nothing to map: left exactly as written.
      {R"(Q:\Unmapped\kick.wav)", R"(Q:\Unmapped\kick.wav)"},
      {R"(C:relative\kick.wav)", R"(C:relative\kick.wav)"},
      {R"(\\studio\share\kick.wav)", R"(\\studio\share\kick.wav)"},
      {R"(\\?\UNC\studio\share\kick.wav)", R"(\\?\UNC\studio\share\kick.wav)"},
      {"/home/ana/Samples/kick.wav", "/home/ana/Samples/kick.wav"},
      {"Samples/Imported/kick.wav", "Samples/Imported/kick.wav"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(drives->machine_path(c.written), c.want) << c.written;

  // No prefix at all: every text stays as written.
  const auto none = prefix_live_paths(p.dir / "no prefix");
  EXPECT_EQ(none->machine_path(R"(C:\users\ana\Music\Song Project\Song.als)"),
            R"(C:\users\ana\Music\Song Project\Song.als)");
  EXPECT_EQ(none->live_path(p.song), std::nullopt);
}

TEST(LivePaths, NamesPathsOfThisMachineAsLiveDoes) {
  Prefix p;
  const auto drives = prefix_live_paths(p.prefix);
  struct Case {
    fs::path absolute;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {p.song, R"(C:\users\ana\Music\Song Project\Song.als)"},
      {p.drive_c, R"(C:\)"},
      // The drive that holds a path most closely names it.
      {p.music / "Sets" / "Tune.als", R"(D:\Sets\Tune.als)"},
      {"/home/ana/Samples/kick.wav", R"(Z:\home\ana\Samples\kick.wav)"},
      {"Samples/kick.wav", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drives->live_path(c.absolute), c.want) << c.absolute;
    if (c.want) {
      EXPECT_EQ(drives->machine_path(*c.want), c.absolute.string()) << *c.want;
    }
  }
  // Without the root drive a path outside every drive has no name in Live.
  fs::remove(p.prefix / "dosdevices" / "z:");
  EXPECT_EQ(prefix_live_paths(p.prefix)->live_path("/home/ana/kick.wav"), std::nullopt);
}

TEST(LivePaths, TheMachinesPrefixIsReadAgainWhenItsDrivesChange) {
  Prefix p;
  const test::ScopedEnv prefix("WINEPREFIX", p.prefix.string());
  EXPECT_EQ(machine_path_text(R"(C:\users\ana\Music\Song Project\Song.als)"), p.song.string());
  EXPECT_EQ(machine_path_text(R"(E:\Sets\Tune.als)"), R"(E:\Sets\Tune.als)");
  fs::create_directory_symlink(p.music, p.prefix / "dosdevices" / "e:");
  // A drive is added well after the prefix was made; within one tick of the
  // file system's clock the folder's time would not tell.
  fs::last_write_time(p.prefix / "dosdevices", fs::last_write_time(p.prefix / "dosdevices") + std::chrono::seconds(2));
  EXPECT_EQ(machine_path_text(R"(E:\Sets\Tune.als)"), (p.music / "Sets" / "Tune.als").string());

  // A relative WINEPREFIX is not a prefix: the home folder's is used.
  const test::ScopedEnv relative("WINEPREFIX", "prefix");
  const test::ScopedEnv home("HOME", p.dir.path().string());
  EXPECT_EQ(machine_path_text(R"(C:\users\ana\Music\Song Project\Song.als)"),
            R"(C:\users\ana\Music\Song Project\Song.als)");
  fs::rename(p.prefix, p.dir / ".wine");
  EXPECT_EQ(machine_path_text(R"(C:\users\ana\Music\Song Project\Song.als)"),
            (p.dir / ".wine" / "drive_c" / "users" / "ana" / "Music" / "Song Project" / "Song.als").string());
}

// The prefix's Music folder links to the home folder's, as the layer sets it
// up: the set has one path however it is named, and what does not exist yet
// is kept below the deepest folder that does.
TEST(LivePaths, RealPathsResolveLinksDrivesAndDotDotOnce) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path home_music = root / "home" / "Music";
  const fs::path prefix = root / "prefix";
  const fs::path users = prefix / "drive_c" / "users" / "ana";
  fs::create_directories(home_music / "Song Project");
  std::ofstream(home_music / "Song Project" / "Song.als") << "set";
  fs::create_directories(users);
  fs::create_directory_symlink(home_music, users / "Music");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_symlink(home_music / "Song Project" / "Song.als", root / "Linked.als");
  const test::ScopedEnv wine("WINEPREFIX", prefix.string());

  const std::string set = (home_music / "Song Project" / "Song.als").string();
  EXPECT_EQ(real_machine_path(R"(C:\users\ana\Music\Song Project\Song.als)"), set);
  EXPECT_EQ(real_machine_path((users / "Music" / "Song Project" / "Song.als").string()), set);
  EXPECT_EQ(real_machine_path((users / "Music" / "Song Project" / ".." / "Song Project" / "Song.als").string()), set);
  EXPECT_EQ(real_machine_path((users / "Music").string()), home_music.string());
  EXPECT_EQ(real_machine_path((users / "Music" / "New Project" / "sub" / ".." / "New.als").string()),
            (home_music / "New Project" / "New.als").string());
  // A linked set file is still the set it was opened as.
  EXPECT_EQ(real_machine_path((root / "Linked.als").string()), (root / "Linked.als").string());
  // Not a path of this machine: as the drive translation gives it.
  EXPECT_EQ(real_machine_path(R"(Q:\Sets\Tune.als)"), R"(Q:\Sets\Tune.als)");
  EXPECT_EQ(real_machine_path("Song.als"), "Song.als");
}

}  // namespace
}  // namespace tarrow
