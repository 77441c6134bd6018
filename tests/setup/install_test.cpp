/*
 * Runs the install command through a dispatcher on temporary folders, then checks both the JSON
 * answer and what is left on disk. A fixture ties together a temporary folder, an app with bundled
 * resources and the registered commands; tests change the library tree or the app's resource path,
 * call the command and look at the files. The root is remembered only after the copy, so a refusal
 * or a failed copy leaves no preference file. Reading the script version, recognising a library
 * and naming the install folder are checked by direct calls.
 */
#include "setup/install.h"

#include "app_state/app_handle.h"
#include "setup/setup_commands.h"
#include "setup_fixtures.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::put;
using test::slurp;
using test::kHelperPy;
using test::kInitV241;
namespace fs = std::filesystem;

constexpr std::string_view kNotALibrary =
    "That folder does not look like an Ableton User Library \u2014 it has none of Presets, Templates, Samples, Clips, "
    "Defaults, Grooves, Remote Scripts. Pick the folder that contains them (it is usually named \"User Library\").";
constexpr std::string_view kGuard =
    "[INSTALL_FOLDER_GUARD] Refusing to write there: the install folder must be a real directory named \"Tarrow\" "
    "inside \"Remote Scripts\".";

// Members are built top to bottom and destroyed in reverse: the app's data path comes from dir and
// the dispatcher is given the app's address, so this order keeps the app alive as long as the
// dispatcher.
struct Installer {
  test::TempDir dir;
  AppHandle app{dir / "data"};
  Dispatcher d{Injected{nullptr, &app}, 1};

  Installer() {
    app.resource_dir = test::make_resources(dir / "resources");
    register_setup_commands(d);
  }

  Answer call(const std::string& name, Json args) { return *test::call_command(d, name, std::move(args)); }
  Answer install(const std::string& root) { return call("install_bridge", Json{{"targetRoot", root}}); }
  // Attempts a real install on every call and turns the rejection, a JSON string, into plain text.
  // EXPECT is used because gtest's fatal ASSERT macros need a function that returns void.
  std::string error_of(const std::string& root) {
    const Answer a = install(root);
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << a.json;
    return parse_json(a.json)->get<std::string>();
  }
};

TEST(InstallBridge, CopiesVerifiesPrunesAndRemembersTheTrimmedRoot) {
  Installer in;
  const fs::path root = test::make_library(in.dir / "User Library", "Grooves");
  const fs::path folder = root / "Remote Scripts" / "Tarrow";
  // Three kinds of leftovers that pruning takes away: a stale script, a text file and a Python
  // cache folder. The extras folder below is the contrast, since it has to survive.
  put(folder / "old_helper.py", "old");
  put(folder / "notes.txt", "mine?");
  put(folder / "__pycache__" / "x.cpython-311.pyc", "cache");
  fs::create_directories(folder / "extras");

  // Outer blanks are trimmed but the trailing slash survives, which is why the preference file
  // below holds root + "/" while installed_dir has no doubled slash.
  const Answer first = in.install("  " + root.string() + "/  ");
  ASSERT_EQ(first.kind, Answer::Kind::Resolve) << first.json;
  // Directory iteration has no set order, so the lists must be sorted to match this text: "_"
  // (0x5F) comes before "n" (0x6E).
  const std::string want = "{\"installed_dir\":" + Json(folder.string()).dump() +
                           ",\"files\":[\"__init__.py\",\"helper.py\"],\"removed\":[\"__pycache__\",\"notes.txt\","
                           "\"old_helper.py\"],\"script_version\":\"2.4.1\"}";
  EXPECT_EQ(first.json, want);
  EXPECT_EQ(slurp(folder / "__init__.py"), kInitV241);
  EXPECT_EQ(slurp(folder / "helper.py"), kHelperPy);
  EXPECT_TRUE(fs::is_directory(folder / "extras"));
  // symlink_status looks at the entry itself, so a dangling link would count as present where a
  // plain exists would miss it. The last three names are bundled entries that must not be copied.
  for (const char* gone : {"old_helper.py", "notes.txt", "__pycache__", "README.txt", "link.py", "sub"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / gone))) << gone;
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tarrow-tmp")) << entry.path();
  EXPECT_EQ(slurp(in.dir / "data" / "install-target.json"),
            "{\n  \"library_root\": " + Json(root.string() + "/").dump() + ",\n  \"onboarding_complete\": false\n}");

  const Answer again = in.install(root.string());
  ASSERT_EQ(again.kind, Answer::Kind::Resolve) << again.json;
  EXPECT_EQ(again.json, "{\"installed_dir\":" + Json(folder.string()).dump() +
                            ",\"files\":[\"__init__.py\",\"helper.py\"],\"removed\":[],\"script_version\":\"2.4.1\"}");

  const Answer state = in.call("is_remote_script_installed", Json{{"targetRoot", root.string()}});
  EXPECT_EQ(state.json, "{\"installed\":true,\"install_dir\":" + Json(folder.string()).dump() +
                            ",\"script_version\":\"2.4.1\"}");
}

TEST(InstallBridge, RefusesBeforeWritingAnything) {
  Installer in;
  const fs::path empty = in.dir / "Just a folder";
  fs::create_directories(empty);
  const fs::path library = test::make_library(in.dir / "Lib");

  EXPECT_EQ(in.error_of("   "), "invalid args `targetRoot` for command `install_bridge`: no path was given; Tarrow needs "
                                "the whole path of where to write");
  EXPECT_EQ(in.error_of(empty.string()), kNotALibrary);
  EXPECT_EQ(in.error_of((in.dir / "missing").string()), kNotALibrary);
  EXPECT_FALSE(fs::exists(empty / "Remote Scripts"));

  struct Case {
    std::string what;
    std::expected<fs::path, std::string> resources;
    std::string want_prefix;
  };
  const fs::path bare = in.dir / "bare";
  fs::create_directories(bare);
  const fs::path folder_init = in.dir / "folder-init";
  // A directory by the name of __init__.py gets past the "not found" check but is no regular file,
  // so no script is left to install.
  fs::create_directories(folder_init / "remote-script" / "Tarrow" / "__init__.py");
  const Case cases[] = {
      {"no resource folder", std::unexpected(std::string("the program could not be found")),
       "[INSTALL_RESOURCES] Finding the script bundled with Tarrow: the program could not be found"},
      {"no script in it", bare,
       "[INSTALL_RESOURCES] The control surface bundled with Tarrow is missing (__init__.py not found). The app may "
       "be running unbundled (dev) without resources copied, or antivirus removed the file."},
      {"__init__.py not a file", folder_init,
       "[INSTALL_RESOURCES] The control surface bundled with Tarrow has no .py files."},
  };
  for (const auto& c : cases) {
    in.app.resource_dir = c.resources;
    EXPECT_TRUE(in.error_of(library.string()).starts_with(c.want_prefix)) << c.what << ": " << in.error_of(library.string());
    EXPECT_FALSE(fs::exists(library / "Remote Scripts")) << c.what;
  }
  EXPECT_FALSE(fs::exists(in.dir / "data" / "install-target.json"));
}

TEST(InstallBridge, NeverWritesThroughALink) {
  Installer in;
  const fs::path elsewhere = in.dir / "elsewhere";
  fs::create_directories(elsewhere);

  // The install folder itself is a link, also inside a linked Remote Scripts.
  const fs::path linked_folder = test::make_library(in.dir / "A");
  fs::create_directories(linked_folder / "Remote Scripts");
  fs::create_directory_symlink(elsewhere, linked_folder / "Remote Scripts" / "Tarrow");
  EXPECT_EQ(in.error_of(linked_folder.string()), kGuard);

  const fs::path other_disk = in.dir / "other-disk" / "Remote Scripts";
  fs::create_directories(other_disk);
  fs::create_directory_symlink(elsewhere, other_disk / "Tarrow");
  const fs::path linked_scripts = test::make_library(in.dir / "B");
  // Remote Scripts may itself be a link; the refusal comes from the linked Tarrow folder behind
  // it, so the check has to look past the first link.
  fs::create_directory_symlink(other_disk, linked_scripts / "Remote Scripts");
  EXPECT_EQ(in.error_of(linked_scripts.string()), kGuard);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A link inside the folder is replaced, and what it points at stays as it was.
  const fs::path root = test::make_library(in.dir / "C");
  const fs::path folder = root / "Remote Scripts" / "Tarrow";
  fs::create_directories(folder);
  put(elsewhere / "precious.py", "keep me");
  put(elsewhere / "cache" / "keep.pyc", "keep me too");
  // Opening helper.py for writing would follow this link and overwrite precious.py, so the install
  // has to replace the entry itself.
  fs::create_symlink(elsewhere / "precious.py", folder / "helper.py");
  // Pruning must drop this link and not empty the folder it leads to.
  fs::create_directory_symlink(elsewhere / "cache", folder / "__pycache__");
  const Answer a = in.install(root.string());
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  // Without symlink_status the link would be followed, and precious.py would pass as a regular
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "helper.py")));
  EXPECT_EQ(slurp(folder / "helper.py"), kHelperPy);
  EXPECT_EQ(slurp(elsewhere / "precious.py"), "keep me");
  EXPECT_EQ(slurp(elsewhere / "cache" / "keep.pyc"), "keep me too");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "__pycache__")));
  EXPECT_NE(a.json.find("\"removed\":[\"__pycache__\"]"), std::string::npos) << a.json;
}

TEST(InstallBridge, InstallsThroughALinkedRemoteScriptsFolder) {
  // A User Library kept on another disk, its Remote Scripts linked there.
  Installer in;
  const fs::path other_disk = in.dir / "other-disk" / "Remote Scripts";
  fs::create_directories(other_disk);
  const fs::path root = test::make_library(in.dir / "Lib");
  fs::create_directory_symlink(other_disk, root / "Remote Scripts");
  const Answer a = in.install(root.string());
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  EXPECT_EQ(slurp(other_disk / "Tarrow" / "__init__.py"), kInitV241);
  EXPECT_TRUE(fs::is_symlink(root / "Remote Scripts"));
}

TEST(InstallBridge, AFailedCopyNamesTheFileAndKeepsWhatCameBefore) {
  Installer in;
  const fs::path root = test::make_library(in.dir / "Lib");
  const fs::path folder = root / "Remote Scripts" / "Tarrow";
  fs::create_directories(folder / "helper.py");  // a folder where a script file goes
  const std::string error = in.error_of(root.string());
  // The closing bracket is left out because the code may carry more text before it; the rest of
  // the message is matched below.
  EXPECT_TRUE(error.starts_with("[INSTALL_SCRIPT_COPY")) << error;
  EXPECT_NE(error.find("] Copying the Tarrow script \u201Chelper.py\u201D: "), std::string::npos) << error;
  // __init__.py is copied before helper.py, so it is already in place when the second copy fails,
  // and it is not rolled back.
  EXPECT_EQ(slurp(folder / "__init__.py"), kInitV241);
  EXPECT_FALSE(fs::exists(in.dir / "data" / "install-target.json"));
}

TEST(InstallBridge, TheStateOfARootWithoutTheScript) {
  Installer in;
  // The script folder doesn't exist, yet the command answers with the path it would use, without
  // the outer blanks or a doubled slash.
  const Answer a = in.call("is_remote_script_installed", Json{{"targetRoot", " /nowhere/Lib/ "}});
  EXPECT_EQ(a.json, "{\"installed\":false,\"install_dir\":\"/nowhere/Lib/Remote Scripts/Tarrow\",\"script_version\":null}");
}

TEST(ScriptVersion, TheFirstLiveLineNamingItDecides) {
  test::TempDir dir;
  const fs::path file = dir / "__init__.py";
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The first line that names SCRIPT_VERSION outside a comment settles the result, even when it is
  // unusable: an empty value gives none, and so do single quotes, though a good line follows. The
  // name need not start the line, and the first double-quoted text counts, so "6" wins over
  // "seven". A value that isn't valid UTF-8 gives none too.
  const Case cases[] = {
      {"SCRIPT_VERSION = \"2.4.1\"\n", "2.4.1"},
      {"# SCRIPT_VERSION = \"9\"\n   # SCRIPT_VERSION = \"8\"\r\nSCRIPT_VERSION = \"3.0\"\r\n", "3.0"},
      {"SCRIPT_VERSION = \"\"\nSCRIPT_VERSION = \"4\"\n", std::nullopt},
      {"SCRIPT_VERSION = '5.0'\nSCRIPT_VERSION = \"5.1\"\n", std::nullopt},
      {"import os\n\nx = 1\n", std::nullopt},
      {"SCRIPT_VERSION = \"\xff\"\n", std::nullopt},
      {"if True: SCRIPT_VERSION = \"6\" # \"seven\"\n", "6"},
  };
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_script_version(file), c.want) << c.text;
  }
  EXPECT_EQ(read_script_version(dir / "missing.py"), std::nullopt);
}

TEST(UserLibrary, AnyOneOfItsFoldersIsEnough) {
  test::TempDir dir;
  for (const char* sub : {"Presets", "Templates", "Samples", "Clips", "Defaults", "Grooves", "Remote Scripts"}) {
    // Each root holds just the one sub-folder named by the loop, for example Presets/Presets, so
    // each name has to be enough by itself.
    const fs::path root = dir / sub;
    fs::create_directories(root / sub);
    EXPECT_TRUE(check_user_library(root)) << sub;
  }
  put(dir / "file-only" / "Presets", "a file, not a folder");
  EXPECT_FALSE(check_user_library(dir / "file-only"));
  EXPECT_FALSE(check_user_library(dir / "none"));
  EXPECT_EQ(install_folder_of("/a/b/"), fs::path("/a/b/Remote Scripts/Tarrow"));
  EXPECT_EQ(install_folder_of("/a/b"), fs::path("/a/b/Remote Scripts/Tarrow"));
}

}  // namespace
}  // namespace tarrow
