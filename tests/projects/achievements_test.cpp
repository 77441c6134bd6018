/*
 * Checks compute_achievement_facts by writing sessions, events, projects and organizer rows into a
 * test library and comparing the facts read back. The session and events helpers fill the tables
 * behind the work, presence and device facts, and facts() reads them over its own connection, so
 * the rows have to be in before it is called. Times are built from T0 and the gap constants of the
 * code under test, which puts events exactly on a limit or one millisecond past it.
 */
#include "projects/achievements.h"

#include "records/json_form.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

constexpr int64_t T0 = 1'700'000'000'000;

// The tests fill this by position, so a field added in the middle would shift their braced lists.
// An event without an action id, or with the cause "set_load", is no work and adds no change,
// though it still marks presence.
struct Ev {
  int64_t id;
  std::string session;
  int64_t at;
  std::optional<int64_t> action;  // the burst's first event id
  std::string cause = "unknown";
  std::string type = "parameter_changed";
  std::optional<std::string> track_type;
  std::optional<std::string> device;
  std::optional<std::string> chain;
  std::optional<std::string> device_id;
};

class Achievements : public test::LibraryTest {
 protected:
  void session(const std::string& id, int64_t start, std::string origin = "recorded",
               std::optional<std::string> project = std::nullopt, std::optional<std::string> project_path = std::nullopt,
               std::optional<std::string> als_path = std::nullopt) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO sessions (id, project_id, project_path, als_path, take_origin, started_at_ms, "
                      "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)")
                  .value();
    st.bind(1, id).bind(2, project).bind(3, project_path).bind(4, als_path).bind(5, origin).bind(6, start);
    ASSERT_TRUE(st.run());
  }
  void events(const std::vector<Ev>& list) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, "
                      "description, track_type, device_name, device_chain, action_id, action_cause, device_id, created_at_ms) "
                      "VALUES (?1, ?2, 'p', 's', ?3, ?4, '', '', ?5, ?6, ?7, ?8, ?9, ?10, ?4)")
                  .value();
    for (const auto& e : list) {
      // One prepared statement serves the whole list, and SQLite refuses new bindings on a
      // statement that has run until it is reset.
      st.reset();
      st.bind(1, e.id).bind(2, e.session).bind(3, e.type).bind(4, e.at).bind(5, e.track_type).bind(6, e.device)
          .bind(7, e.chain).bind(8, e.action).bind(9, e.cause).bind(10, e.device_id);
      ASSERT_TRUE(st.run());
    }
  }
  AchievementFacts facts() {
    auto conn = open_connection(storage).value();
    auto f = compute_achievement_facts(conn);
    EXPECT_TRUE(f) << f.error();
    // After an error, which the check above reports, the test goes on with empty facts; that is
    // why the tests assert a list's size before they index into it.
    return f.value_or(AchievementFacts{});
  }
};

TEST_F(Achievements, EmptyLibraryGivesThePagesDefault) {
  EXPECT_EQ(to_json(facts()),
            R"({"captures":[],"presence":[],"parameter_changes":0,"longest_chain":0,"most_shared_device":null,)"
            R"("bounce_added_ms":[],"most_bounces_in_release":0,"project_count":0})");
}

TEST_F(Achievements, WorkStretchesCountBurstsOnce) {
  session("s1", T0);
  std::vector<Ev> list;
  // One burst of ten parameter moves on the main track: one change.
  for (int64_t i = 0; i < 10; ++i) list.push_back(Ev{1 + i, "s1", T0 + i, 1, "unknown", "parameter_changed", "main"});
  // The quiet is measured from the burst's last event, T0 + 9, and is exactly kWorkStretchGapMs,
  // which still joins. Measured from the burst's first event it would be 9 ms too long and would
  // open another stretch.
  list.push_back(Ev{20, "s1", T0 + 9 + kWorkStretchGapMs, 20, "unknown", "clip_added", "midi"});  // same stretch
  // This quiet is one millisecond over the limit, so a new stretch starts; holding a single
  // change, it begins and ends at the same time.
  list.push_back(Ev{21, "s1", T0 + 9 + 2 * kWorkStretchGapMs + 1, 21, "unknown", "device_parameter_changed", "Main"});
  // Neither this event, caused by loading a set, nor the next, which has no action id, may count,
  // or the main track would show more than its one change.
  list.push_back(Ev{22, "s1", T0 + 3 * kWorkStretchGapMs, 22, "set_load", "parameter_changed", "main"});
  list.push_back(Ev{23, "s1", T0 + 3 * kWorkStretchGapMs, std::nullopt, "unknown", "parameter_changed", "main"});
  events(list);

  const auto f = facts();
  ASSERT_EQ(f.captures.size(), 1u);
  const CaptureWork& w = f.captures[0];
  EXPECT_EQ(w.stretches, (std::vector<WorkStretch>{{T0, T0 + 9 + kWorkStretchGapMs, 2},
                                                   {T0 + 9 + 2 * kWorkStretchGapMs + 1, T0 + 9 + 2 * kWorkStretchGapMs + 1, 1}}));
  EXPECT_EQ(w.main_changes, 1);
  EXPECT_EQ(w.other_track_changes, 2);  // "midi" and "Main"
  // The burst of ten is one change and the device_parameter_changed event is the other; clip_added
  // does not count here.
  EXPECT_EQ(f.parameter_changes, 2);
}

TEST_F(Achievements, TrackTypesCountOnlyWhenTheyMeanSomething) {
  session("s1", T0);
  const std::optional<std::string> types[] = {"main", "master", " main", "Main", "0", "   ", std::nullopt, "audio"};
  std::vector<Ev> list;
  int64_t id = 1;
  for (const auto& t : types) {
    list.push_back(Ev{id, "s1", T0 + id, id, "unknown", "clip_added", t});
    ++id;
  }
  events(list);
  const auto f = facts();
  ASSERT_EQ(f.captures.size(), 1u);
  // Each event is an action of its own, so there are eight changes. Two and three make five, so
  // three of the track types fall in neither count.
  EXPECT_EQ(f.captures[0].main_changes, 2);
  EXPECT_EQ(f.captures[0].other_track_changes, 3);
}

TEST_F(Achievements, PresenceFollowsEveryEventOfCapturedSessions) {
  session("a", T0);
  session("b", T0 + 100);
  session("c", T0);
  session("scan", T0, "scanned");
  events({
      {1, "a", T0 + kPresenceGapMs, 1, "set_load"},                // continues the start's span
      {2, "a", T0 + 2 * kPresenceGapMs + 1, std::nullopt},        // a new span; the quiet's first half hour counts
      {3, "b", T0 + 50, 3, "set_load"},                           // before the session's own start
      {4, "scan", T0 + 5, 4},                                     // a scanned take counts nowhere
  });
  const auto f = facts();
  // No event here is work of a recorded take: 1 and 3 come from loading a set, 2 has no action id,
  // and 4 belongs to a scanned session.
  EXPECT_TRUE(f.captures.empty());
  ASSERT_EQ(f.presence.size(), 3u);
  EXPECT_EQ(f.presence[0].session_id, "a");
  // The session's start opens the span, and event 1, exactly kPresenceGapMs later, extends it.
  // Event 2 comes one millisecond too late to join, so the first span gets one kPresenceGapMs of
  // the quiet added and ends at T0 + 2 * kPresenceGapMs. The last span has no later event and gets
  // no such addition.
  EXPECT_EQ(f.presence[0].spans, (std::vector<PresenceSpan>{{T0, T0 + 2 * kPresenceGapMs},
                                                           {T0 + 2 * kPresenceGapMs + 1, T0 + 2 * kPresenceGapMs + 1}}));
  // The start counts as a moment of presence like an event, so here the earlier event opens the
  // span and the start closes it.
  EXPECT_EQ(f.presence[1].spans, (std::vector<PresenceSpan>{{T0 + 50, T0 + 100}}));
  EXPECT_EQ(f.presence[2].session_id, "c");
  EXPECT_EQ(f.presence[2].spans, (std::vector<PresenceSpan>{{T0, T0}}));
}

TEST_F(Achievements, ChainsAndSharedDevicesReadTheirTexts) {
  // The text splits at " : " into "A", "0", "", "B" and "C"; the "0" and the empty part are no
  // devices, which leaves 3. A colon without spaces does not split, so "A:B : C" gives 2.
  EXPECT_EQ(count_chain_devices("A : 0 :  : B : C"), 3);
  EXPECT_EQ(count_chain_devices(""), 0);
  EXPECT_EQ(count_chain_devices("Solo"), 1);
  EXPECT_EQ(count_chain_devices("A:B : C"), 2);

  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p1', 'P1', 1, 1), "
       "('p2', 'P2', 1, 1), ('p3', 'P3', 1, 1)");
  session("s1", T0, "recorded", "p1");
  session("s2", T0, "recorded", "p2");
  session("s3", T0, "recorded", std::nullopt, "/music/Three");
  session("s4", T0, "recorded", std::nullopt, std::nullopt, "/music/Four/Four.als");
  session("s5", T0);  // no project at all
  auto dev = [](int64_t id, const std::string& s, std::optional<std::string> name, std::string cause = "unknown",
                std::optional<std::string> chain = std::nullopt) {
    return Ev{id, s, T0 + id, id, cause, "device_added", std::nullopt, std::move(name), std::move(chain)};
  };
  events({
      dev(1, "s1", "delay"), dev(2, "s2", "delay"), dev(3, "s3", " delay "),
      dev(4, "s1", "Reverb"), dev(5, "s2", "Reverb "), dev(6, "s4", "Reverb"), dev(7, "s5", "Reverb"),
      dev(8, "s1", "Glue", "set_load", "A : B : C : D : E : F"), dev(9, "s2", "Glue", "set_load"),
      dev(10, "s3", "Glue", "set_load"), dev(11, "s4", "Glue", "set_load"), dev(12, "s1", "0"),
      dev(13, "s1", "Comp", "unknown", "A : 0 :  : B : C"),
  });
  const auto f = facts();
  EXPECT_EQ(f.longest_chain, 6);  // a set-load event's chain counts too
  ASSERT_TRUE(f.most_shared_device);
  // Reverb is in p1, p2 and the project of s4, once "Reverb " is trimmed; s5 has no project and
  // adds none. The delay also reaches three, but 'R' sorts before 'd'. Glue would win with four,
  // yet its events all come from loading a set.
  EXPECT_EQ(*f.most_shared_device, (SharedDevice{"Reverb", 3}));  // ties go to the first name in byte order
  // Rows of the projects table count, p3 among them though no session uses it; projects known only
  // by a session's path do not.
  EXPECT_EQ(f.project_count, 3);
}

// "Glass Pad" renamed "My Pad" in one project after it was added there: that
// device counts as My Pad, so My Pad is in two projects and Glass Pad, still
// so named in another, in one.
TEST_F(Achievements, ARenamedDeviceGoesByItsLatestName) {
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p1', 'P1', 1, 1), "
       "('p2', 'P2', 1, 1), ('p3', 'P3', 1, 1)");
  session("s1", T0, "recorded", "p1");
  session("s2", T0, "recorded", "p2");
  session("s3", T0, "recorded", "p3");
  auto dev = [](int64_t id, const std::string& s, const std::string& name, const std::string& device) {
    return Ev{id, s, T0 + id, id, "unknown", "device_added", std::nullopt, name, std::nullopt, device};
  };
  events({
      dev(1, "s1", "Glass Pad", "d1"), dev(2, "s1", "Glass Pad", "d1"), dev(3, "s1", "My Pad", "d1"),
      dev(4, "s2", "Glass Pad", "d1"), dev(5, "s3", "My Pad", "d7"),
  });
  const auto f = facts();
  ASSERT_TRUE(f.most_shared_device);
  // My Pad is in p1 and p3. If p1 also counted for the old name, Glass Pad would tie at two and
  // win, since 'G' sorts before 'M'. The d1 of s2 is a different device from the d1 of s1 and
  // keeps its own name.
  EXPECT_EQ(*f.most_shared_device, (SharedDevice{"My Pad", 2}));
}

TEST_F(Achievements, BouncesAndReleasesCountFromTheOrganizer) {
  exec("INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('r1', 1, 1), ('r2', 1, 1)");
  exec("INSERT INTO organizer_tracks (id, project_id, position) VALUES ('t1', 'r1', 0), ('t2', 'r1', 1), ('t3', 'r2', 0)");
  exec("INSERT INTO organizer_bounces (id, track_id, position, added_at_ms) VALUES ('b1', 't1', 0, 30), "
       "('b2', 't2', 0, 10), ('b3', 't2', 1, 20), ('b4', 't3', 0, 5)");
  exec("INSERT INTO projects (id, display_name, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
       "('open', 'Open', NULL, 1, 1), ('shelved', 'Shelved', 9, 1, 1)");
  const auto f = facts();
  EXPECT_EQ(f.bounce_added_ms, (std::vector<int64_t>{5, 10, 20, 30}));
  // Release r1 gets one bounce from t1 and two from t2, while r2 has just one.
  EXPECT_EQ(f.most_bounces_in_release, 3);
  // The project with archived_at_ms set drops out, and the organizer's own projects are not
  // counted.
  EXPECT_EQ(f.project_count, 1);
}

TEST_F(Achievements, AFailingStepNamesWhatItRead) {
  exec("ALTER TABLE sessions RENAME COLUMN project_path TO old_project_path");
  auto conn = open_connection(storage).value();
  EXPECT_EQ(compute_achievement_facts(conn).error(), "Failed to read devices: no such column: sessions.project_path");
  exec("ALTER TABLE sessions RENAME COLUMN old_project_path TO project_path");
  exec("DROP TABLE organizer_comments");
  exec("DROP TABLE organizer_bounces");
  auto again = open_connection(storage).value();
  EXPECT_EQ(compute_achievement_facts(again).error(), "Failed to read mixes: no such table: organizer_bounces");
}

}  // namespace
}  // namespace tarrow
