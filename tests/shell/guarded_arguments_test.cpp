/*
 * Runs the table of guarded arguments against the real command dispatcher and checks which paths
 * and id lists are refused. The tests loop over guarded_arguments(), so a new table entry is tried
 * without new test code, while fixed totals catch an entry that is gained or lost. For each entry,
 * arguments() shapes a bad value the way that command expects it, and the exact refusal text is
 * compared. The path tests also switch the current folder to an empty one and look for stray files
 * there.
 */
#include "app_state/app_state.h"
#include "command/argument_guard.h"
#include "command/dispatcher.h"
#include "shell/close_to_tray.h"
#include "shell/command_table.h"
#include "shell_test_support.h"
#include "storage/schema.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

namespace tarrow {
namespace {

class GuardedArguments : public ::testing::Test, protected test::ShellFixture {
 protected:
  GuardedArguments() : dispatcher(Injected{&state, &app, &close_to_tray}) { register_all_commands(dispatcher); }

  // The arguments of one call that carry `bad` where the guard looks.
  static Json arguments(const GuardedArgument& g, const std::string& bad) {
    // Covers just the guarded key; a command's other arguments are left out, which is enough
    // because the guard must answer before the body looks for them.
    Json value;
    switch (g.shape) {
      case GuardedArgument::Shape::Path:
        value = bad;
        break;
      case GuardedArgument::Shape::PathList:
        // The bad path comes second, after a good one, so a guard that looked at the first entry
        // alone would let it through.
        value = Json::array({"/fine/Song.als", bad});
        break;
      case GuardedArgument::Shape::RecordPath:
        value = Json::array({Json{{std::string(g.field), bad}}});
        break;
      case GuardedArgument::Shape::RecordPathList:
        value = Json::array({Json{{std::string(g.field), Json::array({bad})}}});
        break;
      case GuardedArgument::Shape::IdList:
        // An id list holds no path, so `bad` is not used here; IdListsAreBounded builds its own
        // lists.
        value = Json::array();
        break;
    }
    return Json{{std::string(g.key), value}};
  }

  AppState state;
  CloseToTray close_to_tray;
  Dispatcher dispatcher;
};

// Every command of the table that takes a path refuses a NUL anywhere in it
// and a relative path, before its body runs.
TEST_F(GuardedArguments, EveryPathArgumentRefusesANulAndARelativePath) {
  // A relative path would land in the current folder: make that one we see.
  test::TempDir cwd;
  // The current folder belongs to the whole process, so it is kept here and put back on the last
  // line for the tests that follow.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  struct Bad {
    std::string path;
    std::string reason;
  };
  // The explicit lengths 8 and 3 keep the bytes after the NUL; built from a plain literal, the
  // first string would end at "/tmp/a" and be an ordinary whole path. The relative path's quotes
  // are escaped twice because the answer is compared as JSON text, not as a parsed string.
  const std::vector<Bad> bad{
      {std::string("/tmp/a\0b", 8), "the path holds a NUL character, which no file name can hold"},
      {std::string("a\0b", 3), "the path holds a NUL character, which no file name can hold"},
      {"a/b.txt", "\\\"a/b.txt\\\" is a relative path; Tarrow only takes a whole path, from the top of the disk"},
  };
  size_t paths = 0;
  for (const auto& g : guarded_arguments()) {
    ASSERT_TRUE(dispatcher.has(g.command)) << g.command;
    if (g.shape == GuardedArgument::Shape::IdList) continue;
    ++paths;
    for (const auto& b : bad) {
      SCOPED_TRACE(std::string(g.command) + " " + std::string(g.key) + " " + b.reason);
      const auto answer = test::call_command(dispatcher, std::string(g.command), arguments(g, b.path));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->kind, Answer::Kind::Reject);
      EXPECT_EQ(answer->json, "\"invalid args `" + std::string(g.key) + "` for command `" + std::string(g.command) +
                                  "`: " + b.reason + "\"");
    }
  }
  // Guards the loop itself: were the table to shrink or a shape be misfiled as an id list, the
  // checks above would pass with less covered. Adding a path argument means raising this number.
  EXPECT_EQ(paths, 22u);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  std::filesystem::current_path(before);
}

TEST_F(GuardedArguments, WholePathsPassTheGuard) {
  // Surrounding blanks and both slash styles after a drive letter are accepted as whole paths;
  // whether a drive leads anywhere is not judged by path_refusal.
  for (const std::string path : {"/home/me/Music/Song.als", "  /home/me/Song.als ", "C:\\Music\\Song.als", "Z:/x.als"})
    EXPECT_EQ(path_refusal(path), std::nullopt) << path;
  // A destination of two blanks passes for this command, while the written paths in the next test
  // are refused when blank unless their entry sets blank_means_none.
  EXPECT_EQ(check_guarded_arguments("plan_organize_projects", Json{{"path", "/m"}, {"destination", "  "}}),
            std::nullopt);
}

// No command writes at a path the page names when that path is one of the
// program's own files, is blank, or is a drive path that leads nowhere on
// this machine; a drive path that leads somewhere is written there.
TEST_F(GuardedArguments, WrittenPathsKeepOffTheProgramsOwnFilesAndLeadSomewhere) {
  namespace fs = std::filesystem;
  test::TempDir cwd;
  const auto before = fs::current_path();
  fs::current_path(cwd.path());
  const fs::path data = app.data_dir;
  fs::create_directories(data);
  ASSERT_TRUE(init_schema(data / "tarrow-studio.sqlite"));
  for (const char* name : {"tarrow-studio.sqlite-wal", "tarrow-studio.sqlite-shm", "tarrow-studio.sqlite-journal",
                           "close-to-tray.json"})
    test::write_text(data / name, std::string("own file ") + name);
  // Maps file name to full content, so comparing two snapshots reveals a file that was added,
  // removed or changed in the data folder.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(data)) files[entry.path().filename().string()] = test::read_text(entry.path());
    return files;
  };
  const auto own = snapshot();
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  // Both links sit outside the data folder but lead into it, one straight to the database and one
  // to the folder, so comparing the text of the paths is not enough to refuse them.
  fs::create_symlink(data / "tarrow-studio.sqlite", outside / "report.csv");
  fs::create_symlink(data, outside / "data-link");
  // A prefix whose Z: is this machine's root, so a drive path leads somewhere.
  const fs::path prefix = temp.path() / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_symlink("/", prefix / "dosdevices" / "z:");
  const test::ScopedEnv wine("WINEPREFIX", prefix.string());
  // Turns /tmp/x into Z:\tmp\x, which the z: link to / leads back to /tmp/x.
  auto as_drive_path = [](const fs::path& p) {
    std::string text = "Z:" + p.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };

  // Unlike the fixture's dispatcher, this one is handed the data folder in its last field; the
  // own-folder refusals below depend on it.
  Dispatcher guarded(Injected{&state, &app, &close_to_tray, nullptr, nullptr, {data}});
  register_all_commands(guarded);
  const std::string own_folder = "\" is in the folder where Tarrow keeps its library and settings, which Tarrow never "
                                 "writes into for the page; choose a place outside " + data.string();
  struct Bad {
    std::string path;
    std::string reason;  // after the quoted path, or the whole reason
  };
  // The own files are reached directly, through "..", through both links and as a drive path;
  // new.txt does not exist yet, so the folder part of the path has to be resolved. Q: and C: have
  // no link in dosdevices, which holds z: alone, so they lead nowhere.
  const std::vector<Bad> bad{
      {(data / "tarrow-studio.sqlite").string(), own_folder},
      {(data / "tarrow-studio.sqlite-wal").string(), own_folder},
      {(data / "tarrow-studio.sqlite-shm").string(), own_folder},
      {(data / "tarrow-studio.sqlite-journal").string(), own_folder},
      {(data / "close-to-tray.json").string(), own_folder},
      {data.string(), own_folder},
      {(data / ".." / "data" / "tarrow-studio.sqlite").string(), own_folder},
      {(outside / "report.csv").string(), own_folder},
      {(outside / "data-link" / "new.txt").string(), own_folder},
      {as_drive_path(data / "tarrow-studio.sqlite"), own_folder},
      {"   ", "no path was given; Tarrow needs the whole path of where to write"},
      {"Q:\\Music\\report.csv", "\" names a drive of the Wine prefix that no folder of this computer stands for"},
      {"\\\\?\\C:\\report.csv", "\" names a drive of the Wine prefix that no folder of this computer stands for"},
  };
  size_t written = 0;
  for (const auto& g : guarded_arguments()) {
    if (!g.writes) continue;
    ++written;
    for (const auto& b : bad) {
      // For these arguments a blank stands for no path at all, so it is not refused as a missing
      // one.
      if (g.blank_means_none && b.path == "   ") continue;
      SCOPED_TRACE(std::string(g.command) + " " + std::string(g.key) + " " + b.path);
      const auto answer = test::call_command(guarded, std::string(g.command), arguments(g, b.path));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->kind, Answer::Kind::Reject);
      // A reason that starts with a quote closes the one opened here, giving "Q:\Music\report.csv"
      // names a drive and so on. The blank case has a reason that stands by itself, so nothing
      // goes before it.
      const std::string quoted = b.reason.starts_with("\"") ? "\"" + b.path : "";
      const auto text = parse_json(answer->json);
      ASSERT_TRUE(text && text->is_string()) << answer->json;
      EXPECT_EQ(text->get<std::string>(), "invalid args `" + std::string(g.key) + "` for command `" +
                                              std::string(g.command) + "`: " + quoted + b.reason);
    }
  }
  EXPECT_EQ(written, 6u);
  // Taken after the whole loop, so one comparison covers the refused calls of every writing
  // command.
  EXPECT_EQ(snapshot(), own);
  EXPECT_TRUE(fs::is_empty(cwd.path()));

  // A drive path that leads somewhere is written where it leads.
  const auto answer = test::call_command(
      guarded, "write_text_file", Json{{"path", as_drive_path(outside / "report.txt")}, {"contents", "a,b\n"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Answer::Kind::Resolve) << answer->json;
  EXPECT_EQ(test::read_text(outside / "report.txt"), "a,b\n");
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  fs::current_path(before);
}

TEST_F(GuardedArguments, IdListsAreBounded) {
  for (const auto& g : guarded_arguments()) {
    if (g.shape != GuardedArgument::Shape::IdList) continue;
    SCOPED_TRACE(std::string(g.command));
    Json ids = Json::array();
    for (size_t i = 0; i < kMaxIdsPerCall; ++i) ids.push_back("session-" + std::to_string(i));
    // The list at exactly the limit goes to the check alone, so no command body runs on 5,000
    // made-up ids; the list one longer goes through the dispatcher, where the refusal has to come
    // back as the answer.
    EXPECT_EQ(check_guarded_arguments(g.command, Json{{std::string(g.key), ids}}), std::nullopt);
    ids.push_back("one-more");
    const auto answer = test::call_command(dispatcher, std::string(g.command), Json{{std::string(g.key), ids}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json, "\"invalid args `" + std::string(g.key) + "` for command `" + std::string(g.command) +
                                "`: 5,001 entries, more than the 5,000 one call may name\"");
  }
}

}  // namespace
}  // namespace tarrow
