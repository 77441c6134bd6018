/*
 * Runs the take commands through a dispatcher and compares the JSON answer, the printed line, the
 * in-memory session and the stored rows. A test first puts a take, a project or an open set in
 * place with the helpers, then sends a command by name through call() and unpacks the answer with
 * status() or error(). The commands and the helpers work on the same shared state, so the helpers
 * hold its locks only briefly and release them before a command runs. Time moves only when a test
 * advances the clock.
 */
#include "capture/take_commands.h"

#include "capture/session.h"
#include "capture_fixture.h"
#include "command/dispatcher.h"
#include "storage/takes.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

constexpr std::string_view kSong = R"(C:\Music\Song Project\Song.als)";

class TakeCommands : public test::CaptureTest {
 protected:
  TakeCommands() : dispatcher(Injected{&state}) { register_take_commands(dispatcher); }

  // The answer and what the command wrote to standard output.
  std::pair<Answer, std::string> call(const std::string& name, Json args = Json::object()) {
    testing::internal::CaptureStdout();
    // An unhandled name fails the test at the EXPECT below but does not stop it; the caller then
    // gets an error answer in place of the missing one.
    auto answer = test::call_command(dispatcher, name, std::move(args));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answer) << name;
    return {answer.value_or(Answer::error("not handled")), out};
  }
  static Json status(const Answer& a) {
    EXPECT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
    return Json::parse(a.json);
  }
  // A rejection carries its message as a JSON string, so it is parsed to strip the quotes and
  // escapes before comparing.
  static std::string error(const Answer& a) {
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << a.json;
    return Json::parse(a.json).get<std::string>();
  }

  // Creates the row first and then activates the session with the row's id and start time, so
  // memory and storage agree. With a path the take is bound to that set; without one it is
  // unbound. The start doubles as the last-event time, as no event is stored.
  std::string active_take(std::optional<std::string_view> path = std::nullopt) {
    auto take = path ? create_fresh_take(storage(), std::nullopt, std::string(*path)).value()
                     : start_fresh_session(storage()).value();
    auto session_guard = expect_session_lock(state.session_state);
    activate_session(*session_guard, *take.session_id, *take.started_at_ms, *take.started_at_ms);
    return *take.session_id;
  }
  // The values are pasted into the SQL text, so id and folder must not contain a single quote. The
  // id also serves as the display name.
  void add_project(const std::string& id, const std::string& folder, bool archived = false) {
    exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES ('" +
         id + "', '" + id + "', '" + folder + "', " + (archived ? "1" : "NULL") + ", 0, 0)");
  }
  // Overwrites both paths: leaving out take_path clears the take's set rather than keeping the
  // earlier one.
  void open_in_live(std::optional<std::string_view> open, std::optional<std::string_view> take_path = std::nullopt) {
    auto conn = expect_connection_lock(state.connection_state);
    conn->open_als_path = open ? std::optional<std::string>(*open) : std::nullopt;
    conn->take_als_path = take_path ? std::optional<std::string>(*take_path) : std::nullopt;
  }
  void fill_recent() {
    auto recent = expect_recent_events_lock(state.recent_events);
    // Four blank events are enough to tell a cleared list (0) from one left alone (4).
    for (int i = 0; i < 4; ++i) recent->events.push_back(TarrowEvent{});
  }
  size_t recent_size() {
    auto recent = expect_recent_events_lock(state.recent_events);
    return recent->events.size();
  }
  std::string column(const std::string& column, const std::string& id) {
    return query("SELECT " + column + " FROM sessions WHERE id = '" + id + "'");
  }

  // Built with a pointer to state. As a member of the derived class it is destroyed before the
  // base fixture.
  Dispatcher dispatcher;
};

TEST_F(TakeCommands, HistoryOnlyWindowsStartNothing) {
  state.listener_metrics.capture_port_conflict.store(true);
  const std::string take = active_take();
  for (const auto* name : {"start_new_session", "new_take_for_project", "open_take_for_open_file"}) {
    EXPECT_EQ(error(call(name).first), kHistoryOnly) << name;
  }
  EXPECT_EQ(session().session_id, take);
  EXPECT_TRUE(session().active);
  // Deleting is not refused.
  EXPECT_EQ(call("delete_saved_session", {{"sessionId", "nope"}}).first.kind, Answer::Kind::Reject);
  // The message is about the unknown id and not kHistoryOnly, so the command got as far as looking
  // for the take.
  EXPECT_EQ(error(call("delete_saved_session", {{"sessionId", "nope"}}).first), "Saved session not found: nope");
}

TEST_F(TakeCommands, StartNewSessionFinishesTheOldTakeAndStartsOneWithARow) {
  const std::string old = active_take();
  fill_recent();
  // The new take starts at 1'700'000'000'050, which gives its id, and the old one ends at that
  // same millisecond, so no gap lies between them.
  clock->advance_ms(50);
  const auto [answer, out] = call("start_new_session");
  const Json s = status(answer);
  const std::string fresh = s["session_id"];
  EXPECT_EQ(fresh, "session-1700000000050");
  EXPECT_TRUE(s["active"].get<bool>());
  EXPECT_EQ(s["started_at_ms"], 1'700'000'000'050);
  EXPECT_EQ(out, "COMMAND start_new_session called -> active: true, session_id: Some(\"" + fresh + "\")\n");
  EXPECT_EQ(column("capture_status || ' ' || ended_at_ms", old), "complete 1700000000050");
  EXPECT_EQ(column("capture_status", fresh), "active");
  EXPECT_EQ(session().session_id, fresh);
  EXPECT_EQ(recent_size(), 0u);
}

TEST_F(TakeCommands, TakesStartedInOneMillisecondNeverShareAnId) {
  // The clock stands still across the three calls, so the start time alone cannot make the ids
  // differ.
  const std::string a = status(call("start_new_session").first)["session_id"];
  const std::string b = status(call("start_new_session").first)["session_id"];
  const std::string c = status(call("start_new_session").first)["session_id"];
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions"), "3");
  EXPECT_EQ(column("capture_status", a), "complete");
  EXPECT_EQ(column("capture_status", c), "active");
}

TEST_F(TakeCommands, AnEndedTakeStillNamedIsFinishedAgain) {
  const std::string old = active_take();
  {
    auto session_guard = expect_session_lock(state.session_state);
    // Ends the take in memory only; the row is not touched. The next command must write this end
    // time, 7 ms after the start, and not the time of its own call.
    end_active_session_at(*session_guard, 1'700'000'000'007);
  }
  call("start_new_session");
  EXPECT_EQ(column("capture_status || ' ' || ended_at_ms", old), "complete 1700000000007");
}

TEST_F(TakeCommands, AFailedInsertLeavesNoTakeActive) {
  active_take();
  {
    auto guard = expect_storage_lock(state.storage_state);
    set_database_path(*guard, dir / "gone" / "tarrow-studio.sqlite");
  }
  EXPECT_EQ(call("start_new_session").first.kind, Answer::Kind::Reject);
  // The old take is not brought back when the new row cannot be stored, so the session never names
  // a take as running without one.
  EXPECT_FALSE(session().active);
}

TEST_F(TakeCommands, NewTakeForProject) {
  // The folder differs from kSong in case, slashes and a trailing slash, and must still match the
  // open set.
  add_project("p1", "c:/music/song project/");
  add_project("old", "C:\\Old", true);
  const std::string before = active_take();
  open_in_live(kSong);

  // The archived project is refused before the running take is ended, as the two checks below
  // show.
  EXPECT_EQ(error(call("new_take_for_project", {{"projectId", "old"}}).first), "Project not found or archived: old");
  EXPECT_EQ(session().session_id, before);
  EXPECT_TRUE(session().active);

  clock->advance_ms(1);
  const auto [answer, out] = call("new_take_for_project", {{"projectId", "p1"}});
  const std::string fresh = status(answer)["session_id"];
  EXPECT_EQ(column("project_id", fresh), "p1");
  EXPECT_EQ(out, "COMMAND new_take_for_project -> new take Some(\"" + fresh + "\") (project Some(\"p1\"))\n");

  // Without a projectId the take gets no project, even though the open set lies in the folder of
  // p1.
  const auto [plain, plain_out] = call("new_take_for_project");
  EXPECT_EQ(column("project_id", status(plain)["session_id"]), "<null>");
  EXPECT_TRUE(plain_out.ends_with("(project None)\n"));
}

TEST_F(TakeCommands, TheOpenSetMustBelongToTheProject) {
  struct Case {
    std::string folder;
    std::string open;
    bool belongs;
  };
  // The second folder is a plain text prefix of the open path, but the match must end at a folder
  // boundary, so "Song" does not cover "Song Project". A project path may also name a set file: it
  // then matches that file in any case and slash style, but not its neighbour "Song 2.als". The
  // last row shows that outer spaces are dropped and that subfolders count.
  const std::vector<Case> cases = {
      {"c:/music/song project/", R"(C:\Music\Song Project\Song.als)", true},
      {R"(C:\Music\Song)", R"(C:\Music\Song Project\Song.als)", false},
      {R"(C:\Music\Song.ALS)", R"(c:/music/song.als)", true},
      {R"(C:\Music\Song.ALS)", R"(C:\Music\Song 2.als)", false},
      {"  C:\\Music\\Song Project  ", R"(C:\Music\Song Project\Sub\Song.als)", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " / " + c.open);
    const std::string id = "p" + std::to_string(n++);
    add_project(id, c.folder);
    open_in_live(c.open);
    auto r = open_set_in_project(state, id);
    EXPECT_EQ(r.has_value(), c.belongs);
    if (!c.belongs) {
      // The message names the file alone: the text after the last slash of either kind, here
      // "Song.als" or "Song 2.als".
      EXPECT_EQ(r.error(), "Ableton currently has '" + std::string(c.open.substr(c.open.find_last_of("\\/") + 1)) +
                               "' open, not a version in this project. Open the matching set before starting this capture.");
    }
  }
  open_in_live(std::nullopt);
  // p1 was refused above for a set outside its folder; with no set open there is nothing to
  // contradict it, so it passes.
  EXPECT_TRUE(open_set_in_project(state, std::string("p1")));
  EXPECT_EQ(normalize_set_path(" C:/Music/Song Project/ "), "c:\\music\\song project");
}

TEST_F(TakeCommands, OpenTakeForOpenFileKeepsOrClaimsTheBoundTake) {
  add_project("p1", R"(C:\Music\Song Project)");
  const std::string take = active_take(kSong);
  open_in_live(kSong, kSong);
  fill_recent();

  // The active take is already bound to the open set but has no project, so it is given p1 instead
  // of being replaced.
  const auto [claimed, claimed_out] = call("open_take_for_open_file", {{"projectId", "p1"}});
  EXPECT_EQ(status(claimed)["session_id"], take);
  EXPECT_EQ(claimed_out, "COMMAND open_take_for_open_file -> claimed active take " + take + " for project p1\n");
  EXPECT_EQ(column("project_id", take), "p1");

  // The take now belongs to p1, so the same call changes nothing and reports it as kept.
  const auto [kept, kept_out] = call("open_take_for_open_file", {{"projectId", "p1"}});
  EXPECT_EQ(status(kept)["session_id"], take);
  EXPECT_EQ(kept_out, "COMMAND open_take_for_open_file -> kept active take " + take + " for project p1\n");
  // Neither call switched takes, so the recent events still belong to the running one and stay.
  EXPECT_EQ(recent_size(), 4u);
  EXPECT_TRUE(session().active);
}

TEST_F(TakeCommands, OpenTakeForOpenFileFindsTheSetsTake) {
  const std::string unbound = active_take();
  // Stored but not activated: the command has to find this row by its set path and make it current
  // in place of the unbound take.
  const std::string song_take = *create_fresh_take(storage(), std::nullopt, std::string(kSong)).value().session_id;
  open_in_live(kSong);
  fill_recent();
  const auto [answer, out] = call("open_take_for_open_file");
  EXPECT_EQ(status(answer)["session_id"], song_take);
  EXPECT_EQ(session().session_id, song_take);
  EXPECT_EQ(connection().take_als_path, kSong);
  EXPECT_EQ(column("capture_status", unbound), "complete");
  EXPECT_EQ(recent_size(), 0u);
  // The printed path has its backslashes doubled, so each one takes four characters in this
  // literal.
  EXPECT_EQ(out, "COMMAND open_take_for_open_file -> take Some(\"" + song_take +
                     "\") (project None, open_als Some(\"C:\\\\Music\\\\Song Project\\\\Song.als\"))\n");

  // No set open: the general path, and the take's set is forgotten.
  open_in_live(std::nullopt, kSong);
  call("open_take_for_open_file");
  EXPECT_EQ(connection().take_als_path, std::nullopt);
  EXPECT_TRUE(session().active);
}

TEST_F(TakeCommands, RelinkTakeWrapsTheStoreRefusal) {
  // No take "x" exists, yet the refusal is about the blank path, so the path is checked before the
  // take.
  EXPECT_EQ(error(call("relink_take", {{"sessionId", "x"}, {"alsPath", "  "}}).first),
            "[TAKE_RELINK] Relinking the take to its set: No file chosen to relink to.");
  const std::string take = active_take();
  const auto [answer, out] = call("relink_take", {{"sessionId", take}, {"alsPath", std::string(kSong)}});
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(column("als_path", take), kSong);
}

TEST_F(TakeCommands, DeletingTheCurrentTakeStartsAFreshOne) {
  const std::string take = active_take();
  fill_recent();
  const auto [answer, out] = call("delete_saved_session", {{"sessionId", take}});
  const Json s = status(answer);
  const std::string fresh = s["session_id"];
  EXPECT_TRUE(fresh.starts_with("session-"));
  // The clock has not moved since the deleted take began, yet the fresh one must not reuse its id.
  EXPECT_NE(fresh, take);
  EXPECT_EQ(column("capture_status", fresh), "active");
  EXPECT_EQ(column("id", take), "<none>");
  EXPECT_EQ(recent_size(), 0u);
  EXPECT_EQ(session().session_id, fresh);
  EXPECT_EQ(out, "COMMAND delete_saved_session called -> deleted active session_id: " + take +
                     ", new session_id: Some(\"" + fresh + "\")\n");
}

TEST_F(TakeCommands, DeletingAnotherTakeLeavesTheCurrentOne) {
  const std::string other = *start_fresh_session(storage()).value().session_id;
  clock->advance_ms(1);
  const std::string take = active_take();
  fill_recent();
  const auto [answer, out] = call("delete_saved_session", {{"sessionId", other}});
  // The answer describes the take still running, not the deleted one.
  EXPECT_EQ(status(answer)["session_id"], take);
  EXPECT_EQ(recent_size(), 4u);
  EXPECT_EQ(out, "COMMAND delete_saved_session called -> deleted archived session_id: " + other + "\n");
}

TEST_F(TakeCommands, OpenSetMusicAnswersFromMemory) {
  const auto [answer, out] = call("get_open_set_music");
  // Compares the raw text rather than parsed JSON, so the order of the keys and the explicit nulls
  // count too.
  EXPECT_EQ(answer.json,
            R"({"connected":false,"set_path":null,"set_name":null,"tempo":null,"tempo_automated":null,"root_note":null,)"
            R"("scale_name":null,"scale_intervals":null,"scale_mode":null,"scale_set_by_producer":false})");
}

}  // namespace
}  // namespace tarrow
