/*
 * Drives the history commands through the dispatcher and compares their JSON answers and what they
 * leave in the library. The fixture hands its library to the application state, registers the
 * commands and stores one project with one session and one saved-project event. Commands then run
 * by name with JSON arguments, and a rejection is folded into the answer string. The tests cover
 * normal answers, wrong arguments, a library that is not configured or cannot be opened, and an
 * empty one.
 */
#include "storage/history_commands.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

class HistoryCommands : public test::LibraryTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first, because the next line copies its storage into the state
    // the commands work on.
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_history_commands(dispatcher);
    exec(R"SQL(
      INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p', 'P', 0, 0);
      INSERT INTO sessions (id, project_id, started_at_ms, created_at_ms) VALUES ('s1', 'p', 10, 0);
      INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms)
        VALUES ('s1', 'p', 'live', 'project_saved', 20, 'Saved', 'd', '{"project_path":"C:\\a.als"}', 21);
    )SQL");
  }

  // Folds three outcomes into one string: "<unhandled>" when there is no answer, "reject " before
  // the JSON of a rejection, and the plain JSON otherwise.
  std::string answer(const std::string& name, Json args = Json::object()) {
    auto a = test::call_command(dispatcher, name, std::move(args));
    if (!a) return "<unhandled>";
    return (a->kind == Answer::Kind::Reject ? "reject " : "") + a->json;
  }

  // Declared before the dispatcher, which is given a pointer to it: members are built in this
  // order and destroyed in reverse, so the pointer stays valid.
  AppState state;
  Dispatcher dispatcher{Injected{&state}, 2};
};

TEST_F(HistoryCommands, Answers) {
  struct Case {
    std::string name;
    Json args;
    std::string want;  // exact answer, or a prefix when it ends with "…"
  };
  // The cases share one library and run in order. The first rename trims the outer spaces but
  // keeps the double space inside, and the rejected renames after it must leave that name alone.
  // The observed save takes its path from the event payload and its time from timestamp_ms (20),
  // not from created_at_ms (21).
  const std::vector<Case> cases = {
      {"rename_capture", {{"sessionId", "s1"}, {"captureName", "  Night  Drive "}}, "null"},
      {"rename_capture", {{"sessionId", "s1"}, {"captureName", "   "}},
       R"(reject "[CAPTURE_RENAME] Renaming the capture: Capture name cannot be empty.")"},
      {"rename_capture", {{"sessionId", "zz"}, {"captureName", "x"}},
       R"(reject "[CAPTURE_RENAME] Renaming the capture: Saved session not found: zz")"},
      {"rename_capture", {{"sessionId", "s1"}},
       "reject \"invalid args `captureName` for command `rename_capture`: command rename_capture missing required key "
       "captureName\""},
      {"assign_session_to_project", {{"sessionId", "s1"}, {"projectId", "nope"}},
       R"(reject "[SESSION_ASSIGN] Moving the session to a project: Project not found or archived: nope")"},
      {"assign_session_to_project", {{"sessionId", "zz"}},
       R"(reject "[SESSION_ASSIGN] Moving the session to a project: Saved session not found: zz")"},
      {"get_observed_saves", {{"sessionIds", Json::array()}}, "[]"},
      {"get_observed_saves", {{"sessionIds", {"s1"}}},
       R"([{"id":"save-1","session_id":"s1","als_path":"C:\\a.als","saved_at_ms":20}])"},
      {"get_observed_saves", {{"sessionIds", "s1"}},
       "reject \"invalid args `sessionIds` for command `get_observed_saves`: invalid type: string \\\"s1\\\", "
       "expected a sequence\""},
      {"get_capture_script_versions", {{"sessionIds", {"s1"}}}, "[]"},
      {"load_session_events", {{"sessionId", "zz"}}, R"(reject "Saved session not found: zz")"},
      {"load_session_events", Json::object(),
       "reject \"invalid args `sessionId` for command `load_session_events`: command load_session_events missing "
       "required key sessionId\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.want) << c.name << " " << c.args.dump();
  // Read after the whole table has run, so it also shows that no rejected rename changed the name.
  EXPECT_EQ(query("SELECT capture_name FROM sessions WHERE id = 's1'"), "Night  Drive");

  const std::string detail = answer("load_session_events", {{"sessionId", "s1"}});
  auto parsed = parse_json(detail).value();
  EXPECT_EQ(parsed.size(), 17u);
  EXPECT_EQ(parsed["events"].size(), 1u);
  EXPECT_EQ(parsed["name"], "Night  Drive");

  // A null project id detaches the session, which stores NULL and not an empty text.
  EXPECT_EQ(answer("assign_session_to_project", {{"sessionId", "s1"}, {"projectId", nullptr}}), "null");
  EXPECT_EQ(query("SELECT coalesce(project_id, 'none') FROM sessions"), "none");
  const std::string list = answer("list_saved_sessions");
  EXPECT_TRUE(list.starts_with(R"([{"id":"s1",)")) << list;
}

TEST_F(HistoryCommands, UnconfiguredOrBrokenLibrary) {
  expect_storage_lock(state.storage_state)->database_path.reset();
  // With no ids to look up the answer is an empty list, given without a library; the commands
  // below do need one and reject.
  EXPECT_EQ(answer("get_observed_saves", {{"sessionIds", Json::array()}}), "[]");
  EXPECT_EQ(answer("list_saved_sessions"), R"(reject "Database path has not been configured")");
  EXPECT_EQ(answer("rename_capture", {{"sessionId", "s1"}, {"captureName", "x"}}),
            R"(reject "[CAPTURE_RENAME] Renaming the capture: Database path has not been configured")");
  // SQLite creates a missing file but not a missing directory, so this path is configured yet
  // cannot be opened.
  set_database_path(*expect_storage_lock(state.storage_state), dir / "missing" / "lib.sqlite");
  EXPECT_EQ(answer("get_observed_saves", {{"sessionIds", {"s1"}}}),
            R"(reject "[LIBRARY_OPEN] Opening your library: unable to open database file")");
}

TEST_F(HistoryCommands, EmptyLibraryListsNothing) {
  // Events are deleted first because they refer to their session by id.
  exec("DELETE FROM events; DELETE FROM sessions;");
  EXPECT_EQ(answer("list_saved_sessions"), "[]");
}

}  // namespace
}  // namespace tarrow
