/*
 * Checks the rule that groups session events into actions, first in memory and then on rows stored
 * in a library. A shared helper turns short event tables into rule inputs, folds each table in one
 * call and compares the labels, a label being the id of the heading event plus a cause. The key,
 * value and event-type helpers are then pinned on their own. The last two tests write rows with
 * plain SQL and check the labels stored by relabelling, called directly or reached through
 * init_schema.
 */
#include "actions/actions.h"

#include "storage/schema.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Order matters in the brace lists below: {"parameter_changed", 380, "B", false, true} is a
// changed but unreadable value, while a single true after the control means unchanged.
struct In {
  const char* type;
  int64_t t;
  const char* control = nullptr;  // track name of a parameter change
  bool unchanged = false;
  bool unreadable = false;
};
// An event that should get no label is written as std::nullopt in place of the whole Want, so head
// has to be set here: the comparison dereferences it without a check.
struct Want {
  std::optional<int64_t> head;  // index (1-based id) of the heading event
  std::string_view cause;
};

// Runs the fold over events with ids 1..n and compares labels.
void expect_labels(const std::vector<In>& events, const std::vector<std::optional<Want>>& want, const char* name) {
  std::vector<ActionRuleInput> inputs;
  int64_t id = 0;
  for (const auto& e : events) {
    std::optional<std::string> track = e.control ? std::optional<std::string>(e.control) : std::nullopt;
    // Device and parameter are fixed, so two parameter changes count as the same control exactly
    // when their track names match. Ids are handed out in list order, which lets a Want name its
    // heading event by position.
    inputs.push_back({change_target_key(e.type, track, "Dev", "Knob"), e.type, ++id, e.t, e.unreadable, e.unchanged});
  }
  const auto labels = label_session_events(inputs);
  ASSERT_EQ(labels.size(), want.size()) << name;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (!want[i]) {
      EXPECT_FALSE(labels[i].has_value()) << name << " #" << i + 1;
      continue;
    }
    // This has to be an ASSERT, because the next two lines dereference the label.
    ASSERT_TRUE(labels[i].has_value()) << name << " #" << i + 1;
    EXPECT_EQ(labels[i]->action_id, *want[i]->head) << name << " #" << i + 1;
    EXPECT_EQ(labels[i]->cause, want[i]->cause) << name << " #" << i + 1;
  }
}

constexpr auto U = kCauseUnknown;
constexpr auto S = kCauseSetLoad;

TEST(ActionRule, Cases) {
  struct Case {
    const char* name;
    std::vector<In> events;
    std::vector<std::optional<Want>> want;
  };
  // The numbers sit on the edges of the rule. A control rejoins its action after 5000 ms (3000 to
  // 8000) but not after 5001 (8000 to 13001). A gap of 150 ms continues a burst whatever the
  // control, and one of 300 ms does not. The set load window excludes its end: a change at 4900
  // after a bridge start is a set load, one at 5000 is unknown. A burst begun inside the window
  // keeps its cause beyond it, as the changes at 5050 and 5200 show.
  const std::vector<Case> cases = {
      {"burst of one control", {{"parameter_changed", 0, "A"}, {"parameter_changed", 150, "A"}},
       {Want{1, U}, Want{1, U}}},
      {"rejoin within 5000 ms, inclusive",
       {{"parameter_changed", 0, "A"}, {"parameter_changed", 3000, "A"}, {"parameter_changed", 8000, "A"},
        {"parameter_changed", 13001, "A"}},
       {Want{1, U}, Want{1, U}, Want{1, U}, Want{4, U}}},
      {"another control between two pushes",
       {{"parameter_changed", 0, "A"}, {"parameter_changed", 1000, "B"}, {"parameter_changed", 2000, "A"}},
       {Want{1, U}, Want{2, U}, Want{1, U}}},
      {"set load burst runs past the window",
       {{"bridge_started", 0}, {"volume_changed", 4900, "A"}, {"volume_changed", 5050, "B"},
        {"volume_changed", 5200, "C"}, {"volume_changed", 5500, "D"}},
       {std::nullopt, Want{2, S}, Want{2, S}, Want{2, S}, Want{5, U}}},
      {"new action after the window is unknown",
       {{"bridge_started", 0}, {"volume_changed", 5000, "A"}}, {std::nullopt, Want{2, U}}},
      {"set load marks are not continued",
       {{"bridge_started", 0}, {"volume_changed", 1000, "A"}, {"volume_changed", 2000, "A"},
        {"volume_changed", 7000, "A"}},
       {std::nullopt, Want{2, S}, Want{3, S}, Want{4, U}}},
      {"marks before a bridge start are never continued",
       {{"parameter_changed", 0, "A"}, {"bridge_started", 1000}, {"parameter_changed", 7000, "A"}},
       {Want{1, U}, std::nullopt, Want{3, U}}},
      {"non-work and unreadable events get nothing and extend no burst",
       {{"parameter_changed", 0, "A"}, {"heartbeat", 150}, {"project_saved", 300}, {"live_set_snapshot", 350},
        {"parameter_changed", 380, "B", false, true}, {"clip_notes_changed", 400}},
       {Want{1, U}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Want{6, U}}},
      {"unchanged value of a control is unlabelled; without a control it counts",
       {{"parameter_changed", 0, "A", true}, {"clip_notes_changed", 10, nullptr, true}},
       {std::nullopt, Want{2, U}}},
      {"an older event continues the current action",
       {{"parameter_changed", 1000, "A"}, {"parameter_changed", 500, "B"}}, {Want{1, U}, Want{1, U}}},
      {"unknown type with a capital letter is work", {{"Tempo_changed", 0}}, {Want{1, U}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) expect_labels(c.events, c.want, c.name);
}

TEST(ActionRule, KeysValuesAndTypes) {
  // A missing device leaves an empty field between two separators, so the positions stay fixed.
  // The literals are split because B and C are hex digits and would otherwise be read as part of
  // \x1f.
  EXPECT_EQ(change_target_key("parameter_changed", "Bass", std::nullopt, "Cutoff"),
            std::string("parameter_changed\x1f" "Bass\x1f\x1f" "Cutoff"));
  // For a tempo change the type alone is the key; track, device and parameter are ignored.
  EXPECT_EQ(change_target_key("tempo_changed", "x", "y", "z"), "tempo_changed");
  EXPECT_EQ(change_target_key("Tempo_changed", "x", "y", "z"), std::nullopt);
  EXPECT_EQ(change_target_key("clip_notes_changed", "x", "y", "z"), std::nullopt);

  // When both texts are present they decide, with trailing space ignored, and the numbers 1.0 and
  // 2.0 are not consulted.
  EXPECT_TRUE(same_change_value("1.0 dB", "1.0 dB ", 1.0, 2.0));
  EXPECT_FALSE(same_change_value("1.0 dB", "2.0 dB", 1.0, 1.0));
  // Without texts the numbers are compared with a tolerance, so a difference of 1e-10 still counts
  // as the same value.
  EXPECT_TRUE(same_change_value(std::nullopt, std::nullopt, 0.5, 0.5 + 1e-10));
  EXPECT_TRUE(same_change_value(std::nullopt, "x", 0.5, 0.5));  // one text alone: the values decide
  EXPECT_FALSE(same_change_value(std::nullopt, std::nullopt, 0.5, std::nullopt));

  // The whole string is compared, so adding, removing or reordering a type has to be matched here.
  EXPECT_EQ(non_work_event_types_sql(),
            "'heartbeat','bridge_started','bridge_stopped','raw_max_message','project_context','project_saved',"
            "'live_set_snapshot','session_snapshot','session_snapshot_started','session_snapshot_completed',"
            "'transport_snapshot','selected_track_focus_snapshot','focus_changed','track_selected',"
            "'device_selected','group_focused','transport_changed','transport_play','transport_stop',"
            "'playback_state_changed','beat_time_changed','loop_toggled','metronome_toggled'");
  EXPECT_FALSE(is_work_event("metronome_toggled"));
  EXPECT_TRUE(is_work_event("something_new"));
}

TEST(ActionRule, RelabelWritesOnlyChangedRows) {
  test::TempDir dir;
  const auto path = dir / "lib.sqlite";
  ASSERT_TRUE(init_schema(path));
  Storage storage;
  set_database_path(storage, path);
  auto conn = open_connection(storage).value();
  ASSERT_TRUE(conn.exec(
      "INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s', 0, 0);"
      "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
      "created_at_ms, track_name, parameter_name) VALUES "
      "('s','p','s','parameter_changed',100,'t','d',0,'A','K'),"
      "('s','p','s','parameter_changed',200,'t','d',0,'A','K'),"
      "('s','p','s','heartbeat',250,'t','d',0,NULL,NULL),"
      "('s','p','s','parameter_changed',50,'t','d',0,'B','K');"));
  // The rows were inserted without labels and the last one is the oldest. In time order the ids
  // run 4 (50 ms), 1 (100 ms), 2 (200 ms), one burst headed by event 4; the heartbeat stays
  // unlabelled.
  ASSERT_TRUE(relabel_session_actions(conn, "s"));
  auto st = conn.prepare("SELECT group_concat(coalesce(action_id,'-') || coalesce(action_cause,''), ',') FROM "
                         "(SELECT * FROM events ORDER BY id)")
                .value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.text(0), "4unknown,4unknown,-,4unknown");
  // The change counter belongs to the connection and only grows, so the second relabel must run on
  // this same connection for an equal total to prove that no row was written.
  const int before = sqlite3_total_changes(conn.get());
  ASSERT_TRUE(relabel_session_actions(conn, "s"));
  EXPECT_EQ(sqlite3_total_changes(conn.get()), before);
}

TEST(ActionRule, StaleRuleVersionRelabelsAndClearsCounts) {
  test::TempDir dir;
  const auto path = dir / "lib.sqlite";
  ASSERT_TRUE(init_schema(path));
  Storage storage;
  set_database_path(storage, path);
  {
    auto conn = open_connection(storage).value();
    ASSERT_TRUE(conn.exec(
        "INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s', 0, 0);"
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
        "created_at_ms, action_id, action_cause) VALUES ('s','p','s','parameter_changed',100,'t','d',0,99,'old');"
        "INSERT INTO session_change_counts VALUES ('s', 'x', 4, 0);"
        "UPDATE action_rule_state SET rule_version = 1;"));
  }
  // The file already holds a schema with rule version 1, so this second run has to replace label
  // 99, empty the counts and raise the version to 2.
  ASSERT_TRUE(init_schema(path));
  auto conn = open_connection(storage).value();
  auto st = conn.prepare("SELECT action_id, action_cause, (SELECT count(*) FROM session_change_counts), "
                         "(SELECT rule_version FROM action_rule_state) FROM events")
                .value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.int64(0), 1);
  EXPECT_EQ(st.text(1), "unknown");
  EXPECT_EQ(st.int64(2), 0);
  EXPECT_EQ(st.int64(3), 2);
}

}  // namespace
}  // namespace tarrow
