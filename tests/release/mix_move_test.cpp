/*
 * Moves mixes between tracks of different releases in an SQLite library and reads the affected
 * rows back, then checks the reader that turns JSON into a move request. The fixture stores a few
 * small releases, request() fills in a move that tests adjust, and move() runs it on a connection
 * of its own. Refused moves are judged by comparing a text of the whole state before and after.
 * Successful ones are checked for position, final mix and time stamp, and within a test each
 * builds on the rows the last one left.
 */
#include "release/mix_move.h"

#include "support/library_fixture.h"

namespace tarrow {
namespace {

// Two releases: "src" with track s1 holding mixes b0, b1, b2 at positions 0,
// 1, 2 (b1 final), and "dst" with tracks at positions 0, 1 and 4; d1 holds two
// mixes and a final one, d4 holds none.
class MixMove : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Both releases start at 5000, later than the 4000 that request() sends, so a move with an old
    // stamp meets a newer stored one. x1 belongs to neither release, which makes it a track that
    // exists but can't be the target.
    exec(R"(
      INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('src', 1, 5000), ('dst', 1, 5000),
        ('third', 1, 1), ('empty', 1, 100);
      INSERT INTO organizer_tracks (id, project_id, position, final_bounce_id) VALUES
        ('s1', 'src', 0, 'b1'), ('d0', 'dst', 0, NULL), ('d1', 'dst', 1, 'e0'), ('d4', 'dst', 4, NULL),
        ('x1', 'third', 0, NULL);
      INSERT INTO organizer_bounces (id, track_id, position, file_name, added_at_ms, integrated_lufs) VALUES
        ('b0', 's1', 0, 'b0.wav', 1, NULL), ('b1', 's1', 1, 'b1.wav', 1, -9.5), ('b2', 's1', 2, 'b2.wav', 1, NULL),
        ('e0', 'd1', 0, 'e0.wav', 1, NULL), ('e1', 'd1', 1, 'e1.wav', 1, NULL);
      INSERT INTO organizer_comments (id, bounce_id, time_sec, text, created_at_ms) VALUES ('c', 'b1', 3, 'hi', 1);
    )");
  }

  // The source is fixed to track s1 of src. Without a target track the mix goes to a new track
  // made from the id and title given here; with one, those two are not needed.
  MoveBounceRequest request(std::string bounce, std::optional<std::string> target_track,
                            std::string target_project = "dst") {
    return {"src", "s1", std::move(bounce), std::move(target_project), std::move(target_track), "new-track",
            "New title", 4000};
  }

  std::expected<void, std::string> move(const MoveBounceRequest& r) {
    // value() throws if the library can't be opened, so a problem with the setup can't pass for a
    // refused move.
    auto conn = open_connection(storage).value();
    return move_bounce(conn, r);
  }

  // Every row the move may touch, as one text, to show a refused move changed nothing.
  std::string snapshot() {
    // A mix reads like b1@s1:1, a track like d0^-:0 and a release like dst=5000. IFNULL is needed
    // because joining text with NULL gives NULL, and group_concat would then leave out the whole
    // track. The sort covers all three parts, which keeps the text the same from call to call.
    return query("SELECT group_concat(v, ' ') FROM (SELECT id || '@' || track_id || ':' || position AS v FROM "
                 "organizer_bounces UNION ALL SELECT id || '^' || IFNULL(final_bounce_id, '-') || ':' || position "
                 "FROM organizer_tracks UNION ALL SELECT id || '=' || updated_at_ms FROM organizer_projects ORDER BY 1)");
  }
};

TEST_F(MixMove, RefusedMovesNameTheirReasonAndChangeNothing) {
  struct Case {
    MoveBounceRequest r;
    std::string error;
  };
  auto same = request("b1", "s1", "src");
  auto wrong_track = request("e0", std::nullopt);  // e0 is not in s1
  auto other_release_track = request("b1", std::nullopt);
  // d1 is a real track, but it is neither in src nor the holder of b1. The ids of mix, track and
  // release have to belong together; it isn't enough that each exists.
  other_release_track.source_track_id = "d1";
  auto gone_target = request("b1", std::nullopt, "deleted");
  auto foreign_track = request("b1", "x1");
  auto blank_id = request("b1", std::nullopt);
  // An id made only of spaces counts as blank.
  blank_id.new_track_id = "   ";
  auto duplicate_id = request("b1", std::nullopt);
  // This id passes the move's own checks and fails on the database's unique key, so it shows that
  // a move stopped by an SQL error leaves nothing behind either.
  duplicate_id.new_track_id = "d0";
  const Case cases[] = {
      {same, "Choose a different destination project."},
      {wrong_track, "The source version or destination project is no longer available."},
      {other_release_track, "The source version or destination project is no longer available."},
      {gone_target, "The source version or destination project is no longer available."},
      {foreign_track, "The destination track is no longer available."},
      {blank_id, "The new track identity is unavailable."},
      {duplicate_id, "UNIQUE constraint failed: organizer_tracks.id"},
  };
  // Taken once before the loop and compared after each case, so the first case that changes a row
  // is the one reported.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    auto r = move(c.r);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(snapshot(), before) << c.error;
  }
}

TEST_F(MixMove, AppendsToANewTrackAndRepairsTheFinalMixes) {
  // b1 is the final mix of s1, so this move has to repair the source track as well as fill the new
  // one.
  auto r = request("b1", std::nullopt);
  r.new_track_id = " spaced ";
  ASSERT_TRUE(move(r));
  // The new track goes after the highest position in dst, 4 + 1 = 5. Counting the three tracks
  // would give 3 and place it before d4. The empty field between the bars is the comment, which
  // must be an empty text: a NULL would turn the whole row into NULL.
  EXPECT_EQ(query("SELECT position || '|' || title || '|' || comment || '|' || final_bounce_id || '|' || "
                  "include_in_export FROM organizer_tracks WHERE id = ' spaced '"),
            "5|New title||b1|1");
  // The id keeps its outer spaces. Trimming serves only to tell whether it is blank.
  EXPECT_EQ(query("SELECT track_id || ':' || position FROM organizer_bounces WHERE id = 'b1'"), " spaced :0");
  // The source keeps its positions and takes its first remaining mix as final.
  EXPECT_EQ(query("SELECT group_concat(v) FROM (SELECT id || ':' || position AS v FROM organizer_bounces WHERE "
                  "track_id = 's1' ORDER BY position)"),
            "b0:0,b2:2");
  EXPECT_EQ(query("SELECT final_bounce_id FROM organizer_tracks WHERE id = 's1'"), "b0");
  // The mix keeps its analysis and comments; both releases are stamped.
  EXPECT_EQ(query("SELECT integrated_lufs FROM organizer_bounces WHERE id = 'b1'"), "-9.5");
  EXPECT_EQ(query("SELECT bounce_id FROM organizer_comments WHERE id = 'c'"), "b1");
  // The request's 4000 is older than the stored 5000, so the stamp becomes 5000 + 1. A release's
  // time thus moves forward even when the caller's clock is behind.
  EXPECT_EQ(query("SELECT group_concat(updated_at_ms) FROM organizer_projects WHERE id IN ('src', 'dst')"), "5001,5001");
}

TEST_F(MixMove, AppendsToAnExistingTrack) {
  ASSERT_TRUE(move(request("b0", "d1")));
  // d1 holds positions 0 and 1, so the mix is added at 2, and the track keeps the final mix it
  // already had.
  EXPECT_EQ(query("SELECT track_id || ':' || position FROM organizer_bounces WHERE id = 'b0'"), "d1:2");
  EXPECT_EQ(query("SELECT final_bounce_id FROM organizer_tracks WHERE id = 'd1'"), "e0");
  EXPECT_EQ(query("SELECT final_bounce_id FROM organizer_tracks WHERE id = 's1'"), "b1") << "another mix stayed final";

  // d4 has neither mixes nor a final one, so the first mix to arrive becomes final. 9000 is later
  // than the 5001 left by the move above and is stored unchanged.
  auto later = request("b2", "d4");
  later.updated_at_ms = 9000;
  ASSERT_TRUE(move(later));
  EXPECT_EQ(query("SELECT final_bounce_id FROM organizer_tracks WHERE id = 'd4'"), "b2");
  EXPECT_EQ(query("SELECT group_concat(updated_at_ms) FROM organizer_projects WHERE id IN ('src', 'dst')"), "9000,9000");
}

TEST_F(MixMove, MovingTheOnlyMixLeavesNoFinalAndANewTrackInAnEmptyReleaseIsFirst) {
  exec("INSERT INTO organizer_tracks (id, project_id, position, final_bounce_id) VALUES ('solo', 'third', 1, 'only');"
       "INSERT INTO organizer_bounces (id, track_id, position, added_at_ms) VALUES ('only', 'solo', 0, 1)");
  // The stamp of 0 isn't what this case looks at. The source loses its only mix, so its final mix
  // must become NULL, and with no tracks in the target release the new one starts at position 0.
  MoveBounceRequest r{"third", "solo", "only", "empty", std::nullopt, "first", "Untitled track", 0};
  ASSERT_TRUE(move(r));
  EXPECT_EQ(query("SELECT final_bounce_id FROM organizer_tracks WHERE id = 'solo'"), "<null>");
  EXPECT_EQ(query("SELECT position FROM organizer_tracks WHERE id = 'first'"), "0");
}

TEST(MoveBounceRequestReader, TakesTheObjectOrAnArrayOfEightValues) {
  // value() throws on text that isn't JSON, so the errors compared below come from the request
  // reader and not from the parser.
  auto read = [](const std::string& text) { return read_move_bounce_request(parse_json(text).value()); };
  // The null target reads as no target track, and the unknown key "other" is ignored.
  auto obj = read(R"({"sourceProjectId":"a","sourceTrackId":"t","bounceId":"b","targetProjectId":"c","targetTrackId":null,)"
                  R"("newTrackId":"n","newTrackTitle":"T","updatedAtMs":5,"other":1})");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_FALSE(obj->target_track_id);
  EXPECT_EQ(obj->updated_at_ms, 5);
  // In the array form the values count by place, in the same order as the keys above.
  auto arr = read(R"(["a","t","b","c","d","n","T",5])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->target_track_id, "d");

  // targetTrackId is left out here too, but the error names only newTrackTitle: a missing target
  // track means the same as null.
  EXPECT_EQ(read(R"({"sourceProjectId":"a","sourceTrackId":"t","bounceId":"b","targetProjectId":"c","newTrackId":"n","updatedAtMs":5})").error(),
            "missing field `newTrackTitle`");
  EXPECT_EQ(read(R"(["a","t","b","c",null,"n","T"])").error(),
            "invalid length 7, expected struct MoveBounceRequest with 8 elements");
  EXPECT_EQ(read(R"(["a","t","b","c",null,"n","T",5,6])").error(), "invalid length 9, expected fewer elements in array");
  // Most fields are missing as well, yet the wrong type of the one present is what gets reported.
  EXPECT_EQ(read(R"({"sourceProjectId":null})").error(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace tarrow
