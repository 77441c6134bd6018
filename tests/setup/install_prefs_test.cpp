/*
 * Checks how the setup preferences are kept in install-target.json: what the onboarding commands
 * answer and write, how damaged or unusual file contents are read, and what a failed write
 * returns. Each test works in its own temporary folder and compares the exact file text or the
 * values read back.
 */
#include "setup/install_prefs.h"
#include "setup/setup_commands.h"

#include "app_state/app_handle.h"
#include "support/dispatch_helper.h"
#include "support/test_support.h"
#include "setup_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarrow {
namespace {

using test::put;
using test::slurp;

TEST(InstallPrefs, OnboardingThroughTheCommands) {
  test::TempDir dir;
  AppHandle app{dir / "data"};
  Dispatcher d(Injected{nullptr, &app}, 1);
  register_setup_commands(d);
  EXPECT_EQ(test::call_command(d, "is_onboarding_complete")->json, "false");
  EXPECT_EQ(test::call_command(d, "complete_onboarding")->json, "null");
  EXPECT_EQ(slurp(dir / "data/install-target.json"), "{\n  \"library_root\": null,\n  \"onboarding_complete\": true\n}");
  EXPECT_EQ(test::call_command(d, "is_onboarding_complete")->json, "true");
  EXPECT_FALSE(std::filesystem::exists(dir / "data/install-target.json.tmp"));
}

TEST(InstallPrefs, ReadingIsForgiving) {
  test::TempDir dir;
  const auto file = dir / "install-target.json";
  struct Case {
    std::string text;
    InstallPrefs want;
  };
  // Unknown keys and trailing whitespace are accepted. A wrong type, a repeated key or a second
  // value drops the whole file to the defaults: with library_root 42 the onboarding flag is lost
  // as well.
  const Case cases[] = {
      {R"({"onboarding_complete": true})", {std::nullopt, true}},
      {R"({"library_root": "C:\\Users\\me\\Music", "onboarding_complete": false, "extra": 1})",
       {"C:\\Users\\me\\Music", false}},
      {"{\"onboarding_complete\": true}\n  \n", {std::nullopt, true}},
      {R"({"library_root": 42, "onboarding_complete": true})", {}},
      {R"({"onboarding_complete": true, "onboarding_complete": true})", {}},
      {R"({"onboarding_complete": true} {})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_install_prefs(dir.path()), c.want) << c.text;
  }
  // Remembering a root rewrites the file from the known fields, so the flag is kept and "extra"
  // disappears.
  put(file, R"({"onboarding_complete": true, "extra": 1})");
  ASSERT_TRUE(remember_library_root(dir.path(), "D:\\Live\\User Library"));
  EXPECT_EQ(slurp(file),
            "{\n  \"library_root\": \"D:\\\\Live\\\\User Library\",\n  \"onboarding_complete\": true\n}");
  EXPECT_EQ(read_install_prefs(dir.path()).library_root, "D:\\Live\\User Library");
}

TEST(InstallPrefs, WriteFailuresAreCommandErrors) {
  test::TempDir dir;
  EXPECT_TRUE(write_install_prefs({}, {}).error().starts_with("[APP_DATA_DIR] Finding Tarrow's settings folder"));
  // A plain file in the parent's place makes creating the folder fail whatever the user's
  // permissions are.
  put(dir / "blocker", "a file where the folder should be");
  const auto r = write_install_prefs(dir / "blocker" / "data", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("[INSTALL_PREFS_WRITE/NOT_FOUND] Creating Tarrow's settings folder \u201Cdata\u201D: "))
      << r.error();
}

}  // namespace
}  // namespace tarrow
