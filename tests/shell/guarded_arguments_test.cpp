#include "app_state/app_state.h"
#include "command/argument_guard.h"
#include "command/dispatcher.h"
#include "shell/close_to_tray.h"
#include "shell/command_table.h"
#include "shell_test_support.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarrow {
namespace {

class GuardedArguments : public ::testing::Test, protected test::ShellFixture {
 protected:
  GuardedArguments() : dispatcher(Injected{&state, &app, &close_to_tray}) { register_all_commands(dispatcher); }

  // The arguments of one call that carry `bad` where the guard looks.
  static Json arguments(const GuardedArgument& g, const std::string& bad) {
    Json value;
    switch (g.shape) {
      case GuardedArgument::Shape::Path:
        value = bad;
        break;
      case GuardedArgument::Shape::PathList:
        value = Json::array({"/fine/Song.als", bad});
        break;
      case GuardedArgument::Shape::RecordPath:
        value = Json::array({Json{{std::string(g.field), bad}}});
        break;
      case GuardedArgument::Shape::RecordPathList:
        value = Json::array({Json{{std::string(g.field), Json::array({bad})}}});
        break;
      case GuardedArgument::Shape::IdList:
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
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  struct Bad {
    std::string path;
    std::string reason;
  };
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
  EXPECT_EQ(paths, 21u);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  std::filesystem::current_path(before);
}

TEST_F(GuardedArguments, WholePathsPassTheGuard) {
  for (const std::string path : {"/home/me/Music/Song.als", "  /home/me/Song.als ", "C:\\Music\\Song.als", "Z:/x.als"})
    EXPECT_EQ(path_refusal(path), std::nullopt) << path;
  EXPECT_EQ(check_guarded_arguments("plan_organize_projects", Json{{"path", "/m"}, {"destination", "  "}}),
            std::nullopt);
}

TEST_F(GuardedArguments, IdListsAreBounded) {
  for (const auto& g : guarded_arguments()) {
    if (g.shape != GuardedArgument::Shape::IdList) continue;
    SCOPED_TRACE(std::string(g.command));
    Json ids = Json::array();
    for (size_t i = 0; i < kMaxIdsPerCall; ++i) ids.push_back("session-" + std::to_string(i));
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
