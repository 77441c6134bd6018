/*
 * Exercises the two readers that turn one session's stored events into timeline clip events and
 * note edits. Rows go in through the fixture's add_event, and the row id it returns is what the
 * expected clip-event- and note-edit- ids are built from. Two tests first read good rows and then
 * overwrite a column of a stored row with a value of the wrong kind, so the failing read has to
 * come last in them.
 */
#include "changes/clip_queries.h"

#include "changes_library.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

class ClipQueries : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
    add_session("other");
  }
};

TEST_F(ClipQueries, ClipAndSampleEventsOfTheSixKindsWithTheirArrangementPlace) {
  const int64_t recorded = add_event("S", "audio_clip_recorded", 100,
                                     {{"track_name", test::text("Vox")},
                                      {"clip_name", test::text("Take 3")},
                                      {"payload", test::text(R"({"observed_arrangement_beats":16,"observed_arrangement_position":17,"arrangement_start_beats":8.5})")}});
  // Stored second but timed at 50, so it is expected ahead of the row at 100: time decides the
  // order, not insertion.
  const int64_t sample = add_event("S", "sample_added", 50, {{"sample_name", test::text("Kick.wav")}, {"payload", nullptr}});
  // Ties with the recorded clip at 100 and is expected after it; its broken payload does not cost
  // the row.
  const int64_t same_ms = add_event("S", "clip_created", 100, {{"payload", test::text("{broken")}});
  add_event("S", "clip_notes_changed", 60, {{"clip_name", test::text("Bassline")}});
  add_event("other", "midi_clip_created", 10);
  // With the three rows above that count, these make the six; the note change and the other
  // session's clip stay out.
  for (const char* type : {"audio_clip_added", "midi_clip_created", "midi_clip_recorded"}) add_event("S", type, 200);

  auto clips = read_timeline_clip_events(storage, "S");
  ASSERT_TRUE(clips) << clips.error();
  ASSERT_EQ(clips->size(), 6u);
  EXPECT_EQ((*clips)[0].id, "clip-event-" + std::to_string(sample));
  EXPECT_EQ((*clips)[0].sample_name, "Kick.wav");
  EXPECT_FALSE((*clips)[0].observed_arrangement_beats.has_value());
  EXPECT_EQ((*clips)[1].id, "clip-event-" + std::to_string(recorded));
  EXPECT_EQ((*clips)[1].event_type, "audio_clip_recorded");
  EXPECT_EQ((*clips)[1].track_name, "Vox");
  EXPECT_EQ((*clips)[1].clip_name, "Take 3");
  EXPECT_EQ((*clips)[1].observed_arrangement_beats, 16.0);
  // The payload holds the number 17 here, yet the field stays empty, while the numeric 16 for the
  // beats is taken.
  EXPECT_FALSE((*clips)[1].observed_arrangement_position.has_value());
  EXPECT_EQ((*clips)[1].arrangement_start_beats, 8.5);
  EXPECT_EQ((*clips)[1].changed_at_ms, 100u);
  EXPECT_EQ((*clips)[2].id, "clip-event-" + std::to_string(same_ms));

  exec("UPDATE events SET timestamp_ms = 'soon' WHERE id = " + std::to_string(same_ms));
  auto failed = read_timeline_clip_events(storage, "S");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to collect timeline clip events: ")) << failed.error();
}

TEST_F(ClipQueries, NoteEditsWithoutAReadablePayloadAreLeftOut) {
  const std::string notes =
      R"({"clip_id":"c1","clip_name":"Bassline","change_kind":"notes_added","note_count":2,"track_name":"Payload track",)"
      R"("midi_notes":[{"pitch":36,"start_time":0,"duration":1,"velocity":100},{"pitch":43,"start_time":1,"duration":1,"velocity":90}]})";
  const int64_t kept = add_event("S", "clip_notes_changed", 10, {{"payload", test::text(notes)}});
  add_event("S", "clip_notes_changed", 20, {{"payload", nullptr}});
  add_event("S", "clip_notes_changed", 30, {{"payload", test::text("{nope")}});
  // These brackets are balanced but nested 20,000 deep; they give no edit and must not bring the
  // read down.
  add_event("S", "clip_notes_changed", 40, {{"payload", test::text(std::string(20'000, '[') + std::string(20'000, ']'))}});
  const int64_t named = add_event("S", "clip_notes_changed", 50,
                                  {{"payload", test::text(notes)}, {"track_name", test::text("Row track")}});
  // A readable note payload is not enough: the event type has to match as well.
  add_event("S", "clip_created", 60, {{"payload", test::text(notes)}});

  auto edits = read_note_edits(storage, "S");
  ASSERT_TRUE(edits) << edits.error();
  ASSERT_EQ(edits->size(), 2u);
  EXPECT_EQ((*edits)[0].id, "note-edit-" + std::to_string(kept));
  EXPECT_EQ((*edits)[0].track_name, "Payload track");
  EXPECT_EQ((*edits)[0].midi_notes.size(), 2u);
  EXPECT_EQ((*edits)[0].changed_at_ms, 10);
  EXPECT_EQ((*edits)[1].id, "note-edit-" + std::to_string(named));
  // The row's own track_name wins; the payload's is used when the column is unset, as in the first
  // edit.
  EXPECT_EQ((*edits)[1].track_name, "Row track");

  // A blob in a text column fails the whole read, whereas an unreadable payload drops just its own
  // row.
  exec("UPDATE events SET track_id = X'01' WHERE id = " + std::to_string(named));
  auto failed = read_note_edits(storage, "S");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to read note edit row: ")) << failed.error();
}

TEST_F(ClipQueries, AnUnknownTakeHasNoClipsAndNoNoteEdits) {
  EXPECT_TRUE(read_timeline_clip_events(storage, "nope").value().empty());
  EXPECT_TRUE(read_note_edits(storage, "nope").value().empty());
}

}  // namespace
}  // namespace tarrow
