/*
 * Runs the rebuild of a take's projection against a library database and checks the rows, the
 * marker and the error texts it leaves. A case stores events, calls materialize_session_schema and
 * reads the tables back through SQL. Together the cases cover when a rebuild is skipped, which
 * snapshot supplies the tracks, how changes get their before side and what remains after a
 * failure. The fixture supplies one take, S, without events. The tests advance the clock between
 * rebuilds, so the build time in the marker tells a rebuild that ran from one that was skipped.
 */
#include "changes/projection_rebuild.h"

#include "changes/change_events.h"
#include "changes/parameter_derivation.h"
#include "changes_library.h"
#include "storage/set_identity_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tarrow {
namespace {

constexpr const char* kSnapshot = "live_set_snapshot";

// Describes a set of one track, id 12, that holds either device 7 with the parameter Gain or no
// device at all. The track name is pasted into the JSON as it is, so it must not contain a quote
// or a backslash.
std::string snapshot_with(const std::string& track, bool with_device) {
  const std::string devices = with_device
                                  ? R"([{"id":7,"name":"EQ","parameters":[{"id":"g","name":"Gain","value":0.1}]}])"
                                  : "[]";
  return R"({"tracks":[{"id":12,"name":")" + track + R"(","devices":)" + devices + "}]}";
}

// The columns of an event that moves Gain on the device snapshot_with describes. The track name
// stays Bass whatever the snapshot called track 12, so in cases that use another name only the
// track id agrees with it.
test::Columns move_of(double value) {
  return {{"track_name", test::text("Bass")}, {"track_id", test::text("12")},   {"device_id", test::text("7")},
          {"device_name", test::text("EQ")},  {"parameter_name", test::text("Gain")}, {"parameter_value", value}};
}

class Rebuild : public test::ChangesLibrary {
 protected:
  // The take needs its row before a rebuild can succeed: the projection tables refer to it by
  // foreign key.
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
  }
  // ASSERT_TRUE leaves only this helper when the rebuild fails. The calling test goes on, and its
  // own checks then run against the rows left from before.
  void rebuild_ok(const std::string& id = "S") {
    auto r = materialize_session_schema(storage, id);
    ASSERT_TRUE(r) << r.error();
  }
  std::string marker() {
    auto r = rows("SELECT event_count, max_event_id, built_at_ms FROM schema_projection_state WHERE session_id = 'S'");
    if (r.empty()) return "<none>";
    return r[0][0] + "," + r[0][1] + "@" + r[0][2];
  }
  // Joins the track names in chain order with commas and shows a null name as '-'. No tracks give
  // an empty string.
  std::string tracks() {
    std::string out;
    for (const auto& n : column("SELECT COALESCE(name, '-') FROM tracks WHERE session_id = 'S' ORDER BY chain_index"))
      out += (out.empty() ? "" : ",") + n;
    return out;
  }
};

// A built take is left alone until something it was built from changes, or its rows go missing.
// The steps below try four such changes one at a time.
TEST_F(Rebuild, AnUnchangedTakeIsNotRebuiltAndAChangedOneIs) {
  add_event("S", kSnapshot, 10, {{"payload", test::text(snapshot_with("Bass", true))}});
  const int64_t move = add_event("S", "parameter_changed", 20, move_of(0.5));
  rebuild_ok();
  const std::string built = marker();
  EXPECT_EQ(built, "2," + std::to_string(move) + "@" + std::to_string(now()));

  // Without this advance a second build would record the same time, and the marker could not tell
  // it from a skipped one.
  clock->advance_ms(1'000);
  rebuild_ok();
  EXPECT_EQ(marker(), built) << "nothing read or written";

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps run in order on one take, each starting from the projection the step before it left,
  // so the totals after the loop are the result of all four.
  const std::vector<Step> steps = {
      {"an event added", [&] { add_event("S", "parameter_changed", 30, move_of(0.6)); }},
      {"one removed and one added",
       [&] {
         // One event out and one in leaves the count at three, as it was after the first step, so
         // a rebuild here cannot be owed to the count.
         exec("DELETE FROM events WHERE id = (SELECT MAX(id) FROM events)");
         add_event("S", "parameter_changed", 40, move_of(0.7));
       }},
      {"the tracks removed by other means", [&] { exec("DELETE FROM parameter_changes; DELETE FROM parameters; "
                                                       "DELETE FROM devices; DELETE FROM tracks;"); }},
      {"new links to the saved set",
       [&] {
         // Links live track 12 to als:5 without touching an event. The event count and the highest
         // id stay as they were, so new links have to make the take stale by themselves.
         auto r = write_als_links(storage, "S", {{"12", "als:5", false}}, now());
         ASSERT_TRUE(r) << r.error();
       }},
  };
  for (const auto& s : steps) {
    s.change();
    clock->advance_ms(1'000);
    rebuild_ok();
    // Only the build time is compared, because the count and the highest id differ between the
    // steps.
    EXPECT_TRUE(marker().ends_with("@" + std::to_string(now()))) << s.name << ": " << marker();
    EXPECT_EQ(tracks(), "Bass") << s.name;
  }
  EXPECT_EQ(query("SELECT als_id FROM tracks"), "als:5");
  EXPECT_EQ(query("SELECT als_track_id FROM parameter_changes"), "als:5");
  // The moves to 0.5 and 0.7 remain; the one to 0.6 was deleted in the second step.
  EXPECT_EQ(query("SELECT COUNT(*) FROM parameter_changes"), "2");
}

// Two callers rebuilding one stale take at once (a version bundle and the
// Report, say): the later waits for the earlier and then finds the
// projection current, so the take is written once and neither waits out the
// library's busy timeout behind the other's write.
TEST_F(Rebuild, OverlappingRebuildsOfOneTakeRunInTurn) {
  add_event("S", kSnapshot, 10, {{"payload", test::text(snapshot_with("Bass", true))}});
  add_event("S", "parameter_changed", 20, move_of(0.5));
  // The writes are counted inside the database because the marker row could not show them: the
  // clock stands still here, so one build and two would leave the same values. The trigger fires
  // for either rebuild's connection.
  exec("CREATE TABLE marker_writes (n INTEGER)");
  exec("CREATE TRIGGER count_marker_writes AFTER INSERT ON schema_projection_state "
       "BEGIN INSERT INTO marker_writes VALUES (1); END");
  // Another writer holds the library, so both rebuilds are under way at once.
  auto writer = open_connection(storage).value();
  // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, so neither rebuild
  // can write until the COMMIT below.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  auto first = std::async(std::launch::async, [&] { return materialize_session_schema(storage, "S"); });
  auto second = std::async(std::launch::async, [&] { return materialize_session_schema(storage, "S"); });
  // Gives both threads time to reach the held lock. Should one start late, it finds the projection
  // current and the count is still one. The wait must stay shorter than the library's busy
  // timeout, or a rebuild waiting for the lock would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(writer.exec("COMMIT"));
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(column("SELECT COUNT(*) FROM marker_writes"), std::vector<std::string>{"1"});
  EXPECT_EQ(tracks(), "Bass");
}

// A take without events still gets a marker, with count 0 and highest id 0, but no track rows. At
// the second call the count and id match, yet the build time moves by 5 ms: missing tracks make a
// take stale whatever its marker says. The same rule brings back tracks that were removed by other
// means.
TEST_F(Rebuild, ATakeWithoutTracksIsRebuiltEveryTime) {
  rebuild_ok();
  EXPECT_EQ(marker(), "0,0@" + std::to_string(now()));
  clock->advance_ms(5);
  rebuild_ok();
  EXPECT_EQ(marker(), "0,0@" + std::to_string(now()));
  EXPECT_EQ(tracks(), "");
}

// The last snapshot that has a device wins, even over a later one with tracks but no devices. Only
// when no snapshot has a device does the last one with tracks count, as B does in the third case.
TEST_F(Rebuild, ChoosesTheLastSnapshotWithADevice) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;  // oldest first
    std::string want;
  };
  // The last case follows a good snapshot with broken JSON, an empty track list, a top level that
  // is an array, tracks that are a number, a long run of braces, and an object with text after its
  // end. It shows that none of them makes the rebuild fail or displaces A.
  const std::vector<Case> cases = {
      {"devices, then none", {snapshot_with("A", true), snapshot_with("B", false)}, "A"},
      {"devices twice", {snapshot_with("A", true), snapshot_with("C", true)}, "C"},
      {"no devices anywhere", {snapshot_with("A", false), snapshot_with("B", false)}, "B"},
      {"unreadable and empty ones passed over",
       {snapshot_with("A", true), "{not json", R"({"tracks":[]})", "[]", R"({"tracks":1})",
        std::string(20'000, '{') + std::string(20'000, '}'), R"({"tracks":[{"name":"X"}]} extra)"},
       "A"},
  };
  for (const auto& c : cases) {
    // Leaves only this case's snapshots to choose from. The rows of the case before stay in the
    // tables, so the rebuild also has to replace them.
    exec("DELETE FROM events");
    int64_t t = 0;
    // Times run 10, 20, 30 and so on, so time order and insertion order agree and "last" means the
    // same by either.
    for (const auto& p : c.payloads) add_event("S", kSnapshot, t += 10, {{"payload", test::text(p)}});
    // Every case ends with an event of another type whose payload is null. It is the latest event,
    // yet it must neither be chosen nor stop the rebuild.
    add_event("S", "session_snapshot", t += 10, {{"payload", nullptr}});
    rebuild_ok();
    EXPECT_EQ(tracks(), c.want) << c.name;
  }
}

// The current columns follow the chosen snapshot and the initial ones the first snapshot that has
// the element. Device 7 is off at time 10 and on at 20, which gives enabled 1 and initial_enabled
// 0. Its parameter goes from 0.1 to 0.8, which gives value 0.8 with initial_value 0.1 and the
// first display text, -9 dB.
TEST_F(Rebuild, InitialValuesComeFromTheFirstSnapshotTheElementIsIn) {
  add_event("S", kSnapshot, 10,
            {{"payload", test::text(R"({"tracks":[{"id":12,"devices":[{"id":7,"is_active":false,"parameters":[{"id":"g","value":0.1,"display_value":"-9 dB"}]}]}]})")}});
  // Neither snapshot names its track, device or parameter, so an element cannot be matched by name
  // between the two.
  add_event("S", kSnapshot, 20,
            {{"payload", test::text(R"({"tracks":[{"id":12,"devices":[{"id":7,"is_active":true,"parameters":[{"id":"g","value":0.8,"display_value":"0 dB"}]}]}]})")}});
  rebuild_ok();
  EXPECT_EQ(rows("SELECT enabled, initial_enabled FROM devices"), (std::vector<std::vector<std::string>>{{"1", "0"}}));
  EXPECT_EQ(rows("SELECT value, initial_value, initial_display_value FROM parameters"),
            (std::vector<std::vector<std::string>>{{"0.8", "0.1", "-9 dB"}}));
}

// With only an empty live snapshot to go by, the tracks come from the focus description and from
// the track_created event. Lead's description gives no type but holds an instrument, and its row
// is midi; Pad's event says midi itself.
TEST_F(Rebuild, FocusDescriptionsStandInWhenNoSnapshotHasATrack) {
  add_event("S", kSnapshot, 5, {{"payload", test::text(R"({"tracks":[]})")}});
  add_event("S", "selected_track_focus_snapshot", 10,
            {{"payload", test::text(R"({"id":5,"name":"Lead","devices":[{"id":1,"name":"Wavetable","role":"instrument"}]})")}});
  add_event("S", "track_created", 20, {{"track_name", test::text("Pad")}, {"track_type", test::text("midi")}});
  rebuild_ok();
  EXPECT_EQ(rows("SELECT name, type FROM tracks ORDER BY chain_index"),
            (std::vector<std::vector<std::string>>{{"Lead", "midi"}, {"Pad", "midi"}}));
  // Tracks from this source count like any others: the second call finds them, and the marker
  // keeps its build time.
  const std::string built = marker();
  clock->advance_ms(10);
  rebuild_ok();
  EXPECT_EQ(marker(), built);
}

// A change row's id is "pc::" followed by its event's id, and source_event_id holds the same
// number. The parameter id nests the take, track 12, device 7 and parameter g, which are found
// through the ids in the event.
TEST_F(Rebuild, ChangeRowsKeepTheirSourceEvent) {
  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  const int64_t id = add_event("S", "parameter_changed", 2, move_of(0.4));
  rebuild_ok();
  EXPECT_EQ(rows("SELECT id, source_event_id, parameter_id, after_value FROM parameter_changes"),
            (std::vector<std::vector<std::string>>{
                {"pc::" + std::to_string(id), std::to_string(id), "S::t::12::d::7::p::g", "0.4"}}));

  struct Case {
    std::string id;
    std::optional<int64_t> want;
  };
  // After the prefix "pc::" come an optional sign and decimal digits up to the end of the text. A
  // missing number, a space, a trailing letter or another prefix gives no id. The 64-bit limits
  // themselves are accepted, and one past the largest value gives no id instead of wrapping round.
  const std::vector<Case> cases = {
      {"pc::412", 412},          {"pc::+7", 7},      {"pc::-7", -7},
      {"pc::", std::nullopt},    {"pc::1a", std::nullopt}, {"pc::+", std::nullopt},
      {"pc:: 1", std::nullopt},  {"x::412", std::nullopt}, {"pc::9223372036854775807", INT64_MAX},
      {"pc::9223372036854775808", std::nullopt},             {"pc::-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parameter_change_source_id(c.id), c.want) << c.id;
}

// Changes are derived by time, but negative times come after all others. The order here is 10, 20,
// -5, so the move to 0.9 starts from 0.4, the value set at 20. The move at 10 has no before value,
// although the snapshot holds 0.1 for Gain: the snapshot's value is not carried into a change.
TEST_F(Rebuild, AChangeStoredWithANegativeTimeIsDerivedLast) {
  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  const int64_t early = add_event("S", "parameter_changed", -5, move_of(0.9));
  add_event("S", "parameter_changed", 10, move_of(0.2));
  add_event("S", "parameter_changed", 20, move_of(0.4));
  rebuild_ok();
  EXPECT_EQ(rows("SELECT before_value FROM parameter_changes WHERE id = 'pc::" + std::to_string(early) + "'"),
            (std::vector<std::vector<std::string>>{{"0.4"}}));
  EXPECT_EQ(column("SELECT COALESCE(before_value, '-') FROM parameter_changes WHERE changed_at_ms >= 0 "
                   "ORDER BY changed_at_ms"),
            (std::vector<std::string>{"-", "0.2"}));
}

// The rebuild writes each change straight from its event; its rows must be
// exactly the records the derivation gives for the same events, column for
// column, whatever the events carry or lack.
TEST_F(Rebuild, StoredChangesAreExactlyTheDerivedRecords) {
  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  // The links must be stored before the rebuild, so that it can write als:5 into the change rows.
  auto r = write_als_links(storage, "S", {{"12", "als:5", false}}, now());
  ASSERT_TRUE(r) << r.error();
  struct Move {
    const char* type;
    int64_t at;
    test::Columns columns;
  };
  const test::Columns gain = {{"track_name", test::text("Bass")}, {"track_id", test::text("12")},
                              {"device_id", test::text("7")},     {"device_name", test::text("EQ")},
                              {"parameter_name", test::text("Gain")}};
  // The before sides expected at the end follow from this list. The first move sets 0.2 and -6 dB.
  // The second states its own before side, 0.25 and -5 dB, and sets 0.3 without a display text, so
  // -6 dB is carried on. The move at 20 sets no value, so the moves at 20 and 30 both start from
  // 0.3. The one at -3 is derived last and starts from 0.5, the value set at 30.
  const std::vector<Move> moves = {
      {"parameter_changed", 10, test::merged(gain, {{"parameter_value", 0.2}, {"parameter_display_value", test::text("-6 dB")}})},
      // the same millisecond as the one before, and one that says its own before side
      {"parameter_changed", 10, test::merged(gain, {{"parameter_value", 0.3}, {"previous_parameter_value", 0.25},
                                                    {"previous_parameter_display_value", test::text("-5 dB")},
                                                    {"parameter_value_percent", 30.0}})},
      {"device_parameter_changed", 20, test::merged(gain, {{"parameter_is_quantized", 1}})},
      {"automation_edited", 30,
       test::merged(gain, {{"parameter_value", 0.5}, {"parameter_is_quantized", 0},
                           {"payload", test::text(R"({"automation_start_ms":1500,"automation_start_position":"1.1.1",)"
                                                  R"("automation_end_position":"2.1.1",)"
                                                  R"("observed_arrangement_position":"3.1.1","observed_arrangement_beats":8.5})")}})},
      // a control the projection does not know, and one known by names alone
      // (a control of its own, so nothing carries into it)
      {"parameter_changed", 40, {{"track_id", test::text("99")}, {"device_id", test::text("1")},
                                 {"parameter_name", test::text("Drive")}, {"parameter_value", 0.9}}},
      {"parameter_changed", 50, {{"track_name", test::text("Bass")}, {"device_name", test::text("EQ")},
                                 {"parameter_name", test::text("Gain")}, {"parameter_value_percent", 12.5}}},
      {"volume_changed", 60, {{"track_id", test::text("12")}, {"parameter_value", 0.8}}},
      {"parameter_changed", -3, test::merged(gain, {{"parameter_value", 0.1}})},
  };
  // The ids rise in the order of the list, which settles the order of the two moves that share
  // time 10.
  for (const auto& m : moves) add_event("S", m.type, m.at, m.columns);
  rebuild_ok();

  // The records, as the derivation makes them from the same events.
  auto conn = open_connection(storage).value();
  auto events = read_change_events(conn, "S");
  ASSERT_TRUE(events) << events.error();
  // Puts in by hand what the stored link gives the rebuild. The event for track 99 and the one
  // that carries names alone stay without a saved-set id, as the expected rows show.
  for (auto& e : *events) {
    if (e.track_id == "12") e.als_track_id = "als:5";
  }
  // Holds the keys these events need: the linked track with the device's id or name, and the plain
  // names. Track 99 is under no key, so its change finds no parameter row.
  const ParameterIndex index = {{{"als:5", "7", "Gain"}, "S::t::12::d::7::p::g"},
                                {{"als:5", "EQ", "Gain"}, "S::t::12::d::7::p::g"},
                                {{"Bass", "EQ", "Gain"}, "S::t::12::d::7::p::g"}};
  const auto changes = derive_parameter_changes(std::move(*events), index);
  // Eight events give seven changes, because volume_changed does not become one.
  ASSERT_EQ(changes.size(), 7u);
  // WHERE 0 copies the columns without rows, and CREATE TABLE AS takes over no keys or foreign
  // keys. The insert below names no columns, so its 27 values must follow the column order of
  // parameter_changes; a column added there makes it fail until it is bound here too.
  exec("CREATE TABLE derived AS SELECT * FROM parameter_changes WHERE 0");
  auto insert = conn.prepare("INSERT INTO derived VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                             "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27)");
  ASSERT_TRUE(insert) << insert.error();
  for (const auto& c : changes) {
    // Keeps "not said" apart from "no": a missing flag is stored as null and false as 0.
    const auto flag = [](const std::optional<bool>& b) -> std::optional<int64_t> {
      if (!b) return std::nullopt;
      return *b ? 1 : 0;
    };
    const std::optional<int64_t> automation_start =
        c.automation_start_ms ? std::optional<int64_t>(static_cast<int64_t>(*c.automation_start_ms)) : std::nullopt;
    // The numbers are column positions in parameter_changes. The take's id is given directly, and
    // the source event in column 25 is read back out of the record's id.
    insert->bind(1, c.id).bind(2, "S").bind(3, c.event_type).bind(4, c.parameter_id).bind(5, c.track_name)
        .bind(6, c.track_id).bind(7, c.device_id).bind(8, c.device_name).bind(9, c.parameter_name)
        .bind(10, c.before_value).bind(11, c.after_value).bind(12, c.before_value_percent)
        .bind(13, c.after_value_percent).bind(14, c.unit).bind(15, c.before_display_value)
        .bind(16, c.after_display_value).bind(17, flag(c.is_quantized)).bind(18, c.reason)
        .bind(19, automation_start).bind(20, c.automation_start_position).bind(21, c.automation_end_position)
        .bind(22, c.observed_arrangement_position).bind(23, c.observed_arrangement_beats)
        .bind(24, static_cast<int64_t>(c.changed_at_ms)).bind(25, parameter_change_source_id(c.id))
        .bind(26, c.als_track_id).bind(27, c.als_device_id);
    // SQLite accepts no new bindings on a statement that has been stepped until it is reset, so
    // the reset has to come before the next round.
    auto done = insert->run();
    insert->reset();
    ASSERT_TRUE(done) << done.error();
  }
  // The rows are compared as text, in which a number and its written form can look alike. The two
  // typeof columns also compare how the values are stored.
  const std::string columns =
      "id, session_id, event_type, parameter_id, track_name, track_id, device_id, device_name, parameter_name, "
      "before_value, after_value, before_value_percent, after_value_percent, unit, before_display_value, "
      "after_display_value, is_quantized, reason, automation_start_ms, automation_start_position, "
      "automation_end_position, observed_arrangement_position, observed_arrangement_beats, changed_at_ms, "
      "source_event_id, als_track_id, als_device_id, typeof(before_value), typeof(changed_at_ms)";
  const auto stored = rows("SELECT " + columns + " FROM parameter_changes ORDER BY source_event_id");
  EXPECT_EQ(stored, rows("SELECT " + columns + " FROM derived ORDER BY source_event_id"));
  // What the case is there for: the carried before sides, the linked ids, the
  // fields lifted from the payload.
  EXPECT_EQ(column("SELECT COALESCE(before_display_value, '-') || '/' || COALESCE(before_value, '-') || '/' || "
                   "COALESCE(als_track_id, '-') FROM parameter_changes ORDER BY changed_at_ms >= 0 DESC, "
                   "changed_at_ms, source_event_id"),
            (std::vector<std::string>{"-/-/als:5", "-5 dB/0.25/als:5", "-6 dB/0.3/als:5", "-6 dB/0.3/als:5",
                                      "-/-/-", "-/-/-", "-6 dB/0.5/als:5"}));
  // These two values occur only in the payload of the automation event, not in its own columns.
  EXPECT_EQ(query("SELECT automation_start_ms || ' ' || observed_arrangement_beats FROM parameter_changes "
                  "WHERE event_type = 'automation_edited'"),
            "1500 8.5");
}

TEST_F(Rebuild, AFailureHalfWayLeavesThePreviousRowsAndMarker) {
  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  add_event("S", "parameter_changed", 2, move_of(0.4));
  rebuild_ok();
  const auto before = rows("SELECT * FROM parameter_changes");
  const std::string built = marker();

  // The disk fills up at the second change row of the next rebuild.
  add_event("S", kSnapshot, 3, {{"payload", test::text(snapshot_with("Renamed", true))}});
  add_event("S", "parameter_changed", 4, move_of(0.5));
  add_event("S", "parameter_changed", 5, move_of(0.6));
  // The changes are written in the order 0.4, 0.5, 0.6, so the failure comes after one change has
  // gone in. RAISE(ABORT) undoes just the failing insert; for the old rows to be back, the rebuild
  // has to roll back everything it did before that.
  exec("CREATE TRIGGER full_disk BEFORE INSERT ON parameter_changes WHEN NEW.after_value = 0.5 "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  clock->advance_ms(1'000);
  auto r = materialize_session_schema(storage, "S");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to insert parameter change: database or disk is full");
  EXPECT_EQ(rows("SELECT * FROM parameter_changes"), before);
  EXPECT_EQ(tracks(), "Bass");
  EXPECT_EQ(marker(), built);

  // The marker still counts two events where there are now five, so the next call sees a stale
  // take and builds it in full.
  exec("DROP TRIGGER full_disk");
  rebuild_ok();
  EXPECT_EQ(tracks(), "Renamed");
  EXPECT_EQ(query("SELECT COUNT(*) FROM parameter_changes"), "3");
}

// Events can outlive their take's row in a library written without the
// checks. Such a take still fails at the first row that names it, as the
// database's checks say, and leaves nothing behind; a take with its row is
// written whole, down to the marker.
TEST_F(Rebuild, ATakeWithoutItsRowFailsAtItsFirstRow) {
  // T's events go in first and take ids 1 and 2, S's take 3 and 4, which is where "2,4" in the
  // marker of S comes from.
  add_session("T");
  add_event("T", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  add_event("T", "parameter_changed", 2, move_of(0.4));
  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Keys", true))}});
  add_event("S", "parameter_changed", 2, move_of(0.3));
  {
    auto conn = open_connection(storage).value();
    ASSERT_TRUE(conn.exec("PRAGMA foreign_keys = OFF; DELETE FROM sessions WHERE id = 'T'"));
  }
  // An empty failure text stands for success. S comes second, so it also shows that the failed
  // rebuild of T does not hold up a later one.
  const struct {
    std::string take;
    std::string failure;
  } cases[] = {
      {"T", "Failed to insert track: FOREIGN KEY constraint failed"},
      {"S", ""},
  };
  for (const auto& c : cases) {
    auto r = materialize_session_schema(storage, c.take);
    EXPECT_EQ(r ? std::string() : r.error(), c.failure) << c.take;
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM tracks WHERE session_id = 'T'"), "0");
  EXPECT_EQ(query("SELECT COUNT(*) FROM schema_projection_state WHERE session_id = 'T'"), "0");
  EXPECT_EQ(tracks(), "Keys");
  EXPECT_EQ(query("SELECT COUNT(*) FROM parameter_changes WHERE session_id = 'S'"), "1");
  EXPECT_EQ(marker(), "2,4@" + query("SELECT built_at_ms FROM schema_projection_state WHERE session_id = 'S'"));
  // foreign_key_check returns one row for each broken reference, so no rows means that each
  // reference in the table has its target. The events table is not in the list, because T's events
  // are still there without their take.
  for (const char* table : {"tracks", "devices", "parameters", "parameter_changes", "schema_projection_state"}) {
    EXPECT_EQ(query(std::string("PRAGMA foreign_key_check(") + table + ")"), "<none>") << table;
  }
}

TEST_F(Rebuild, FailuresBeforeTheWritesLeaveNothingBehind) {
  // A take with no events has no tracks to write, so the marker is the first row that names it,
  // and the foreign key fails there and not at a track.
  auto unknown = materialize_session_schema(storage, "no-such-take");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Failed to record projection state: FOREIGN KEY constraint failed");
  EXPECT_EQ(query("SELECT COUNT(*) FROM schema_projection_state"), "0");

  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  rebuild_ok();
  // A payload stored as a blob makes the reading of snapshots fail. That happens before any row is
  // touched, so the Bass track of the earlier build stays.
  exec("UPDATE events SET payload = CAST(payload AS BLOB)");
  // Makes the take stale: the marker counts one event and there are now two. A current take would
  // be skipped before its payloads mattered.
  add_event("S", "parameter_changed", 2, move_of(0.4));
  auto blob = materialize_session_schema(storage, "S");
  ASSERT_FALSE(blob);
  EXPECT_TRUE(blob.error().starts_with("Failed to collect snapshots: ")) << blob.error();
  EXPECT_EQ(tracks(), "Bass");

  // The payloads become readable again, so the next failure comes from the change events, where a
  // text stands in a column that must hold a number.
  exec("UPDATE events SET payload = CAST(payload AS TEXT)");
  add_event("S", "parameter_changed", 3, {{"parameter_value", test::text("loud")}, {"parameter_name", test::text("Gain")}});
  auto text_value = materialize_session_schema(storage, "S");
  ASSERT_FALSE(text_value);
  EXPECT_TRUE(text_value.error().starts_with("Failed to collect change events: ")) << text_value.error();

  Storage unset;
  EXPECT_EQ(materialize_session_schema(unset, "S").error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tarrow
