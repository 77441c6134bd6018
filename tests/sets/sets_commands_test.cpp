#include "sets/sets_commands.h"

#include "command/lock_helpers.h"
#include "set_fixtures.h"
#include "shell/app_state.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

class SetsCommands : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_sets_commands(dispatcher);
    project = test::make_song_project(dir / "Music");
    add_project("p-folder", project.string());
    add_project("p-set-file", (project / "Song.als").string());
    add_project("p-none", std::nullopt);
    add_project("p-blank", "   ");
  }

  void add_project(const std::string& id, const std::optional<std::string>& path) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms) "
                      "VALUES (?1, ?1, ?2, 0, 0)")
                  .value();
    st.bind(1, id).bind(2, path);
    ASSERT_TRUE(st.run());
  }

  std::string answer(Json args) {
    auto a = test::call_command(dispatcher, "list_set_samples", std::move(args));
    if (!a) return "<unhandled>";
    return (a->kind == Answer::Kind::Reject ? "reject " : "") + a->json;
  }

  Json args(const std::string& project_id, const fs::path& set) {
    return Json{{"projectId", project_id}, {"alsPath", set.string()}};
  }

  AppState state;
  Dispatcher dispatcher{Injected{&state}, 2};
  fs::path project;
};

TEST_F(SetsCommands, ListsTheSamplesOfASetOfTheProject) {
  const std::string listed = answer(args("p-folder", project / "Song.als"));
  ASSERT_TRUE(listed.starts_with("[{\"name\":\"Kick 01.wav\",\"path\":\"" + project.string() +
                                 "/Samples/Imported/Kick 01.wav\",\"written_path\":"))
      << listed;
  EXPECT_NE(listed.find("{\"name\":\"Snare.flac\",\"path\":null,"), std::string::npos);
  // A project stored as the path of its set uses that set's folder.
  EXPECT_EQ(answer(args("p-set-file", project / "Song.als")), listed);
}

TEST_F(SetsCommands, Failures) {
  test::write_bytes(project / "Plain.als", "<Ableton/>");
  struct Case {
    Json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {args("nope", project / "Song.als"), R"(reject "Project not found: nope")"},
      {args("p-none", project / "Song.als"), R"(reject "That project has no folder on disk.")"},
      {args("p-blank", project / "Song.als"), R"(reject "That project has no folder on disk.")"},
      {args("p-folder", project / "Song.als.bak"),
       R"(reject "[ALS_SAMPLES_READ] Reading the samples in the set “Song.als.bak”: That isn't an Ableton set.")"},
      {args("p-folder", project / "Gone.als"),
       R"(reject "[ALS_SAMPLES_READ] Reading the samples in the set “Gone.als”: That set isn't on disk anymore.")"},
      {args("p-folder", dir / "Other.als"),
       R"(reject "[ALS_SAMPLES_READ] Reading the samples in the set “Other.als”: That set isn't on disk anymore.")"},
      {args("p-folder", project / "Plain.als"),
       R"(reject "[ALS_SAMPLES_READ] Reading the samples in the set “Plain.als”: cannot read Plain.als: incorrect header check")"},
      {Json{{"projectId", "p-folder"}},
       "reject \"invalid args `alsPath` for command `list_set_samples`: command list_set_samples missing required key "
       "alsPath\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.args), c.want) << c.args.dump();
}

}  // namespace
}  // namespace tarrow
