/*
 * Runs the start-up repair of the installed remote script on temporary folder trees and checks
 * both the outcome it returns and the files it leaves. A test names a library through Live's
 * Library.cfg or the remembered preferences, puts a script there in some state and calls repair. A
 * valid library named by Live goes before the remembered one, and a script that counts as outdated
 * is replaced from the program's resources. What stands in the way ends up as a skip reason in the
 * outcome. The last test turns outcomes into report texts without touching the disk.
 */
#include "setup/install_repair.h"

#include "setup/install.h"
#include "setup/install_prefs.h"
#include "setup_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tarrow {
namespace {

using test::put;
using test::put_cfg;
using test::slurp;
namespace fs = std::filesystem;

// One simulated machine with its own folders. dir must stay the first member, because the paths
// after it are built from it during construction. The data folder is not created here, so a test
// can tell from its existence whether the repair wrote preferences.
struct Start {
  test::TempDir dir;
  fs::path roaming = dir / "Roaming";
  fs::path data = dir / "data";
  fs::path resources = test::make_resources(dir / "resources");
  FixedWindowsFolders folders;

  Start() { folders.roaming_app_data = roaming; }
  // Lets the given version of Live name root as its library. The root itself is not created, so it
  // may point to a library that is gone.
  void live_names(const fs::path& root, const std::string& version, int age) {
    put_cfg(roaming / "Ableton" / ("Live " + version) / "Preferences" / "Library.cfg", root.string(), age);
  }
  // Each call stands for one start of the program; calling it again on the same folders shows what
  // the next start would do.
  RepairOutcome repair() { return auto_repair_control_surface(&folders, data, resources); }
  fs::path folder_of(const fs::path& root) const { return root / "Remote Scripts" / "Tarrow"; }
  // A copy of the program's script as an earlier start left it.
  void install_current(const fs::path& root) {
    put(folder_of(root) / "__init__.py", std::string(test::kInitV241));
    put(folder_of(root) / "helper.py", std::string(test::kHelperPy));
  }
};

TEST(StartupRepair, NothingInstalledAndNothingRememberedWritesNothing) {
  Start s;
  EXPECT_EQ(s.repair(), RepairOutcome{});
  // A library named by Live but without the script is left to the setup.
  const fs::path lib = test::make_library(s.dir / "Lib" / "User Library");
  s.live_names(lib, "12.0", 10);
  EXPECT_EQ(s.repair(), RepairOutcome{});
  EXPECT_FALSE(fs::exists(s.folder_of(lib)));
  EXPECT_FALSE(fs::exists(s.data));
}

TEST(StartupRepair, AnOutdatedScriptInLivesLibraryIsRewrittenAndRemembered) {
  Start s;
  const fs::path lib = test::make_library(s.dir / "Lib" / "User Library");
  s.live_names(lib, "12.0", 10);
  // An older version together with a module and a cache that the current script does not have. The
  // repair must remove these too, not just overwrite the files it brings.
  put(s.folder_of(lib) / "__init__.py", "SCRIPT_VERSION = \"1.0.0\"\n");
  put(s.folder_of(lib) / "old_module.py", "gone soon");
  put(s.folder_of(lib) / "__pycache__" / "old.pyc", "cache");

  const RepairOutcome first = s.repair();
  // The fields are the script folder, the version, the skip reason, whether a script location was
  // found and whether files were rewritten.
  EXPECT_EQ(first, (RepairOutcome{s.folder_of(lib).string(), "2.4.1", std::nullopt, true, true}));
  EXPECT_EQ(slurp(s.folder_of(lib) / "__init__.py"), test::kInitV241);
  EXPECT_EQ(slurp(s.folder_of(lib) / "helper.py"), test::kHelperPy);
  EXPECT_FALSE(fs::exists(s.folder_of(lib) / "old_module.py"));
  EXPECT_FALSE(fs::exists(s.folder_of(lib) / "__pycache__"));
  EXPECT_EQ(read_install_prefs(s.data).library_root, lib.string());

  // The next start finds it current and writes nothing.
  const auto written = fs::last_write_time(s.data / "install-target.json");
  EXPECT_EQ(s.repair(), (RepairOutcome{s.folder_of(lib).string(), "2.4.1", std::nullopt, true, false}));
  // Rewriting the same contents could not be seen in the text, so the modification time is
  // compared.
  EXPECT_EQ(fs::last_write_time(s.data / "install-target.json"), written);
}

TEST(StartupRepair, WhatCountsAsCurrent) {
  struct Case {
    std::string what;
    std::function<void(Start&, const fs::path& folder)> change;
    bool rewritten;
  };
  // A script is current when its files match the program's copy. An extra .py file counts as a
  // difference, an extra text file does not.
  const Case cases[] = {
      {"identical", [](Start&, const fs::path&) {}, false},
      {"an extra text file alone", [](Start&, const fs::path& f) { put(f / "notes.txt", "mine"); }, false},
      {"an extra script file", [](Start&, const fs::path& f) { put(f / "old_module.py", "x"); }, true},
      {"one changed byte", [](Start&, const fs::path& f) { put(f / "helper.py", "def helper():\n    return 43\n"); }, true},
      {"a missing file", [](Start&, const fs::path& f) { fs::remove(f / "helper.py"); }, true},
      {"a link in place of a file",
       [](Start& s, const fs::path& f) {
         // The link leads to the program's own helper.py, so the contents are equal and the
         // difference lies in the kind of file alone.
         fs::remove(f / "helper.py");
         fs::create_symlink(s.resources / "remote-script" / "Tarrow" / "helper.py", f / "helper.py");
       },
       true},
      {"no version line in the program's copy",
       [](Start& s, const fs::path& f) {
         // Both copies lose the version line and stay identical, yet the script is rewritten:
         // without a version it does not count as current.
         put(s.resources / "remote-script" / "Tarrow" / "__init__.py", "def create_instance(c):\n    pass\n");
         put(f / "__init__.py", "def create_instance(c):\n    pass\n");
       },
       true},
  };
  for (const auto& c : cases) {
    Start s;
    const fs::path lib = test::make_library(s.dir / "Lib" / "User Library");
    s.live_names(lib, "12.0", 10);
    s.install_current(lib);
    // Applied on top of a matching install, so the row's change is the one difference the repair
    // can find.
    c.change(s, s.folder_of(lib));
    const RepairOutcome o = s.repair();
    EXPECT_TRUE(o.found) << c.what;
    EXPECT_EQ(o.updated, c.rewritten) << c.what;
    EXPECT_EQ(o.skip_reason, std::nullopt) << c.what << ": " << o.skip_reason.value_or("");
    EXPECT_FALSE(fs::exists(s.folder_of(lib) / "old_module.py")) << c.what;
    // Just one row creates notes.txt, and since nothing is rewritten there, the file must survive.
    EXPECT_EQ(fs::exists(s.folder_of(lib) / "notes.txt"), c.what == "an extra text file alone") << c.what;
    EXPECT_EQ(slurp(s.folder_of(lib) / "helper.py"), test::kHelperPy) << c.what;
  }
}

TEST(StartupRepair, LivesValidLibraryWinsOverTheRememberedOne) {
  Start s;
  const fs::path remembered = test::make_library(s.dir / "Remembered");
  const fs::path older = s.dir / "Older Gone" / "User Library";
  const fs::path current = test::make_library(s.dir / "Current" / "User Library");
  ASSERT_TRUE(write_install_prefs(s.data, InstallPrefs{remembered.string(), true}));
  s.live_names(older, "11.0", 30);  // newest, but no library there any more
  s.live_names(current, "12.0", 20);

  const RepairOutcome o = s.repair();
  EXPECT_EQ(o, (RepairOutcome{s.folder_of(current).string(), "2.4.1", std::nullopt, true, true}));
  // The root is replaced by Live's library, while the onboarding flag stored before is kept.
  EXPECT_EQ(read_install_prefs(s.data), (InstallPrefs{current.string(), true}));
  EXPECT_FALSE(fs::exists(s.folder_of(remembered)));

  // With no library in Live's files the remembered one is repaired.
  Start t;
  const fs::path kept = test::make_library(t.dir / "Kept");
  // The trailing slash stays in the stored root but does not show in the reported folder. This
  // library has no script yet and still gets one because it is remembered; with nothing
  // remembered, such a library is left alone.
  ASSERT_TRUE(write_install_prefs(t.data, InstallPrefs{kept.string() + "/", false}));
  EXPECT_EQ(t.repair(), (RepairOutcome{t.folder_of(kept).string(), "2.4.1", std::nullopt, true, true}));
  EXPECT_EQ(read_install_prefs(t.data).library_root, kept.string() + "/");
}

TEST(StartupRepair, MissingPiecesBecomeTheSkipReason) {
  Start s;
  ASSERT_TRUE(write_install_prefs(s.data, InstallPrefs{"D:\\Lib", true}));
  // The path is quoted with its backslash escaped, so D:\Lib appears with two.
  EXPECT_EQ(s.repair().skip_reason, "Remembered Ableton User Library is missing or moved: \"D:\\\\Lib\"");

  const fs::path lib = test::make_library(s.dir / "Lib" / "User Library");
  ASSERT_TRUE(write_install_prefs(s.data, InstallPrefs{lib.string(), true}));
  const RepairOutcome o = auto_repair_control_surface(&s.folders, s.data, s.dir / "no-resources");
  EXPECT_TRUE(o.found);
  EXPECT_FALSE(o.updated);
  EXPECT_TRUE(o.skip_reason && o.skip_reason->starts_with("[INSTALL_RESOURCES] The control surface bundled with Tarrow is missing"));

  fs::create_directories(s.folder_of(lib) / "helper.py");  // a folder where a file goes
  const RepairOutcome failed = s.repair();
  // The bracket is left open in the expected text, as a cause may follow the code after a slash.
  EXPECT_TRUE(failed.skip_reason && failed.skip_reason->starts_with("[INSTALL_SCRIPT_COPY")) << failed.skip_reason.value_or("");
}

// Opens a named pipe as its writer whenever someone waits to read it, so a
// reader that opened it blocking is set free, and tells whether one did.
class PipeWatch {
 public:
  // The thread starts at once and uses this object through its pointer, so the object must stay in
  // place until stop or the destructor has joined it. The path is moved into the thread's own
  // copy.
  explicit PipeWatch(fs::path pipe)
      : thread_([this, pipe = std::move(pipe)] {
          while (!done_) {
            // Opening a pipe for writing without blocking fails while nobody has it open for
            // reading, so success means a reader is there. Closing the descriptor afterwards gives
            // that reader an end of file.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
              std::this_thread::yield();
              continue;
            }
            struct stat st {};
            // Once the repair has put a regular file at this path, opening succeeds without a
            // reader; the type check keeps that from counting.
            if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) waited_ = true;
            ::close(fd);
          }
        }) {}
  // Ends the watch; answers whether a reader ever waited on the pipe.
  bool stop() {
    // Joining before waited_ is read lets the thread's last round count. A second call would join
    // a thread that has already ended, which throws.
    done_ = true;
    thread_.join();
    return waited_;
  }
  ~PipeWatch() {
    // Destroying a std::thread that is still joinable ends the program, so leaving the scope
    // without stop has to join here.
    if (thread_.joinable()) stop();
  }

 private:
  // The flags must be declared before the thread: members are built in this order, and the thread
  // reads done_ as soon as it runs.
  std::atomic<bool> done_{false}, waited_{false};
  std::thread thread_;
};

// A named pipe where the script's __init__.py belongs has nothing to read
// and nobody to write it: neither the check nor the start-up repair waits
// on it, and the repair puts the script in its place.
TEST(StartupRepair, APipeInPlaceOfTheScriptIsNeverWaitedOn) {
  Start s;
  const fs::path lib = test::make_library(s.dir / "Lib" / "User Library");
  ASSERT_TRUE(write_install_prefs(s.data, InstallPrefs{lib.string(), true}));
  s.install_current(lib);
  const fs::path init = s.folder_of(lib) / "__init__.py";
  // mkfifo fails on a path that exists, so the script is removed first.
  fs::remove(init);
  ASSERT_EQ(::mkfifo(init.c_str(), 0644), 0);
  // Started before the first check, so a reader that blocks is set free and the test fails instead
  // of hanging.
  PipeWatch watch(init);

  const ScriptInstallState state = remote_script_state(lib.string());
  EXPECT_FALSE(state.installed);
  EXPECT_EQ(state.script_version, std::nullopt);
  EXPECT_EQ(s.repair(), (RepairOutcome{s.folder_of(lib).string(), "2.4.1", std::nullopt, true, true}));
  // Asked after both the check and the repair, so a wait in either of them would show.
  EXPECT_FALSE(watch.stop());
  EXPECT_EQ(slurp(init), test::kInitV241);
}

TEST(StartupRepair, HowEachOutcomeIsReported) {
  using Where = RepairReport::Where;
  struct Case {
    RepairOutcome outcome;
    RepairReport want;
  };
  // A skip reason makes a warning even when a script was found. After an update, a missing version
  // reads "unknown" and a missing folder "?", and backslashes in the folder are doubled. Found
  // without an update means current, and the default outcome goes to standard output.
  const Case cases[] = {
      {{"/L/Remote Scripts/Tarrow", std::nullopt, "because", true, false},
       {Where::Warning, "Tarrow Studio: control surface auto-repair skipped: because"}},
      {{"C:\\L\\Remote Scripts\\Tarrow", "2.4.1", std::nullopt, true, true},
       {Where::Information,
        "Tarrow Studio: control surface updated to 2.4.1 at \"C:\\\\L\\\\Remote Scripts\\\\Tarrow\" \u2014 Ableton must "
        "restart to load it"}},
      {{std::nullopt, std::nullopt, std::nullopt, true, true},
       {Where::Information, "Tarrow Studio: control surface updated to unknown at \"?\" \u2014 Ableton must restart to load it"}},
      {{"/L", "2.4.1", std::nullopt, true, false}, {Where::Information, "Tarrow Studio: control surface already current"}},
      {{}, {Where::StandardOutput, "Tarrow Studio: no control surface installed yet \u2014 setup will ask"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_repair(c.outcome), c.want) << c.want.text;
}

}  // namespace
}  // namespace tarrow
