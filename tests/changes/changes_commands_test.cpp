#include "changes/changes_commands.h"

#include "app_state/app_state.h"
#include "base/log.h"
#include "changes_library.h"
#include "command/lock_helpers.h"
#include "shell/command_table.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

#include <future>

namespace tarrow {
namespace {

const std::vector<std::string> kCommands = {
    "materialize_session_schema", "get_project_schema",        "get_parameter_changes",
    "get_timeline_clip_events",   "get_note_edits",            "load_version_bundle",
    "get_session_change_counts",  "save_session_change_counts", "list_creative_moments"};

class ChangesCommands : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    log_quiet(true);
    *expect_storage_lock(state.storage_state) = storage;
    register_changes_commands(dispatcher);
    add_session("S");
  }

  std::string answer(const std::string& name, Json args = Json::object()) {
    auto a = test::call_command(dispatcher, name, std::move(args));
    if (!a) return "<unhandled>";
    return (a->kind == Answer::Kind::Reject ? "reject " : "") + a->json;
  }

  AppState state;
  Dispatcher dispatcher{Injected{&state}, 4};
};

TEST_F(ChangesCommands, EveryCommandIsInTheProgramsTable) {
  Dispatcher all{Injected{}, 1};
  register_all_commands(all);
  for (const auto& name : kCommands) EXPECT_TRUE(all.has(name)) << name;
}

TEST_F(ChangesCommands, AnswersAndFailuresInTheCommandErrorForm) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"materialize_session_schema", {{"sessionId", "S"}}, "null"},
      {"materialize_session_schema", {{"sessionId", "ghost"}},
       R"(reject "[SCHEMA_BUILD] Building the session record: Failed to record projection state: FOREIGN KEY constraint failed")"},
      {"get_project_schema", {{"sessionId", "S"}},
       R"({"session_id":"S","name":"S","has_snapshot":false,"tracks":[],"signature_numerator":null,)"
       R"("signature_denominator":null,"meter_changed":false})"},
      {"get_parameter_changes", {{"sessionId", "S"}}, "[]"},
      {"get_timeline_clip_events", {{"sessionId", "S"}}, "[]"},
      {"get_note_edits", {{"sessionId", "S"}}, "[]"},
      {"list_creative_moments", {{"sessionId", "S"}}, "[]"},
      {"load_version_bundle", {{"sessionIds", Json::array()}}, R"({"captures":[],"saves":[]})"},
      {"save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "r1:S:0"}, {"change_count", 3}}}}},
       "null"},
      {"get_session_change_counts", {}, R"([{"session_id":"S","stamp":"r1:S:0","change_count":3}])"},
      // A negative count is stored as the page sent it and reads back as 0.
      {"save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "x"}, {"change_count", -5}}}}},
       "null"},
      {"get_session_change_counts", {}, R"([{"session_id":"S","stamp":"x","change_count":0}])"},
      {"save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "x"}, {"change_count", 2.5}}}}},
       "reject \"invalid args `counts` for command `save_session_change_counts`: invalid type: floating point "
       "`2.5`, expected i64\""},
      {"get_parameter_changes", Json::object(),
       "reject \"invalid args `sessionId` for command `get_parameter_changes`: command get_parameter_changes missing "
       "required key sessionId\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.want) << c.name << " " << c.args.dump();
}

TEST_F(ChangesCommands, StoreFailuresCarryEachCommandsCode) {
  exec("CREATE TABLE broken (x); DROP TABLE parameter_changes; DROP TABLE session_change_counts;");
  EXPECT_EQ(answer("get_parameter_changes", {{"sessionId", "S"}}),
            R"(reject "[PARAMETER_CHANGES_READ] Reading parameter changes: Failed to prepare parameter_changes query: )"
            R"(no such table: parameter_changes")");
  EXPECT_EQ(answer("get_session_change_counts"),
            R"(reject "[EDIT_COUNTS_READ] Reading edit counts: Failed to prepare change counts query: no such table: )"
            R"(session_change_counts")");
  EXPECT_EQ(answer("save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "x"}, {"change_count", 1}}}}}),
            R"(reject "[EDIT_COUNTS_SAVE] Saving edit counts: Failed to save a change count: no such table: )"
            R"(session_change_counts")");
}

TEST_F(ChangesCommands, ABundleWithoutALibraryFailsWithItsCode) {
  AppState unset;
  Dispatcher d{Injected{&unset}, 1};
  register_changes_commands(d);
  const auto a = test::call_command(d, "load_version_bundle", {{"sessionIds", {"S"}}});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->json, R"("[VERSION_READ] Reading the version: Database path has not been configured")");
}

TEST_F(ChangesCommands, APoisonedStorageLockEndsTheCommandWithItsText) {
  try {
    auto guard = expect_storage_lock(state.storage_state);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const auto& name : kCommands) {
    Json args = {{"sessionId", "S"}, {"sessionIds", {"S"}}, {"counts", Json::array()}};
    EXPECT_EQ(answer(name, args), R"(reject "Storage state lock failed")") << name;
  }
}

// While a bundle's rebuild waits for the library's write lock, the other
// library commands still answer: the bundle does not hold the storage lock.
TEST_F(ChangesCommands, ABundleDoesNotHoldOffOtherLibraryCommands) {
  add_event("S", "live_set_snapshot", 1, {{"payload", test::text(R"({"tracks":[{"id":1,"name":"Bass"}]})")}});
  auto writer = open_connection(storage).value();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));

  std::promise<Answer> bundled;
  auto bundle_done = bundled.get_future();
  ASSERT_TRUE(dispatcher.dispatch_invoke(Invoke{"load_version_bundle",
                                                {{"sessionIds", {"S"}}},
                                                {},
                                                [&](Answer a) { bundled.set_value(std::move(a)); }}));
  EXPECT_EQ(answer("get_session_change_counts"), "[]");
  EXPECT_EQ(bundle_done.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the bundle ended before the write lock was given up";
  ASSERT_TRUE(writer.exec("COMMIT"));
  const Answer a = bundle_done.get();
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  EXPECT_EQ(Json::parse(a.json)["captures"][0]["schema"]["tracks"].size(), 1u);
}

}  // namespace
}  // namespace tarrow
