/*
 * Puts rows into a library with plain SQL and checks what the read side makes of them: take lists
 * with counts and fallback names, timelines, project lists and small lookups. A timeline can be
 * read as records or straight as JSON text, in one go or split into ranges, and the tests hold
 * these ways to the same answer. For that, the records are written out again key by key and
 * compared with the direct text as a whole string. Several expected values hang on an event's
 * stored time, which is kept apart from its time on the timeline.
 */
#include "storage/session_queries.h"

#include <algorithm>

#include "records/json_form.h"
#include "storage/project_lookups.h"
#include "storage/saves_queries.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

class Queries : public test::LibraryTest {
 protected:
  // The stored time is t + 1, so a check can tell it from the timeline time. The extra columns and
  // values go into the SQL as they are: both texts open with a comma, must agree in number and
  // order, and bring their own quotes.
  void event(const std::string& session, int64_t id, int64_t t, const std::string& type,
             const std::string& extra_cols = "", const std::string& extra_vals = "") {
    exec("INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, "
         "created_at_ms" +
         extra_cols + ") VALUES (" + std::to_string(id) + ", '" + session + "', 'p', 'live', '" + type + "', " +
         std::to_string(t) + ", 'T', 'D', " + std::to_string(t + 1) + extra_vals + ")");
  }
};

TEST_F(Queries, SessionListCountsAndDefaults) {
  // The takes differ in what is missing: the first has a blank name, no status and no end, the
  // second an end but no status, the third a status but no name.
  exec(R"SQL(
    INSERT INTO projects (id, display_name, ableton_name, ableton_path, created_at_ms, updated_at_ms) VALUES ('p', 'P', 'From Project', 'C:\proj', 0, 0);
    INSERT INTO sessions (id, project_id, capture_name, capture_status, started_at_ms, ended_at_ms, created_at_ms, take_origin) VALUES
      ('session-100', 'p', '   ', NULL, 100, NULL, 1, 'recorded'),
      ('session-200', NULL, ' Named ', NULL, 200, 900, 2, 'recorded'),
      ('take-5-0', NULL, NULL, 'scanned', 50, 60, 3, 'scanned');
  )SQL");
  // Creative events are counted by action: rows 1 and 2 share action 1 and count once, row 3 is
  // left out for its cause set_load, and the last two have no action. Row 5 is an event but no
  // heartbeat, since the type is compared with its case.
  event("session-200", 1, 300, "parameter_changed", ", action_id, action_cause", ", 1, 'unknown'");
  event("session-200", 2, 310, "parameter_changed", ", action_id, action_cause", ", 1, 'unknown'");
  event("session-200", 3, 320, "volume_changed", ", action_id, action_cause", ", 3, 'set_load'");
  event("session-200", 4, 330, "heartbeat");
  event("session-200", 5, 340, "Heartbeat");
  auto list = read_saved_sessions(storage).value();
  ASSERT_EQ(list.size(), 3u);
  // Newest activity first: session-200's latest event was stored at 341.
  EXPECT_EQ(list[0].id, "session-200");
  // The latest stored event decides, even though the take ended at 900. Takes without events fall
  // back to their end, 60 for the scanned one, and then to their start, 100.
  EXPECT_EQ(list[0].last_updated_at_ms, 341u);
  // The blanks round a name stay; a name made of blanks alone gives way to one derived from the
  // id.
  EXPECT_EQ(list[0].name, " Named ");
  EXPECT_EQ(list[0].capture_status, "complete");
  EXPECT_EQ(list[0].event_count, 5u);
  EXPECT_EQ(list[0].creative_event_count, 1u);
  EXPECT_EQ(list[0].heartbeat_count, 1u);

  EXPECT_EQ(list[1].id, "session-100");
  EXPECT_EQ(list[1].name, "Session 100");
  EXPECT_EQ(list[1].capture_status, "active");
  EXPECT_EQ(list[1].take_origin, "recorded");
  EXPECT_EQ(list[1].project_name, "From Project");
  EXPECT_EQ(list[1].project_path, "C:\\proj");
  EXPECT_EQ(list[1].last_updated_at_ms, 100u);
  EXPECT_EQ(list[1].event_count + list[1].creative_event_count + list[1].heartbeat_count, 0u);

  EXPECT_EQ(list[2].capture_status, "scanned");
  EXPECT_EQ(list[2].last_updated_at_ms, 60u);
  EXPECT_EQ(list[2].name, "take-5-0");

  // An unknown id gives an empty answer here, whereas read_session_events fails for one.
  EXPECT_TRUE(read_saved_sessions(storage, "nope").value().empty());
  EXPECT_EQ(read_saved_session(storage, "nope").value(), std::nullopt);
}

TEST_F(Queries, DisplayNames) {
  struct Case {
    const char* id;
    int64_t start;
    const char* want;
  };
  // A leading session- in lower case is cut off first, and what is left becomes Session N if it
  // equals the start time. So session-1700 started at 1800 gives 1700, while a bare 17 started at
  // 17 gives Session 17.
  const Case cases[] = {{"session-1700", 1700, "Session 1700"}, {"session-1700", 1800, "1700"},
                        {"take-1-0", 5, "take-1-0"},            {"Session-5", 5, "Session-5"},
                        {"session-", 5, ""},                    {"17", 17, "Session 17"}};
  for (const auto& c : cases) EXPECT_EQ(session_display_name(c.id, c.start), c.want) << c.id;
}

TEST_F(Queries, TimelineFallsBackToThePayload) {
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s', 0, 0)");
  // With the column NULL, the payload's track is passed over as blank and track_name is used. The
  // tempo is text, so bpm stays empty.
  event("s", 1, 100, "parameter_changed", ", payload, track_name",
        R"(, '{"track":"  ","track_name":"Bass","deviceId":"d7","is_quantized":1,"observed_arrangement_beats":8.5,"tempo":"fast"}', NULL)");
  // A filled column wins over the payload. The number 2 reads as not quantized, while the 1.5 in
  // row 5 gives no answer at all.
  event("s", 2, 100, "parameter_changed", ", payload, track_name",
        R"(, '{"track":"Other","is_quantized":2,"value":0.25}', 'Column Track')");
  // Its time, 90, puts it first although it is inserted third. A snapshot's payload is neither
  // handed out nor used to fill the fields.
  event("s", 3, 90, "live_set_snapshot", ", payload", R"(, '{"track":"x","arrangement_start_beats":1}')");
  // A payload that is not JSON still reaches the caller as text.
  event("s", 4, 110, "parameter_changed", ", payload", ", 'not json {'");
  event("s", 5, 120, "parameter_changed", ", payload, action_id, action_cause",
        R"(, '{"is_quantized":1.5}', 5, 'unknown')");
  event("s", 6, 130, "parameter_changed", ", payload", R"(, '{"tr\u0061ck":"Escaped"}')");
  auto detail = read_session_events(storage, "s").value();
  ASSERT_EQ(detail.events.size(), 6u);
  EXPECT_EQ(detail.events[5].track, "Escaped");  // a key spelled with an escape still counts
  const auto& snap = detail.events[0];
  EXPECT_EQ(snap.id, "3");
  EXPECT_EQ(snap.payload, std::nullopt);
  EXPECT_EQ(snap.track, std::nullopt);
  EXPECT_EQ(snap.arrangement_start_beats, std::nullopt);

  const auto& a = detail.events[1];  // same time: row id order
  EXPECT_EQ(a.id, "1");
  EXPECT_EQ(a.track, "Bass");
  EXPECT_EQ(a.device_id, "d7");
  EXPECT_EQ(a.parameter_is_quantized, true);
  EXPECT_EQ(a.observed_arrangement_beats, 8.5);
  EXPECT_EQ(a.bpm, std::nullopt);
  EXPECT_EQ(a.summary, "T");

  const auto& b = detail.events[2];
  EXPECT_EQ(b.track, "Column Track");
  EXPECT_EQ(b.parameter_is_quantized, false);
  EXPECT_EQ(b.parameter_value, 0.25);

  EXPECT_EQ(detail.events[3].payload, "not json {");
  EXPECT_EQ(detail.events[4].parameter_is_quantized, std::nullopt);
  EXPECT_EQ(detail.session.creative_event_count, 1u);
  EXPECT_EQ(detail.session.event_count, 6u);

  EXPECT_EQ(read_session_events(storage, "ghost").error(), "Saved session not found: ghost");
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('empty', 0, 0)");
  // A take without events keeps the events key, with an empty array, as the last one in the text.
  const std::string json = to_json(read_session_events(storage, "empty").value());
  EXPECT_TRUE(json.ends_with(R"("events":[]})")) << json;
}

// Only a key at the payload's top level fills a field, however the text
// around it is spelled: nested objects and arrays, strings holding quotes,
// braces and escapes, spaces, and payloads of more keys than usual.
TEST_F(Queries, TimelineReadsOnlyTopLevelPayloadKeys) {
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s', 0, 0)");
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += "\"clip_name\":\"Last\"}";
  struct Case {
    std::string payload;
    std::optional<std::string> clip;
  };
  // The key clip fills clip_name too. The payload without its closing brace gives nothing,
  // although the pair inside it is whole.
  const Case cases[] = {
      {R"({"inner":{"clip_name":"Nested"}})", std::nullopt},
      {R"({"list":[{"clip_name":"In a list"}],"clip":"After a list"})", "After a list"},
      {R"({"note":"a \"clip_name\": {x} ]","clip_name":"Past a string"})", "Past a string"},
      {R"({"note":"{\"clip_name\":\"In a string\"}"})", std::nullopt},
      {R"(  { "clip_name" :  "Spaced" , "n" : 1 }  )", "Spaced"},
      {R"({"n":-1.5e3,"ok":true,"none":null,"clip":"After words"})", "After words"},
      {R"({"cl\u0069p":"Escaped key"})", "Escaped key"},
      {R"(["clip_name","Array"])", std::nullopt},
      {R"({"clip_name":"Broken")", std::nullopt},
      {many, "Last"},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    std::string quoted;
    for (char ch : c.payload) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    // Times rise with the ids, so event i of the answer belongs to case i.
    event("s", ++id, 100 + id, "clip_created", ", payload", ", '" + quoted + "'");
  }
  const auto detail = read_session_events(storage, "s").value();
  ASSERT_EQ(detail.events.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(detail.events[i].clip_name, cases[i].clip) << cases[i].payload;
}

// The timeline object as it was first written, key by key through the
// general writer: the answer written while the rows are read must be this
// text exactly.
void reference_event(JsonWriter& w, const TimelineEvent& e) {
  // The calls run in the order of the keys in the text, so a field added, removed or moved in the
  // timeline answer needs the same change here.
  w.begin_object()
      .field("id", e.id).field("type", e.type).field("timestamp_ms", e.timestamp_ms).field("summary", e.summary)
      .field("title", e.title).field("description", e.description).field("source", e.source)
      .field("payload", e.payload).field("session_id", e.session_id).field("track", e.track)
      .field("track_type", e.track_type).field("device_id", e.device_id).field("device", e.device)
      .field("device_chain", e.device_chain).field("parameter", e.parameter)
      .field("parameter_value", e.parameter_value).field("previous_parameter_value", e.previous_parameter_value)
      .field("parameter_value_percent", e.parameter_value_percent)
      .field("previous_parameter_value_percent", e.previous_parameter_value_percent)
      .field("parameter_display_value", e.parameter_display_value)
      .field("previous_parameter_display_value", e.previous_parameter_display_value)
      .field("parameter_is_quantized", e.parameter_is_quantized).field("clip_name", e.clip_name)
      .field("sample_name", e.sample_name).field("file_path", e.file_path).field("bpm", e.bpm)
      .field("playing", e.playing).field("observed_arrangement_position", e.observed_arrangement_position)
      .field("observed_arrangement_beats", e.observed_arrangement_beats)
      .field("arrangement_start_beats", e.arrangement_start_beats)
      .field("arrangement_end_beats", e.arrangement_end_beats).field("is_heartbeat", e.is_heartbeat)
      .field("action_id", e.action_id).field("action_cause", e.action_cause)
      .end_object();
}

// The session part comes from the shared write_session_fields; the events are what is spelled out
// separately here.
std::string reference_detail(const SessionDetail& d) {
  JsonWriter w;
  w.begin_object();
  write_session_fields(w, d.session);
  w.key("events").begin_array();
  for (const auto& e : d.events) reference_event(w, e);
  w.end_array().end_object();
  return w.take();
}

// A take of every kind of row: texts needing escapes or repair, numbers
// stored as texts and texts as numbers, payload fallbacks, a snapshot,
// heartbeats and creative rows; then takes whose counts and times run to
// other widths than the widest the answer makes room for.
TEST_F(Queries, TimelineAnswerIsTheDetailsJsonExactly) {
  // The take wide ends at the largest 64-bit integer, 19 digits, and starts at a time of 17
  // digits, while empty has times of one digit and full has no end.
  exec(R"SQL(
    INSERT INTO projects (id, display_name, ableton_name, ableton_path, created_at_ms, updated_at_ms)
      VALUES ('p', 'P', 'Proj "One"', 'C:\Music\One', 0, 0);
    INSERT INTO sessions (id, project_id, capture_name, started_at_ms, ended_at_ms, created_at_ms) VALUES
      ('full', 'p', 'Take "á" \ 1', 1700000000000, NULL, 0), ('empty', NULL, NULL, 5, 9, 0),
      ('wide', NULL, '  ', 18446744073709551, 9223372036854775807, 0);
  )SQL");
  // Row 2 has control characters, which JSON must escape, and a negative zero. In row 6, 1e308 *
  // 10 overflows to infinity, for which JSON has no number, and the title's bytes ff and a lone c3
  // are not valid UTF-8. Rows 1 and 2 share a time, and row 3 lies before both.
  const char* rows[] = {
      R"(1, 'full', 'p', 'live', 'parameter_changed', 10, 'Vol "up"', 'a\b', 11, '{"track":"  ","track_name":"Bass","deviceId":"d7","is_quantized":1,"observed_arrangement_beats":8.5,"tempo":120,"display_value":"-6 dB"}', NULL, NULL, NULL, 1, 'unknown')",
      R"(2, 'full', 'p', 'live', 'parameter_changed', 10, 'T' || char(9) || 'ab' || char(1), '', 12, '{"value":0.1,"previous_value":-0.0,"value_percent":1e300,"is_playing":true,"clip":"Clip ✓","path":"C:\\x"}', 'Lead', 7, 0.5, 2, 'set_load')",
      R"(3, 'full', 'p', 'live', 'live_set_snapshot', 5, 'Snap', 'D', 13, '{"track":"x","arrangement_start_beats":1}', NULL, NULL, NULL, NULL, NULL)",
      R"(4, 'full', 'p', 'live', 'heartbeat', 20, 'Heartbeat', 'D', 99, NULL, NULL, NULL, NULL, NULL, NULL)",
      R"(5, 'full', 'p', 'live', 'Heartbeat', 21, 'H', 'D', 14, 'not json {', NULL, NULL, NULL, 5, 'unknown')",
      R"(6, 'full', 'p', 'live', 'clip_created', 22, CAST(x'ff41c3' AS TEXT), 'bad utf-8', 15, '{"tr\u0061ck":"Escaped","observed_arrangement_position":"1.1.1","arrangement_end_beats":4}', NULL, 3, 1e308 * 10, NULL, NULL)",
  };
  for (const char* r : rows)
    exec(std::string("INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, "
                     "description, created_at_ms, payload, track_name, device_id, parameter_value, action_id, "
                     "action_cause) VALUES (") + r + ")");
  // Twelve events, half of them heartbeats, bring the event count to two digits.
  for (int i = 0; i < 12; ++i)
    event("wide", 100 + i, i, i % 2 ? "heartbeat" : "note_added", ", action_id, action_cause",
          ", " + std::to_string(100 + i) + ", 'unknown'");
  // Row 111 is the last of the twelve; its stored time gives the take a last update of 19 digits.
  exec("UPDATE events SET created_at_ms = 9223372036854775807 WHERE id = 111");

  for (const char* id : {"full", "empty", "wide"}) {
    const auto detail = read_session_events(storage, id).value();
    const auto answer = read_session_events_json(storage, id).value();
    EXPECT_EQ(answer.json, reference_detail(detail)) << id;
    EXPECT_EQ(answer.json, to_json(detail)) << id;
    EXPECT_EQ(answer.event_count, detail.events.size()) << id;
  }
  EXPECT_EQ(read_session_events_json(storage, "ghost").error(), "Saved session not found: ghost");
}

// A take long enough to be read in ranges at once gives the same text
// however many ranges it is read in, wherever their bounds fall: inside runs
// of rows sharing one time, among rows whose ids run against their times,
// and with another take's rows stored among its own.
TEST_F(Queries, TimelineAnswerIsTheSameReadInRanges) {
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('long', 0, 0), ('other', 0, 0)");
  // Every seventh row goes to other, which leaves 9000 - 1285 = 7715 for long. Times stand still
  // for about 500 ids at a stretch: they climb from 5 to 12005 at id 6000, drop to 5005 at id 6001
  // and fall back to 5, so high ids land among early times. Ids divisible by 3 have an action of
  // their own with a cause; the others share action 1 without one. The track name is in the column
  // for every fourth id and otherwise comes from the payload.
  exec(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000)
    INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description,
                        created_at_ms, payload, track_name, action_id, action_cause)
    SELECT i, CASE WHEN i % 7 = 0 THEN 'other' ELSE 'long' END, 'p', 'live',
           CASE WHEN i % 20 = 1 THEN 'heartbeat' ELSE 'parameter_changed' END,
           (CASE WHEN i > 6000 THEN (9000 - i) / 500 ELSE i / 500 END) * 1000 + 5,
           'T' || i, 'D "' || (i % 3) || '"', i * 37 % 1000,
           '{"track_name":"Track ' || (i % 5) || '","value":' || ((i % 100) / 100.0) || '}',
           CASE WHEN i % 4 = 0 THEN 'Bass' END,
           CASE WHEN i % 3 = 0 THEN i ELSE 1 END, CASE WHEN i % 3 = 0 THEN 'unknown' END
    FROM n;
  )SQL");
  const auto detail = read_session_events(storage, "long", {}, 1).value();
  // Keeps the take long if the rows above are changed, since the ranges are the point of the test.
  ASSERT_GT(detail.events.size(), 7000u);
  const std::string expected = reference_detail(detail);
  for (const size_t parts : {1, 2, 3, 4}) {
    const auto answer = read_session_events_json(storage, "long", parts).value();
    EXPECT_EQ(answer.json, expected) << parts << " ranges";
    EXPECT_EQ(answer.event_count, detail.events.size()) << parts << " ranges";
    // The records themselves, as the version bundle reads them.
    const auto records = read_session_events(storage, "long", {}, parts);
    ASSERT_TRUE(records) << records.error();
    EXPECT_TRUE(*records == detail) << parts << " ranges";
  }
  EXPECT_EQ(read_session_events_json(storage, "ghost", 4).error(), "Saved session not found: ghost");
  EXPECT_EQ(read_session_events(storage, "ghost", {}, 4).error(), "Saved session not found: ghost");

  // A write under way (its lock held, a row written but not committed):
  // the take is read in one go, and the row not yet stored is not in it.
  auto writer = open_connection(storage).value();
  // IMMEDIATE takes the write lock at once. Row 1 belongs to long, as 1 is not divisible by 7, so
  // its new title would show if the uncommitted change leaked in.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; UPDATE events SET title = 'Changed' WHERE id = 1"));
  const auto during = read_session_events_json(storage, "long", 4).value();
  EXPECT_EQ(during.json, expected);
  EXPECT_TRUE(read_session_events(storage, "long", {}, 4).value() == detail);
  ASSERT_TRUE(writer.exec("COMMIT"));
  // Once committed, the title must show, so the equality above was not due to a row outside the
  // take.
  EXPECT_NE(read_session_events_json(storage, "long", 4).value().json, expected);
}

TEST_F(Queries, SmallLookups) {
  EXPECT_EQ(latest_capture_id(storage).value(), std::nullopt);
  exec(R"SQL(
    INSERT INTO sessions (id, started_at_ms, created_at_ms, als_path) VALUES
      ('a', 1, 0, 'C:\x.als'), ('b', 5, 0, 'C:\x.als'), ('c', 3, 0, '   '), ('d', 2, 0, NULL);
  )SQL");
  // The latest start decides: b at 5, not d, which was inserted last.
  EXPECT_EQ(latest_capture_id(storage).value(), "b");
  // The path shared by two takes comes once, and the blank and NULL ones are left out.
  EXPECT_EQ(read_captured_set_paths(storage).value(), std::vector<std::string>{"C:\\x.als"});
  // The known-set check takes every stored path, blank ones too, each once.
  auto known = read_saved_session_set_paths(storage).value();
  std::ranges::sort(known);
  EXPECT_EQ(known, (std::vector<std::string>{"   ", "C:\\x.als"}));
  EXPECT_EQ(read_session_als_path(storage, "a").value(), "C:\\x.als");
  EXPECT_EQ(read_session_als_path(storage, "d").value(), std::nullopt);
  // An unknown take and a take without a path give the same empty answer.
  EXPECT_EQ(read_session_als_path(storage, "zz").value(), std::nullopt);
}

TEST_F(Queries, SavesAndScriptVersions) {
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 0, 0), ('s2', 0, 0)");
  // The blank project_path is passed over for file_path.
  event("s1", 42, 300, "project_saved", ", payload", R"(, '{"project_path":" ","file_path":"C:\\a.als"}')");
  event("s2", 43, 100, "project_saved", ", payload", R"(, '{"projectPath":"C:\\b.als"}')");
  // An unreadable payload keeps its save in the list, without a path.
  event("s1", 44, 200, "project_saved", ", payload", ", 'broken'");
  event("s1", 45, 50, "bridge_started", ", payload", R"(, '{"script_version":"1.2.0"}')");
  event("s2", 46, 60, "bridge_started", ", payload", ", '{}'");
  EXPECT_TRUE(read_observed_saves(Storage{}, {}).value().empty());
  // Naming s1 twice does not double its saves, and the unknown take adds nothing. The order is by
  // time across the takes, 100, 200, 300, which gives the ids 43, 44, 42.
  auto saves = read_observed_saves(storage, {"s1", "s2", "s1", "none"}).value();
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[0].id, "save-43");
  EXPECT_EQ(saves[0].als_path, "C:\\b.als");
  EXPECT_EQ(saves[1].als_path, std::nullopt);
  EXPECT_EQ(saves[2].id, "save-42");
  EXPECT_EQ(saves[2].als_path, "C:\\a.als");
  // A bridge start whose payload has no version is still listed, with an empty version.
  auto versions = read_script_versions(storage, {"s1", "s2"}).value();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].script_version, "1.2.0");
  EXPECT_EQ(versions[1].script_version, std::nullopt);
}

TEST_F(Queries, ProjectList) {
  exec(R"SQL(
    INSERT INTO projects (id, display_name, archived_at_ms, created_at_ms, updated_at_ms) VALUES
      ('a', 'A', NULL, 0, 500), ('b', ' My Song/ ', NULL, 0, 100), ('c', '  ', NULL, 0, 50), ('arch', 'Z', 9, 0, 1);
    INSERT INTO project_folder_metadata (project_id, created_at_ms, file_count, total_size_bytes, als_file_count,
      audio_file_count, scanned_at_ms) VALUES ('c', NULL, 3, 4, 1, 2, 77);
    INSERT INTO sessions (id, project_id, started_at_ms, ended_at_ms, created_at_ms) VALUES
      ('s1', 'b', 10, 20, 0), ('s2', 'b', 30, NULL, 0), ('s3', 'arch', 5, 6, 0), ('s4', NULL, 5, 6, 0);
  )SQL");
  event("s1", 1, 15, "parameter_changed");
  // The helper stored 16; 900 lifts b's activity above a's update time.
  exec("UPDATE events SET created_at_ms = 900");
  auto projects = read_projects(storage, false).value();
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0].id, "b");  // its capture's activity (900) beats A's update (500)
  // The blanks and the closing slash are trimmed; a name of blanks alone, as in c, becomes empty
  // text.
  EXPECT_EQ(projects[0].display_name, "My Song");
  EXPECT_EQ(projects[0].capture_count, 2u);
  EXPECT_EQ(projects[0].active_capture_count, 1u);
  // s2 comes first with the later start, 30 against 10, although s1 has the later activity, 900.
  EXPECT_EQ(projects[0].captures[0].id, "s2");
  EXPECT_EQ(projects[0].last_updated_at_ms, 900u);
  EXPECT_EQ(projects[1].id, "a");
  EXPECT_EQ(projects[1].capture_count, 0u);
  EXPECT_EQ(projects[1].last_updated_at_ms, 500u);
  EXPECT_FALSE(projects[1].folder_metadata.has_value());
  EXPECT_EQ(projects[2].display_name, "");
  ASSERT_TRUE(projects[2].folder_metadata.has_value());
  EXPECT_EQ(projects[2].folder_metadata->created_at_ms, std::nullopt);
  EXPECT_EQ(projects[2].folder_metadata->scanned_at_ms, 77u);

  // With archived projects included, arch comes last: its update time is 1 and its take ended at
  // 6, both below the times of the other three.
  auto all = read_projects(storage, true).value();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().captures.size(), 1u);

  // An unknown project is an error, while a known one without a folder record gives an empty
  // answer.
  EXPECT_EQ(read_project_folder(storage, "nope").error(), "Project not found: nope");
  EXPECT_EQ(read_project_folder(storage, "a").value(), std::nullopt);
}

}  // namespace
}  // namespace tarrow
