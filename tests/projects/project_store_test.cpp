/*
 * Tests the functions that write projects and their folder facts, straight against a library
 * database and without the command layer. Rows are seeded, a store function changes them, and
 * query reads the columns back, with refusals checked by their exact text. The fixture's clock
 * moves when a test advances it, so ids and times built from now() can be compared exactly.
 */
#include "projects/project_store.h"

#include "support/library_fixture.h"

namespace tarrow {
namespace {

class ProjectStore : public test::LibraryTest {
 protected:
  // Writes the row directly, because a test needs a chosen id, source and archive time; an empty
  // optional is stored as NULL. A failed ASSERT in here leaves this helper but not the calling
  // test.
  void add_project(const std::string& id, const std::string& name, std::optional<std::string> path,
                   std::optional<int64_t> archived = std::nullopt) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, "
                      "updated_at_ms) VALUES (?1, ?2, ?3, ?4, 1, 1)")
                  .value();
    st.bind(1, id).bind(2, name).bind(3, path).bind(4, archived);
    ASSERT_TRUE(st.run());
  }
};

TEST_F(ProjectStore, NamesAreTrimmedOfBlanksAndTrailingSlashes) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;  // nothing: refused
  };
  // Blanks include Unicode ones: the no-break space in front goes, the em space between Night and
  // Drive stays. Blanks and slashes are trimmed together, so " Demo /" loses the slash and then
  // the blank before it, and " / " has nothing left.
  const Case cases[] = {
      {"  Beats/\\", "Beats"}, {" Demo /", "Demo"}, {"\u00a0Night\u2003Drive\t", "Night\u2003Drive"},
      {" / ", std::nullopt},   {"//", std::nullopt}, {"\n\t", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = insert_project(storage, c.given);
    if (!c.stored) {
      EXPECT_EQ(id.error(), "Project name cannot be empty.") << c.given;
      continue;
    }
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(query("SELECT display_name FROM projects WHERE id = '" + *id + "'"), *c.stored);
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects"), "3");
  // The name is checked before the project is looked for.
  EXPECT_EQ(set_project_name(storage, "nobody", " \\ ").error(), "Project name cannot be empty.");
  EXPECT_EQ(set_project_name(storage, "nobody", "Fine").error(), "Project not found: nobody");
}

TEST_F(ProjectStore, ProjectsMadeInOneMillisecondGetTheirOwnIds) {
  // The clock stands still, so both projects want the same id. The second takes the next number,
  // now() + 1, but its times stay at now(), so the number in an id is not a reliable creation
  // time.
  auto a = insert_project(storage, "A");
  auto b = insert_project(storage, "B");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "project-" + std::to_string(now()));
  EXPECT_EQ(*b, "project-" + std::to_string(now() + 1));
  EXPECT_EQ(query("SELECT created_at_ms || ',' || updated_at_ms || ',' || (archived_at_ms IS NULL) FROM projects "
                  "WHERE id = '" + *b + "'"),
            std::to_string(now()) + "," + std::to_string(now()) + ",1");
}

TEST_F(ProjectStore, ArchivingWaitsForTheOpenCaptureToEnd) {
  add_project("p", "Song", std::nullopt);
  // s1 has ended and s2 is still open; one open capture is enough to refuse.
  exec("INSERT INTO sessions (id, project_id, started_at_ms, ended_at_ms, created_at_ms) VALUES ('s1', 'p', 1, 5, 1), ('s2', 'p', 6, NULL, 6)");
  EXPECT_EQ(set_project_archived(storage, "p").error(), "Stop the active capture before archiving this project.");
  EXPECT_EQ(query("SELECT archived_at_ms FROM projects WHERE id = 'p'"), "<null>");
  exec("UPDATE sessions SET ended_at_ms = 9 WHERE id = 's2'");
  clock->advance_ms(50);
  ASSERT_TRUE(set_project_archived(storage, "p"));
  EXPECT_EQ(query("SELECT archived_at_ms || '=' || updated_at_ms FROM projects WHERE id = 'p'"),
            std::to_string(now()) + "=" + std::to_string(now()));
  EXPECT_EQ(set_project_archived(storage, "gone").error(), "Project not found: gone");
}

TEST_F(ProjectStore, RestoringRefusesWhileAnotherProjectUsesTheSameSource) {
  add_project("a", "A", "C:\\Music\\Song", 5);
  add_project("b", "B", "C:\\Music\\Song");
  add_project("c", "C", "c:\\music\\song\\", 5);  // another spelling: not the same text
  // The active b holds the very text of a's path, so a must wait until b is archived further down.
  // c differs in case and a trailing backslash, and is restored while b is active.
  EXPECT_EQ(restore_project(storage, "a").error(),
            "\"B\" now uses this Ableton folder. Archive or relink it first, then restore this project.");
  EXPECT_EQ(query("SELECT archived_at_ms FROM projects WHERE id = 'a'"), "5");
  ASSERT_TRUE(restore_project(storage, "c"));
  EXPECT_EQ(restore_project(storage, "b").error(), "This project is not archived.");
  EXPECT_EQ(restore_project(storage, "missing").error(), "Project not found: missing");
  ASSERT_TRUE(set_project_archived(storage, "b"));
  ASSERT_TRUE(restore_project(storage, "a"));
  EXPECT_EQ(query("SELECT archived_at_ms FROM projects WHERE id = 'a'"), "<null>");
}

TEST_F(ProjectStore, ImportCreatesOneProjectPerFolderTheLibraryDoesNotKnow) {
  add_project("old", "Old", "D:\\Music\\Kept");
  add_project("arch", "Archived", "D:\\Music\\Shelved", 3);
  const std::vector<FoundFolder> folders = {
      {" Song A ", "C:\\Music\\Song A"},
      {"Song A copy", "c:/music/song a/"},  // same folder by its key
      {"Kept", "d:/music/kept"},           // known to the library
      {"Shelved", "D:\\Music\\Shelved"},   // known only in the archive
      {"Blank", "   "},                    // no key
  };
  // Two of the five are created: Song A, and Shelved, since an archived project does not make its
  // folder known. The ids end in -0 and -1, counting the projects created and not the places in
  // the list, where Shelved is fourth.
  auto n = import_folder_projects(storage, folders);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  const std::string t = std::to_string(now());
  EXPECT_EQ(query("SELECT display_name || '|' || ableton_name || '|' || ableton_path || '|' || created_at_ms FROM "
                  "projects WHERE id = 'project-" + t + "-0'"),
            "Song A|Song A|C:\\Music\\Song A|" + t);
  EXPECT_EQ(query("SELECT ableton_path FROM projects WHERE id = 'project-" + t + "-1'"), "D:\\Music\\Shelved");
  // A second import in the same millisecond neither collides nor duplicates.
  EXPECT_EQ(import_folder_projects(storage, folders).value(), 0);
  EXPECT_EQ(import_folder_projects(storage, {{"New", "/music/New"}}).value(), 1);
  // These are old, arch, Song A, the new Shelved and New.
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects"), "5");
}

TEST_F(ProjectStore, RelinkSetsTheSourceAndDropsTheFactsTogether) {
  add_project("p", "Song", "/old/Song");
  const ProjectFolderMetadata facts{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(save_folder_metadata(storage, "p", facts));
  clock->advance_ms(10);
  // The name "0" is stored as NULL, which is why the query below needs COALESCE: joining NULL with
  // || would make the whole text NULL. The path is trimmed and the display name is left alone.
  ASSERT_TRUE(relink_project_folder(storage, "p", "0", " /new/Song "));
  EXPECT_EQ(query("SELECT COALESCE(ableton_name, 'NULL') || '|' || ableton_path || '|' || display_name || '|' || "
                  "updated_at_ms FROM projects WHERE id = 'p'"),
            "NULL|/new/Song|Song|" + std::to_string(now()));
  EXPECT_EQ(query("SELECT COUNT(*) FROM project_folder_metadata"), "0");
  EXPECT_EQ(relink_project_folder(storage, "nope", "x", "/x").error(), "Project not found: nope");

  // When the facts cannot be dropped the source stays as it was.
  ASSERT_TRUE(save_folder_metadata(storage, "p", facts));
  // The trigger makes the delete of the facts fail, which must keep the new path out as well: both
  // changes happen or neither does.
  exec("CREATE TRIGGER keep_facts BEFORE DELETE ON project_folder_metadata BEGIN SELECT RAISE(ABORT, 'facts held'); END");
  EXPECT_EQ(relink_project_folder(storage, "p", "Other", "/other").error(),
            "Failed to clear project folder metadata: facts held");
  EXPECT_EQ(query("SELECT ableton_path FROM projects WHERE id = 'p'"), "/new/Song");
  EXPECT_EQ(query("SELECT COUNT(*) FROM project_folder_metadata"), "1");
}

TEST_F(ProjectStore, SavingFactsTwiceKeepsTheSecond) {
  add_project("p", "Song", "/s");
  ASSERT_TRUE(save_folder_metadata(storage, "p", ProjectFolderMetadata{1, 2, 3, 4, 5, 6, 7, 8}));
  // The second save replaces the whole row: the missing first and third values become NULL and do
  // not keep the earlier 1 and 3.
  ASSERT_TRUE(save_folder_metadata(storage, "p", ProjectFolderMetadata{std::nullopt, 20, std::nullopt, 40, 50, 60, 70, 80}));
  EXPECT_EQ(query("SELECT COALESCE(created_at_ms, 'N') || ',' || modified_at_ms || ',' || "
                  "COALESCE(latest_file_modified_at_ms, 'N') || ',' || file_count || ',' || total_size_bytes || ',' || "
                  "als_file_count || ',' || audio_file_count || ',' || scanned_at_ms || ',' || COUNT(*) FROM "
                  "project_folder_metadata"),
            "N,20,N,40,50,60,70,80,1");
  EXPECT_EQ(save_folder_metadata(storage, "ghost", ProjectFolderMetadata{}).error(),
            "Failed to save project folder metadata: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace tarrow
