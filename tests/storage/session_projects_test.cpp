/*
 * Files recorded takes under projects and stores links from live pointers to als keys in a library
 * database, then reads the tables back with plain SQL. The project tests start with one unfiled
 * active take, s1, and report a set name, a set path or both, from which the storage call finds or
 * makes a project. The link tests write nearly the same batch several times to tell changed rows
 * from repeated ones. Expected ids and update times are built from now(), so the clock must stand
 * still between call and check.
 */
#include "storage/session_projects.h"

#include "storage/set_identity_links.h"
#include "storage/takes.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

class SessionProjects : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(insert_active_session(storage, {true, "s1", 1, std::nullopt}));
  }
  // Gives the text null for an unfiled take, so the tests can compare plain strings.
  std::string project_of(const char* session) {
    return query(std::string("SELECT coalesce(project_id, 'null') FROM sessions WHERE id = '") + session + "'");
  }
};

TEST_F(SessionProjects, UnusableFactsDoNothing) {
  // A blank name and the path "0" both count as no fact: the call succeeds, but writes neither a
  // project nor the take's own name.
  ASSERT_TRUE(remember_session_project(storage, "s1", "  ", "0"));
  EXPECT_EQ(query("SELECT count(*) FROM projects"), "0");
  EXPECT_EQ(query("SELECT coalesce(project_name, 'null') FROM sessions"), "null");
}

TEST_F(SessionProjects, CreatesAProjectNamedAfterTheSet) {
  // The blanks round the path are trimmed, and the display name is the file name without .als.
  // With no name reported, ableton_name stays NULL.
  ASSERT_TRUE(remember_session_project(storage, "s1", std::nullopt, " C:\\Music\\My Song.als "));
  EXPECT_EQ(project_of("s1"), "project-" + std::to_string(now()));
  EXPECT_EQ(query("SELECT display_name || '|' || coalesce(ableton_name, 'null') || '|' || ableton_path FROM projects"),
            "My Song|null|C:\\Music\\My Song.als");
  // A second take in the same millisecond with another set gets its own project.
  ASSERT_TRUE(insert_active_session(storage, {true, "s2", 1, std::nullopt}));
  // The id made from the clock is already taken by the first project, so the number goes up by
  // one.
  ASSERT_TRUE(remember_session_project(storage, "s2", "Other", "D:\\Other\\Other.als"));
  EXPECT_EQ(project_of("s2"), "project-" + std::to_string(now() + 1));
}

TEST_F(SessionProjects, MatchesByPathKeyNewestFirstSkippingArchived) {
  // The stored paths differ in case, slash direction and closing slash, and the reported path
  // names a file inside that folder. The archived row has the latest update, 30, and would win if
  // it were not skipped; of the other two, 20 beats 10.
  exec(R"SQL(
    INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES
      ('old', 'Old', 'c:/music/song project/', NULL, 0, 10),
      ('new', 'New', 'C:\Music\Song Project', NULL, 0, 20),
      ('archived', 'Arch', 'C:\Music\Song Project', 5, 0, 30);
  )SQL");
  ASSERT_TRUE(remember_session_project(storage, "s1", "Song", "C:\\Music\\Song Project\\Song.als"));
  EXPECT_EQ(project_of("s1"), "new");
  EXPECT_EQ(query("SELECT ableton_name || '|' || updated_at_ms FROM projects WHERE id = 'new'"),
            "Song|" + std::to_string(now()));
}

TEST_F(SessionProjects, MatchesByNameExactly) {
  exec("INSERT INTO projects (id, display_name, ableton_name, created_at_ms, updated_at_ms) VALUES "
       "('p', 'Night Drive', 'nd-set', 0, 0)");
  ASSERT_TRUE(insert_active_session(storage, {true, "s2", 1, std::nullopt}));
  // The name is matched against display_name here, as ableton_name holds something else; a
  // difference in case is enough to miss.
  ASSERT_TRUE(remember_session_project(storage, "s1", "night drive", std::nullopt));
  EXPECT_NE(project_of("s1"), "p");
  ASSERT_TRUE(remember_session_project(storage, "s2", "Night Drive", std::nullopt));
  EXPECT_EQ(project_of("s2"), "p");
}

TEST_F(SessionProjects, NeverMovesAFiledTake) {
  exec("INSERT INTO projects (id, display_name, ableton_name, created_at_ms, updated_at_ms) VALUES "
       "('mine', 'Mine', 'Kept', 0, 0), ('other', 'Other', 'Other', 0, 0);"
       "UPDATE sessions SET project_id = 'mine';");
  // The facts fit the project other, yet the take stays in mine. The take's own columns take the
  // new facts, while the project has its gap filled: the name Kept stays, the NULL path is set.
  ASSERT_TRUE(remember_session_project(storage, "s1", "Other", "C:\\x\\Other.als"));
  EXPECT_EQ(project_of("s1"), "mine");
  EXPECT_EQ(query("SELECT project_name || '|' || project_path FROM sessions"), "Other|C:\\x\\Other.als");
  EXPECT_EQ(query("SELECT ableton_name || '|' || ableton_path FROM projects WHERE id = 'mine'"),
            "Kept|C:\\x\\Other.als");
}

TEST_F(SessionProjects, ReportForAVanishedTakeChangesNothing) {
  ASSERT_TRUE(remember_session_project(storage, "ghost", "Song", "C:\\Song.als"));
  EXPECT_EQ(query("SELECT count(*) FROM projects"), "0");
}

TEST_F(SessionProjects, FactsAndFilingLandTogether) {
  // If filing fails, the reported facts are not left behind on an unfiled
  // take, where another process's start-up back-fill would file it apart.
  exec("CREATE TRIGGER no_filing BEFORE UPDATE OF project_id ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = remember_session_project(storage, "s1", "Song", "C:\\Song Project\\Song.als");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to attach capture to project: refused");
  EXPECT_EQ(query("SELECT coalesce(project_name, 'none') || '|' || coalesce(project_path, 'none') FROM sessions"),
            "none|none");
  EXPECT_EQ(query("SELECT count(*) FROM projects"), "0");
}

TEST_F(SessionProjects, Assign) {
  exec("INSERT INTO projects (id, display_name, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
       "('p', 'P', NULL, 0, 0), ('arch', 'A', 5, 0, 0)");
  ASSERT_TRUE(assign_session_project(storage, "s1", "p"));
  EXPECT_EQ(project_of("s1"), "p");
  EXPECT_EQ(assign_session_project(storage, "s1", "arch").error(), "Project not found or archived: arch");
  EXPECT_EQ(project_of("s1"), "p");
  EXPECT_EQ(assign_session_project(storage, "ghost", "p").error(), "Saved session not found: ghost");
  ASSERT_TRUE(assign_session_project(storage, "s1", std::nullopt));
  EXPECT_EQ(project_of("s1"), "null");
}

class IdentityLinks : public test::LibraryTest {};

TEST_F(IdentityLinks, WriteTwiceAndMarkStale) {
  ASSERT_TRUE(insert_active_session(storage, {true, "s1", 1, std::nullopt}));
  EXPECT_EQ(write_als_links(Storage{}, "s1", {}, 1).value(), 0);  // empty: no connection at all
  std::vector<AlsIdentityLink> links;
  for (int i = 0; i < 10; ++i) links.push_back({"ptr" + std::to_string(i), "als:" + std::to_string(i), false});
  // The same pointer as the first track link, but for a device: the two are separate links, so
  // eleven rows are written.
  links.push_back({"ptr0", "als:0/7", true});
  exec("INSERT INTO schema_projection_state VALUES ('s1', 0, 0, 0)");
  EXPECT_EQ(write_als_links(storage, "s1", links, 100).value(), 11);
  EXPECT_EQ(query("SELECT count(*) FROM schema_projection_state"), "0");
  exec("INSERT INTO schema_projection_state VALUES ('s1', 0, 0, 0)");
  // The same links at a later time count as no change: the projection row survives and
  // linked_at_ms stays 100. A write that changes something removes the projection row.
  EXPECT_EQ(write_als_links(storage, "s1", links, 200).value(), 0);
  EXPECT_EQ(query("SELECT count(*) FROM schema_projection_state"), "1");
  EXPECT_EQ(query("SELECT max(linked_at_ms) FROM als_identity_links"), "100");
  links[3].als_key = "als:33";
  EXPECT_EQ(write_als_links(storage, "s1", links, 300).value(), 1);
  EXPECT_EQ(query("SELECT count(*) FROM schema_projection_state"), "0");

  exec("INSERT INTO als_identity_links VALUES ('s1', 'Track', 'odd', 'als:x', 0)");
  auto conn = open_connection(storage).value();
  auto maps = load_als_links(conn, "s1").value();
  EXPECT_EQ(maps.track_links.size(), 10u);
  EXPECT_EQ(maps.device_links.at("ptr0"), "als:0/7");
  EXPECT_EQ(read_als_links(storage, "s1").value().size(), 10u);
}

// The reads fail at a chosen row: the links come from a view whose column
// raises an integer overflow on the row marked bad.
TEST(IdentityLinkReads, FailureNamesTheQueryOrTheRow) {
  struct Case {
    const char* rows;
    const char* want;
  };
  // The last value of a row is its bad flag. A failure on the first row is reported as the query's
  // (links), one after a good row as that row's (link).
  const Case cases[] = {
      {"('s1', 'track', 'a', 0), ('s1', 'track', 'b', 1)", "Failed to read als link: integer overflow"},
      {"('s1', 'track', 'a', 1), ('s1', 'track', 'b', 0)", "Failed to read als links: integer overflow"},
  };
  for (const auto& c : cases) {
    // Declared before conn, so the directory is destroyed after it.
    test::TempDir dir;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "links.sqlite").c_str(), &raw), SQLITE_OK);
    Connection conn(raw);
    // The smallest 64-bit integer has no positive counterpart, so abs() fails on it. CASE keeps
    // the good rows away from that call.
    ASSERT_TRUE(conn.exec(std::string("CREATE TABLE t (session_id TEXT, kind TEXT, live_ptr TEXT, bad INTEGER);"
                                      "INSERT INTO t VALUES ") +
                          c.rows +
                          ";"
                          "CREATE VIEW als_identity_links AS SELECT session_id, kind, live_ptr, "
                          "CASE WHEN bad THEN abs(-9223372036854775807 - 1) ELSE 'als:1' END AS als_key FROM t"));
    auto maps = load_als_links(conn, "s1");
    ASSERT_FALSE(maps) << c.rows;
    EXPECT_EQ(maps.error(), c.want) << c.rows;
  }
}

TEST_F(IdentityLinks, NewestSnapshot) {
  ASSERT_TRUE(insert_active_session(storage, {true, "s1", 1, std::nullopt}));
  EXPECT_EQ(read_newest_snapshot(storage).value(), std::nullopt);
  // The heartbeat is latest but is no snapshot. Two rows share time 20, and the one stored later,
  // n 3, wins.
  exec(R"SQL(
    INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms) VALUES
      ('s1', 'p', 's', 'live_set_snapshot', 10, 't', 'd', '{"n":1}', 0),
      ('s1', 'p', 's', 'session_snapshot', 20, 't', 'd', '{"n":2}', 0),
      ('s1', 'p', 's', 'set_snapshot', 20, 't', 'd', '{"n":3}', 0),
      ('s1', 'p', 's', 'heartbeat', 30, 't', 'd', '{"n":4}', 0);
  )SQL");
  EXPECT_EQ(read_latest_snapshot(storage, "s1").value()->at("n"), 3);
  EXPECT_EQ(read_newest_snapshot(storage).value()->at("n"), 3);
  exec("INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
       "created_at_ms) VALUES ('s1', 'p', 's', 'live_set_snapshot', 40, 't', 'd', 'not json', 0)");
  // The newest snapshot cannot be parsed, and the answer is empty rather than the older n 3.
  EXPECT_EQ(read_latest_snapshot(storage, "s1").value(), std::nullopt);
}

}  // namespace
}  // namespace tarrow
