/*
 * Checks how a note edit, given as a row id, a time, two track columns and a JSON payload, is read
 * into a MidiClipChange and written out as JSON. The read_change helper fixes the id and time for
 * tests that care about the payload and columns. Clip fields are lenient, so a value of the wrong
 * type becomes empty or a default. Notes are strict: read_midi_note rejects a bad one with an
 * error text, and such a note is left out of the clip's list.
 */
#include "records/midi_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarrow {
namespace {

// A missing record is reported but not fatal: the caller gets a default MidiClipChange and its own
// comparison still runs.
MidiClipChange read_change(const std::string& payload, std::optional<std::string> track_name = std::nullopt,
                    std::optional<std::string> track_id = std::nullopt) {
  auto c = read_midi_clip_change(42, 1700000000000, track_name, track_id, payload);
  EXPECT_TRUE(c) << payload;
  return c ? *c : MidiClipChange{};
}

// The smallest object that reads as a note: pitch, start_time and duration are required, and
// dropping one of them fails in the cases below.
constexpr const char* kNote = R"({"pitch":60,"start_time":0.5,"duration":1})";

TEST(MidiNotes, NoRecordWithoutJsonPayload) {
  EXPECT_FALSE(read_midi_clip_change(1, 2, "t", "i", std::nullopt));
  EXPECT_FALSE(read_midi_clip_change(1, 2, "t", "i", std::string("{not json")));
  EXPECT_FALSE(read_midi_clip_change(1, 2, "t", "i", std::string("{} trailing")));
  // The brackets balance, so what stops this payload is its nesting of 200 arrays and not its
  // syntax.
  EXPECT_FALSE(read_midi_clip_change(1, 2, "t", "i", std::string(200, '[') + std::string(200, ']')));
  EXPECT_TRUE(read_midi_clip_change(1, 2, "t", "i", std::string("{}  \n")));
}

TEST(MidiNotes, EmptyObjectPayloadWritesExactRecord) {
  const MidiClipChange c = read_change("{}", "Bass", "7");
  EXPECT_EQ(c.id, "note-edit-42");
  // An absent midi_notes writes as an empty list, yet an absent previous_midi_notes writes as
  // null, which keeps a missing earlier list apart from an empty one. The two truncated flags
  // default to false, not null.
  EXPECT_EQ(write_midi_clip_changes({c}),
            R"([{"id":"note-edit-42","track_name":"Bass","track_id":"7","clip_name":null,"clip_id":null,)"
            R"("change_kind":null,"note_count":null,"previous_note_count":null,"distinct_pitches":null,)"
            R"("pitch_min":null,"pitch_max":null,"previous_pitch_min":null,"previous_pitch_max":null,)"
            R"("pitch_range":null,"previous_pitch_range":null,"velocity_mean":null,"length_beats":null,)"
            R"("midi_notes":[],"previous_midi_notes":null,"midi_notes_truncated":false,)"
            R"("previous_midi_notes_truncated":false,"note_snapshot_version":null,"summary":null,)"
            R"("observed_arrangement_position":null,"observed_arrangement_beats":null,)"
            R"("arrangement_start_beats":null,"arrangement_end_beats":null,"changed_at_ms":1700000000000}])");
  // JSON that is not an object reads as an empty one.
  EXPECT_EQ(read_change("[1,2]", "Bass", "7"), c);
  EXPECT_EQ(write_midi_clip_changes({}), "[]");
}

TEST(MidiNotes, FullRecordWritesExactJson) {
  // The second note uses the array form, whose nine places follow the written key order from
  // note_id to release_velocity: [null,64,1.5,...] gives no note_id, pitch 64 and start_time 1.5.
  // The payload's track_name loses to the column value Keys, and the unknown extra key is skipped.
  const MidiClipChange c = read_change(R"({"clip_name":"Lead","clip_id":"c9","change_kind":"edit","note_count":2,
      "previous_note_count":1,"distinct_pitches":2,"pitch_min":60,"pitch_max":64,"previous_pitch_min":60,
      "previous_pitch_max":60,"pitch_range":"C3-E3","previous_pitch_range":"C3","velocity_mean":99.5,
      "length_beats":4,"midi_notes":[{"note_id":1,"pitch":60,"start_time":0,"duration":0.25,"velocity":100,
      "mute":true,"probability":1,"velocity_deviation":0,"release_velocity":64},[null,64,1.5,0.5,null,false,null,null,null]],
      "previous_midi_notes":[{"pitch":60,"start_time":0,"duration":1}],"midi_notes_truncated":true,
      "previous_midi_notes_truncated":false,"note_snapshot_version":2,"summary":"2 notes",
      "observed_arrangement_position":"5.1.1","observed_arrangement_beats":16,"arrangement_start_beats":16,
      "arrangement_end_beats":32.5,"track_name":"ignored","extra":{"deep":[1]}})",
                                "Keys", std::nullopt);
  // Floating-point members gain a fraction, so a length_beats of 4 writes as 4.0, while integers
  // such as pitch stay plain.
  EXPECT_EQ(write_midi_clip_changes({c}),
            R"([{"id":"note-edit-42","track_name":"Keys","track_id":null,"clip_name":"Lead","clip_id":"c9",)"
            R"("change_kind":"edit","note_count":2,"previous_note_count":1,"distinct_pitches":2,"pitch_min":60,)"
            R"("pitch_max":64,"previous_pitch_min":60,"previous_pitch_max":60,"pitch_range":"C3-E3",)"
            R"("previous_pitch_range":"C3","velocity_mean":99.5,"length_beats":4.0,"midi_notes":[)"
            R"({"note_id":1,"pitch":60,"start_time":0.0,"duration":0.25,"velocity":100.0,"mute":true,)"
            R"("probability":1.0,"velocity_deviation":0.0,"release_velocity":64.0},)"
            R"({"note_id":null,"pitch":64,"start_time":1.5,"duration":0.5,"velocity":null,"mute":false,)"
            R"("probability":null,"velocity_deviation":null,"release_velocity":null}],)"
            R"("previous_midi_notes":[{"note_id":null,"pitch":60,"start_time":0.0,"duration":1.0,"velocity":null,)"
            R"("mute":false,"probability":null,"velocity_deviation":null,"release_velocity":null}],)"
            R"("midi_notes_truncated":true,"previous_midi_notes_truncated":false,"note_snapshot_version":2,)"
            R"("summary":"2 notes","observed_arrangement_position":"5.1.1","observed_arrangement_beats":16.0,)"
            R"("arrangement_start_beats":16.0,"arrangement_end_beats":32.5,"changed_at_ms":1700000000000}])");
}

TEST(MidiNotes, PayloadValueRules) {
  // A key that is present but null or not an array gives an empty list, unlike an absent key,
  // which leaves the member unset.
  EXPECT_EQ(read_change(R"({"previous_midi_notes":null})").previous_midi_notes, std::vector<MidiNoteSnapshot>{});
  EXPECT_EQ(read_change(R"({"previous_midi_notes":{"pitch":1}})").previous_midi_notes, std::vector<MidiNoteSnapshot>{});
  EXPECT_EQ(read_change(R"({"midi_notes":"x"})").midi_notes, std::vector<MidiNoteSnapshot>{});
  // The text "true" and the number 1 are not taken as booleans, so both flags stay false.
  EXPECT_EQ(read_change(R"({"midi_notes_truncated":"true","previous_midi_notes_truncated":1})").midi_notes_truncated, false);
  EXPECT_EQ(read_change(R"({"previous_midi_notes_truncated":1})").previous_midi_notes_truncated, false);
  // Integer members accept neither the fraction form 3.0 nor 9223372036854775808, which is one
  // past the signed 64-bit maximum. A negative count is kept as given.
  EXPECT_EQ(read_change(R"({"note_count":3.0})").note_count, std::nullopt);
  EXPECT_EQ(read_change(R"({"note_count":9223372036854775808})").note_count, std::nullopt);
  EXPECT_EQ(read_change(R"({"note_count":-2})").note_count, -2);
  EXPECT_EQ(read_change(R"({"pitch_range":12})").pitch_range, std::nullopt);
  // Empty and blank clip names are kept as real values, not turned into absent ones.
  EXPECT_EQ(read_change(R"({"clip_name":""})").clip_name, "");
  EXPECT_EQ(read_change(R"({"clip_name":"  "})").clip_name, "  ");
  EXPECT_EQ(read_change(R"({"velocity_mean":"90"})").velocity_mean, std::nullopt);
  EXPECT_EQ(read_change(R"({"length_beats":8})").length_beats, 8.0);
  // The later of two repeated keys counts.
  EXPECT_EQ(read_change(R"({"clip_name":"a","clip_name":"b"})").clip_name, "b");
  // The id is the prefix note-edit- followed by the row id, so the minus sign of -5 gives a double
  // dash.
  const MidiClipChange negative = *read_midi_clip_change(-5, 0, std::nullopt, std::nullopt, std::string("{}"));
  EXPECT_EQ(negative.id, "note-edit--5");
}

TEST(MidiNotes, TrackColumnsWinUnlessNull) {
  // The payload value comes through when the column is unset. An empty column text counts as set
  // and wins, and a payload track_name that is a number is not converted to text.
  const std::string payload = R"({"track_name":"P","track_id":"pid"})";
  EXPECT_EQ(read_change(payload, "Col", "cid").track_name, "Col");
  EXPECT_EQ(read_change(payload, "Col", "cid").track_id, "cid");
  EXPECT_EQ(read_change(payload).track_name, "P");
  EXPECT_EQ(read_change(payload).track_id, "pid");
  EXPECT_EQ(read_change(payload, "", "").track_name, "");
  EXPECT_EQ(read_change(R"({"track_name":5})").track_name, std::nullopt);
}

TEST(MidiNotes, NoteListLeavesOutNotesThatDoNotRead) {
  struct Case {
    std::string note;
    bool reads;
  };
  // A missing mute reads as false, but a null one is rejected, whereas note_id and velocity accept
  // null. Keys are case-sensitive, so "Pitch" is an unknown key and is ignored. The array form
  // needs exactly nine elements, so eight and ten both fail. Pitch must be a signed 64-bit
  // integer, which rules out 60.0 and 9223372036854775808.
  const Case cases[] = {
      {kNote, true},
      {R"({"start_time":0,"duration":1})", false},
      {R"({"pitch":60,"duration":1})", false},
      {R"({"pitch":60,"start_time":0})", false},
      {R"({"pitch":60,"start_time":0,"duration":1,"mute":1})", false},
      {R"({"pitch":60,"start_time":0,"duration":1,"mute":null})", false},
      {R"({"pitch":60.0,"start_time":0,"duration":1})", false},
      {R"({"pitch":9223372036854775808,"start_time":0,"duration":1})", false},
      {R"({"pitch":60,"start_time":"0","duration":1})", false},
      {R"({"pitch":60,"start_time":0,"duration":1,"velocity":"loud"})", false},
      {R"({"pitch":60,"start_time":0,"duration":1,"note_id":1.5})", false},
      {R"({"pitch":60,"start_time":0,"duration":1,"note_id":null,"velocity":null})", true},
      {R"({"pitch":60,"start_time":0,"duration":1,"Pitch":"x","other":[{}]})", true},
      {R"([null,60,0,1,null,false,null,null,null])", true},
      {R"([null,60,0,1,null,false,null,null])", false},
      {R"([null,60,0,1,null,false,null,null,null,null])", false},
      {R"("note")", false},
      {"60", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    const auto list = read_change(std::string(R"({"midi_notes":[)") + c.note + "]}").midi_notes;
    EXPECT_EQ(list.size(), c.reads ? 1u : 0u) << c.note;
  }
  // The middle note lacks a duration. Leaving it out must not drop the note after it or change the
  // order.
  const auto three = read_change(R"({"midi_notes":[{"pitch":1,"start_time":0,"duration":1},{"pitch":2,"start_time":0},
                                            {"pitch":3,"start_time":2,"duration":1}]})")
                         .midi_notes;
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].pitch, 1);
  EXPECT_EQ(three[1].pitch, 3);
  EXPECT_EQ(three[1].start_time, 2.0);
}

TEST(MidiNotes, NoteReaderErrorTexts) {
  struct Case {
    std::string value;
    std::string error;
  };
  // With several fields missing, the error names the first in the order pitch, start_time,
  // duration. A wrong type is reported with what was found and what was expected. An array that is
  // too long gets a different wording from one that is too short.
  const Case cases[] = {
      {R"({"start_time":0})", "missing field `pitch`"},
      {R"({"pitch":1})", "missing field `start_time`"},
      {R"({"pitch":1,"start_time":0})", "missing field `duration`"},
      {R"({"mute":null,"pitch":1,"start_time":0,"duration":1})", "invalid type: null, expected a boolean"},
      {R"({"pitch":1.5,"start_time":0,"duration":1})", "invalid type: floating point `1.5`, expected i64"},
      {R"("x")", "invalid type: string \"x\", expected struct MidiNoteSnapshot"},
      {R"([1,2])", "invalid length 2, expected struct MidiNoteSnapshot with 9 elements"},
      {R"([null,60,0,1,null,false,null,null,null,1])", "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // Dereferences the parse result at once, so each case value must be valid JSON.
    auto n = read_midi_note(*parse_json(c.value));
    ASSERT_FALSE(n) << c.value;
    EXPECT_EQ(n.error(), c.error) << c.value;
  }
}

TEST(MidiNotes, WritesNonFiniteFloatsAsNull) {
  MidiNoteSnapshot n;
  n.pitch = -1;
  // This and the duration are set, but JSON has no text for infinity or NaN, so the writer gives
  // null. The pitch of -1 is written unchanged, with no range check.
  n.start_time = std::numeric_limits<double>::infinity();
  n.duration = std::nan("");
  EXPECT_EQ(write_midi_notes({n}),
            R"([{"note_id":null,"pitch":-1,"start_time":null,"duration":null,"velocity":null,"mute":false,)"
            R"("probability":null,"velocity_deviation":null,"release_velocity":null}])");
}

}  // namespace
}  // namespace tarrow
