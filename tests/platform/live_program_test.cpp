#include "platform/linux/live_program_linux.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(LiveProgram, FindsTheNewestLiveInsideTheLayersPrefix) {
  test::TempDir home;
  const fs::path prefix = home / ".wine";
  fs::create_directories(prefix / "drive_c" / "users" / "ann");
  const fs::path ableton = prefix / "drive_c" / "ProgramData" / "Ableton";
  const auto drives = prefix_live_paths(prefix);
  EXPECT_EQ(find_live_program(*drives), std::nullopt);

  for (auto version : {"Live 11 Suite", "Live 12 Suite"}) {
    fs::create_directories(ableton / version / "Program");
    std::ofstream(ableton / version / "Program" / (std::string("Ableton ") + version + ".exe")) << "MZ";
  }
  fs::create_directories(ableton / "Live 13 Beta" / "Program");  // no program in it
  EXPECT_EQ(find_live_program(*drives), ableton / "Live 12 Suite" / "Program" / "Ableton Live 12 Suite.exe");

  // Without a prefix there is no layer to start Live in.
  EXPECT_EQ(find_live_program(*prefix_live_paths(home / "nobody" / ".wine")), std::nullopt);
}

TEST(LiveProgram, NamesFilesThroughTheDriveThatHoldsThem) {
  test::TempDir dir;
  const fs::path prefix = dir / "prefix";
  fs::create_directories(prefix / "drive_c" / "users" / "ann");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
  const auto drives = prefix_live_paths(prefix);
  EXPECT_EQ(layer_path_of(*drives, "/home/ann/Music/-rf Song.als"), "Z:\\home\\ann\\Music\\-rf Song.als");
  EXPECT_EQ(layer_path_of(*drives, prefix / "drive_c" / "users" / "ann" / "Song.als"), "C:\\users\\ann\\Song.als");
  // A prefix without the root drive still names the file through Z:, as the
  // layer does by default.
  EXPECT_EQ(layer_path_of(*prefix_live_paths(dir / "none"), "/home/ann/Song.als"), "Z:\\home\\ann\\Song.als");
}

}  // namespace
}  // namespace tarrow
