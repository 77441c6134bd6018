#include "projects/project_commands.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

class ProjectCommands : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_project_commands(dispatcher);
    exec("INSERT INTO projects (id, display_name, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
         "('live', 'Live One', NULL, 0, 20), ('old', 'Old One', 5, 0, 10)");
  }
  AppState state;
  Dispatcher dispatcher{Injected{&state}, 1};
};

TEST_F(ProjectCommands, ListsActiveOrAllProjects) {
  auto ids = [&](Json args) {
    auto a = test::call_command(dispatcher, "list_projects", std::move(args));
    const Json list = parse_json(a->json).value();
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p["id"]);
    return out;
  };
  EXPECT_EQ(ids(Json::object()), std::vector<std::string>{"live"});
  EXPECT_EQ(ids({{"includeArchived", nullptr}}), std::vector<std::string>{"live"});
  EXPECT_EQ(ids({{"includeArchived", true}}), (std::vector<std::string>{"live", "old"}));
  auto bad = test::call_command(dispatcher, "list_projects", {{"includeArchived", "yes"}});
  EXPECT_EQ(bad->kind, Answer::Kind::Reject);
}

TEST_F(ProjectCommands, BrokenLibraryKeepsItsFirstCode) {
  set_database_path(*expect_storage_lock(state.storage_state), dir / "missing" / "lib.sqlite");
  EXPECT_EQ(test::call_command(dispatcher, "list_projects")->json,
            R"("[LIBRARY_OPEN] Opening your library: unable to open database file")");
  expect_storage_lock(state.storage_state)->database_path.reset();
  EXPECT_EQ(test::call_command(dispatcher, "list_projects")->json,
            R"("[PROJECTS_LIST] Reading your projects: Database path has not been configured")");
}

}  // namespace
}  // namespace tarrow
