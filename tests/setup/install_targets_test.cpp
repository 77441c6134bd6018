/*
 * Checks how User Library folders are gathered from Live's Library.cfg files, the remembered
 * preference and the Documents default, and which one is recommended. String cases exercise the
 * text scan alone; the other tests build a temporary profile tree and pass its folders in instead
 * of using the real profile. Files and preferences have to be on disk before detection is called,
 * and results are compared as ordered lists, because position carries meaning.
 */
#include "setup/install_targets.h"

#include "app_state/app_handle.h"
#include "setup/install_prefs.h"
#include "setup/setup_commands.h"
#include "setup_fixtures.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::put;
using test::put_cfg;
namespace fs = std::filesystem;

// A machine: the prefix's profile with roaming data and Documents inside it.
struct Machine {
  // Stays first: the paths below are initialised in declaration order, each from one above.
  test::TempDir dir;
  fs::path profile = dir / "profile";
  fs::path roaming = profile / "AppData" / "Roaming";
  fs::path ableton = roaming / "Ableton";
  fs::path data = dir / "data";
  FixedWindowsFolders folders;

  Machine() {
    folders.roaming_app_data = roaming;
    folders.documents = profile / "Documents";
    folders.profile = profile;
    // Only the Ableton preference root is made. Documents stays absent, so the default library is
    // listed with exists false.
    fs::create_directories(ableton);
  }
  fs::path default_library() const { return profile / "Documents" / "Ableton" / "User Library"; }
  InstallTargets detect() const { return detect_bridge_install_targets(&folders, data, dir / "no-resources"); }
};

std::vector<std::string> paths_of(const InstallTargets& t) {
  std::vector<std::string> out;
  for (const auto& c : t.candidates) out.push_back(c.path);
  return out;
}

TEST(LibraryCfg, ThePlainTextScanFindsTheUserLibrary) {
  FixedWindowsFolders folders;
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The value is trimmed and unescaped, then "User Library" is appended unless the last component
  // already matches, whatever its case: "/tmp/T/USER LIBRARY/" stays as written. Unescaping is a
  // single pass, so "&amp;quot;" ends as the text "&quot;" and not as a quote mark. A blank value,
  // a path outside the element, an unclosed element or a missing Value attribute gives no root.
  const Case cases[] = {
      {test::library_cfg("/tmp/T/Music/Ableton &amp; Co"), "/tmp/T/Music/Ableton & Co/User Library"},
      {test::library_cfg("  /tmp/T/user library  "), "/tmp/T/user library"},
      {test::library_cfg("/tmp/T/USER LIBRARY/"), "/tmp/T/USER LIBRARY/"},
      {test::library_cfg("/tmp/&amp;quot;x&apos;&lt;&gt;"), "/tmp/&quot;x'<>/User Library"},
      {test::library_cfg("   "), std::nullopt},
      {"<UserLibrary></UserLibrary><ProjectPath Value=\"/tmp/outside\" />", std::nullopt},
      {"<UserLibrary><LibraryProject><ProjectPath Value=\"/tmp/open\" />", std::nullopt},
      {"<UserLibrary><ProjectPath Other=\"/tmp/x\" /></UserLibrary>", std::nullopt},
      {"no elements at all", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto root = library_root_of_cfg(c.text, folders);
    EXPECT_EQ(root ? std::optional(root->string()) : std::nullopt, c.want) << c.text;
  }
  EXPECT_EQ(unescape_xml_entities("&amp;lt; &quot;&amp;&#38;"), "&lt; \"&&#38;");
}

TEST(LibraryCfg, LivePreferenceFoldersNewestFirstWithoutDuplicates) {
  Machine m;
  // Times decide the order: New (30), Old/User Library (20), Old (10), New again (5). "/music/Old"
  // gains its suffix and "/music/./New//User Library" is normalised, so both repeat earlier
  // entries and two roots remain.
  put_cfg(m.ableton / "Live 11.3.4" / "Preferences" / "Library.cfg", "/music/Old", 10);
  put_cfg(m.ableton / "Live 12.0.5" / "Preferences" / "Library.cfg", "/music/New", 30);
  put_cfg(m.ableton / "Live 12.0.5" / "Library.cfg", "/music/Old/User Library", 20);
  put_cfg(m.ableton / "Live 12.1" / "Library.cfg", "/music/./New//User Library", 5);
  // Not preference folders, or not Live's files.
  for (const char* name : {"Live", "Live-12", "live 12"}) put_cfg(m.ableton / name / "Library.cfg", "/music/Wrong", 99);
  // The folder behind this link holds a usable file with a later time than the four above, so it
  // would lead the list if the link were followed.
  fs::create_directories(m.dir / "linked");
  put_cfg(m.dir / "linked" / "Library.cfg", "/music/Linked", 99);
  fs::create_directory_symlink(m.dir / "linked", m.ableton / "Live 10.1.2");
  // The XML itself is usable and the padding is 5 MiB of spaces, so size is all that can rule this
  // file out.
  put(m.ableton / "Live 9 Huge" / "Library.cfg", test::library_cfg("/music/Huge") + std::string(5u << 20, ' '));
  // The explicit length of 2 keeps the leading NUL, which would otherwise end the string at once.
  put(m.ableton / "Live 9 Binary" / "Library.cfg", std::string("\0\x01", 2) + test::library_cfg("/music/Binary"));
  // A lone 0xFC byte is not valid UTF-8, so the file yields no root rather than a damaged path.
  put(m.ableton / "Live 9 Latin1" / "Library.cfg", test::library_cfg("/music/M\xfcller"));

  std::vector<std::string> got;
  for (const auto& root : scan_library_cfg(&m.folders)) got.push_back(root.string());
  EXPECT_EQ(got, (std::vector<std::string>{"/music/New/User Library", "/music/Old/User Library"}));

  FixedWindowsFolders unknown;
  EXPECT_TRUE(scan_library_cfg(&unknown).empty());
  EXPECT_TRUE(scan_library_cfg(nullptr).empty());
}

TEST(InstallTargets, AMachineWithoutLiveGetsTheDocumentsDefault) {
  Machine m;
  const InstallTargets t = m.detect();
  EXPECT_EQ(paths_of(t), std::vector<std::string>{m.default_library().string()});
  EXPECT_FALSE(t.candidates[0].exists);
  EXPECT_EQ(t.recommended, m.default_library().string());
  EXPECT_EQ(t.installed_dir, std::nullopt);
  EXPECT_EQ(t.script_version, std::nullopt);
  EXPECT_EQ(install_targets_json(t), "{\"candidates\":[{\"path\":" + Json(m.default_library().string()).dump() +
                                         ",\"exists\":false}],\"recommended\":" +
                                         Json(m.default_library().string()).dump() +
                                         ",\"installed_dir\":null,\"unavailable_remembered_root\":null,"
                                         "\"script_version\":null,\"installed_script_version\":null}");
}

TEST(InstallTargets, TheInstalledLibraryIsRecommendedOverLivesNewest) {
  Machine m;
  const fs::path newest = test::make_library(m.dir / "Newest" / "User Library");
  const fs::path installed = test::make_library(m.dir / "Installed" / "User Library");
  put(installed / "Remote Scripts" / "Tarrow" / "__init__.py", "SCRIPT_VERSION = \"1.0.0\"\n");
  put_cfg(m.ableton / "Live 12.0" / "Preferences" / "Library.cfg", newest.string(), 20);
  put_cfg(m.ableton / "Live 11.0" / "Preferences" / "Library.cfg", (m.dir / "Installed").string(), 10);
  const fs::path deleted = m.dir / "Deleted Library";
  ASSERT_TRUE(write_install_prefs(m.data, InstallPrefs{deleted.string(), true}));
  test::make_resources(m.dir / "resources");

  const InstallTargets t = detect_bridge_install_targets(&m.folders, m.data, m.dir / "resources");
  // Cfg roots come first by time, then the remembered folder, then the Documents default. The
  // older cfg names the parent "Installed", which becomes the installed library once the suffix is
  // added.
  EXPECT_EQ(paths_of(t), (std::vector<std::string>{newest.string(), installed.string(), deleted.string(),
                                                    m.default_library().string()}));
  EXPECT_EQ(t.candidates[2].exists, false);
  EXPECT_EQ(t.recommended, installed.string());
  EXPECT_EQ(t.installed_dir, (installed / "Remote Scripts" / "Tarrow").string());
  EXPECT_EQ(t.installed_script_version, "1.0.0");
  EXPECT_EQ(t.unavailable_remembered_root, deleted.string());
  EXPECT_EQ(t.script_version, "2.4.1");

  // Without the installed script, Live's newest valid library is proposed.
  fs::remove_all(installed / "Remote Scripts");
  EXPECT_EQ(m.detect().recommended, newest.string());
}

TEST(InstallTargets, ARememberedFolderThatIsNoLibraryIsReportedButListed) {
  Machine m;
  const fs::path plain = m.dir / "Plain";
  // Exists but has none of the library sub-folders, which separates the exists flag from being
  // usable as a library.
  fs::create_directories(plain);
  ASSERT_TRUE(write_install_prefs(m.data, InstallPrefs{plain.string(), false}));
  AppHandle app{m.data};
  app.windows_folders = std::make_shared<FixedWindowsFolders>(m.folders);
  Dispatcher d(Injected{nullptr, &app}, 1);
  register_setup_commands(d);
  const auto answer = parse_json(test::call_command(d, "detect_bridge_install_targets")->json);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["candidates"][0], (Json{{"path", plain.string()}, {"exists", true}}));
  EXPECT_EQ((*answer)["unavailable_remembered_root"], plain.string());
  EXPECT_EQ((*answer)["recommended"], m.default_library().string());
}

TEST(LibraryCfg, ADrivePathOfTheCompatibilityLayerNamesAFolderOfThisMachine) {
  test::TempDir dir;
  const fs::path profile = dir / "prefix" / "drive_c" / "users" / "ana";
  fs::create_directories(profile / "Documents" / "Ableton");
  fs::create_directories(dir / "prefix" / "dosdevices");
  // A relative link target is resolved from the link's own folder, so this leads from dosdevices
  // to prefix/drive_c.
  fs::create_directory_symlink("../drive_c", dir / "prefix" / "dosdevices" / "c:");
  const auto folders = windows_folders_for({(dir / "prefix").string(), (dir / "home").string(), "ana", std::nullopt});
  // "Users" in the cfg differs in case from "users" on disk; the result has to carry the on-disk
  // spelling under drive_c, and the library folder itself need not exist.
  const auto root = library_root_of_cfg(test::library_cfg("C:\\Users\\ana\\Documents\\Ableton"), *folders);
  EXPECT_EQ(root, profile / "Documents" / "Ableton" / "User Library");
}

}  // namespace
}  // namespace tarrow
