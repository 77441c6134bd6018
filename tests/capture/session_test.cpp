/*
 * Checks how takes start and end in memory, and how a rotation moves capture from one take to
 * another. The first group works on a bare session state and a manual clock. The second stores a
 * take, makes it the active one, sets which Live set is open and which set the take belongs to,
 * runs apply_take_rotation and then reads memory and database back. The outcome turns on the open
 * set, the last save, the idle time, a pending reconnect, whether the old take holds work and
 * whether the library accepts writes. State guards live in short scopes so that they are released
 * before the rotation runs.
 */
#include "capture/session.h"

#include "capture/capture_line_handler.h"
#include "capture/take_commands.h"

#include "capture_fixture.h"
#include "storage/event_batch.h"
#include "storage/session_projects.h"
#include "storage/takes.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Two set files in one project folder, so tests can tell a change of set from a change of project
// folder.
constexpr std::string_view kSetA = "C:\\Music\\Song Project\\Song.als";
constexpr std::string_view kSetA2 = "C:\\Music\\Song Project\\Song 2.als";

// Needs neither database nor connection: the functions tested here change only the state passed to
// them.
class SessionStateOps : public ::testing::Test {
 protected:
  ManualClock clock{1'700'000'000'000};
  SessionState state;
};

TEST_F(SessionStateOps, EnsureStartsATakeInMemory) {
  const SessionStatus s = ensure_active_session(state, clock);
  // The id is "session-" followed by the start time in milliseconds, so id and start time come
  // from one reading of the clock.
  EXPECT_EQ(s, (SessionStatus{true, "session-1700000000000", 1'700'000'000'000, std::nullopt}));
  EXPECT_EQ(state.last_event_ms, 1'700'000'000'000u);
  clock.advance_ms(5);
  EXPECT_EQ(ensure_active_session(state, clock), s);  // already active: unchanged
}

TEST_F(SessionStateOps, EnsureNeverReusesTheLastTakesId) {
  ensure_active_session(state, clock);
  end_active_session(state, clock);
  // Same millisecond: the next take steps past the one just ended.
  EXPECT_EQ(ensure_active_session(state, clock).session_id, "session-1700000000001");
  end_active_session(state, clock);
  clock.advance_ms(10);
  // The clock is now ahead of the last id, so its own value is used again. The step past an
  // earlier id is taken only when the two would collide.
  EXPECT_EQ(ensure_active_session(state, clock).session_id, "session-1700000000010");
}

TEST_F(SessionStateOps, EndingKeepsTheEndedTakeNamed) {
  // With no take ever started, ending returns the default status and invents no take.
  EXPECT_EQ(end_active_session(state, clock), SessionStatus{});
  // Started at 5 with its last event at 7. The end time comes from the clock, 1700000000003, and
  // not from the last event.
  activate_session(state, "session-5", 5, 7);
  clock.advance_ms(3);
  const SessionStatus ended = end_active_session(state, clock);
  EXPECT_EQ(ended, (SessionStatus{false, "session-5", 5, 1'700'000'000'003}));
  clock.advance_ms(3);
  EXPECT_EQ(end_active_session(state, clock), ended);  // nothing active: the last take, unchanged
  EXPECT_EQ(end_active_session_at(state, 99), ended);
}

TEST_F(SessionStateOps, EndReadsTheClockEvenWhenIdle) {
  // A time before the epoch can't be read as a timestamp. The call throws although there is no
  // take to end, so the clock is read before the check for an active one.
  clock.set_wall_ms(-1);
  EXPECT_THROW(end_active_session(state, clock), std::runtime_error);
}

// Prepares the state a rotation starts from and reads the result back. A test normally calls
// `make_active` and `set_connection` before it rotates.
class Rotation : public test::CaptureTest {
 protected:
  SessionStatus make_active(std::optional<std::string_view> path) {
    // A path stores a take bound to that set, and no path stores an unbound one. Either way the
    // take exists in the database first and is then made active in memory with the same id, its
    // last event set to its start time.
    auto take = path ? create_fresh_take(storage(), std::nullopt, std::string(*path)) : start_fresh_session(storage());
    EXPECT_TRUE(take) << take.error();
    auto session = expect_session_lock(state.session_state);
    activate_session(*session, *take->session_id, *take->started_at_ms, *take->started_at_ms);
    return *take;
  }
  // The open set and the active take's set; the last save is left as it is.
  void set_connection(std::optional<std::string_view> open, std::optional<std::string_view> take_path) {
    auto conn = expect_connection_lock(state.connection_state);
    conn->open_als_path = open ? std::optional<std::string>(*open) : std::nullopt;
    conn->take_als_path = take_path ? std::optional<std::string>(*take_path) : std::nullopt;
  }
  void set_saved(std::string_view saved) {
    auto conn = expect_connection_lock(state.connection_state);
    conn->saved_als_path = std::string(saved);
  }
  // Stores one real event under the take. This decides its fate when capture leaves it: a take
  // with work is completed, while an empty unbound one is deleted.
  void store_work(const std::string& session_id) {
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "control_surface";
    e.event_type = "track_created";
    e.title = "Track Created";
    e.timestamp_ms = static_cast<uint64_t>(now_ms(*clock).value());
    e.session_id = session_id;
    auto ids = insert_event_batch(storage(), {e});
    ASSERT_TRUE(ids && (*ids)[0]);
  }
  // Three blank events as a marker: they are gone after a switch to another take and still there
  // when the take stays.
  void fill_recent() {
    auto recent = expect_recent_events_lock(state.recent_events);
    for (int i = 0; i < 3; ++i) recent->events.push_back(TarrowEvent{});
  }
  size_t recent_size() {
    auto recent = expect_recent_events_lock(state.recent_events);
    return recent->events.size();
  }
  std::string status_of(const std::string& id) { return query("SELECT capture_status FROM sessions WHERE id = '" + id + "'"); }
  std::string path_of(const std::string& id) { return query("SELECT als_path FROM sessions WHERE id = '" + id + "'"); }
};

TEST_F(Rotation, OpeningASetMovesCaptureToItsTakeAndDropsTheEmptyStartupTake) {
  const auto startup = make_active(std::nullopt);
  fill_recent();
  clock->advance_ms(10);
  set_connection(kSetA, std::nullopt);
  apply_take_rotation(ctx);

  const SessionState s = session();
  ASSERT_TRUE(s.active);
  // The startup take was bound to no set and held no work, so it is not completed but removed, and
  // the recent events are cleared with it.
  EXPECT_NE(s.session_id, startup.session_id);
  EXPECT_EQ(path_of(*s.session_id), kSetA);
  EXPECT_EQ(status_of(*startup.session_id), "<none>");
  EXPECT_EQ(connection().take_als_path, kSetA);
  EXPECT_EQ(recent_size(), 0u);
  EXPECT_EQ(console_lines, std::vector<std::string>{"AUTO-ROTATE: switched capture to take " + *s.session_id + " for " +
                                                    std::string(kSetA)});
  // The new take is also filed under a project as part of the same rotation.
  EXPECT_NE(query("SELECT project_id FROM sessions WHERE id = '" + *s.session_id + "'"), "<null>");
}

TEST_F(Rotation, ANewTakeNeverGetsTheIdOfTheEmptyTakeItReplaces) {
  const auto startup = make_active(std::nullopt);  // same millisecond as what follows
  // The clock does not move, so an id taken from the time alone would repeat the startup take's.
  // Its row is deleted by the end, so looking for that row would not reveal the clash.
  set_connection(kSetA, std::nullopt);
  apply_take_rotation(ctx);
  EXPECT_EQ(status_of(*startup.session_id), "<none>");
  EXPECT_NE(session().session_id, startup.session_id);
}

TEST_F(Rotation, AStartupTakeWhoseWorkIsStillQueuedIsKept) {
  const auto startup = make_active(std::nullopt);
  TarrowEvent queued;
  queued.event_type = "parameter_changed";
  queued.session_id = startup.session_id;
  // The event is only waiting in the queue and not in the database. Deleting the take now would
  // leave it without its take once it is written, so queued work must count as work.
  pending.add(queued);
  set_connection(kSetA, std::nullopt);
  apply_take_rotation(ctx);
  EXPECT_EQ(status_of(*startup.session_id), "complete");

  // Bookkeeping events in the queue do not make a take hold work.
  const auto second = make_active(std::nullopt);
  TarrowEvent heartbeat_like;
  heartbeat_like.event_type = "bridge_started";
  heartbeat_like.session_id = second.session_id;
  pending.add(heartbeat_like);
  set_connection(kSetA2, std::nullopt);
  clock->advance_ms(10);
  apply_take_rotation(ctx);
  EXPECT_EQ(status_of(*second.session_id), "<none>");
}

TEST_F(Rotation, SwitchingSetsFinishesTheTakeWithWork) {
  const auto a = make_active(kSetA);
  store_work(*a.session_id);
  // The open set and the take's set are equal, so the rotation has nothing to do.
  set_connection(kSetA, kSetA);
  apply_take_rotation(ctx);
  EXPECT_TRUE(console_lines.empty());  // nothing changed

  set_connection(kSetA2, kSetA);
  apply_take_rotation(ctx);
  EXPECT_EQ(status_of(*a.session_id), "complete");
  EXPECT_EQ(path_of(*session().session_id), kSetA2);
}

TEST_F(Rotation, ATakeAlreadyStoredForTheOpenSetOnlyGetsBound) {
  const auto a = make_active(kSetA);
  // The take's row already names the open set, but the connection does not yet know it. Only
  // take_als_path is filled in: no new take, no cleared events and no console line.
  set_connection(kSetA, std::nullopt);
  fill_recent();
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, a.session_id);
  EXPECT_EQ(connection().take_als_path, kSetA);
  EXPECT_EQ(recent_size(), 3u);
  EXPECT_TRUE(console_lines.empty());
  EXPECT_EQ(status_of(*a.session_id), "active");
}

TEST_F(Rotation, NoOpenSetReleasesTheBoundTakeAndStartsAnUnboundOne) {
  const auto a = make_active(kSetA);
  store_work(*a.session_id);
  set_connection(std::nullopt, kSetA);
  apply_take_rotation(ctx);

  const SessionState s = session();
  ASSERT_TRUE(s.active);
  // Capture never stays on a bound take while no set is open. Work from the unsaved set would
  // otherwise land in the history of the earlier one.
  ASSERT_NE(s.session_id, a.session_id);
  EXPECT_EQ(status_of(*a.session_id), "complete");
  EXPECT_EQ(path_of(*s.session_id), "<null>");
  EXPECT_EQ(connection().take_als_path, std::nullopt);
  EXPECT_EQ(console_lines, (std::vector<std::string>{
                               "UNSAVED-SET: released take Some(\"" + *a.session_id + "\") because Ableton has no file open",
                               "UNSAVED-SET: started take Some(\"" + *s.session_id + "\")"}));

  // An unbound take is left alone.
  console_lines.clear();
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, s.session_id);
  EXPECT_TRUE(console_lines.empty());
}

TEST_F(Rotation, ATakeRelinkedToASetIsReleasedWhenNoSetIsOpen) {
  const auto unbound = make_active(std::nullopt);
  set_connection(std::nullopt, std::nullopt);
  apply_take_rotation(ctx);  // read once and remembered as bound to no set
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, unbound.session_id);
  // The relink happens behind the remembered "bound to no set". If that memory were not renewed,
  // the next rotation would still take the take for unbound and keep it.
  ASSERT_TRUE(relink_take(state, *unbound.session_id, kSetA));
  apply_take_rotation(ctx);
  EXPECT_NE(session().session_id, unbound.session_id);
  EXPECT_EQ(console_lines.front(),
            "UNSAVED-SET: released take Some(\"" + *unbound.session_id + "\") because Ableton has no file open");
}

// A Live whose script cannot name its set: a take the producer relinked to
// the set keeps capturing while the script only says it cannot tell, and is
// let go when that Live loads a set (which may be another).
TEST_F(Rotation, ALiveThatCannotNameItsSetKeepsARelinkedTakeUntilASetIsLoaded) {
  const auto relinked = make_active(std::nullopt);
  set_connection(std::nullopt, std::nullopt);
  {
    auto conn = state.connection_state.lock("test");
    // The first start report precedes the relink, so the rotation that follows it uses it up while
    // the take is unbound and has nothing to release.
    track_set_paths(*conn, Json::parse(R"({"event_type":"bridge_started","payload":{"set_path_available":false}})"));
  }
  apply_take_rotation(ctx);
  ASSERT_TRUE(relink_take(state, *relinked.session_id, kSetA));
  for (int i = 0; i < 3; ++i) {
    {
      auto conn = state.connection_state.lock("test");
      // Heartbeats repeat that the path is unknown, which says nothing about a change of set.
      // Three of them with a rotation each must leave the take alone.
      track_set_paths(*conn, Json::parse(R"({"event_type":"heartbeat","payload":{"set_path_available":false}})"));
    }
    apply_take_rotation(ctx);
  }
  EXPECT_EQ(session().session_id, relinked.session_id);
  EXPECT_TRUE(console_lines.empty());

  // The same script reconnecting is no set load.
  {
    auto conn = state.connection_state.lock("test");
    track_set_paths(*conn, Json::parse(
                               R"({"event_type":"bridge_started","payload":{"set_path_available":false,"reconnect":true}})"));
  }
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, relinked.session_id);

  {
    auto conn = state.connection_state.lock("test");
    // A start report without the reconnect mark means that a set was loaded. As it can't be named,
    // the relinked take might belong to another set and is released.
    track_set_paths(*conn, Json::parse(R"({"event_type":"bridge_started","payload":{"set_path_available":false}})"));
  }
  apply_take_rotation(ctx);
  ASSERT_NE(session().session_id, relinked.session_id);
  EXPECT_EQ(status_of(*relinked.session_id), "complete");
  EXPECT_EQ(console_lines.front(), "UNSAVED-SET: released take Some(\"" + *relinked.session_id +
                                       "\") because Ableton opened a set it does not name");
  const auto fresh = session().session_id;
  // One load releases one take. A second rotation without a new report must not replace the fresh
  // take again.
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, fresh);
}

TEST_F(Rotation, TheFirstSaveOfANewSetAdoptsTheTake) {
  const auto fresh = make_active(std::nullopt);
  fill_recent();
  // The open path equals the saved path and the active take is unbound, so the take belongs to the
  // set just saved. It receives the path and keeps its id and its recent events.
  set_connection(kSetA, std::nullopt);
  set_saved(kSetA);
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, fresh.session_id);
  EXPECT_TRUE(session().active);
  EXPECT_EQ(path_of(*fresh.session_id), kSetA);
  EXPECT_EQ(connection().take_als_path, kSetA);
  // The save is cleared once it has served, so it can't bind a later take.
  EXPECT_EQ(connection().saved_als_path, std::nullopt);
  EXPECT_EQ(recent_size(), 3u);
  EXPECT_TRUE(console_lines.empty());
}

TEST_F(Rotation, SaveAsKeepsTheOldSetsHistoryAndStartsTheNewVersionsTake) {
  const auto a = make_active(kSetA);
  store_work(*a.session_id);
  // Open and saved path are both the new version, but the take is bound to the old set. A bound
  // take is not adopted, so a new one starts.
  set_connection(kSetA2, kSetA);
  set_saved(kSetA2);
  apply_take_rotation(ctx);

  const SessionState s = session();
  ASSERT_NE(s.session_id, a.session_id);
  EXPECT_EQ(path_of(*a.session_id), kSetA);  // the old set keeps its take and its events
  EXPECT_EQ(query("SELECT COUNT(*) FROM events WHERE session_id = '" + *a.session_id + "'"), "1");
  EXPECT_EQ(status_of(*a.session_id), "complete");
  EXPECT_EQ(path_of(*s.session_id), kSetA2);
  EXPECT_EQ(connection().take_als_path, kSetA2);
  EXPECT_EQ(connection().saved_als_path, std::nullopt);  // the save is used up

  // Later: a new unsaved set, then the saved copy is opened again after its
  // take was deleted. The old save must not hand it the unsaved set's take.
  const std::string a2_take = *s.session_id;
  set_connection(std::nullopt, kSetA2);
  apply_take_rotation(ctx);
  const std::string unsaved = *session().session_id;
  ASSERT_TRUE(delete_session(storage(), a2_take));
  set_connection(kSetA2, std::nullopt);
  // The open set and the unbound take now look just like a first save. Only the cleared saved path
  // tells this reopening apart from one.
  apply_take_rotation(ctx);
  EXPECT_EQ(path_of(unsaved), "<none>");  // empty, so dropped; never bound to Song 2
  EXPECT_EQ(path_of(*session().session_id), kSetA2);
}

TEST_F(Rotation, SavingOverASetThatHasATakeMovesToThatTake) {
  // Created in the database but not made active, so the set being saved over already has a take of
  // its own.
  const auto other = create_fresh_take(storage(), std::nullopt, std::string(kSetA)).value();
  const auto fresh = make_active(std::nullopt);
  store_work(*fresh.session_id);
  set_connection(kSetA, std::nullopt);
  set_saved(kSetA);
  apply_take_rotation(ctx);
  // Adopting the active take would give the set two takes. Capture moves to the existing one
  // instead, and the unsaved take is completed with its work and stays unbound.
  EXPECT_EQ(session().session_id, other.session_id);
  EXPECT_EQ(path_of(*fresh.session_id), "<null>");
  EXPECT_EQ(status_of(*fresh.session_id), "complete");
}

TEST_F(Rotation, StaleFromExactlyFourHoursIdle) {
  const auto a = make_active(kSetA);
  // Files the take under a project, so the test can check that the fresh take ends up in the same
  // one.
  ASSERT_TRUE(remember_session_project(storage(), *a.session_id, std::nullopt, std::string(kSetA)));
  const std::string project = query("SELECT project_id FROM sessions WHERE id = '" + *a.session_id + "'");
  set_connection(kSetA, kSetA);

  // The limit is 14,400,000 ms, which is 4 * 60 * 60 * 1000. One millisecond less keeps the take,
  // and the next one closes it.
  clock->advance_ms(kStaleTakeMs - 1);
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, a.session_id);

  clock->advance_ms(1);
  apply_take_rotation(ctx);
  const SessionState s = session();
  ASSERT_NE(s.session_id, a.session_id);
  ASSERT_EQ(console_lines.size(), 1u);
  EXPECT_EQ(console_lines[0], "STALE-ROTATE: closed a take idle for 14400000 ms and started a fresh one -> Some(\"" +
                                  *s.session_id + "\")");
  // The idle take was bound, so not empty: closed at its last activity.
  EXPECT_EQ(status_of(*a.session_id), "complete");
  // The last activity here is the start itself, so the take ends with no length and the four
  // silent hours are not counted as part of it.
  EXPECT_EQ(query("SELECT ended_at_ms FROM sessions WHERE id = '" + *a.session_id + "'"),
            std::to_string(*a.started_at_ms));
  // The same set is still open: the fresh take stays in its project.
  EXPECT_EQ(query("SELECT project_id FROM sessions WHERE id = '" + *s.session_id + "'"), project);
  EXPECT_EQ(connection().take_als_path, kSetA);
}

TEST_F(Rotation, StaleWithAnotherSetOpenStartsOutsideTheProject) {
  const auto a = make_active(std::nullopt);
  // The connection says the take belongs to the first set while the second is open, so one
  // rotation meets both an idle take and a changed set.
  set_connection(kSetA2, kSetA);
  clock->advance_ms(kStaleTakeMs);
  apply_take_rotation(ctx);
  const SessionState s = session();
  EXPECT_EQ(status_of(*a.session_id), "<none>");  // empty idle take: deleted
  EXPECT_EQ(path_of(*s.session_id), kSetA2);
  EXPECT_EQ(connection().take_als_path, kSetA2);
  // The fresh take is bound to the open set straight away. If it were not, the path check in the
  // same rotation would switch again and print a second line.
  ASSERT_EQ(console_lines.size(), 1u);  // the path check found nothing more to do
}

TEST_F(Rotation, AClockThatWentBackNeverMakesATakeStale) {
  const auto a = make_active(std::nullopt);
  {
    auto session_guard = expect_session_lock(state.session_state);
    // The last event lies 12 hours after the start and the clock only reaches 4, so the idle time
    // is negative. Taken as unsigned it would wrap to a huge number and close the take.
    session_guard->last_event_ms = *a.started_at_ms + kStaleTakeMs * 3;
  }
  clock->advance_ms(kStaleTakeMs);
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, a.session_id);
}

TEST_F(Rotation, ReconnectStartsATakeOnlyWhenNoneIsActive) {
  set_connection(kSetA, std::nullopt);
  {
    auto conn = expect_connection_lock(state.connection_state);
    // No take was made active in this test, so the pending reconnect has to start one, and it is
    // bound to the open set at once.
    conn->reconnect_pending = true;
  }
  apply_take_rotation(ctx);
  const SessionState s = session();
  ASSERT_TRUE(s.active);
  EXPECT_EQ(console_lines, std::vector<std::string>{"RECONNECT: started take Some(\"" + *s.session_id + "\")"});
  EXPECT_EQ(path_of(*s.session_id), kSetA);
  EXPECT_FALSE(connection().reconnect_pending);

  console_lines.clear();
  {
    auto conn = expect_connection_lock(state.connection_state);
    conn->reconnect_pending = true;
  }
  apply_take_rotation(ctx);
  EXPECT_TRUE(console_lines.empty());
  // The flag is cleared although there was nothing to start. Left standing, it would start a take
  // after some later end that had no reconnect.
  EXPECT_FALSE(connection().reconnect_pending);
  EXPECT_EQ(session().session_id, s.session_id);
}

// A library refused its writes can neither file nor close a take: whatever
// Live opens, saves or leaves idle, capture stays under the take it has, and
// after a silence it goes on under one the next library will file.
TEST_F(Rotation, ALibraryRefusedItsWritesKeepsCaptureUnderTheTakeItHas) {
  const auto a = make_active(kSetA);
  set_connection(kSetA, kSetA);
  {
    auto guard = expect_storage_lock(state.storage_state);
    guard->guard->mark_damaged("database disk image is malformed");
  }
  for (auto open : {kSetA2, kSetA}) {
    set_connection(open, kSetA);
    set_saved(open);
    apply_take_rotation(ctx);
    EXPECT_EQ(session().session_id, a.session_id);
    // The connection still follows the set that is open, even though the take in use does not
    // change.
    EXPECT_EQ(connection().take_als_path, open);
  }
  // The same events that would normally release a bound take, then close an idle one, are tried in
  // turn. Both need a write, so both are left undone.
  set_connection(std::nullopt, kSetA);
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, a.session_id);
  clock->advance_ms(kStaleTakeMs);
  apply_take_rotation(ctx);
  EXPECT_EQ(session().session_id, a.session_id);
  EXPECT_TRUE(session().active);

  // A take that ended before the damage was found: one in memory follows.
  end_active_session(*expect_session_lock(state.session_state), *clock);
  {
    auto conn = expect_connection_lock(state.connection_state);
    conn->reconnect_pending = true;
  }
  apply_take_rotation(ctx);
  const SessionState s = session();
  ASSERT_TRUE(s.active);
  EXPECT_NE(s.session_id, a.session_id);
  // The new take lives in memory only, so it has no row. The ended one still reads "active"
  // because its end could not be written either.
  EXPECT_EQ(status_of(*s.session_id), "<none>");
  EXPECT_EQ(status_of(*a.session_id), "active");
}

TEST_F(Rotation, AFailedFreshTakeIsLoggedAndLeavesNoTakeActive) {
  test::LogRecorder logs;
  {
    auto guard = expect_storage_lock(state.storage_state);
    // The folder does not exist, so the database can't be opened there. Unlike the library that
    // refuses writes above, this failure leaves capture without a take.
    set_database_path(*guard, dir / "missing" / "tarrow-studio.sqlite");
  }
  {
    auto conn = expect_connection_lock(state.connection_state);
    conn->reconnect_pending = true;
  }
  apply_take_rotation(ctx);
  EXPECT_FALSE(session().active);
  const auto errors = logs.messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("RECONNECT: failed to start a fresh take -> ")) << errors[0];
  // The logged text is the prefix followed by the same error that is kept as the last error, so
  // the two must agree word for word.
  EXPECT_EQ("RECONNECT: failed to start a fresh take -> " + last_error().value_or(""), errors[0]);
}

}  // namespace
}  // namespace tarrow
