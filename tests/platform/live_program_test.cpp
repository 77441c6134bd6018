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
  auto folders = windows_folders_for({std::nullopt, home.path().string(), "ann", std::nullopt, std::nullopt});
  EXPECT_EQ(find_live_program(*folders), std::nullopt);

  for (auto version : {"Live 11 Suite", "Live 12 Suite"}) {
    fs::create_directories(ableton / version / "Program");
    std::ofstream(ableton / version / "Program" / (std::string("Ableton ") + version + ".exe")) << "MZ";
  }
  fs::create_directories(ableton / "Live 13 Beta" / "Program");  // no program in it
  EXPECT_EQ(find_live_program(*folders), ableton / "Live 12 Suite" / "Program" / "Ableton Live 12 Suite.exe");

  // Without a prefix there is no layer to start Live in.
  auto plain = windows_folders_for({std::nullopt, (home / "nobody").string(), "ann", std::nullopt, std::nullopt});
  EXPECT_EQ(find_live_program(*plain), std::nullopt);
}

TEST(LiveProgram, NamesFilesThroughTheRootDrive) {
  EXPECT_EQ(layer_path_of("/home/ann/Music/-rf Song.als"), "Z:\\home\\ann\\Music\\-rf Song.als");
}

}  // namespace
}  // namespace tarrow
