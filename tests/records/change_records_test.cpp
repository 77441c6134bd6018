/*
 * Fixes the JSON forms of saves, parameter and clip changes, creative moments, version bundles and
 * project summaries. Simple records are compared with literal text, so key order and number format
 * count. Bundles are compact: a parameter move's event points at its change instead of repeating
 * it, and empty keys are dropped; a helper restores the full form for comparison. Bundles can also
 * be cut into pieces whose rows are stored as columns, and these are turned back into rows and
 * compared with the uncut form and with a data file.
 */
#include "records/change_records.h"

#include "base/json_read.h"
#include "base/small_files.h"
#include "records/json_form.h"
#include "support/column_rows_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tarrow {
namespace {

ParameterChange bare_change() {
  ParameterChange c;
  c.id = "pc-1";
  c.changed_at_ms = 9;
  return c;
}

// A bundle record read the way the page reads it: a key left out is null, a
// change's left-out type is the usual one and a left-out heartbeat flag is
// false. Gives back the full form the record's own writer makes.
Json as_page_reads(Json compact, const Json& full) {
  // Only the key names are taken from the full form, never its values. If the writer wrongly
  // dropped an after_value of 0.5, null would be filled in here and the comparison with the full
  // form would fail.
  for (const auto& [key, value] : full.items()) {
    // A key that is present stays untouched, even when it holds null, false or an empty text.
    if (compact.contains(key)) continue;
    if (key == "event_type") {
      compact[key] = kDefaultParameterChangeType;
    } else if (key == "is_heartbeat") {
      compact[key] = false;
    } else {
      compact[key] = nullptr;
    }
  }
  return compact;
}

TEST(ChangeRecords, ObservedSaveWritesExactJson) {
  // The path holds one backslash, which JSON writes as two. The missing path is written as null,
  // since this record keeps its keys.
  EXPECT_EQ(to_json(std::vector<ObservedSave>{{"save-42", "session-1", std::nullopt, 1700000000000},
                                              {"save-43", "session-1", "D:\\Song.als", 1700000000001}}),
            R"([{"id":"save-42","session_id":"session-1","als_path":null,"saved_at_ms":1700000000000},)"
            R"({"id":"save-43","session_id":"session-1","als_path":"D:\\Song.als","saved_at_ms":1700000000001}])");
}

TEST(ChangeRecords, ParameterChangeLeavesOutUnknownSetIds) {
  // Optional fields are written as null here, except als_track_id and als_device_id, which are
  // absent when unset. That gives 23 keys.
  EXPECT_EQ(to_json(bare_change()),
            R"({"id":"pc-1","event_type":"parameter_changed","parameter_id":null,"track_name":null,"track_id":null,)"
            R"("device_id":null,"device_name":null,"parameter_name":null,"before_value":null,"after_value":null,)"
            R"("before_value_percent":null,"after_value_percent":null,"unit":null,"before_display_value":null,)"
            R"("after_display_value":null,"is_quantized":null,"reason":null,"automation_start_ms":null,)"
            R"("automation_start_position":null,"automation_end_position":null,)"
            R"("observed_arrangement_position":null,"observed_arrangement_beats":null,"changed_at_ms":9})");
  struct Case {
    std::optional<std::string> track;
    std::optional<std::string> device;
    size_t keys;
    std::string after_device_id;
  };
  // Each set id adds one key to the 23, so both give 25. The text looked for also fixes their
  // place: between device_id and device_name, the track before the device.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 23, R"("device_id":null,"device_name")"},
      {"t", "d", 25, R"("device_id":null,"als_track_id":"t","als_device_id":"d","device_name")"},
      {"t", std::nullopt, 24, R"("device_id":null,"als_track_id":"t","device_name")"},
      {std::nullopt, "d", 24, R"("device_id":null,"als_device_id":"d","device_name")"},
  };
  for (const auto& c : cases) {
    ParameterChange change = bare_change();
    change.als_track_id = c.track;
    change.als_device_id = c.device;
    const std::string json = to_json(change);
    EXPECT_EQ(parse_json(json)->size(), c.keys) << json;
    EXPECT_NE(json.find(c.after_device_id), std::string::npos) << json;
  }
}

TEST(ChangeRecords, FullParameterChangeWritesExactJson) {
  // Filled by position, so a field added or moved in the struct shifts the values after it.
  // Distinct values make such a shift visible in the expected text.
  ParameterChange c{"pc-2", "automation_changed", "param-1", "Bass", "t1", "d1", "als-t", "als-d", "Filter",
                    "Cutoff", 0.25, 0.5, 25, 50, "Hz", "250 Hz", "500 Hz", true, "automation", 1700000000000,
                    "1.1.1", "2.1.1", "1.3.1", 2.5, 1700000000500};
  // The percentages are given as the integers 25 and 50 but are stored as floating point, so they
  // are written as 25.0 and 50.0.
  EXPECT_EQ(to_json(c),
            R"({"id":"pc-2","event_type":"automation_changed","parameter_id":"param-1","track_name":"Bass",)"
            R"("track_id":"t1","device_id":"d1","als_track_id":"als-t","als_device_id":"als-d",)"
            R"("device_name":"Filter","parameter_name":"Cutoff","before_value":0.25,"after_value":0.5,)"
            R"("before_value_percent":25.0,"after_value_percent":50.0,"unit":"Hz","before_display_value":"250 Hz",)"
            R"("after_display_value":"500 Hz","is_quantized":true,"reason":"automation",)"
            R"("automation_start_ms":1700000000000,"automation_start_position":"1.1.1",)"
            R"("automation_end_position":"2.1.1","observed_arrangement_position":"1.3.1",)"
            R"("observed_arrangement_beats":2.5,"changed_at_ms":1700000000500})");
}

TEST(ChangeRecords, ClipChangeWritesExactJson) {
  EXPECT_EQ(to_json(ClipChange{"ev-1", "clip_added", "Drums", "t1", "Beat", "kick.wav", "3.1.1", 8, 8, 16.5, 77}),
            R"({"id":"ev-1","event_type":"clip_added","track_name":"Drums","track_id":"t1","clip_name":"Beat",)"
            R"("sample_name":"kick.wav","observed_arrangement_position":"3.1.1","observed_arrangement_beats":8.0,)"
            R"("arrangement_start_beats":8.0,"arrangement_end_beats":16.5,"changed_at_ms":77})");
  // Only the first two fields are given: optional ones become null, and the time, which is not
  // optional, is written as 0.
  EXPECT_EQ(to_json(ClipChange{"ev-2", "sample_replaced"}),
            R"({"id":"ev-2","event_type":"sample_replaced","track_name":null,"track_id":null,"clip_name":null,)"
            R"("sample_name":null,"observed_arrangement_position":null,"observed_arrangement_beats":null,)"
            R"("arrangement_start_beats":null,"arrangement_end_beats":null,"changed_at_ms":0})");
}

TEST(ChangeRecords, CreativeMomentWritesExactJson) {
  // Empty tags and targets are written as [] and not as null, unlike the missing note and timeline
  // positions.
  CreativeMoment bare{"m1", "session-1", "Nice", "happy_accident"};
  bare.confidence = "rough";
  bare.created_at_ms = 1;
  bare.updated_at_ms = 2;
  EXPECT_EQ(to_json(bare),
            R"({"id":"m1","session_id":"session-1","title":"Nice","type":"happy_accident","timeline_start_ms":null,)"
            R"("timeline_end_ms":null,"note":null,"tags":[],"confidence":"rough","created_at_ms":1,)"
            R"("updated_at_ms":2,"targets":[]})");
  CreativeMoment full{"m2", "session-1", "Drop", "arrangement", 1000, 2000, "keep it", {"drop", "big"},
                      "keeper", 3, 4, {{"track", "t1"}, {"parameter_change", "pc-2"}}};
  EXPECT_EQ(to_json(std::vector<CreativeMoment>{full}),
            R"([{"id":"m2","session_id":"session-1","title":"Drop","type":"arrangement","timeline_start_ms":1000,)"
            R"("timeline_end_ms":2000,"note":"keep it","tags":["drop","big"],"confidence":"keeper",)"
            R"("created_at_ms":3,"updated_at_ms":4,"targets":[{"target_type":"track","target_id":"t1"},)"
            R"({"target_type":"parameter_change","target_id":"pc-2"}]}])");
}

TEST(ChangeRecords, VersionBundle) {
  // Both lists are present even when the bundle is empty.
  EXPECT_EQ(to_json(VersionBundle{}), R"({"captures":[],"saves":[]})");

  VersionCapture capture;
  // Filled by position: an empty pair of braces leaves an optional field unset, and the last three
  // zeros are the session's counts.
  capture.session.session = SavedSession{"s1", "s1", {}, {}, "complete", {}, {}, {}, "recorded", {}, 1, 2, 3, 0, 0, 0};
  capture.schema.session_id = "s1";
  capture.schema.name = "s1";
  capture.changes.push_back(bare_change());
  capture.note_edits.push_back(*read_midi_clip_change(7, 8, std::nullopt, std::nullopt, std::string("{}")));
  capture.clip_events.push_back(ClipChange{"c1", "clip_added"});
  capture.moments.push_back(CreativeMoment{"m1", "s1", "T", "idea_to_revisit", {}, {}, {}, {}, "rough", 1, 1, {}});
  const VersionBundle bundle{{capture}, {{"save-9", "s1", std::nullopt, 5}}};
  // A change carries only the keys that hold something.
  EXPECT_EQ(to_json(bundle),
            std::string(R"({"captures":[{"session":)") + to_json(capture.session) + R"(,"schema":)" +
                to_json(capture.schema) + R"(,"changes":[{"id":"pc-1","changed_at_ms":9}],"note_edits":)" +
                write_midi_clip_changes(capture.note_edits) + R"(,"clip_events":)" + to_json(capture.clip_events) +
                R"(,"moments":)" + to_json(capture.moments) + R"(}],"saves":)" + to_json(bundle.saves) + "}");
  // The embedded session carries its timeline.
  EXPECT_NE(to_json(bundle).find(R"("session":{"id":"s1","name":"s1")"), std::string::npos);
  // The events follow the session's own fields inside the same object, and an empty timeline is
  // still written as [].
  EXPECT_NE(to_json(bundle).find(R"("heartbeat_count":0,"events":[]},"schema")"), std::string::npos);
}

// A parameter move is carried once: its change keeps every field, its event
// keeps what places it among the others and points at the change.
TEST(ChangeRecords, ABundleCarriesEachParameterMoveOnce) {
  VersionCapture capture;
  capture.session.session = SavedSession{"s1", "s1", {}, {}, "complete", {}, {}, {}, "recorded", {}, 1, 2, 3, 0, 0, 0};
  // All four events get the same title, payload, track and value, so a field missing from the
  // output was dropped by the writer and not left unset by the test.
  const auto event = [](std::string id, std::string type, uint64_t at) {
    TimelineEvent e;
    e.id = std::move(id);
    e.type = std::move(type);
    e.timestamp_ms = at;
    e.title = "Cutoff";
    e.payload = R"({"track_id":"t-7","value_percent":41.5})";
    e.track = "Bass";
    e.parameter = "Cutoff";
    e.parameter_value = 0.415;
    return e;
  };
  // Events 11 and 13 are the moves with a matching change. The heartbeat's type does not set its
  // is_heartbeat flag, which stays false and is therefore expected to be left out below.
  capture.session.events = {event("11", "parameter_changed", 100), event("12", "heartbeat", 150),
                            event("13", "parameter_changed", 200), event("14", "volume_changed", 300)};
  capture.session.events[0].action_id = 11;
  capture.session.events[0].action_cause = "unknown";
  ParameterChange first = bare_change();
  // The digits after "pc::" are the id of the event the change came from. The changes are listed
  // against the order of the events, 13 before 11, so a link that merely counted along would be
  // wrong.
  first.id = "pc::13";
  first.after_value = 0.5;
  ParameterChange second = bare_change();
  second.id = "pc::11";
  second.after_value = 0.415;
  // A change of another form names no event; event 14 derived no change.
  // This one holds every field, of a type other than the usual.
  ParameterChange other{"pc-legacy-14", "automation_changed", "param-1", "Bass", "t1", "d1", "als-t", "als-d",
                        "Filter", "Cutoff", 0.25, 0.5, 25, 50, "Hz", "250 Hz", "500 Hz", false, "automation",
                        1700000000000, "1.1.1", "2.1.1", "1.3.1", 2.5, 1700000000500};
  capture.changes = {first, second, other};

  const auto json = parse_json(to_json(capture));
  ASSERT_TRUE(json.has_value());
  const Json& events = (*json)["session"]["events"];
  ASSERT_EQ(events.size(), 4u);
  struct Case {
    size_t at;
    Json expected;
  };
  // An event keeps "action_id" even when null: its presence says the
  // library records actions.
  const Case cases[] = {
      {0, Json{{"id", "11"}, {"type", "parameter_changed"}, {"timestamp_ms", 100}, {"action_id", 11},
               {"action_cause", "unknown"}, {"change", 1}}},
      {1, Json{{"id", "12"}, {"type", "heartbeat"}, {"timestamp_ms", 150}, {"title", "Cutoff"}, {"description", ""},
               {"source", ""}, {"payload", R"({"track_id":"t-7","value_percent":41.5})"}, {"track", "Bass"},
               {"parameter", "Cutoff"}, {"parameter_value", 0.415}, {"action_id", nullptr}}},
      {2, Json{{"id", "13"}, {"type", "parameter_changed"}, {"timestamp_ms", 200}, {"action_id", nullptr}, {"change", 0}}},
  };
  // Whole objects are compared, so an extra key fails as surely as a missing one.
  for (const auto& c : cases) EXPECT_EQ(events[c.at], c.expected) << c.at;
  // Read as the page reads them, the other events and the moves' records are
  // the full forms, whole and in their order.
  for (const size_t at : {1u, 3u}) {
    EXPECT_EQ(as_page_reads(events[at], *parse_json(to_json(capture.session.events[at]))),
              *parse_json(to_json(capture.session.events[at])))
        << at;
  }
  const Json& changes = (*json)["changes"];
  ASSERT_EQ(changes.size(), capture.changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    // The record's own writer supplies the full form, so the compact one is measured against it
    // and not against a second hand-written copy.
    const Json full = *parse_json(to_json(capture.changes[i]));
    EXPECT_EQ(as_page_reads(changes[i], full), full) << i;
  }
  // A change holding every field keeps every key, a false among them.
  EXPECT_EQ(changes[2], *parse_json(to_json(other)));
  // The compact form of a mostly empty change: the usual event_type and every null are gone.
  EXPECT_EQ(changes[0], (Json{{"id", "pc::13"}, {"after_value", 0.5}, {"changed_at_ms", 9}}));
  // The count is the one stored in the session record; it stays 0 although four events are
  // carried, so it is not worked out from the list.
  EXPECT_EQ((*json)["session"]["event_count"], 0);
}

using Ordered = nlohmann::ordered_json;

// A take whose records are awkward to carry: moves with and without an
// action, a heartbeat, an event holding every field, empty texts, texts
// needing escapes, unicode and a broken byte, numbers such as 0.1, 1e21,
// -0 and one that is not finite, whole numbers beyond what the page reads
// exactly, negative ones, falling times, and ids that do not run on.
VersionCapture awkward_take() {
  VersionCapture capture;
  capture.session.session = SavedSession{"s1", "s1", {}, {}, "complete", {}, {}, {}, "recorded", {}, 1, 2, 3, 0, 0, 0};
  capture.schema.session_id = "s1";
  capture.schema.name = "s1";
  // Makes parameter moves that differ in id, time and action only, so each can be paired with a
  // change by its id.
  const auto move = [](std::string id, uint64_t at, std::optional<int64_t> action, std::optional<std::string> cause) {
    TimelineEvent e;
    e.id = std::move(id);
    e.type = "parameter_changed";
    e.timestamp_ms = at;
    e.title = "Move";
    e.parameter_value = 0.5;
    e.action_id = action;
    e.action_cause = std::move(cause);
    return e;
  };
  // Unlike the moves, this event sets the is_heartbeat flag, which gives the first piece a column
  // of flags.
  TimelineEvent heartbeat;
  heartbeat.id = "12";
  heartbeat.type = "heartbeat";
  heartbeat.timestamp_ms = 1700000000100;
  heartbeat.source = "control_surface";
  heartbeat.is_heartbeat = true;
  TimelineEvent full;
  full.id = "14";
  full.type = "device_parameter_changed";
  full.timestamp_ms = 1700000000300;
  full.summary = "\u03a3 unicode \u2713 \U0001F39B";
  full.title = "Freq";
  full.description = "";
  full.source = "control_surface";
  full.payload = R"({"a":"\u00e9","b":[1,2]})";
  full.session_id = "s1";
  full.track = "B\u00e4ss \"lead\" \\ \n\t";
  full.track_type = "audio";
  full.device_id = "d1";
  full.device = "EQ Eight";
  // An empty text is set on purpose: it must come back as "" and not as an absent key.
  full.device_chain = "";
  full.parameter = "Freq";
  full.parameter_value = 0.1;
  full.previous_parameter_value = 1e21;
  // Negative zero equals zero in a comparison, and NaN on the next line has no JSON number, so
  // both test how a float is written.
  full.parameter_value_percent = -0.0;
  full.previous_parameter_value_percent = std::nan("");
  full.parameter_display_value = "\u22123.5 dB";
  full.previous_parameter_display_value = "";
  full.parameter_is_quantized = false;
  full.clip_name = "\u65e5\u672c";
  full.sample_name = "kick.wav";
  full.file_path = "/x/y.wav";
  full.bpm = 120;
  full.playing = true;
  full.observed_arrangement_position = "1.1.1";
  full.observed_arrangement_beats = 0.0;
  full.arrangement_start_beats = 1e-7;
  full.arrangement_end_beats = 4;
  // This is 2^53 + 1, the first whole number a double cannot hold; read as a double it would
  // become 9007199254740992.
  full.action_id = int64_t(9007199254740993);
  full.action_cause = "mixer";
  TimelineEvent early;
  // Turning this id into the number 7 would lose its zeros, so it can only travel as text. Its
  // time of 0 also makes the times fall by the whole of the previous one.
  early.id = "007";
  early.type = "volume_changed";
  early.timestamp_ms = 0;
  early.title = "Vol";
  TimelineEvent broken;
  broken.id = "16";
  broken.type = "volume_changed";
  broken.timestamp_ms = 1700000000600;
  // The byte C3 opens a two-byte UTF-8 sequence but a space follows, so the text is not valid
  // UTF-8.
  broken.title = "bad \xC3 byte";
  // An action id of 0 is a set value and must not be confused with an absent one.
  broken.action_id = 0;
  // The order matters to the test below, which cuts after every third event: 11, 12, 13 run on;
  // 14, 15, 007 do not; 16 is followed by a sixteen-digit id. Event 14 has no change of its own,
  // so it is carried in full.
  capture.session.events = {move("11", 1700000000000, 11, "unknown"),
                            heartbeat,
                            move("13", 1700000000200, std::nullopt, std::nullopt),
                            full,
                            move("15", 1700000000400, -3, "unknown"),
                            early,
                            broken,
                            move("1234567890123456", 1700000000700, 11, "unknown")};

  // Makes a change with nothing but its id and time set, the smallest one that can still be linked
  // to an event.
  const auto change = [](std::string id, uint64_t at) {
    ParameterChange c;
    c.id = std::move(id);
    c.changed_at_ms = at;
    return c;
  };
  ParameterChange first = change("pc::11", 1700000000000);
  first.after_value = 0.5;
  first.unit = "";
  ParameterChange every{"pc::13", "automation_changed", "param-1", "B\u00e4ss", "t1", "d1", "als-t", "als-d",
                        "Filter", "Cutoff", -0.0, 1e21, 0.1, std::nan(""), "Hz", "\u22123.5 dB", "250 Hz", false,
                        "automation", 1700000000000, "1.1.1", "2.1.1", "1.3.1", 2.5, 1700000000200};
  ParameterChange third = change("pc::15", 1700000000400);
  third.track_name = "B\u00e4ss";
  third.device_name = "Filter";
  third.parameter_name = "Cutoff";
  third.is_quantized = true;
  // The legacy id names no event although it ends in 14. It also takes up index 3, so the event
  // with the long id must point at 4.
  capture.changes = {first, every, third, change("pc-legacy-14", 1700000000500),
                     change("pc::1234567890123456", 1700000000700)};
  return capture;
}

// Read back, a piece's columns are the records the bundle writes as objects
// (keys, their order, absent keys and nulls alike), each text once in the
// piece's table; and the pieces are those the page's own reading is checked
// against (tests/data/changes/bundle_piece_columns.json).
TEST(ChangeRecords, ATakesPiecesCarryItsRecordsAsColumns) {
  const VersionCapture capture = awkward_take();
  // The uncut form is the reference: the pieces must give the same rows once they are turned back
  // from columns.
  const Ordered whole = Ordered::parse(to_json(capture));
  std::vector<Ordered> pieces;
  // Four is the take's index, repeated in each piece, and three is the number of rows a piece may
  // hold per list. Eight events therefore need three pieces, while the five changes run out in the
  // second.
  write_bundle_pieces(capture, 4, 3, [&](std::string p) { pieces.push_back(Ordered::parse(p)); });
  ASSERT_EQ(pieces.size(), 3u);
  Ordered events = Ordered::array();
  Ordered changes = Ordered::array();
  for (size_t k = 0; k < pieces.size(); ++k) {
    const Ordered& p = pieces[k];
    EXPECT_EQ(p["index"], 4);
    // Only the first piece carries the session record; the later ones hold just further rows.
    EXPECT_EQ(p.contains("session"), k == 0) << k;
    const auto& strings = p["strings"].get_ref<const Ordered::array_t&>();
    // A set drops repeats, so equal sizes mean that no text appears twice in the table.
    EXPECT_EQ(std::set<Ordered>(strings.begin(), strings.end()).size(), strings.size()) << "each text once: " << k;
    // A column refers to texts through the table of its own piece, so each piece has to be turned
    // back into rows before the rows are joined.
    for (auto& e : test::rows_of_columns(p["events"], p["strings"])) events.push_back(std::move(e));
    for (auto& c : test::rows_of_columns(p["changes"], p["strings"])) changes.push_back(std::move(c));
  }
  EXPECT_EQ(events, whole["session"]["events"]);
  EXPECT_EQ(changes, whole["changes"]);
  Ordered record = whole["session"];
  // The events travel as columns, so the record in the first piece is the session without them.
  record.erase("events");
  EXPECT_EQ(pieces[0]["session"], record);
  for (const char* key : {"schema", "note_edits", "clip_events", "moments"}) EXPECT_EQ(pieces[0][key], whole[key]) << key;

  struct Form {
    size_t piece;
    const char* list;
    const char* key;
    const char* kind;
  };
  // Ids that run on go as steps; repeated texts, and ids that break the run,
  // through the table; numbers too large to sum exactly as they are.
  const Form forms[] = {
      {0, "events", "id", "deltas"},  {1, "events", "id", "texts"},        {2, "events", "id", "texts"},
      {0, "changes", "id", "deltas"}, {1, "changes", "id", "texts"},       {0, "events", "type", "texts"},
      {1, "events", "action_id", "numbers"}, {2, "events", "action_id", "deltas"},
      {0, "events", "timestamp_ms", "deltas"}, {0, "events", "is_heartbeat", "flags"},
  };
  for (const auto& f : forms) {
    // Points into the pieces, which are not changed any more. It stays null if the column is
    // missing, so the assertion after the loop has to come before the first use.
    const Ordered* found = nullptr;
    for (const auto& c : pieces[f.piece][f.list]["columns"]) {
      if (c["key"] == f.key) found = &c;
    }
    ASSERT_NE(found, nullptr) << f.piece << " " << f.list << " " << f.key;
    EXPECT_TRUE(found->contains(f.kind)) << *found;
  }

  // Changes out of their events' order still name the right change.
  VersionCapture reordered = capture;
  // Reversing puts pc::11 last, at index 4, while its event stays first.
  std::reverse(reordered.changes.begin(), reordered.changes.end());
  const Ordered reordered_whole = Ordered::parse(to_json(reordered));
  Ordered reordered_events = Ordered::array();
  write_bundle_pieces(reordered, 0, 3, [&](std::string text) {
    const Ordered p = Ordered::parse(text);
    for (auto& e : test::rows_of_columns(p["events"], p["strings"])) reordered_events.push_back(std::move(e));
  });
  EXPECT_EQ(reordered_events, reordered_whole["session"]["events"]);
  // The index counts through the whole take and not within a piece: this event is in the first
  // piece, which holds only changes 0 to 2, yet it points at 4.
  EXPECT_EQ(reordered_events[0]["change"], 4);

  const auto fixture = read_whole_file(test::test_data("changes/bundle_piece_columns.json"));
  ASSERT_TRUE(fixture.has_value());
  const Ordered expected = Ordered::parse(*fixture);
  // The stored pieces are compared exactly, so any change to the column form, even a different
  // choice between steps and texts, needs the data file to change with it.
  EXPECT_EQ(expected["pieces"], Ordered(pieces));
  EXPECT_EQ(expected["events"], whole["session"]["events"]);
  EXPECT_EQ(expected["changes"], whole["changes"]);
}

TEST(ChangeRecords, ProjectSummaryWritesExactJson) {
  // Four optional fields are unset, but only three nulls are expected: ableton_shown_path is left
  // out when it is missing.
  ProjectSummary p{"project-1", "My Song", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 2, 3, 0, 0, {},
                   std::nullopt};
  EXPECT_EQ(to_json(std::vector<ProjectSummary>{p}),
            R"([{"id":"project-1","display_name":"My Song","ableton_name":null,"ableton_path":null,)"
            R"("archived_at_ms":null,"created_at_ms":1,"updated_at_ms":2,"last_updated_at_ms":3,"capture_count":0,)"
            R"("active_capture_count":0,"captures":[],"folder_metadata":null}])");

  SavedSession capture{"s1", "One", "project-1", {}, "active", {}, {}, {}, "recorded", {}, 5, {}, 6, 1, 1, 0};
  // Here the shown path is set, so its key appears directly after ableton_path. The folder data is
  // present while its own creation time is not, so that null sits inside the object and does not
  // replace it.
  ProjectSummary scanned{"project-2", "Other", "Other", "/music/Other Project", "/links/Other", 99, 1, 2, 6, 1, 1,
                         {capture}, ProjectFolderMetadata{std::nullopt, 20, 30, 4, 5000, 2, 1, 40}};
  // The capture's text comes from its own writer, so only its place in the list is checked here,
  // not its form.
  EXPECT_EQ(to_json(scanned),
            std::string(R"({"id":"project-2","display_name":"Other","ableton_name":"Other",)"
                        R"("ableton_path":"/music/Other Project","ableton_shown_path":"/links/Other",)"
                        R"("archived_at_ms":99,"created_at_ms":1,)"
                        R"("updated_at_ms":2,"last_updated_at_ms":6,"capture_count":1,"active_capture_count":1,)"
                        R"("captures":[)") +
                to_json(capture) +
                R"(],"folder_metadata":{"created_at_ms":null,"modified_at_ms":20,"latest_file_modified_at_ms":30,)"
                R"("file_count":4,"total_size_bytes":5000,"als_file_count":2,"audio_file_count":1,"scanned_at_ms":40}})");
}

}  // namespace
}  // namespace tarrow
