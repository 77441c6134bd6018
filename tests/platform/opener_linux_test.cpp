/*
 * Checks which desktop helper the Linux opener runs for a web address, a revealed item or a Live
 * set, and what it reports when that helper fails. A Helpers object puts small shell scripts in
 * front of PATH; the opener runs them, they log their arguments to a file, and the test reads that
 * file back through calls(). PATH and WINEPREFIX steer the opener, so the Helpers object must be
 * alive during the call it is meant to catch.
 */
#include "platform/linux/opener_linux.h"

#include "base/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-ins for the desktop's helpers, first on PATH: each writes its name
// and arguments, "|"-joined, as one line of `calls`; a file <name>.fail
// beside it makes it print that file's text and fail, <name>.slow makes it
// outlast the opener's wait.
struct Helpers {
  // Members are built in the order written: bin needs dir, and path needs bin. /usr/bin and /bin
  // stay on PATH because the scripts themselves run sleep and cat.
  test::TempDir dir;
  fs::path bin = dir / "bin";
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  // Names a folder that Helpers never creates, so a WINEPREFIX set by whoever runs the tests does
  // not leak in.
  test::ScopedEnv no_prefix{"WINEPREFIX", (dir / "no prefix").string()};

  explicit Helpers(std::initializer_list<const char*> names = {"xdg-open", "gdbus", "wine"}) {
    fs::create_directories(bin);
    for (const char* name : names) {
      const fs::path script = bin / name;
      // The subshell keeps the changed IFS to itself; with it, "$*" joins the arguments by "|", so
      // gdbus run with call and --session logs gdbus|call|--session. Logging comes before the slow
      // and fail checks, so failed calls are counted too.
      std::ofstream(script) << "#!/bin/sh\n"
                               "(IFS='|'; printf '%s\\n' \"${0##*/}|$*\") >> \"${0%/*}/calls\"\n"
                               "if [ -e \"$0.slow\" ]; then sleep 2; fi\n"
                               "if [ -e \"$0.fail\" ]; then cat \"$0.fail\" >&2; exit 3; fi\n";
      fs::permissions(script, fs::perms::owner_all);
    }
  }
  void fail(const std::string& name, const std::string& message) const { std::ofstream(bin / (name + ".fail")) << message; }
  void slow(const std::string& name) const { std::ofstream(bin / (name + ".slow")); }
  std::vector<std::string> calls() const {
    std::ifstream in(bin / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST(LinuxOpener, ReportsWhatAFailedHelperSaidAndNeverAFailureAsSuccess) {
  struct Case {
    std::string what;
    std::string failing;  // the helper that fails, with this text
    std::string text;
    std::expected<void, std::string> want;
  };
  // An empty fail file still makes the script exit with 3, which is where the status in the last
  // case comes from.
  const Case cases[] = {
      {"helper succeeds", "", "", {}},
      {"helper says why", "xdg-open", "xdg-open: no method available for opening 'https://example.com'\n",
       std::unexpected(std::string("xdg-open: no method available for opening 'https://example.com'"))},
      {"only its last line", "xdg-open", "warning: something\n\nxdg-open: no method available\n",
       std::unexpected(std::string("xdg-open: no method available"))},
      {"says nothing", "xdg-open", "", std::unexpected(std::string("xdg-open ended with status 3"))},
  };
  for (const auto& c : cases) {
    Helpers helpers;
    if (!c.failing.empty()) helpers.fail(c.failing, c.text);
    EXPECT_EQ(linux_opener()->open_url("https://example.com"), c.want) << c.what;
    EXPECT_EQ(helpers.calls(), std::vector<std::string>{"xdg-open|https://example.com"}) << c.what;
  }

  // The explicit empty list keeps the default argument from installing three helpers. PATH is then
  // narrowed to that empty folder, because an xdg-open in /usr/bin could otherwise be found.
  Helpers none(std::initializer_list<const char*>{});
  const test::ScopedEnv only_none("PATH", none.bin.string());
  const auto missing = linux_opener()->open_url("https://example.com");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not start xdg-open: ")) << missing.error();
}

TEST(LinuxOpener, AHelperStillRunningAfterItsWaitHasHandedTheRequestOn) {
  Helpers helpers;
  helpers.slow("xdg-open");
  // The script sleeps 2 s before it looks at this file, while the opener waits 100 ms, so the
  // failure comes after the answer.
  helpers.fail("xdg-open", "too late to matter");
  EXPECT_TRUE(linux_opener(100ms)->open_url("https://example.com"));
}

TEST(LinuxOpener, ShowsItemsInTheFileManagerElseOpensTheirFolder) {
  Helpers helpers;
  const fs::path song = helpers.dir / "Song Project" / "Song.als";
  const std::string folder = song.parent_path().string();
  ASSERT_TRUE(linux_opener()->reveal_items({song.string()}));
  ASSERT_EQ(helpers.calls().size(), 1u);
  EXPECT_TRUE(helpers.calls()[0].starts_with("gdbus|call|--session|")) << helpers.calls()[0];
  EXPECT_NE(helpers.calls()[0].find("['file://" + percent_encode(song.string(), "/") + "']"), std::string::npos);

  // No file manager answers: the folder is opened itself.
  Helpers bare;
  // These Helpers replace PATH as a whole, so calls from here on are logged in bare's own file,
  // starting from none.
  bare.fail("gdbus", "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown\n");
  ASSERT_TRUE(linux_opener()->reveal_items({song.string()}));
  ASSERT_EQ(bare.calls().size(), 2u);
  EXPECT_EQ(bare.calls()[1], "xdg-open|" + folder);

  // Nothing can open it: the failure is the last helper's.
  bare.fail("xdg-open", "xdg-open: no method available for opening '" + folder + "'\n");
  EXPECT_EQ(linux_opener()->reveal_items({song.string()}),
            std::unexpected("xdg-open: no method available for opening '" + folder + "'"));
}

TEST(LinuxOpener, OpensASetWithLiveInTheLayersPrefix) {
  Helpers helpers;
  const fs::path prefix = helpers.dir / "prefix";
  const fs::path program = prefix / "drive_c" / "ProgramData" / "Ableton" / "Live 12 Suite" / "Program" /
                           "Ableton Live 12 Suite.exe";
  const fs::path song = prefix / "drive_c" / "users" / "ana" / "Music" / "Song Project" / "Song.als";
  fs::create_directories(program.parent_path());
  fs::create_directories(song.parent_path());
  std::ofstream(program) << "MZ";
  std::ofstream(song) << "set";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  // The root drive gives the set a second name under Z:, so the expected C: form also shows that
  // the closer drive wins.
  fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
  const test::ScopedEnv wine_prefix("WINEPREFIX", prefix.string());

  // Live's own form of the path comes back to it in Live's own form.
  ASSERT_TRUE(linux_opener()->open_file(R"(C:\Users\ana\Music\Song Project\Song.als)"));
  ASSERT_TRUE(linux_opener()->open_file(song.string()));
  // C:\Users is matched to the folder users on disk and comes back in that spelling, so both calls
  // hand wine the same arguments.
  EXPECT_EQ(helpers.calls(), (std::vector<std::string>{
                                 "wine|" + program.string() + R"(|C:\users\ana\Music\Song Project\Song.als)",
                                 "wine|" + program.string() + R"(|C:\users\ana\Music\Song Project\Song.als)",
                             }));

  helpers.fail("wine", "wine: could not load kernel32.dll, status c0000135\n");
  EXPECT_EQ(linux_opener()->open_file(song.string()),
            std::unexpected(std::string("wine: could not load kernel32.dll, status c0000135")));

  // Without the layer's starter the desktop opens the set.
  fs::remove(helpers.bin / "wine");
  ASSERT_TRUE(linux_opener()->open_file(song.string()));
  EXPECT_EQ(helpers.calls().back(), "xdg-open|" + song.string());
}

}  // namespace
}  // namespace tarrow
