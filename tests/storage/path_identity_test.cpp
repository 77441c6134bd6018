/*
 * Builds a library whose rows name one project folder by several spellings, then checks what
 * init_schema makes of them. OldLibrary lays out real folders, symlinks and a Wine prefix in a
 * temporary directory, fills the SQLite file with matching rows, and deletes the fact that marks
 * paths as resolved. Each test then calls init_schema once more, which does the resolving and
 * merging, and reads the tables back as text. The fact has to be gone before that call, since a
 * library that holds it keeps its paths as they are.
 */
#include "storage/path_identity.h"

#include "storage/schema.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Reads a whole result as text, so one comparison covers all rows and columns. SQL NULL comes out
// as the word NULL, and numbers as their digits, which is why the expectations quote them.
std::vector<std::vector<std::string>> rows(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql).value();
  std::vector<std::vector<std::string>> out;
  while (st.step().value()) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st.get()); ++i) row.push_back(st.opt_text(i).value_or("NULL"));
    out.push_back(std::move(row));
  }
  return out;
}

// A failed ASSERT_TRUE returns from this helper and not from its caller, so the caller goes on.
// The helper also lets the constructor below run asserted statements, as ASSERT macros cannot
// stand directly in a constructor.
void exec(Connection& conn, const std::string& sql) { ASSERT_TRUE(conn.exec(sql)) << sql; }

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A library filled before paths were resolved on their way in: Live under
// the compatibility layer named the set through the prefix, whose user's
// Music folder links to the home folder's, and the producer connected the
// home folder's Music, so the song came in twice.
struct OldLibrary {
  // Member order matters here: each path is built from those above it, and destruction runs in
  // reverse, so storage goes before the environment variable is restored and the directory is
  // removed.
  TempDir dir;
  // Canonical because the temporary directory may itself lie behind a link; the expected values
  // are compared as text with paths that init_schema has resolved.
  fs::path root = fs::canonical(dir.path());
  fs::path music = root / "home" / "Music";
  fs::path folder = music / "Song Project";
  fs::path set = folder / "Song.als";
  fs::path prefix = root / "prefix";
  // Differs from set as text but reaches the same file once the Music link in the prefix is
  // followed.
  fs::path through_prefix = prefix / "drive_c" / "users" / "ana" / "Music" / "Song Project" / "Song.als";
  // Stays set as long as the struct lives, so it also covers the init_schema calls the tests make
  // after construction.
  ScopedEnv wine{"WINEPREFIX", prefix.string()};
  Storage storage;

  OldLibrary() {
    fs::create_directories(folder);
    fs::create_directories(music / "Other Project");
    std::ofstream(set) << "set";
    fs::create_directories(prefix / "drive_c" / "users" / "ana");
    fs::create_symlink(music, prefix / "drive_c" / "users" / "ana" / "Music");
    fs::create_directories(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    set_database_path(storage, root / "tarrow-studio.sqlite");
    EXPECT_TRUE(init_schema(*storage.database_path));
    auto conn = open_connection(storage).value();
    // The init_schema call above ran before there were any rows to resolve. Without this delete,
    // the next call would find the fact and leave the rows below untouched.
    exec(conn, "DELETE FROM library_facts WHERE key = '" + std::string(kPathsResolvedFact) + "'");
    // Captured first: the project Tarrow made from the set Live reported.
    exec(conn, "INSERT INTO projects (id, display_name, ableton_name, ableton_path, created_at_ms, updated_at_ms) VALUES "
               "('p-played', 'Song', 'Song', " + q(through_prefix) + ", 1000, 5000), "
               "('p-connected', 'Song', 'Song', " + q(folder) + ", 2000, 6000), "
               "('p-other', 'Other', 'Other', " + q(music / "Other Project") + ", 3000, 3000)");
    // Created at 500, before either twin, and naming the same set. It would win as the oldest
    // project if archived ones took part in the merge.
    exec(conn, "INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
               "('p-archived', 'Song (old)', " + q(through_prefix) + ", 4000, 500, 4000)");
    // Hangs on p-connected, the twin that disappears, so finding it later under p-played shows
    // that it was moved and not lost with its project.
    exec(conn, "INSERT INTO project_folder_metadata (project_id, file_count, total_size_bytes, als_file_count, "
               "audio_file_count, scanned_at_ms) VALUES ('p-connected', 3, 300, 1, 2, 6000)");
    // Three spellings of one set: through the prefix's link, as a Windows path, and already
    // resolved. The two NULL project paths must stay NULL.
    exec(conn, "INSERT INTO sessions (id, project_id, capture_status, project_path, als_path, take_origin, "
               "started_at_ms, ended_at_ms, created_at_ms) VALUES "
               "('s-played', 'p-played', 'complete', " + q(through_prefix) + ", " + q(through_prefix) +
               ", 'recorded', 1000, 2000, 1000), "
               "('s-live-form', 'p-played', 'complete', NULL, 'C:\\users\\ana\\Music\\Song Project\\Song.als', "
               "'recorded', 3000, 4000, 3000), "
               "('take-6000-0', 'p-connected', 'scanned', NULL, " + q(set) + ", 'scanned', 900, 900, 6000)");
    // The second event has no file_path and names its set in the payload alone. Four backslashes
    // in this source are two in the stored JSON and one in the path it encodes.
    exec(conn, "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
               "payload, file_path, created_at_ms) VALUES "
               "('s-played', 'tarrow.protocol.v1', 'ableton', 'project_saved', 1500, 'Saved', '', '{}', " +
               q(through_prefix) + ", 1500), "
               "('s-live-form', 'tarrow.protocol.v1', 'ableton', 'project_saved', 3500, 'Saved', '', "
               "'{\"project_path\":\"C:\\\\users\\\\ana\\\\Music\\\\Song Project\\\\Song.als\"}', NULL, 3500), "
               "('s-played', 'tarrow.protocol.v1', 'ableton', 'parameter_changed', 1600, 'Moved', '', '{}', NULL, "
               "1600)");
    exec(conn, "INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms) "
               "VALUES ('t1', 'Mix it', '2024-01-02', 'mix', 'p-connected', 1, 1)");
    exec(conn, "INSERT INTO producer_notes (id, title, body, project_id, created_at_ms, updated_at_ms) "
               "VALUES ('n1', 'Idea', 'More bass', 'p-connected', 1, 1)");
    // The keys carry a project id after a prefix, a path after a prefix, and an id inside a JSON
    // array, so rewriting them takes more than replacing a whole value.
    exec(conn, "INSERT INTO report_reflections (id, scope_key, scope_label, context, text, capture_ids, "
               "evidence_ids, created_at_ms) VALUES "
               "('r1', 'project:p-connected', 'Whole project', '', 'Better', '[]', '[]', 1), "
               "('r2', 'version:" + through_prefix.string() + "', 'One version', '', 'Good', '[\"s-played\"]', '[]', 2), "
               "('r3', 'next-session:p-connected', 'Next session', '', 'Try it', '[]', '[]', 3), "
               "('r4', '[\"p-connected\",\"Song\"]', 'Project', '', 'Kept', '[]', '[]', 4)");
  }
};

// Of the unarchived twins, p-played was created at 1000 and p-connected at 2000, so p-played stays
// and the rows that pointed at p-connected are moved to it.
TEST(PathIdentity, TwinsOfOneFolderBecomeOneProjectWithEverythingEitherHeld) {
  OldLibrary lib;
  ASSERT_TRUE(init_schema(*lib.storage.database_path));
  auto conn = open_connection(lib.storage).value();

  // The first project made is kept; it takes the connected folder as its source.
  using Rows = std::vector<std::vector<std::string>>;
  // Four projects went in and three come out. The kept twin has the later of the two update times,
  // 6000 over its own 5000. The archived one keeps its times, and its path is resolved to the set
  // file, not to the folder.
  EXPECT_EQ(rows(conn, "SELECT id, display_name, ableton_path, updated_at_ms, archived_at_ms FROM projects ORDER BY id"),
            (Rows{{"p-archived", "Song (old)", lib.folder.string() + "/Song.als", "4000", "4000"},
                  {"p-other", "Other", (lib.music / "Other Project").string(), "3000", "NULL"},
                  {"p-played", "Song", lib.folder.string(), "6000", "NULL"}}));
  EXPECT_EQ(rows(conn, "SELECT id, project_id, als_path, project_path FROM sessions ORDER BY id"),
            (Rows{{"s-live-form", "p-played", lib.set.string(), "NULL"},
                  {"s-played", "p-played", lib.set.string(), lib.set.string()},
                  {"take-6000-0", "p-played", lib.set.string(), "NULL"}}));
  // The second row started with a NULL file_path, so its value here was taken from the payload and
  // resolved. The parameter change names no file and stays NULL.
  EXPECT_EQ(rows(conn, "SELECT event_type, file_path FROM events ORDER BY id"),
            (Rows{{"project_saved", lib.set.string()}, {"project_saved", lib.set.string()}, {"parameter_changed", "NULL"}}));
  EXPECT_EQ(rows(conn, "SELECT project_id FROM planner_tasks"), (Rows{{"p-played"}}));
  EXPECT_EQ(rows(conn, "SELECT project_id FROM producer_notes"), (Rows{{"p-played"}}));
  EXPECT_EQ(rows(conn, "SELECT id, scope_key FROM report_reflections ORDER BY id"),
            (Rows{{"r1", "project:p-played"},
                  {"r2", "version:" + lib.set.string()},
                  {"r3", "next-session:p-played"},
                  {"r4", "[\"p-played\",\"Song\"]"}}));
  EXPECT_EQ(rows(conn, "SELECT project_id, file_count FROM project_folder_metadata"), (Rows{{"p-played", "3"}}));

  // Once: a second start finds the fact and changes nothing.
  exec(conn, "UPDATE sessions SET als_path = " + q(lib.through_prefix) + " WHERE id = 's-played'");
  ASSERT_TRUE(init_schema(*lib.storage.database_path));
  EXPECT_EQ(rows(conn, "SELECT als_path FROM sessions WHERE id = 's-played'"), (Rows{{lib.through_prefix.string()}}));
}

// Resolving a connected folder must not lose the name the producer knows it by: the real path goes
// to ableton_path and the link's path to ableton_shown_path.
TEST(PathIdentity, AFolderConnectedThroughALinkKeepsTheNameItWasConnectedBy) {
  OldLibrary lib;
  const fs::path linked = lib.root / "Other";
  fs::create_directory_symlink(lib.music / "Other Project", linked);
  {
    auto conn = open_connection(lib.storage).value();
    exec(conn, "UPDATE projects SET ableton_path = " + q(linked) + " WHERE id = 'p-other'");
  }
  ASSERT_TRUE(init_schema(*lib.storage.database_path));
  auto conn = open_connection(lib.storage).value();
  EXPECT_EQ(rows(conn, "SELECT ableton_path, ableton_shown_path FROM projects WHERE id = 'p-other'"),
            (std::vector<std::vector<std::string>>{{(lib.music / "Other Project").string(), linked.string()}}));
}

}  // namespace
}  // namespace tarrow
