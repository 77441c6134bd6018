/*
 * Sends list_set_samples through a Dispatcher and compares the answer text, so it covers what the
 * command adds around reading the samples: looking up the project row, turning its stored path
 * into a folder, and wrapping failures in a message that names the set. Each test starts from one
 * song project on disk and four rows that store its path differently: as a folder, as a set file,
 * as nothing and as blanks.
 */
#include "sets/sets_commands.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "set_fixtures.h"
#include "sets/als_text.h"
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

  // Folds the three outcomes into one text: no answer at all, a rejection marked by its prefix, or
  // the plain JSON of a success.
  std::string answer(Json args) {
    auto a = test::call_command(dispatcher, "list_set_samples", std::move(args));
    if (!a) return "<unhandled>";
    return (a->kind == Answer::Kind::Reject ? "reject " : "") + a->json;
  }

  Json args(const std::string& project_id, const fs::path& set) {
    return Json{{"projectId", project_id}, {"alsPath", set.string()}};
  }

  // Declared before the dispatcher, which is given a pointer to it; members are destroyed in
  // reverse order, so the state outlives the dispatcher.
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
  // The rows follow how far a request gets: an unknown project, one without a usable path, then a
  // set that fails. Other.als would lie outside the project but was not written, so it counts as
  // gone. For Plain.als the reader's text shows the bare file name, where read_set_samples called
  // directly gives the full path.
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
       R"(reject "[ALS_SAMPLES_READ] Reading the samples in the set “Plain.als”: cannot read Plain.als: the file is not a compressed Live set")"},
      {Json{{"projectId", "p-folder"}},
       "reject \"invalid args `alsPath` for command `list_set_samples`: command list_set_samples missing required key "
       "alsPath\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.args), c.want) << c.args.dump();
}

TEST_F(SetsCommands, HostileAndDamagedSetsGiveAClearErrorNamingTheSet) {
  // Each entity repeats the one before it 16 times, so c would grow to 4,096 characters. The error
  // names the document type declaration itself, not the size, which is why External.als gets the
  // same one.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE Ableton [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<Ableton><FileRef><Path Value=\"&c;.wav\" /></FileRef></Ableton>";
  test::write_set(project / "Bomb.als", bomb);
  test::write_set(project / "External.als",
                  "<!DOCTYPE Ableton [<!ENTITY pw SYSTEM \"file:///etc/passwd\">]>"
                  "<Ableton><FileRef><Path Value=\"&pw;\" /></FileRef></Ableton>");
  std::string deep;
  // Each tag is 7 bytes, so 1,024 of them fill bytes 0 to 7167, and the tag that is one level too
  // deep begins at byte 7168, where the error points. The tags are not closed, but the depth fails
  // long before the end of the text.
  for (int i = 0; i < 100'000; ++i) deep += "<Group>";
  test::write_set(project / "Deep.als", deep);
  // The first 6,000 bytes of a set Live 9 saved, as a save cut short leaves it.
  fs::copy_file(test::test_data("sets/live9-small-cut-short.als"), project / "Truncated.als");
  test::write_set(project / "Text.als", "just some notes, not a set");

  const std::string prefix = "reject \"[ALS_SAMPLES_READ] Reading the samples in the set ";
  struct Case {
    std::string file;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"Bomb.als", "not a readable set: document type declarations are not allowed"},
      {"External.als", "not a readable set: document type declarations are not allowed"},
      {"Deep.als", "not a readable set: elements nested deeper than 1024 (at byte 7168)"},
      {"Truncated.als", "cannot read Truncated.als: " + std::string(kSetCutShortOrDamaged)},
      {"Text.als", "not a readable set: syntax error (at byte 0)"},
  };
  for (const auto& c : cases) {
    const std::string got = answer(args("p-folder", project / c.file));
    // Compares the start of the answer, so text after the listed detail, such as a byte position,
    // is left open.
    EXPECT_TRUE(got.starts_with(prefix + "“" + c.file + "”: " + c.detail)) << got;
  }
}

}  // namespace
}  // namespace tarrow
