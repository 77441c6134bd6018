/*
 * Pins the exact JSON text that to_json writes for saved sessions, timeline events and session
 * details. Two fixtures feed the tests: open_session pairs with the text in kOpenSessionFields,
 * and full_event pairs with kFullEvent, so a changed fixture value needs the same change in its
 * text. The detail test joins both pairs. Comparing whole strings makes key order, null for absent
 * values and number formatting part of the contract.
 */
#include "records/history_records.h"

#include "base/json_read.h"

#include "records/json_form.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarrow {
namespace {

// Leaves the remaining members at their defaults, so the optional ones appear as null and the
// three counts as 0 in the expected text.
SavedSession open_session() {
  SavedSession s;
  s.id = "session-1700000000000";
  s.name = "Session 1700000000000";
  s.capture_status = "active";
  s.take_origin = "recorded";
  s.started_at_ms = 1700000000000;
  s.last_updated_at_ms = 1700000000000;
  return s;
}

// Holds the sixteen keys without the outer braces, because the detail test must continue the same
// object with an events key.
constexpr const char* kOpenSessionFields =
    R"("id":"session-1700000000000","name":"Session 1700000000000","project_id":null,"capture_name":null,)"
    R"("capture_status":"active","project_name":null,"project_path":null,"als_path":null,"take_origin":"recorded",)"
    R"("display_name":null,"started_at_ms":1700000000000,"ended_at_ms":null,"last_updated_at_ms":1700000000000,)"
    R"("event_count":0,"creative_event_count":0,"heartbeat_count":0)";

TEST(HistoryRecords, SessionWithAbsentValuesWritesAllSixteenKeys) {
  EXPECT_EQ(to_json(open_session()), std::string("{") + kOpenSessionFields + "}");
  EXPECT_EQ(to_json(std::vector<SavedSession>{}), "[]");
}

TEST(HistoryRecords, FullSessionWritesExactJson) {
  // The initializer is positional, and neighbouring members share a type, so reordering the
  // struct's members can still compile while moving values under the wrong keys. Quotes and
  // backslashes are in the data to exercise escaping: each backslash in the paths must come out
  // doubled.
  SavedSession s{"take-1-0", "My \"take\"", "project-5", "My \"take\"", "scanned", "Song", "C:\\Music\\Song",
                 "C:\\Music\\Song\\Song.als", "scanned", "Song v2", 10, 20, 30,
                 std::numeric_limits<uint64_t>::max(), 1, 2};
  // The 3 covers two brackets and one comma, so the list adds no spaces or newline between its
  // elements.
  EXPECT_EQ(to_json(std::vector<SavedSession>{s, s}).size(), 2 * to_json(s).size() + 3);
  EXPECT_EQ(to_json(s),
            R"({"id":"take-1-0","name":"My \"take\"","project_id":"project-5","capture_name":"My \"take\"",)"
            R"("capture_status":"scanned","project_name":"Song","project_path":"C:\\Music\\Song",)"
            R"("als_path":"C:\\Music\\Song\\Song.als","take_origin":"scanned","display_name":"Song v2",)"
            R"("started_at_ms":10,"ended_at_ms":20,"last_updated_at_ms":30,)"
            R"("event_count":18446744073709551615,"creative_event_count":1,"heartbeat_count":2})");
}

TEST(HistoryRecords, EmptyTimelineEventWritesAllKeysInOrder) {
  // Without values, title, description and source write as empty strings and is_heartbeat as
  // false, while the optional members write as null.
  TimelineEvent e;
  e.id = "42";
  e.type = "live_set_snapshot";
  e.timestamp_ms = 5;
  EXPECT_EQ(to_json(e),
            R"({"id":"42","type":"live_set_snapshot","timestamp_ms":5,"summary":null,"title":"","description":"",)"
            R"("source":"","payload":null,"session_id":null,"track":null,"track_type":null,"device_id":null,)"
            R"("device":null,"device_chain":null,"parameter":null,"parameter_value":null,)"
            R"("previous_parameter_value":null,"parameter_value_percent":null,)"
            R"("previous_parameter_value_percent":null,"parameter_display_value":null,)"
            R"("previous_parameter_display_value":null,"parameter_is_quantized":null,"clip_name":null,)"
            R"("sample_name":null,"file_path":null,"bpm":null,"playing":null,"observed_arrangement_position":null,)"
            R"("observed_arrangement_beats":null,"arrangement_start_beats":null,"arrangement_end_beats":null,)"
            R"("is_heartbeat":false,"action_id":null,"action_cause":null})");
}

TimelineEvent full_event() {
  TimelineEvent e;
  e.id = "42";
  e.type = "parameter_changed";
  e.timestamp_ms = 1700000000123;
  e.summary = "Cutoff moved";
  e.title = "Cutoff moved";
  e.description = "Filter cutoff";
  e.source = "ableton";
  // Already contains an escaped quote, so writing it as a string escapes it a second time: a\"b
  // becomes a\\\"b in the output.
  e.payload = R"({"value":0.5,"s":"a\"b"})";
  e.session_id = "session-1";
  e.track = "Bass";
  e.track_type = "midi";
  e.device_id = "d1";
  e.device = "Auto Filter";
  e.device_chain = "Auto Filter > EQ";
  e.parameter = "Cutoff";
  e.parameter_value = 0.5;
  // JSON has no NaN or infinity, so this member and the negative infinity below hold a value yet
  // still write null, the same text as an absent one.
  e.previous_parameter_value = std::numeric_limits<double>::quiet_NaN();
  e.parameter_value_percent = 50;
  e.previous_parameter_value_percent = -std::numeric_limits<double>::infinity();
  e.parameter_display_value = "500 Hz";
  e.previous_parameter_display_value = "400 Hz";
  e.parameter_is_quantized = false;
  e.clip_name = "Clip";
  e.sample_name = "kick.wav";
  e.file_path = "/m/kick.wav";
  e.bpm = 120;
  e.playing = true;
  e.observed_arrangement_position = "1.1.1";
  e.observed_arrangement_beats = 0.1;
  // Large enough to be written with an exponent, as 1e+21, whereas whole values such as 120 keep a
  // trailing .0.
  e.arrangement_start_beats = 1e21;
  e.arrangement_end_beats = 4;
  e.is_heartbeat = false;
  e.action_id = 42;
  e.action_cause = "unknown";
  return e;
}

constexpr const char* kFullEvent =
    R"({"id":"42","type":"parameter_changed","timestamp_ms":1700000000123,"summary":"Cutoff moved",)"
    R"("title":"Cutoff moved","description":"Filter cutoff","source":"ableton",)"
    R"("payload":"{\"value\":0.5,\"s\":\"a\\\"b\"}","session_id":"session-1","track":"Bass",)"
    R"("track_type":"midi","device_id":"d1","device":"Auto Filter","device_chain":"Auto Filter > EQ",)"
    R"("parameter":"Cutoff","parameter_value":0.5,"previous_parameter_value":null,)"
    R"("parameter_value_percent":50.0,"previous_parameter_value_percent":null,)"
    R"("parameter_display_value":"500 Hz","previous_parameter_display_value":"400 Hz",)"
    R"("parameter_is_quantized":false,"clip_name":"Clip","sample_name":"kick.wav","file_path":"/m/kick.wav",)"
    R"("bpm":120.0,"playing":true,"observed_arrangement_position":"1.1.1","observed_arrangement_beats":0.1,)"
    R"("arrangement_start_beats":1e+21,"arrangement_end_beats":4.0,"is_heartbeat":false,"action_id":42,)"
    R"("action_cause":"unknown"})";

TEST(HistoryRecords, FullTimelineEventWritesExactJson) {
  const std::string json = to_json(full_event());
  EXPECT_EQ(json, kFullEvent);
  // The id is a string of digits while the action id is a number; the
  // payload is one string that holds the stored JSON text.
  auto back = parse_json(json);
  ASSERT_TRUE(back);
  EXPECT_TRUE((*back)["id"].is_string());
  EXPECT_TRUE((*back)["action_id"].is_number_integer());
  EXPECT_EQ((*back)["payload"], R"({"value":0.5,"s":"a\"b"})");
  // The two non-finite values written as null still count as keys, so the total stays at 34.
  EXPECT_EQ(back->size(), 34u);
}

TEST(HistoryRecords, SessionDetailIsTheSessionKeysThenEvents) {
  SessionDetail empty{open_session(), {}};
  EXPECT_EQ(to_json(empty), std::string("{") + kOpenSessionFields + R"(,"events":[]})");
  SessionDetail one{open_session(), {full_event()}};
  EXPECT_EQ(to_json(one), std::string("{") + kOpenSessionFields + R"(,"events":[)" + kFullEvent + "]}");
}

}  // namespace
}  // namespace tarrow
