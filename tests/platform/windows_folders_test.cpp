/*
 * Checks where Live's Windows folders lie on a Linux machine and how a Windows path becomes a
 * machine path. The test builds a Wine prefix in a temporary folder, then varies prefix, home and
 * user name to move from the prefix's profile to the plain home folder and back.
 */
#include "platform/windows_folders.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(WindowsFolders, LiveUnderTheCompatibilityLayerAndWithout) {
  test::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const fs::path profile = prefix / "drive_c" / "users" / "ana";
  fs::create_directories(profile / "AppData" / "Roaming");
  fs::create_directories(profile / "Documents" / "Ableton" / "User Library");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directories(dir / "music");
  fs::create_directory_symlink(dir / "music", prefix / "dosdevices" / "d:");

  const auto wine = windows_folders_for({prefix.string(), (dir / "home").string(), "ana", std::nullopt});
  EXPECT_EQ(*wine->locate(WindowsFolder::RoamingAppData), profile / "AppData" / "Roaming");
  EXPECT_EQ(*wine->locate(WindowsFolder::Documents), profile / "Documents");
  EXPECT_EQ(*wine->locate(WindowsFolder::Profile), profile);
  struct Case {
    std::string written;
    fs::path want;
  };
  // Letters are matched without regard to case and the spelling on disk is returned, as
  // c:/USERS/Ana shows. Sets\Lib does not exist under d:, so it is appended as written to the
  // folder the link leads to. Q: has no link and stays untouched.
  const Case cases[] = {
      {"C:\\users\\ana\\Documents\\Ableton\\User Library", profile / "Documents" / "Ableton" / "User Library"},
      {"c:/USERS/Ana/documents/ableton/user library", profile / "Documents" / "Ableton" / "User Library"},
      {"D:\\Sets\\Lib", dir / "music" / "Sets" / "Lib"},
      {"Q:\\Unmapped", "Q:\\Unmapped"},
      {"/already/a/path", "/already/a/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(wine->machine_path(c.written), c.want) << c.written;

  // No profile of that user in the prefix: the Linux home folder.
  const auto home = windows_folders_for({prefix.string(), (dir / "home").string(), "someone-else", std::nullopt});
  EXPECT_EQ(*home->locate(WindowsFolder::Profile), dir / "home");
  EXPECT_EQ(*home->locate(WindowsFolder::Documents), dir / "home" / "Documents");
  EXPECT_EQ(*home->locate(WindowsFolder::RoamingAppData), dir / "home" / ".config");
  // The prefix does have a c: link, but without a profile for this user its drives are not used.
  EXPECT_EQ(home->machine_path("C:\\x"), fs::path("C:\\x"));
  // The desktop's own Documents folder, when it names one.
  EXPECT_EQ(*windows_folders_for({std::nullopt, (dir / "home").string(), "ana", std::nullopt, dir / "Dokumente"})
                 ->locate(WindowsFolder::Documents),
            dir / "Dokumente");
  // The default prefix lies in the home folder.
  fs::create_directories(dir / "home" / ".wine" / "drive_c" / "users" / "ana");
  EXPECT_EQ(*windows_folders_for({std::nullopt, (dir / "home").string(), "ana", std::nullopt})->locate(WindowsFolder::Profile),
            dir / "home" / ".wine" / "drive_c" / "users" / "ana");
  // With no prefix, home or user there is nothing to derive a folder from, so the result is empty.
  EXPECT_FALSE(windows_folders_for({})->locate(WindowsFolder::Documents));
}

}  // namespace
}  // namespace tarrow
