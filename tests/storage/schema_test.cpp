/*
 * Runs init_schema on new, finished, old and half-migrated SQLite files and reads the outcome back
 * with plain SQL. Library supplies a path in a temporary directory, and each test decides what the
 * file holds before init_schema sees it. LegacyLibrary loads an old dump and migrates it during
 * SetUp, so its tests start from the migrated state. The old tables have to be written through
 * open_schema_connection before init_schema runs, or there would be nothing to migrate.
 */
#include "storage/schema.h"

#include "actions/actions.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarrow {
namespace {

using test::TempDir;

// The constructor sets the path without calling init_schema, which leaves tests free to put old
// tables in first. Each conn() call opens a connection of its own. dir is declared first so that
// it outlives storage.
struct Library {
  TempDir dir;
  Storage storage;
  Library() { set_database_path(storage, dir / "tarrow-studio.sqlite"); }
  std::filesystem::path path() const { return *storage.database_path; }
  Connection conn() const { return open_connection(storage).value(); }
};

// Needs a query that yields a row, such as a count; an empty result fails the test here. Where no
// row is a possible answer, text_at is the one to use.
int64_t scalar(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error();
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return st->int64(0);
}

// Gives nullopt both for a missing row and for a NULL value, so an expected nullopt does not by
// itself prove that the row exists.
std::optional<std::string> text_at(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql).value();
  if (!st.step().value()) return std::nullopt;
  return st.opt_text(0);
}

// n must not exceed the size of v. SQLite's ALTER TABLE ADD COLUMN appends at the end, so the last
// names are where added columns show up, in the order they were added.
std::vector<std::string> tail(std::vector<std::string> v, size_t n) { return {v.end() - n, v.end()}; }

TEST(Schema, FreshLibraryHasEveryTableAndIndex) {
  Library lib;
  ASSERT_TRUE(init_schema(lib.path()));
  auto conn = lib.conn();
  // SQLite creates sqlite_sequence itself once a table uses AUTOINCREMENT, so it is counted apart.
  // A new table in the schema means raising this number, and a new idx_ index the one below.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence'"), 26);
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = 'sqlite_sequence'"), 1);
  // The pattern leaves out the indexes SQLite makes for UNIQUE and PRIMARY KEY constraints, whose
  // names begin with sqlite_autoindex.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 25);
  EXPECT_EQ(text_at(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(conn, "SELECT rule_version FROM action_rule_state WHERE id = 1"), 2);

  using V = std::vector<std::string>;
  // The legacy test expects the same three names at the end of events, so a new library and a
  // migrated one agree on their order.
  EXPECT_EQ(tail(table_columns(conn, "events").value(), 3), (V{"value_unreadable", "action_id", "action_cause"}));
  EXPECT_EQ(tail(table_columns(conn, "sessions").value(), 2), (V{"als_path", "take_origin"}));
  EXPECT_EQ(tail(table_columns(conn, "projects").value(), 1), (V{"ableton_shown_path"}));
  EXPECT_EQ(tail(table_columns(conn, "organizer_projects").value(), 5),
            (V{"origin", "source_producer", "share_id", "origin_manifest_json", "share_show_time"}));
  EXPECT_EQ(tail(table_columns(conn, "organizer_tracks").value(), 2),
            (V{"source_track_id", "share_alternate_bounce_id"}));
  EXPECT_EQ(tail(table_columns(conn, "organizer_bounces").value(), 3),
            (V{"source_bounce_id", "owns_audio_file", "file_modified_ms"}));
  EXPECT_EQ(tail(table_columns(conn, "parameter_changes").value(), 2), (V{"als_track_id", "als_device_id"}));
  EXPECT_EQ(tail(table_columns(conn, "devices").value(), 1), (V{"als_id"}));
  EXPECT_EQ(tail(table_columns(conn, "tracks").value(), 1), (V{"als_id"}));
  // The total guards the columns in front of the three that tail compares.
  EXPECT_EQ(table_columns(conn, "events").value().size(), 32u);
}

TEST(Schema, SecondRunChangesNothing) {
  Library lib;
  ASSERT_TRUE(init_schema(lib.path()));
  auto before = lib.conn();
  // SQLite raises schema_version whenever the schema changes, so an equal number after the second
  // run means that no table, index or column was created or altered.
  const int64_t version = scalar(before, "PRAGMA schema_version");
  const int64_t changes = scalar(before, "SELECT count(*) FROM projects");
  ASSERT_TRUE(init_schema(lib.path()));
  auto after = lib.conn();
  EXPECT_EQ(scalar(after, "PRAGMA schema_version"), version);
  EXPECT_EQ(scalar(after, "SELECT count(*) FROM projects"), changes);
}

TEST(Schema, ConstraintsAndDefaults) {
  Library lib;
  ASSERT_TRUE(init_schema(lib.path()));
  auto conn = lib.conn();
  // The CHECK on id holds this table to a single row, the one read elsewhere with WHERE id = 1.
  auto bad = conn.exec("INSERT INTO action_rule_state VALUES (2, 2)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "CHECK constraint failed: id = 1");

  // s1 owns an event, while s2 owns identity links, change counts and a device but no event, so
  // the two deletes below can end differently.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 1, 1), ('s2', 1, 1);"
      "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms)"
      "  VALUES ('s1', 'p', 's', 'e', 1, 't', 'd', 1);"
      "INSERT INTO als_identity_links VALUES ('s2', 'track', 'ptr', 'als:1', 1);"
      "INSERT INTO session_change_counts VALUES ('s2', 'st', 1, 1);"
      "INSERT INTO devices (id, session_id, track_id, role, chain_index) VALUES ('d', 's2', 't', 'instrument', 0);"));
  EXPECT_EQ(text_at(conn, "SELECT take_origin FROM sessions WHERE id = 's1'"), "recorded");
  EXPECT_EQ(scalar(conn, "SELECT value_unreadable FROM events"), 0);
  EXPECT_EQ(scalar(conn, "SELECT enabled FROM devices"), 1);
  // Taken out by hand, so that deleting s2 below is a test of the links and counts alone.
  ASSERT_TRUE(conn.exec("DELETE FROM devices"));

  // Events do not go with their session: they block its deletion. SQLite enforces foreign keys per
  // connection and by default has them off, so this also shows that open_connection turns them on.
  auto with_events = conn.exec("DELETE FROM sessions WHERE id = 's1'");
  ASSERT_FALSE(with_events);
  EXPECT_EQ(with_events.error(), "FOREIGN KEY constraint failed");
  // With no event in the way the delete passes and takes the links and counts along.
  ASSERT_TRUE(conn.exec("DELETE FROM sessions WHERE id = 's2'"));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM als_identity_links"), 0);
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM session_change_counts"), 0);

  // One project with two kinds of dependants: after the delete the planner task is still there
  // with a NULL project_id, while the folder metadata is gone.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p', 'P', 1, 1);"
      "INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms)"
      "  VALUES ('t', 'T', '2026-01-01', 'mix', 'p', 1, 1);"
      "INSERT INTO project_folder_metadata (project_id, file_count, total_size_bytes, als_file_count,"
      "  audio_file_count, scanned_at_ms) VALUES ('p', 0, 0, 0, 0, 1);"
      "DELETE FROM projects WHERE id = 'p';"));
  EXPECT_EQ(scalar(conn, "SELECT project_id IS NULL FROM planner_tasks"), 1);
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM project_folder_metadata"), 0);

  // A chain of owners, release to track to bounce to comment, with a share link on the release.
  // The inserts run from the top down because each row refers to the one before it.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('r', 1, 1);"
      "INSERT INTO organizer_tracks (id, project_id, position) VALUES ('t', 'r', 0);"
      "INSERT INTO organizer_bounces (id, track_id, position, added_at_ms) VALUES ('b', 't', 0, 1);"
      "INSERT INTO organizer_comments (id, bounce_id, created_at_ms) VALUES ('c', 'b', 1);"
      "INSERT INTO share_links (project_id, share_id, url) VALUES ('r', 's', 'u');"));
  // In SQL, joining with NULL gives NULL, so a match also proves that none of these defaults is
  // NULL.
  EXPECT_EQ(text_at(conn, "SELECT release_type || '/' || origin || '/' || share_show_time || '/' || name || '|' "
                          "FROM organizer_projects"),
            "album/native/0/|");
  // Deleting the top row has to reach comments three levels down. Counts cannot be negative, so a
  // sum of 0 means each table is empty.
  ASSERT_TRUE(conn.exec("DELETE FROM organizer_projects"));
  EXPECT_EQ(scalar(conn, "SELECT (SELECT count(*) FROM organizer_tracks) + (SELECT count(*) FROM organizer_bounces)"
                         " + (SELECT count(*) FROM organizer_comments) + (SELECT count(*) FROM share_links)"),
            0);
}

// SetUp runs anew for each test, on a fresh directory, so changes one test makes to the migrated
// library do not reach the next. A failed ASSERT in it keeps the test body from running.
class LegacyLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(test::test_data("storage/legacy_library.sql"));
    std::stringstream sql;
    sql << in.rdbuf();
    auto conn = open_schema_connection(lib.path()).value();
    ASSERT_TRUE(conn.exec(sql.str()));
    // Replacing the connection with an empty one lets go of the loading connection before
    // init_schema opens the file.
    conn = Connection();
    auto result = init_schema(lib.path(), clock);
    ASSERT_TRUE(result) << result.error();
  }
  Library lib;
  ManualClock clock{1'800'000'000'000};
};

// Back-filling als_path depends on what the old path names: session-1000 has a set file and gets
// it, while session-9000 has a folder and stays NULL.
TEST_F(LegacyLibrary, GainsColumnsAndBackFills) {
  auto conn = lib.conn();
  EXPECT_EQ(tail(table_columns(conn, "sessions").value(), 2), (std::vector<std::string>{"als_path", "take_origin"}));
  EXPECT_EQ(text_at(conn, "SELECT als_path FROM sessions WHERE id = 'session-1000'"), "X\\Song.ALS");
  EXPECT_EQ(text_at(conn, "SELECT als_path FROM sessions WHERE id = 'session-9000'"), std::nullopt);
  EXPECT_EQ(tail(table_columns(conn, "events").value(), 3),
            (std::vector<std::string>{"value_unreadable", "action_id", "action_cause"}));
  EXPECT_GT(table_columns(conn, "events").value().size(), 30u);
}

TEST_F(LegacyLibrary, MarksUnreadableValuesAndRelabels) {
  auto conn = lib.conn();
  // The inner query fixes the id order in which the values are joined. group_concat skips NULLs,
  // which is why the action query below wraps its columns in coalesce: each event keeps its place
  // in the list.
  EXPECT_EQ(text_at(conn, "SELECT group_concat(value_unreadable, ',') FROM (SELECT value_unreadable FROM events "
                          "ORDER BY id)"),
            "1,0,0");
  // Relabelled with the current rule: only the readable change is labelled.
  EXPECT_EQ(text_at(conn, "SELECT group_concat(coalesce(action_id, 'null') || ':' || coalesce(action_cause, "
                          "'null'), ',') FROM (SELECT * FROM events ORDER BY id)"),
            "null:null,2:unknown,null:null");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM session_change_counts"), 0);
  EXPECT_EQ(scalar(conn, "SELECT rule_version FROM action_rule_state"), 2);
}

// A project made here is named from the session that caused it: session-1000, started at 1000,
// gives project-1000-session-1000. A project id therefore tells which session founded it.
TEST_F(LegacyLibrary, FilesLegacySessionsUnderProjects) {
  auto conn = lib.conn();
  auto project_of = [&](const char* session) {
    return text_at(conn, std::string("SELECT project_id FROM sessions WHERE id = '") + session + "'");
  };
  // The earlier of two sessions of one set creates the project; the later joins it.
  EXPECT_EQ(project_of("session-1000"), "project-1000-session-1000");
  EXPECT_EQ(project_of("session-3000"), "project-1000-session-1000");
  // The 3500 is not the fixture clock's 1'800'000'000'000, so a back-filled project is dated from
  // the old data and not from the moment of migration.
  EXPECT_EQ(text_at(conn, "SELECT display_name || '|' || ableton_name || '|' || ableton_path || '|' || updated_at_ms "
                          "FROM projects WHERE id = 'project-1000-session-1000'"),
            "Song|Song|X\\Song.ALS|3500");
  // Only "0" as a name: an untitled project without name or path.
  EXPECT_EQ(text_at(conn, "SELECT display_name || '|' || coalesce(ableton_name, 'none') || '|' || "
                          "coalesce(ableton_path, 'none') FROM projects WHERE id = 'project-5000-session-5000'"),
            "Untitled Ableton Set|none|none");
  // An archived match is left alone and a new project is made.
  EXPECT_EQ(project_of("session-7000"), "project-7000-session-7000");
  EXPECT_EQ(scalar(conn, "SELECT updated_at_ms FROM projects WHERE id = 'old-archived'"), 1);
  // A folder path: named after its last component.
  EXPECT_EQ(text_at(conn, "SELECT display_name FROM projects WHERE id = 'project-9000-session-9000'"),
            "Folder Project");
  // A tab passes SQL TRIM (spaces only) yet is blank: an untitled project.
  EXPECT_EQ(text_at(conn, "SELECT display_name FROM projects WHERE id = 'project-9500-session-9500'"),
            "Untitled Ableton Set");

  // A later start files nothing again and copies no path again.
  const int64_t projects = scalar(conn, "SELECT count(*) FROM projects");
  // The cleared path is a probe: if the back-fill ran at each start, the old value X\Song.ALS
  // would be back after the next init_schema.
  ASSERT_TRUE(conn.exec("UPDATE sessions SET als_path = NULL WHERE id = 'session-1000'"));
  ASSERT_TRUE(init_schema(lib.path(), clock));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM projects"), projects);
  EXPECT_EQ(text_at(conn, "SELECT als_path FROM sessions WHERE id = 'session-1000'"), std::nullopt);
}

// Adding a column and filling it must succeed or fail together. The test makes the fill fail once,
// checks that the column is gone too, then removes the obstacle and lets the next start do both.
TEST(Schema, InterruptedEventMigrationFinishesNextTime) {
  Library lib;
  {
    auto conn = open_schema_connection(lib.path()).value();
    // SQLite accepts a trigger on a column that does not exist yet, so this one lies idle until
    // the migration adds value_unreadable and updates it. The single event carries a payload that
    // the back-fill must mark.
    ASSERT_TRUE(conn.exec(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, started_at_ms INTEGER NOT NULL, created_at_ms INTEGER NOT NULL);"
        "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT, protocol TEXT NOT NULL,"
        " source TEXT NOT NULL, event_type TEXT NOT NULL, timestamp_ms INTEGER NOT NULL, title TEXT NOT NULL,"
        " description TEXT NOT NULL, payload TEXT, created_at_ms INTEGER NOT NULL);"
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload,"
        " created_at_ms) VALUES (NULL, 'p', 's', 'e', 1, 't', 'd', 'x object at 0x1', 1);"
        // Makes the back-fill fail once, after the ALTER.
        "CREATE TRIGGER block_backfill BEFORE UPDATE OF value_unreadable ON events BEGIN"
        " SELECT RAISE(ABORT, 'interrupted'); END;"));
  }
  auto first = init_schema(lib.path());
  ASSERT_FALSE(first);
  {
    auto conn = lib.conn();
    auto cols = table_columns(conn, "events").value();
    // RAISE(ABORT) undoes just the failing UPDATE, so the ALTER disappears only because
    // init_schema rolls its transaction back. A column left behind without its values would look
    // like a finished migration.
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "value_unreadable"), 0) << "the ALTER must roll back too";
    ASSERT_TRUE(conn.exec("DROP TRIGGER block_backfill"));
  }
  ASSERT_TRUE(init_schema(lib.path()));
  auto conn = lib.conn();
  // A 1 takes both steps: the column was added again, and the back-fill marked the old event.
  EXPECT_EQ(scalar(conn, "SELECT value_unreadable FROM events"), 1);
}

}  // namespace
}  // namespace tarrow
