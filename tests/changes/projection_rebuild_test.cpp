#include "changes/projection_rebuild.h"

#include "changes_library.h"
#include "storage/set_identity_links.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

constexpr const char* kSnapshot = "live_set_snapshot";

std::string snapshot_with(const std::string& track, bool with_device) {
  const std::string devices = with_device
                                  ? R"([{"id":7,"name":"EQ","parameters":[{"id":"g","name":"Gain","value":0.1}]}])"
                                  : "[]";
  return R"({"tracks":[{"id":12,"name":")" + track + R"(","devices":)" + devices + "}]}";
}

test::Columns move_of(double value) {
  return {{"track_name", test::text("Bass")}, {"track_id", test::text("12")},   {"device_id", test::text("7")},
          {"device_name", test::text("EQ")},  {"parameter_name", test::text("Gain")}, {"parameter_value", value}};
}

class Rebuild : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
  }
  void rebuild_ok(const std::string& id = "S") {
    auto r = materialize_session_schema(storage, id);
    ASSERT_TRUE(r) << r.error();
  }
  std::string marker() {
    auto r = rows("SELECT event_count, max_event_id, built_at_ms FROM schema_projection_state WHERE session_id = 'S'");
    if (r.empty()) return "<none>";
    return r[0][0] + "," + r[0][1] + "@" + r[0][2];
  }
  std::string tracks() {
    std::string out;
    for (const auto& n : column("SELECT COALESCE(name, '-') FROM tracks WHERE session_id = 'S' ORDER BY chain_index"))
      out += (out.empty() ? "" : ",") + n;
    return out;
  }
};

TEST_F(Rebuild, AnUnchangedTakeIsNotRebuiltAndAChangedOneIs) {
  add_event("S", kSnapshot, 10, {{"payload", test::text(snapshot_with("Bass", true))}});
  const int64_t move = add_event("S", "parameter_changed", 20, move_of(0.5));
  rebuild_ok();
  const std::string built = marker();
  EXPECT_EQ(built, "2," + std::to_string(move) + "@" + std::to_string(now()));

  clock->advance_ms(1'000);
  rebuild_ok();
  EXPECT_EQ(marker(), built) << "nothing read or written";

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"an event added", [&] { add_event("S", "parameter_changed", 30, move_of(0.6)); }},
      {"one removed and one added",
       [&] {
         exec("DELETE FROM events WHERE id = (SELECT MAX(id) FROM events)");
         add_event("S", "parameter_changed", 40, move_of(0.7));
       }},
      {"the tracks removed by other means", [&] { exec("DELETE FROM parameter_changes; DELETE FROM parameters; "
                                                       "DELETE FROM devices; DELETE FROM tracks;"); }},
      {"new links to the saved set",
       [&] {
         auto r = write_als_links(storage, "S", {{"12", "als:5", false}}, now());
         ASSERT_TRUE(r) << r.error();
       }},
  };
  for (const auto& s : steps) {
    s.change();
    clock->advance_ms(1'000);
    rebuild_ok();
    EXPECT_TRUE(marker().ends_with("@" + std::to_string(now()))) << s.name << ": " << marker();
    EXPECT_EQ(tracks(), "Bass") << s.name;
  }
  EXPECT_EQ(query("SELECT als_id FROM tracks"), "als:5");
  EXPECT_EQ(query("SELECT als_track_id FROM parameter_changes"), "als:5");
  EXPECT_EQ(query("SELECT COUNT(*) FROM parameter_changes"), "2");
}

TEST_F(Rebuild, ATakeWithoutTracksIsRebuiltEveryTime) {
  rebuild_ok();
  EXPECT_EQ(marker(), "0,0@" + std::to_string(now()));
  clock->advance_ms(5);
  rebuild_ok();
  EXPECT_EQ(marker(), "0,0@" + std::to_string(now()));
  EXPECT_EQ(tracks(), "");
}

TEST_F(Rebuild, ChoosesTheLastSnapshotWithADevice) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;  // oldest first
    std::string want;
  };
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
    exec("DELETE FROM events");
    int64_t t = 0;
    for (const auto& p : c.payloads) add_event("S", kSnapshot, t += 10, {{"payload", test::text(p)}});
    add_event("S", "session_snapshot", t += 10, {{"payload", nullptr}});
    rebuild_ok();
    EXPECT_EQ(tracks(), c.want) << c.name;
  }
}

TEST_F(Rebuild, InitialValuesComeFromTheFirstSnapshotTheElementIsIn) {
  add_event("S", kSnapshot, 10,
            {{"payload", test::text(R"({"tracks":[{"id":12,"devices":[{"id":7,"is_active":false,"parameters":[{"id":"g","value":0.1,"display_value":"-9 dB"}]}]}]})")}});
  add_event("S", kSnapshot, 20,
            {{"payload", test::text(R"({"tracks":[{"id":12,"devices":[{"id":7,"is_active":true,"parameters":[{"id":"g","value":0.8,"display_value":"0 dB"}]}]}]})")}});
  rebuild_ok();
  EXPECT_EQ(rows("SELECT enabled, initial_enabled FROM devices"), (std::vector<std::vector<std::string>>{{"1", "0"}}));
  EXPECT_EQ(rows("SELECT value, initial_value, initial_display_value FROM parameters"),
            (std::vector<std::vector<std::string>>{{"0.8", "0.1", "-9 dB"}}));
}

TEST_F(Rebuild, FocusDescriptionsStandInWhenNoSnapshotHasATrack) {
  add_event("S", kSnapshot, 5, {{"payload", test::text(R"({"tracks":[]})")}});
  add_event("S", "selected_track_focus_snapshot", 10,
            {{"payload", test::text(R"({"id":5,"name":"Lead","devices":[{"id":1,"name":"Wavetable","role":"instrument"}]})")}});
  add_event("S", "track_created", 20, {{"track_name", test::text("Pad")}, {"track_type", test::text("midi")}});
  rebuild_ok();
  EXPECT_EQ(rows("SELECT name, type FROM tracks ORDER BY chain_index"),
            (std::vector<std::vector<std::string>>{{"Lead", "midi"}, {"Pad", "midi"}}));
  const std::string built = marker();
  clock->advance_ms(10);
  rebuild_ok();
  EXPECT_EQ(marker(), built);
}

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
  const std::vector<Case> cases = {
      {"pc::412", 412},          {"pc::+7", 7},      {"pc::-7", -7},
      {"pc::", std::nullopt},    {"pc::1a", std::nullopt}, {"pc::+", std::nullopt},
      {"pc:: 1", std::nullopt},  {"x::412", std::nullopt}, {"pc::9223372036854775807", INT64_MAX},
      {"pc::9223372036854775808", std::nullopt},             {"pc::-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parameter_change_source_id(c.id), c.want) << c.id;
}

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
  exec("CREATE TRIGGER full_disk BEFORE INSERT ON parameter_changes WHEN NEW.after_value = 0.5 "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  clock->advance_ms(1'000);
  auto r = materialize_session_schema(storage, "S");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to insert parameter change: database or disk is full");
  EXPECT_EQ(rows("SELECT * FROM parameter_changes"), before);
  EXPECT_EQ(tracks(), "Bass");
  EXPECT_EQ(marker(), built);

  exec("DROP TRIGGER full_disk");
  rebuild_ok();
  EXPECT_EQ(tracks(), "Renamed");
  EXPECT_EQ(query("SELECT COUNT(*) FROM parameter_changes"), "3");
}

TEST_F(Rebuild, FailuresBeforeTheWritesLeaveNothingBehind) {
  auto unknown = materialize_session_schema(storage, "no-such-take");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Failed to record projection state: FOREIGN KEY constraint failed");
  EXPECT_EQ(query("SELECT COUNT(*) FROM schema_projection_state"), "0");

  add_event("S", kSnapshot, 1, {{"payload", test::text(snapshot_with("Bass", true))}});
  rebuild_ok();
  exec("UPDATE events SET payload = CAST(payload AS BLOB)");
  add_event("S", "parameter_changed", 2, move_of(0.4));
  auto blob = materialize_session_schema(storage, "S");
  ASSERT_FALSE(blob);
  EXPECT_TRUE(blob.error().starts_with("Failed to collect snapshots: ")) << blob.error();
  EXPECT_EQ(tracks(), "Bass");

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
