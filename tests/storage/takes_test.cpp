/*
 * Follows takes, the rows of the sessions table, through starting, finishing, recovery after a
 * pause, deletion and binding to a set file. A test seeds rows through the library's functions or
 * raw SQL, calls the function under test, then reads the table back with query or row. The
 * fixture's clock stands still unless a test moves it, so ids and times built from it can be
 * compared exactly. Failure cases check the error text and also that the stored rows are
 * unchanged.
 */
#include "storage/takes.h"

#include "storage/event_batch.h"
#include "storage/session_projects.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

#include <fstream>

namespace tarrow {
namespace {

class Takes : public test::LibraryTest {
 protected:
  // Stores a batch of one event for the session. A failed ASSERT leaves only this helper, and the
  // calling test runs on.
  void add_event(const std::string& session, int64_t t, const char* type = "parameter_changed") {
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "ableton";
    e.event_type = type;
    e.timestamp_ms = static_cast<uint64_t>(t);
    e.title = "t";
    e.description = "d";
    e.session_id = session;
    ASSERT_TRUE(insert_event_batch(storage, {e}));
  }
  // Joins seven columns into one string, such as "active|recorded|5|null|null|null|null". In SQL,
  // joining with NULL gives NULL, so each column that may be empty is replaced by 'null' first.
  // The id is pasted into the statement and must hold no quote.
  std::string row(const std::string& id) {
    return query("SELECT coalesce(capture_status,'null') || '|' || coalesce(take_origin,'null') || '|' || "
                 "started_at_ms || '|' || coalesce(ended_at_ms,'null') || '|' || coalesce(capture_name,'null') || "
                 "'|' || coalesce(als_path,'null') || '|' || coalesce(project_id,'null') FROM sessions WHERE id = '" +
                 id + "'");
  }
};

TEST_F(Takes, FreshSessionsNeverCollideWithinAMillisecond) {
  // The clock does not move between these calls. An id is built from the current millisecond, and
  // when that one is taken the next is tried: ...000, then ...001, then ...002 for the take made
  // by create_fresh_take, which draws on the same ids.
  auto a = start_fresh_session(storage).value();
  auto b = start_fresh_session(storage).value();
  EXPECT_EQ(a.session_id, "session-1700000000000");
  EXPECT_EQ(b.session_id, "session-1700000000001");
  // The start time moves along with the id, so it can run ahead of the clock.
  EXPECT_EQ(b.started_at_ms, 1'700'000'000'001u);
  auto c = create_fresh_take(storage, std::nullopt, "C:\\Music\\Song.als").value();
  EXPECT_EQ(c.session_id, "session-1700000000002");
  EXPECT_EQ(query("SELECT count(*) FROM sessions"), "3");
}

TEST_F(Takes, InsertAndFinish) {
  ASSERT_TRUE(insert_active_session(storage, {true, "session-5", 5, std::nullopt}));
  ASSERT_TRUE(insert_active_session(storage, {true, "session-5", 99, std::nullopt}));  // exists: unchanged
  // Without a start time no row is written, yet the call succeeds; the count of 1 below shows it.
  ASSERT_TRUE(insert_active_session(storage, {true, "session-6", std::nullopt, std::nullopt}));
  EXPECT_EQ(row("session-5"), "active|recorded|5|null|null|null|null");
  EXPECT_EQ(query("SELECT count(*) FROM sessions"), "1");
  ASSERT_TRUE(finish_session(storage, {false, "session-5", 5, 50}));
  // Finishing an unknown id counts as success, not as an error.
  ASSERT_TRUE(finish_session(storage, {false, "no-such", 5, 50}));
  EXPECT_EQ(row("session-5"), "complete|recorded|5|50|null|null|null");
}

TEST_F(Takes, RecoveryByAge) {
  struct Case {
    int64_t idle_ms;
    bool resumed;
  };
  // The limit is 14,400,000 ms, four hours: one millisecond less resumes the take, exactly four
  // hours closes it. A negative idle time puts the last event a minute ahead of the clock, and
  // that take is resumed as well.
  const Case cases[] = {{14'399'999, true}, {14'400'000, false}, {-60'000, true}};
  for (const auto& c : cases) {
    exec("DELETE FROM events; DELETE FROM sessions;");
    const int64_t last = now() - c.idle_ms;
    // The take starts a second before its last event. In the first case the start is 14,400,999 ms
    // old, past the limit, and the take is still resumed, so age is measured from the last event.
    ASSERT_TRUE(insert_active_session(storage, {true, "session-old", static_cast<uint64_t>(last - 1000), std::nullopt}));
    add_event("session-old", last);
    auto status = recover_active_session(storage).value();
    EXPECT_EQ(status.session_id == "session-old", c.resumed) << c.idle_ms;
    if (!c.resumed) {
      // A take given up is closed at its last event, not at the time of recovery, so the idle
      // hours do not count towards its length.
      EXPECT_EQ(query("SELECT ended_at_ms FROM sessions WHERE id = 'session-old'"), std::to_string(last));
      EXPECT_EQ(query("SELECT capture_status FROM sessions WHERE id = '" + *status.session_id + "'"), "active");
    }
  }
}

TEST_F(Takes, RecoveryOfAnOldEmptyTakeDeletesOrFinishesIt) {
  // Past the four-hour limit. These takes have no events, so their age can only come from the
  // start time.
  const int64_t old = now() - 20'000'000;
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-empty', " + std::to_string(old) +
       ", 0)");
  auto fresh = recover_active_session(storage).value();
  EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id = 'session-empty'"), "0");
  // Recovery just opened this take, and with the latest start it would be the one looked at next.
  // Giving it an end takes it out of the running.
  exec("UPDATE sessions SET ended_at_ms = 1 WHERE id = '" + *fresh.session_id + "'");
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms, als_path) VALUES ('session-bound', " +
       std::to_string(old) + ", 0, 'C:\\a.als')");
  // Two open takes: only the newer one is looked at.
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-older', 5, 0)");
  ASSERT_TRUE(recover_active_session(storage));
  // Being bound to a set file saves an empty take from deletion. With no event to take the time
  // from, it ends at its own start.
  EXPECT_EQ(query("SELECT ended_at_ms FROM sessions WHERE id = 'session-bound'"), std::to_string(old));
  EXPECT_EQ(query("SELECT ended_at_ms FROM sessions WHERE id = 'session-older'"), "<null>");
  // An unknown session gives an empty value, not an error.
  EXPECT_EQ(read_session_time_span(storage, "no-such").value(), std::nullopt);
}

TEST_F(Takes, DeleteRemovesEverythingAndKeepsOtherCapturesReflections) {
  ASSERT_TRUE(insert_active_session(storage, {true, "s1", 1, std::nullopt}));
  add_event("s1", 10);
  // One row for s1 in each table the deletion must clear. The target row carries the moment's id
  // and not the session's, so it has to be found through its moment. The reflections differ in
  // capture_ids: s1 alone, s1 among others, and text that is not JSON.
  exec(R"SQL(
    INSERT INTO creative_moments (id, session_id, title, type, created_at_ms, updated_at_ms) VALUES ('m', 's1', 'M', 'mix_move', 0, 0);
    INSERT INTO creative_moment_targets VALUES ('m', 'track', 't1');
    INSERT INTO tracks (id, session_id, type) VALUES ('t1', 's1', 'midi');
    INSERT INTO schema_projection_state VALUES ('s1', 1, 1, 0);
    INSERT INTO event_curation (session_id, event_id, updated_at_ms) VALUES ('s1', '1', 0);
    INSERT INTO session_notes VALUES ('n', 's1', NULL, 'x', '00:01', 0);
    INSERT INTO session_change_counts VALUES ('s1', 'x', 1, 0);
    INSERT INTO report_reflections VALUES ('only', 'k', 'l', 'c', 'mine alone', '["s1"]', '[]', 0);
    INSERT INTO report_reflections VALUES ('shared', 'k', 'l', 'c', 'both', '["s0","s1",7]', '[]', 0);
    INSERT INTO report_reflections VALUES ('broken', 'k', 'l', 'c', 'x', 's1 not json', '[]', 0);
  )SQL");
  // An unknown id is refused, and the reflections are all still there.
  EXPECT_EQ(delete_session(storage, "missing").error(), "Saved session not found: missing");
  EXPECT_EQ(query("SELECT count(*) FROM report_reflections"), "3");

  ASSERT_TRUE(delete_session(storage, "s1"));
  // Counts cannot be negative, so a sum of 0 means that each of these tables is empty.
  EXPECT_EQ(query("SELECT (SELECT count(*) FROM events) + (SELECT count(*) FROM creative_moments) + "
                  "(SELECT count(*) FROM creative_moment_targets) + (SELECT count(*) FROM tracks) + "
                  "(SELECT count(*) FROM schema_projection_state) + (SELECT count(*) FROM event_curation) + "
                  "(SELECT count(*) FROM session_notes) + (SELECT count(*) FROM session_change_counts) + "
                  "(SELECT count(*) FROM sessions)"),
            "0");
  // The reflection about s1 alone is gone. The shared one loses just the "s1" entry and keeps the
  // number 7, and the one that is not JSON stays as it was although its text mentions s1.
  EXPECT_EQ(query("SELECT group_concat(id || '=' || capture_ids, ' ') FROM (SELECT * FROM report_reflections "
                  "ORDER BY id)"),
            "broken=s1 not json shared=[\"s0\",7]");
}

TEST_F(Takes, FailedDeleteChangesNothing) {
  ASSERT_TRUE(insert_active_session(storage, {true, "s1", 1, std::nullopt}));
  add_event("s1", 10);
  // The trigger fires per deleted row, so it needs a note to exist. RAISE(ABORT) undoes only the
  // statement it stops; deletes made before it come back only if the whole transaction is rolled
  // back.
  exec("CREATE TRIGGER stop_notes BEFORE DELETE ON session_notes BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "INSERT INTO session_notes VALUES ('n', 's1', NULL, 'x', '00:01', 0);");
  EXPECT_EQ(delete_session(storage, "s1").error(), "Failed to delete session session notes: no");
  EXPECT_EQ(query("SELECT count(*) FROM events"), "1");
}

TEST_F(Takes, CreateFreshTakeNamesAndBinds) {
  struct Case {
    std::optional<std::string> path;
    std::string want;  // capture_name|als_path|project_path, or "bare"
  };
  // The path is trimmed and the name is the file name without its extension. ".als" is all name
  // and no extension, so it stays whole, while ".." gives no usable name and falls back to "Take".
  // Blank text, "0" and a missing path all count as no path.
  const Case cases[] = {
      {"  C:\\Music\\My Song.als ", "My Song|C:\\Music\\My Song.als|C:\\Music\\My Song.als"},
      {"D:\\x\\.als", ".als|D:\\x\\.als|D:\\x\\.als"},
      {"D:\\x\\..", "Take|D:\\x\\..|D:\\x\\.."},
      {"   ", "bare"},
      {" 0 ", "bare"},
      {std::nullopt, "bare"},
  };
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p1', 'P', 0, 0)");
  for (const auto& c : cases) {
    auto status = create_fresh_take(storage, "p1", c.path).value();
    const std::string got = query("SELECT coalesce(capture_name,'null') || '|' || coalesce(als_path,'null') || '|' "
                                  "|| coalesce(project_path,'null') || '|' || coalesce(project_id,'null') FROM "
                                  "sessions WHERE id = '" +
                                  *status.session_id + "'");
    // Without a usable path the project is dropped too: "p1" was passed in, but project_id stays
    // NULL.
    if (c.want == "bare") EXPECT_EQ(got, "null|null|null|null");
    else EXPECT_EQ(got, c.want + "|p1");
  }
}

TEST_F(Takes, ResolveOpenFileTake) {
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p', 'P', 0, 0)");
  // The only take of the set belongs to a project: no project given makes a new one.
  exec("INSERT INTO sessions (id, project_id, als_path, started_at_ms, ended_at_ms, created_at_ms, capture_status) "
       "VALUES ('owned', 'p', 'C:\\Beat.als', 10, 20, 0, 'complete')");
  // The leading space is trimmed before the path is compared and stored, as the row below shows.
  auto fresh = resolve_open_file_take(storage, std::nullopt, " C:\\Beat.als").value();
  EXPECT_NE(fresh.session_id, "owned");
  EXPECT_EQ(row(*fresh.session_id), "active|recorded|" + std::to_string(now()) + "|null|Beat|C:\\Beat.als|null");

  // With the project: the finished take is reopened with its old start.
  auto reopened = resolve_open_file_take(storage, "p", "C:\\Beat.als").value();
  EXPECT_EQ(reopened.session_id, "owned");
  EXPECT_EQ(reopened.started_at_ms, 10u);
  // Reopening clears the end and sets the status back to active, but keeps the start of 10 and
  // does not fill in a name.
  EXPECT_EQ(row("owned"), "active|recorded|10|null|null|C:\\Beat.als|p");

  // A scanned take starts now.
  exec("INSERT INTO sessions (id, project_id, als_path, started_at_ms, ended_at_ms, created_at_ms, capture_status, "
       "take_origin) VALUES ('take-1-0', 'p', 'C:\\Other.als', 5, 5, 0, 'scanned', 'scanned')");
  // Moves the clock so that the new start differs from the time the earlier take in this test was
  // made.
  clock->advance_ms(10);
  auto scanned = resolve_open_file_take(storage, "p", "C:\\Other.als").value();
  EXPECT_EQ(scanned.session_id, "take-1-0");
  // Opening a scanned take turns both its status and its origin into those of a live recording,
  // and its placeholder start of 5 is replaced.
  EXPECT_EQ(row("take-1-0"), "active|recorded|" + std::to_string(now()) + "|null|null|C:\\Other.als|p");

  // Without a path: the project's newest open take is answered unchanged.
  auto open = resolve_open_file_take(storage, "p", std::nullopt).value();
  // Both takes of the project are open by now. "owned" started at 10 and this one at the current
  // time, so this one is the newest.
  EXPECT_EQ(open.session_id, "take-1-0");
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('empty', 'E', 0, 0)");
  // A project with no open take gets a new one, filed under the project but without name or path.
  auto bare = resolve_open_file_take(storage, "empty", std::nullopt).value();
  EXPECT_EQ(row(*bare.session_id), "active|recorded|" + std::to_string(now()) + "|null|null|null|empty");
}

TEST_F(Takes, AnchorTake) {
  ASSERT_TRUE(insert_active_session(storage, {true, "s1", 1, std::nullopt}));
  ASSERT_TRUE(insert_active_session(storage, {true, "s2", 1, std::nullopt}));
  // The value tells whether a path was bound. False is a normal answer that leaves the row alone;
  // only an unknown take is an error.
  EXPECT_FALSE(anchor_take(storage, "s1", "   ").value());
  EXPECT_EQ(anchor_take(storage, "nope", "C:\\a.als").error(), "Take not found: nope");
  EXPECT_TRUE(anchor_take(storage, "s1", "C:\\a.als ").value());
  EXPECT_EQ(query("SELECT als_path FROM sessions WHERE id = 's1'"), "C:\\a.als");
  EXPECT_FALSE(anchor_take(storage, "s1", "C:\\b.als").value());  // already bound
  EXPECT_FALSE(anchor_take(storage, "s2", "C:\\a.als").value());  // another take has it
  EXPECT_EQ(query("SELECT als_path FROM sessions WHERE id = 's2'"), "<null>");
}

TEST_F(Takes, RelinkIsAllOrNothing) {
  // The raw string takes backslashes as they are, so 'C:\new.als' here is the same path as
  // "C:\\new.als" in the calls below.
  exec(R"SQL(
    INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p', 'P', 0, 0), ('q', 'Q', 0, 0);
    INSERT INTO sessions (id, project_id, als_path, started_at_ms, created_at_ms) VALUES ('mine', 'p', 'C:\old.als', 1, 0);
    INSERT INTO sessions (id, project_id, als_path, started_at_ms, created_at_ms, take_origin) VALUES
      ('scan', 'p', 'C:\new.als', 1, 0, 'scanned'),
      ('rec', 'p', 'C:\held.als', 1, 0, 'recorded'),
      ('scan2', 'p', 'C:\held.als', 1, 0, 'scanned'),
      ('elsewhere', 'q', 'C:\other.als', 1, 0, 'recorded');
    INSERT INTO schema_projection_state VALUES ('scan', 0, 0, 0);
  )SQL");
  EXPECT_EQ(relink_take_to_set(storage, "mine", "  ").error(), "No file chosen to relink to.");
  EXPECT_EQ(relink_take_to_set(storage, "ghost", "C:\\x.als").error(), "Take not found: ghost");
  // A recorded take of the project holds the set: refused whatever the row order,
  // and the scanned take beside it is not absorbed.
  EXPECT_EQ(relink_take_to_set(storage, "mine", "C:\\held.als").error(),
            "That version already has a recorded take. Move or merge isn't supported yet.");
  EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id = 'scan2'"), "1");
  // A scanned take is absorbed with its marker.
  ASSERT_TRUE(relink_take_to_set(storage, "mine", " C:\\new.als "));
  EXPECT_EQ(query("SELECT als_path FROM sessions WHERE id = 'mine'"), "C:\\new.als");
  EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id = 'scan'"), "0");
  // The marker belonged to the absorbed take and must go with it, or it would refer to a session
  // that no longer exists.
  EXPECT_EQ(query("SELECT count(*) FROM schema_projection_state"), "0");
  // Another project's recorded take does not block; relinking to the same path is fine.
  ASSERT_TRUE(relink_take_to_set(storage, "mine", "C:\\other.als"));
  // Now the take itself holds the path, and it must not be counted as a rival to itself.
  ASSERT_TRUE(relink_take_to_set(storage, "mine", "C:\\other.als"));
}

TEST_F(Takes, FailedAbsorptionLeavesEverything) {
  // The track refers to the scanned take and absorption does not remove it, so deleting that take
  // breaks a foreign key. Neither take has a project, which still counts as the same project.
  exec(R"SQL(
    INSERT INTO sessions (id, als_path, started_at_ms, created_at_ms) VALUES ('mine', 'C:\old.als', 1, 0);
    INSERT INTO sessions (id, als_path, started_at_ms, created_at_ms, take_origin) VALUES ('scan', 'C:\new.als', 1, 0, 'scanned');
    INSERT INTO schema_projection_state VALUES ('scan', 0, 0, 0);
    INSERT INTO tracks (id, session_id, type) VALUES ('t', 'scan', 'midi');
  )SQL");
  auto r = relink_take_to_set(storage, "mine", "C:\\new.als");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to absorb scanned take: FOREIGN KEY constraint failed");
  // The marker is still there and the old path is kept, so no part of the relink outlives the
  // failure.
  EXPECT_EQ(query("SELECT count(*) FROM schema_projection_state"), "1");
  EXPECT_EQ(query("SELECT als_path FROM sessions WHERE id = 'mine'"), "C:\\old.als");
}

TEST_F(Takes, RescanAddsScannedTakes) {
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p', 'P', 0, 0), "
       "('q', 'Q', 0, 0), ('x', 'X', 0, 0);"
       "INSERT INTO sessions (id, project_id, als_path, started_at_ms, created_at_ms) VALUES "
       "('bound', 'p', 'C:\\b.als', 1, 0), ('other', 'q', 'C:\\a.als', 1, 0);");
  // Two of the four are added. b is already bound in this project and the second a repeats a path.
  // The first a is added even though project q has a take of it, since only takes of the same
  // project count.
  const std::vector<FolderSet> sets = {{"a", "C:\\a.als", 111}, {"b", "C:\\b.als", 222}, {"c", "C:\\c.als", 0},
                                       {"a again", "C:\\a.als", 5}};
  EXPECT_EQ(rescan_project_takes(storage, "p", sets).value(), 2);
  const std::string ms = std::to_string(now());
  // The number at the end of the id is the set's place in the list, so the skipped b leaves a gap
  // between 0 and 2. The file time 111 serves as both start and end.
  EXPECT_EQ(row("take-" + ms + "-0"), "scanned|scanned|111|111|a|C:\\a.als|p");
  // A file time of 0 is replaced by the current time.
  EXPECT_EQ(row("take-" + ms + "-2"), "scanned|scanned|" + ms + "|" + ms + "|c|C:\\c.als|p");
  // A second rescan in the same millisecond steps to the next one.
  exec("DELETE FROM sessions WHERE id LIKE 'take-%'");
  // Suffix 9 would clash with neither 0 nor 2. A single id with this millisecond, even from
  // another project, is enough to move the whole scan on to the next.
  exec("INSERT INTO sessions (id, project_id, started_at_ms, created_at_ms) VALUES ('take-" + ms + "-9', 'x', 0, 0)");
  EXPECT_EQ(rescan_project_takes(storage, "p", sets).value(), 2);
  EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id LIKE 'take-" + std::to_string(now() + 1) + "-%'"), "2");
}

// A library filled while the program took Live's drive paths as they came:
// the sets Live now reports, turned into Linux paths, are the same sets.
TEST_F(Takes, SetsStoredAsLiveWroteThemMatchTheirLinuxTwins) {
  test::TempDir dir;
  const auto prefix = dir / "prefix";
  const auto song = prefix / "drive_c" / "users" / "ana" / "Music" / "Song Project" / "Song.als";
  std::filesystem::create_directories(song.parent_path());
  std::ofstream(song) << "set";
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const test::ScopedEnv wine_prefix("WINEPREFIX", prefix.string());
  const std::string linux_song = song.string();
  exec(R"SQL(
    INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms)
      VALUES ('p', 'Song', 'C:\Users\ana\Music\Song Project\Song.als', 0, 0);
    INSERT INTO sessions (id, project_id, als_path, started_at_ms, ended_at_ms, created_at_ms, capture_status)
      VALUES ('owned', 'p', 'C:\Users\ana\Music\Song Project\Song.als', 10, 20, 0, 'complete'),
             ('mine', 'p', 'C:\Users\ana\Music\Song Project\Other.als', 30, 40, 0, 'complete');
  )SQL");

  EXPECT_EQ(resolve_open_file_take(storage, "p", linux_song).value().session_id, "owned");
  // This take has no path of its own, so the refusal below can only come from the stored take that
  // holds the same file under its drive path.
  ASSERT_TRUE(insert_active_session(storage, {true, "s2", 1, std::nullopt}));
  EXPECT_FALSE(anchor_take(storage, "s2", linux_song).value());  // the stored take has it
  EXPECT_EQ(relink_take_to_set(storage, "mine", linux_song).error(),
            "That version already has a recorded take. Move or merge isn't supported yet.");
  const std::vector<FolderSet> sets = {{"Song", linux_song, 111}};
  EXPECT_EQ(rescan_project_takes(storage, "p", sets).value(), 0);
  // The take reporting it is filed under the stored project.
  ASSERT_TRUE(remember_session_project(storage, "s2", "Song", linux_song));
  EXPECT_EQ(query("SELECT project_id FROM sessions WHERE id = 's2'"), "p");
  // Still one project: the Linux path was matched to the stored drive path and no second project
  // was made.
  EXPECT_EQ(query("SELECT count(*) FROM projects"), "1");
  // Keys stored in the library stay as Live wrote them.
  EXPECT_EQ(query("SELECT ableton_path FROM projects"), "C:\\Users\\ana\\Music\\Song Project\\Song.als");
}

}  // namespace
}  // namespace tarrow
