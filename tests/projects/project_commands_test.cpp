/*
 * Runs the project, planner, note, reflection and achievement commands by name through a
 * Dispatcher and compares the JSON text they answer, refusals included. The fixture gives the
 * AppState the same storage that exec and query work on, so a test can seed rows with SQL, call a
 * command and read back what it stored. Time comes from the fixture's clock, which a test advances
 * by hand. Within a test the order of calls matters, because later expectations build on rows left
 * by earlier ones.
 */
#include "projects/project_commands.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "projects/folder_tree.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

#include <cstdlib>
#include <map>

namespace tarrow {
namespace {

using test::put_file;
namespace fs = std::filesystem;

class ProjectCommands : public test::LibraryTest {
 protected:
  // The base SetUp goes first because the lines after it need its storage and database. Without
  // the copy into the AppState the commands would not see the rows written here.
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_project_commands(dispatcher);
    exec("INSERT INTO projects (id, display_name, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
         "('live', 'Live One', NULL, 0, 20), ('old', 'Old One', 5, 0, 10)");
  }
  // The answer's JSON, or "rejected: " and the rejection's JSON.
  std::string call(const std::string& name, Json args = Json::object()) {
    // An empty answer means the dispatcher knows no such command; it gets a text of its own, so a
    // wrong name shows up as a failed comparison.
    auto a = test::call_command(dispatcher, name, std::move(args));
    if (!a) return "<not a command>";
    return a->kind == Answer::Kind::Reject ? "rejected: " + a->json : a->json;
  }
  // For calls that should succeed. A refusal's text starts with "rejected: ", which is not JSON,
  // so parsing fails, the expectation prints the text, and the test goes on with a null value.
  Json answer(const std::string& name, Json args = Json::object()) {
    const std::string text = call(name, std::move(args));
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Json());
  }
  // Declared before the dispatcher, which is given its address: members are destroyed in reverse
  // order, so the state outlives the dispatcher.
  AppState state;
  Dispatcher dispatcher{Injected{&state}, 1};
};

TEST_F(ProjectCommands, ListsActiveOrAllProjects) {
  auto ids = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& p : answer("list_projects", std::move(args))) out.push_back(p["id"]);
    return out;
  };
  EXPECT_EQ(ids(Json::object()), std::vector<std::string>{"live"});
  // An explicit null counts as leaving the argument out, while a string, as in the last call, is
  // refused and not read as true.
  EXPECT_EQ(ids({{"includeArchived", nullptr}}), std::vector<std::string>{"live"});
  EXPECT_EQ(ids({{"includeArchived", true}}), (std::vector<std::string>{"live", "old"}));
  auto bad = test::call_command(dispatcher, "list_projects", {{"includeArchived", "yes"}});
  EXPECT_EQ(bad->kind, Answer::Kind::Reject);
}

TEST_F(ProjectCommands, BrokenLibraryKeepsItsFirstCode) {
  // SQLite can create a missing database file but not a missing directory, so opening this path
  // fails. The commands called here must then report LIBRARY_OPEN; create_project, for one, must
  // not cover it with its own PROJECT_CREATE code.
  set_database_path(*expect_storage_lock(state.storage_state), dir / "missing" / "lib.sqlite");
  for (const char* name : {"list_projects", "list_planner_tasks", "list_producer_notes", "get_achievement_facts"})
    EXPECT_EQ(call(name), R"(rejected: "[LIBRARY_OPEN] Opening your library: unable to open database file")") << name;
  EXPECT_EQ(call("create_project", {{"displayName", "New"}}),
            R"(rejected: "[LIBRARY_OPEN] Opening your library: unable to open database file")");
  expect_storage_lock(state.storage_state)->database_path.reset();
  EXPECT_EQ(call("list_projects"),
            R"(rejected: "[PROJECTS_LIST] Reading your projects: Database path has not been configured")");
}

TEST_F(ProjectCommands, ProjectChangesAnswerInTheCommandErrorForm) {
  exec("INSERT INTO sessions (id, project_id, started_at_ms, ended_at_ms, created_at_ms) VALUES ('s', 'live', 1, NULL, 1)");
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // The cases run in order against one library. A name of blanks and a slash is empty once
  // trimmed; old can be renamed while it is archived; and it must still be archived when the last
  // case restores it.
  const Case cases[] = {
      {"create_project", {{"displayName", " / "}},
       R"(rejected: "[PROJECT_CREATE] Creating the project: Project name cannot be empty.")"},
      {"rename_project", {{"projectId", "nope"}, {"displayName", "X"}},
       R"(rejected: "[PROJECT_RENAME] Renaming the project: Project not found: nope")"},
      {"rename_project", {{"projectId", "old"}, {"displayName", "Older"}}, "null"},
      {"archive_project", {{"projectId", "live"}},
       R"(rejected: "[PROJECT_ARCHIVE] Archiving the project: Stop the active capture before archiving this project.")"},
      {"unarchive_project", {{"projectId", "live"}},
       R"(rejected: "[PROJECT_UNARCHIVE] Restoring the project: This project is not archived.")"},
      {"unarchive_project", {{"projectId", "old"}}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name << " " << c.args.dump();

  // Puts the new project's times later than those the cases above could have written to old, since
  // the checks below expect the new project at the head of the list.
  clock->advance_ms(100);
  const Json id = answer("create_project", {{"displayName", "  Beats/\\"}});
  ASSERT_TRUE(id.is_string());
  const Json listed = answer("list_projects");
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["display_name"], "Beats");
  EXPECT_EQ(listed[0]["capture_count"], 0);
  EXPECT_TRUE(listed[0]["folder_metadata"].is_null());
}

// D:\Music of the connect examples: Alpha Project with a Backup of older
// sets, a Backup folder of its own, beta with beta.ALS and Samples.
fs::path make_music_folder(const fs::path& parent) {
  // Two of the four folders directly under Music should become projects. Backup is skipped
  // although it holds a set, Samples has none, and beta qualifies although its set's extension is
  // in capitals.
  const fs::path music = parent / "Music";
  put_file(music / "Alpha Project/Alpha.als");
  put_file(music / "Alpha Project/Backup/Alpha [2024-01-01 101010].als");
  put_file(music / "Alpha Project/Backup/Alpha [2024-01-02 101010].als");
  put_file(music / "Backup/Lost.als");
  put_file(music / "beta/beta.ALS");
  put_file(music / "Samples/kick.wav");
  return music;
}

TEST_F(ProjectCommands, ConnectingAMusicFolderCreatesAndScansItsProjects) {
  const fs::path music = make_music_folder(dir.path());
  // The blanks around the path are trimmed, and a null projectId means no project was chosen. The
  // answer 2 is the number of projects created, for Alpha Project and beta.
  EXPECT_EQ(call("connect_project_folder", {{"path", "  " + music.string() + " "}, {"projectId", nullptr}}), "2");
  EXPECT_EQ(query("SELECT GROUP_CONCAT(display_name || '=' || ableton_name, ',') FROM (SELECT * FROM projects WHERE "
                  "id LIKE 'project-%' ORDER BY id)"),
            "Alpha=Alpha,beta=beta");
  EXPECT_EQ(query("SELECT GROUP_CONCAT(capture_name, ',') FROM (SELECT capture_name FROM sessions ORDER BY capture_name)"),
            "Alpha,beta");
  EXPECT_EQ(query("SELECT COUNT(*) FROM project_folder_metadata"), "2");

  // A new set in a folder the library already knows: no project is added, so the answer is 0, but
  // the scan still runs and records the set as a session. The 4 projects are live, old, Alpha and
  // beta.
  put_file(music / "beta/beta v2.als");
  EXPECT_EQ(call("connect_project_folder", {{"path", music.string()}}), "0");
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects"), "4");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE capture_name = 'beta v2'"), "1");

  put_file(dir.path() / "Plain/readme.txt");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"   ", R"(rejected: "No folder selected.")"},
      {(dir.path() / "Plain").string(), R"(rejected: "No Ableton projects (.als) found in that folder.")"},
      {(dir.path() / "Plain/readme.txt").string(), R"(rejected: "That path is not a folder.")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("connect_project_folder", {{"path", c.path}}), c.want) << c.path;
}

TEST_F(ProjectCommands, ConnectingTheRealProjectFoldersFindsTheirSetsBackupsAndSamples) {
  const fs::path music = dir.path() / "Music";
  test::copy_real_project("DHT_FREEZE Project", music);
  test::copy_real_project("ableton_test_project Project", music);
  EXPECT_EQ(call("connect_project_folder", {{"path", music.string()}}), "2");

  std::map<std::string, Json> by_name;
  for (const auto& p : answer("list_projects")) by_name[p["display_name"]] = p;
  // The two connected projects and live; old is archived and so is not in the default list.
  ASSERT_EQ(by_name.size(), 3u);
  const Json& dht = by_name["DHT_FREEZE"];
  ASSERT_EQ(dht["captures"].size(), 1u);
  EXPECT_EQ(dht["captures"][0]["capture_name"], "DHT_FREEZE");
  EXPECT_EQ(dht["captures"][0]["take_origin"], "scanned");
  EXPECT_EQ(dht["folder_metadata"]["file_count"], 3);  // the set, the info file and the imported sample
  EXPECT_EQ(dht["folder_metadata"]["audio_file_count"], 1);
  EXPECT_EQ(dht["folder_metadata"]["als_file_count"], 1);
  EXPECT_EQ(dht["folder_metadata"]["total_size_bytes"], 62960 + 467 + 441044);

  const Json& test_project = by_name["ableton_test_project"];
  ASSERT_EQ(test_project["captures"].size(), 1u);  // the sets in Backup are no takes
  EXPECT_EQ(test_project["captures"][0]["als_path"], (music / "ableton_test_project Project/ableton_test_project.als").string());
  EXPECT_EQ(test_project["folder_metadata"]["file_count"], 4);
  EXPECT_EQ(test_project["folder_metadata"]["als_file_count"], 1);
  EXPECT_EQ(test_project["folder_metadata"]["audio_file_count"], 0);

  const Json sets = answer("list_project_als_files", {{"projectId", test_project["id"]}});
  EXPECT_EQ(sets, Json::parse(R"([{"name":"ableton_test_project","path":")" +
                              (music / "ableton_test_project Project/ableton_test_project.als").string() + R"("}])"));
}

TEST_F(ProjectCommands, ConnectingAFolderToAProjectRelinksItFirst) {
  const fs::path song = dir.path() / "Song Project";
  fs::create_directories(song);
  // The row of nines stands for facts about an earlier source, which must not survive the relink.
  // The new folder is empty, so file_count has to become 0.
  exec("INSERT INTO project_folder_metadata (project_id, file_count, total_size_bytes, als_file_count, "
       "audio_file_count, scanned_at_ms) VALUES ('live', 9, 9, 9, 9, 9)");
  // The answer is 1 although the folder holds no sets, so it is not a count of sets. The display
  // name stays as it was, while ableton_name is taken from the folder: "Song Project" gives
  // "Song".
  EXPECT_EQ(call("connect_project_folder", {{"path", " " + song.string() + " "}, {"projectId", "live"}}), "1");
  EXPECT_EQ(query("SELECT display_name || '|' || ableton_name || '|' || ableton_path FROM projects WHERE id = 'live'"),
            "Live One|Song|" + song.string());
  EXPECT_EQ(query("SELECT file_count FROM project_folder_metadata WHERE project_id = 'live'"), "0");

  EXPECT_EQ(call("connect_project_folder", {{"path", "/x"}, {"projectId", "nope"}}),
            R"(rejected: "[PROJECT_FOLDER_CONNECT] Connecting the folder: Project not found: nope")");
  // The project exists but the folder does not, so the relink succeeds and the scan then fails
  // under its own code. The raw string needs the x delimiter because its text contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(call("connect_project_folder", {{"path", (dir.path() / "Gone Project").string()}, {"projectId", "live"}}),
            R"(rejected: "[PROJECT_FOLDER_SCAN/NOT_FOUND] Scanning the folder for sets “Gone Project”: Failed to )"
            R"x(inspect project folder: No such file or directory (os error 2)")x");
  // The relink stands although its scan failed.
  EXPECT_EQ(query("SELECT ableton_name FROM projects WHERE id = 'live'"), "Gone");
  EXPECT_EQ(query("SELECT COUNT(*) FROM project_folder_metadata"), "0");
}

TEST_F(ProjectCommands, RescanRefreshAndListingReadTheStoredSource) {
  const fs::path song = dir.path() / "Song Project";
  put_file(song / "Song.als");
  put_file(song / "Other.als");
  exec("INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms) VALUES "
       "('set', 'By set', '" + (song / "Song.als").string() + "', 0, 30), "
       "('gone', 'Gone', '" + (dir.path() / "gone").string() + "', 0, 25), "
       "('shelf', 'Shelf', '" + song.string() + "', 0, 1)");
  exec("UPDATE projects SET archived_at_ms = 3 WHERE id = 'shelf'");

  // The source is the file Song.als, yet the scan covers its folder, so Other.als counts too. The
  // second scan finds both already recorded and adds nothing; live has no source, which gives 0
  // and no refusal.
  EXPECT_EQ(call("rescan_project_folder", {{"projectId", "set"}}), "2");
  EXPECT_EQ(call("rescan_project_folder", {{"projectId", "set"}}), "0");
  EXPECT_EQ(call("rescan_project_folder", {{"projectId", "live"}}), "0");
  EXPECT_EQ(call("rescan_project_folder", {{"projectId", "ghost"}}),
            R"(rejected: "[PROJECT_FOLDER_SCAN] Scanning the folder for sets: Project not found: ghost")");

  // Without a projectId the active projects are taken: set is refreshed, while live, with no
  // source, and gone, whose path is missing, are unavailable. The archived old and shelf are in
  // neither number, and asking for shelf by id is refused as not found.
  EXPECT_EQ(call("refresh_project_folder_metadata"), R"({"refreshed":1,"unavailable":2})");
  EXPECT_EQ(call("refresh_project_folder_metadata", {{"projectId", "set"}}), R"({"refreshed":1,"unavailable":0})");
  EXPECT_EQ(call("refresh_project_folder_metadata", {{"projectId", "shelf"}}), R"(rejected: "Project not found: shelf")");
  EXPECT_EQ(query("SELECT COUNT(*) FROM project_folder_metadata WHERE project_id = 'shelf'"), "0");

  const Json sets = answer("list_project_als_files", {{"projectId", "set"}});
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["name"], "Other");
  EXPECT_EQ(sets[1]["path"], (song / "Song.als").string());
  EXPECT_EQ(call("list_project_als_files", {{"projectId", "live"}}), "[]");
  EXPECT_EQ(call("list_project_als_files", {{"projectId", "ghost"}}), R"(rejected: "Project not found: ghost")");
}

TEST_F(ProjectCommands, SuggestsTheUsersMusicFolderWithItsNewSongs) {
  const fs::path home = dir.path() / "home";
  const fs::path music = home / "Musik";
  put_file(music / "One Project/One.als");
  put_file(music / "Two Project/Two.als");
  put_file(home / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  put_file(dir.path() / "studio/Live Project/Live.als");
  exec("INSERT INTO sessions (id, als_path, started_at_ms, created_at_ms) VALUES ('s', '" +
       (dir.path() / "studio/Live Project/Live.als").string() + "', 1, 1)");
  // Makes One Project known to the library, through an archived project, so of the two sets in
  // Musik just the one in Two Project is new.
  exec("UPDATE projects SET ableton_path = '" + (music / "One Project").string() + "' WHERE id = 'old'");

  // Copied into a string because setenv may invalidate the pointer that getenv returned. HOME is
  // put back right after the one call that needs it. XDG_CONFIG_HOME is removed because, when set,
  // it replaces $HOME/.config and user-dirs.dirs would be looked for elsewhere.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string got = call("suggest_music_folders");
  ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(got, R"([{"path":")" + (dir.path() / "studio").string() +
                     R"(","name":"studio","newSongs":1,"source":"captured","sets":1,"versionSets":0,"looseSets":0,"knownSets":0,"backupSets":0},)" +
                     R"({"path":")" + music.string() +
                     R"(","name":"Musik","newSongs":1,"source":"usual","sets":2,"versionSets":0,"looseSets":0,"knownSets":1,"backupSets":0}])");
}

TEST_F(ProjectCommands, PlannerCommandsCheckBeforeTheyStore) {
  // The blanks around id and title and the capital in taskType are there to be normalised: the
  // answer has t1 and mix. dueTime is left out and comes back as null.
  const Json task = {{"id", " t1 "}, {"title", " Mix "}, {"dueDate", "2024-05-02"}, {"taskType", "Mix"},
                     {"projectId", "live"}};
  const Json created = answer("create_planner_task", task);
  EXPECT_EQ(created["id"], "t1");
  EXPECT_EQ(created["task_type"], "mix");
  EXPECT_EQ(created["due_time"], nullptr);
  EXPECT_EQ(created["created_at_ms"], now());

  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  Json bad_id = task;
  bad_id["id"] = "  ";
  bad_id["title"] = "";  // the id is told first
  Json update = task;
  update["completed"] = true;
  update["dueTime"] = " 21:15 ";
  Json missing = update;
  missing["id"] = "t9";
  Json no_completed = task;
  // None of these may change the stored task. The third case sends " t1 " again, which trims to t1
  // and hits the existing key.
  const Case cases[] = {
      {"create_planner_task", bad_id, R"(rejected: "Could not create this task. Please try again.")"},
      {"update_planner_task", [&] { Json j = bad_id; j["completed"] = false; return j; }(),
       R"(rejected: "Could not update this task. Please try again.")"},
      {"create_planner_task", task, R"(rejected: "Failed to create planner task: UNIQUE constraint failed: planner_tasks.id")"},
      {"update_planner_task", missing, R"(rejected: "Planner task not found: t9")"},
      {"delete_planner_task", {{"id", "t9"}}, R"(rejected: "[PLANNER_DELETE] Deleting the task: Planner task not found: t9")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name << " " << c.args.dump();
  EXPECT_TRUE(call("update_planner_task", no_completed).starts_with("rejected: \"invalid args `completed`"));

  clock->advance_ms(10);
  const Json updated = answer("update_planner_task", update);
  EXPECT_EQ(updated["completed"], true);
  EXPECT_EQ(updated["due_time"], "21:15");
  EXPECT_EQ(updated["created_at_ms"], now() - 10);
  EXPECT_EQ(updated["updated_at_ms"], now());
  EXPECT_EQ(answer("list_planner_tasks"), Json::array({updated}));
  EXPECT_EQ(call("delete_planner_task", {{"id", " t1 "}}), "null");
}

TEST_F(ProjectCommands, NoteAndReflectionCommandsKeepThePagesWords) {
  const Json note = {{"id", "n1"}, {"title", "Hook"}, {"body", "la la"}, {"project_id", nullptr},
                     {"created_at_ms", 5}, {"updated_at_ms", 10}};
  EXPECT_EQ(call("save_producer_note", {{"note", note}}), "true");
  // 9 is older than the stored 10, so the save answers false. In the import below the same old
  // note comes together with a new one, n2, and the answer is true.
  Json older = note;
  older["updated_at_ms"] = 9;
  EXPECT_EQ(call("save_producer_note", {{"note", older}}), "false");
  EXPECT_EQ(call("import_producer_notes", {{"notes", Json::array({older, Json::array({"n2", "", "", nullptr, 1, 1})})}}),
            "true");
  EXPECT_EQ(call("import_producer_notes", {{"notes", Json::array()}}), "false");
  EXPECT_EQ(answer("list_producer_notes").size(), 2u);
  EXPECT_EQ(call("delete_producer_note", {{"id", "n2"}}), "null");
  EXPECT_EQ(call("save_producer_note", {{"note", {{"id", "x"}}}}),
            "rejected: \"invalid args `note` for command `save_producer_note`: missing field `title`\"");

  // captureIds and evidenceIds are strings that hold JSON text, not arrays, and capture_ids is
  // expected back as the same text.
  const Json reflection = {{"id", "r1"},         {"scopeKey", "project:live"}, {"scopeLabel", "Live One"},
                           {"context", "c"},      {"text", "Found the groove"}, {"captureIds", "[\"s1\"]"},
                           {"evidenceIds", "[]"}, {"createdAtMs", 42}};
  EXPECT_EQ(call("add_report_reflection", reflection), "null");
  EXPECT_EQ(call("add_report_reflection", reflection),
            R"(rejected: "Failed to save reflection: UNIQUE constraint failed: report_reflections.id")");
  Json negative = reflection;
  negative["createdAtMs"] = -1;
  EXPECT_TRUE(call("add_report_reflection", negative).starts_with("rejected: \"invalid args `createdAtMs`"));
  EXPECT_EQ(call("update_report_reflection", {{"id", "x"}, {"text", "t"}}),
            R"(rejected: "[REFLECTION_UPDATE] Saving the reflection: Reflection not found: x")");
  EXPECT_EQ(call("update_report_reflection", {{"id", "r1"}, {"text", "Lost it"}}), "null");
  const Json listed = answer("list_report_reflections");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["text"], "Lost it");
  EXPECT_EQ(listed[0]["capture_ids"], "[\"s1\"]");
  EXPECT_EQ(call("delete_report_reflection", {{"id", "r1"}}), "null");
  // Deleting a reflection that is already gone succeeds, unlike updating a missing one or deleting
  // a missing planner task.
  EXPECT_EQ(call("delete_report_reflection", {{"id", "r1"}}), "null");
}

TEST_F(ProjectCommands, AchievementFactsTagTheirFailure) {
  EXPECT_EQ(answer("get_achievement_facts")["project_count"], 1);
  // With the tables gone the read fails inside the command, and the answer must name both the
  // command's code and the step that failed.
  exec("DROP TABLE organizer_comments");
  exec("DROP TABLE organizer_bounces");
  EXPECT_EQ(call("get_achievement_facts"),
            R"(rejected: "[ACHIEVEMENTS_READ] Reading achievements: Failed to read mixes: no such table: organizer_bounces")");
}

}  // namespace
}  // namespace tarrow
