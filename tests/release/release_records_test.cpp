/*
 * Pins down how a release tree is read from JSON and written back. Text passes through the parser
 * into the record reader, and the writer's output is compared as exact text, so key order, number
 * formatting and error wording are all part of the contract. Small builders wrap a track or mix
 * fragment in a valid release, which leaves each case showing just the part under test. The tests
 * go from defaults and preserved values to positional array forms, refusals, non-finite numbers
 * and the list form.
 */
#include "release/release_records.h"

#include "records/json_form.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarrow {
namespace {

// Syntax errors get the prefix `parse: `, so a malformed literal in a test cannot be mistaken for
// a refusal by the record reader, whose text is passed on unchanged.
std::expected<OrganizerProject, std::string> read_release(const std::string& text) {
  auto v = parse_json(text);
  if (!v) return std::unexpected("parse: " + v.error());
  return read_organizer_project(*v);
}

// A refusal comes back as text with the prefix `refused: `, so a table case that fails to read
// shows its reason in the string comparison instead of dereferencing an empty result.
std::string round_trip(const std::string& text) {
  auto r = read_release(text);
  if (!r) return "refused: " + r.error();
  return to_json(*r);
}

// A release around one track holding `track_body` (without braces).
std::string with_track(const std::string& track_body) {
  // The three required release fields are filled in here, so an error in a case built on this
  // comes from the track body or something below it.
  return R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{)" + track_body + "}]}";
}

// A release around one mix given as `mix` (a whole JSON value).
std::string with_mix(const std::string& mix) { return with_track(R"("id":"t","bounces":[)" + mix + "]"); }

// Expected output for a mix given just an id and `added_at_ms` 5. Absent values take two forms:
// measurements such as `integratedLufs` are written as null, while `sourcePath`,
// `waveformChannels` and `peakKind` do not appear at all. Doubles keep a fraction (`0.0`) and
// integers do not (`0`).
constexpr std::string_view kMinimalMixOut =
    R"({"id":"m","fileName":"","fileSizeBytes":0,"durationSec":0.0,"sampleRate":0,"channelCount":0,"peaks":[],)"
    R"("integratedLufs":null,"dynamicRangeLu":null,"maxMomentaryLufs":null,"maxMomentaryTimeSec":null,)"
    R"("maxShortTermLufs":null,"maxShortTermTimeSec":null,"peakDb":0.0,"samplePeakDb":null,)"
    R"("clippedSampleCount":null,"dcOffsetDb":null,"stereoCorrelation":null,"stereoBalanceDb":null,)"
    R"("bitDepth":null,"leadingSilenceSec":null,"trailingSilenceSec":null,"volume":1.0,"added_at_ms":5,)"
    R"("timedComments":[],"ownsAudioFile":false})";

// Compares whole strings, so a field written in another position fails just as a wrong default
// does. The first case gives its keys out of order to show that output order does not follow input
// order.
TEST(ReleaseRecords, MinimalRecordsTakeTheirDefaultsAndWriteBackInDeclarationOrder) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The split falls right after `releaseType`, where a cover would be written if there were one,
  // so the expected track list can be put between the two halves.
  const std::string release_head = R"({"id":"r","name":"","artist":"","releaseDate":"","notes":"","releaseType":"album",)";
  const std::string release_tail = R"("created_at_ms":1,"updated_at_ms":2,"origin":"native","shareShowTime":false})";
  // The `nowhere` case shows that a final mix id is kept without checking that such a mix exists.
  // `FileName` is skipped as unknown because key matching is case-sensitive. An `alsFile` given as
  // an array is written back as an object, and a negative creation time is accepted.
  const Case cases[] = {
      {R"({"updated_at_ms":2,"id":"r","created_at_ms":1})", release_head + R"("tracks":[],)" + release_tail},
      // Null optionals read as absent and are left out; an unknown key is skipped whatever it holds.
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"coverImageDataUrl":null,"sourceProducer":null,)"
       R"("shareId":null,"originManifest":null,"alsFiles":[{"x":1}]})",
       release_head + R"("tracks":[],)" + release_tail},
      {with_track(R"("id":"t")"),
       release_head +
           R"("tracks":[{"id":"t","title":"","comment":"","includeInExport":true,"alsFile":null,"bounces":[],"finalBounceId":null}],)" +
           release_tail},
      {with_track(R"("id":"t","includeInExport":false,"alsFile":["a","/x/S.als","S"],"finalBounceId":"nowhere")"),
       release_head +
           R"("tracks":[{"id":"t","title":"","comment":"","includeInExport":false,"alsFile":{"id":"a","path":"/x/S.als","name":"S"},"bounces":[],"finalBounceId":"nowhere"}],)" +
           release_tail},
      {with_mix(R"({"id":"m","added_at_ms":5,"FileName":"skipped","waveformChannels":null})"),
       release_head + R"("tracks":[{"id":"t","title":"","comment":"","includeInExport":true,"alsFile":null,"bounces":[)" +
           std::string(kMinimalMixOut) + R"(],"finalBounceId":null}],)" + release_tail},
      // The array form: ten values reach updated_at_ms, the rest take their defaults.
      {R"(["r","N","A","2024-01-02","","ep",null,[],-1,2])",
       R"({"id":"r","name":"N","artist":"A","releaseDate":"2024-01-02","notes":"","releaseType":"ep","tracks":[],)"
       R"("created_at_ms":-1,"updated_at_ms":2,"origin":"native","shareShowTime":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(ReleaseRecords, KeepsTextsAndValuesAsGiven) {
  // Unknown release types and origins are kept; only quote, backslash and
  // control characters are escaped; the manifest comes back with sorted keys.
  const std::string in =
      R"({"id":"r\"1","name":"Ça / ☂","releaseType":"mixtape","origin":"imported","created_at_ms":1,)"
      R"("updated_at_ms":2,"coverImageDataUrl":"data:image/png;base64,AA==","sourceProducer":"P","shareId":"s",)"
      R"("originManifest":{"b":1,"a":[true,null],"c":2.5},"shareShowTime":true,"notes":"a\nb\u0001"})";
  EXPECT_EQ(round_trip(in),
            R"({"id":"r\"1","name":"Ça / ☂","artist":"","releaseDate":"","notes":"a\nb\u0001","releaseType":"mixtape",)"
            R"("coverImageDataUrl":"data:image/png;base64,AA==","tracks":[],"created_at_ms":1,"updated_at_ms":2,)"
            R"("origin":"imported","sourceProducer":"P","shareId":"s","originManifest":{"a":[true,null],"b":1,"c":2.5},)"
            R"("shareShowTime":true})");
  // The manifest may be any JSON value, not just an object. Key sorting also reaches objects
  // nested in arrays: `{"z":0,"y":1}` inside the list comes back with `y` first.
  for (const std::string manifest : {R"("text")", "7", "[1,{\"z\":0,\"y\":1}]"}) {
    auto r = read_release(R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"originManifest":)" + manifest + "}");
    ASSERT_TRUE(r) << manifest;
    EXPECT_EQ(json_compact(*r->origin_manifest), manifest == "[1,{\"z\":0,\"y\":1}]" ? "[1,{\"y\":1,\"z\":0}]" : manifest);
  }
}

TEST(ReleaseRecords, MixAndCommentFormsReadAsThePageSendsThem) {
  // These 29 positional values end exactly at `added_at_ms` (99), the last required one, so the
  // four fields after it must fall back to their defaults. Nulls hold the place of absent
  // measurements; dropping one would shift the later values into the wrong fields.
  const std::string mix29 = R"(["m","a.wav","/a.wav",10,180,44100,2,[0.5,1],null,null,-14.2,6.5,null,null,null,null,)"
                            R"(-1.0,null,null,null,null,null,24,null,null,"true",5,0.75,99])";
  auto r = read_release(with_mix(mix29));
  ASSERT_TRUE(r) << r.error();
  const auto& b = r->tracks[0].bounces[0];
  // The input holds the integer 180: a floating-point field accepts whole numbers, while an
  // integer field refuses `44100.0`, as the refusal table shows.
  EXPECT_EQ(b.duration_sec, 180.0);
  EXPECT_EQ(b.sample_rate, 44100);
  EXPECT_EQ(b.peaks, (std::vector<double>{0.5, 1}));
  EXPECT_EQ(b.integrated_lufs, -14.2);
  EXPECT_EQ(b.bit_depth, 24);
  EXPECT_EQ(b.peak_kind, "true");
  EXPECT_EQ(b.volume, 0.75);
  EXPECT_EQ(b.added_at_ms, 99);
  EXPECT_TRUE(b.timed_comments.empty());
  EXPECT_FALSE(b.owns_audio_file);

  // One list mixes both comment forms, the first positional and the second keyed, so the form is
  // chosen for each element separately. The unknown `extra` key is ignored here as well.
  auto with_comments = read_release(with_mix(
      R"({"id":"m","added_at_ms":1,"timedComments":[["c1",12,"Kick too loud",7],{"id":"c2","timeSec":1.5,"text":"x","created_at_ms":8,"extra":{}}],"ownsAudioFile":true,"sourceBounceId":"orig"})"));
  ASSERT_TRUE(with_comments) << with_comments.error();
  const auto& m = with_comments->tracks[0].bounces[0];
  EXPECT_EQ(m.timed_comments, (std::vector<OrganizerComment>{{"c1", 12.0, "Kick too loud", 7}, {"c2", 1.5, "x", 8}}));
  EXPECT_TRUE(m.owns_audio_file);
  // A comment read from an array is written as an object, and its integer time 12 becomes `12.0`
  // because the field is a double.
  JsonWriter w;
  write_json(w, m.timed_comments[0]);
  EXPECT_EQ(w.text(), R"({"id":"c1","timeSec":12.0,"text":"Kick too loud","created_at_ms":7})");
}

// The error texts are compared in full. They carry no path, so a missing track id and a missing
// mix id read the same; the input printed on failure tells the cases apart.
TEST(ReleaseRecords, RefusesTheWholeTreeWithTheFirstFault) {
  struct Case {
    std::string in;
    std::string error;
  };
  // For a short array the reported length is the index of the first required field not reached,
  // not the number of values given: six release values report 8, because the cover and tracks at
  // indexes 6 and 7 may be absent and `created_at_ms` at 8 may not. An overlong array reports its
  // real size. Null is refused where a missing key would take a default, and 9223372036854775808
  // is one above the largest i64.
  const Case cases[] = {
      {R"({"id":"r","updated_at_ms":2})", "missing field `created_at_ms`"},
      {R"({"updated_at_ms":2})", "missing field `id`"},
      {R"({"id":"r","created_at_ms":1})", "missing field `updated_at_ms`"},
      {R"({"id":"r","created_at_ms":5.0,"updated_at_ms":2})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"id":"r","created_at_ms":5e3,"updated_at_ms":2})", "invalid type: floating point `5000.0`, expected i64"},
      {R"({"id":"r","created_at_ms":9223372036854775808,"updated_at_ms":2})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"releaseType":null})", "invalid type: null, expected a string"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"origin":null})", "invalid type: null, expected a string"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":["t"]})",
       "invalid type: string \"t\", expected struct OrganizerTrack"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"shareShowTime":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"shareShowTime":null})", "invalid type: null, expected a boolean"},
      {R"("r")", "invalid type: string \"r\", expected struct OrganizerProject"},
      {"[]", "invalid length 0, expected struct OrganizerProject with 15 elements"},
      {R"(["r","","","","",""])", "invalid length 8, expected struct OrganizerProject with 15 elements"},
      {R"(["r","","","","","",null,[],1])", "invalid length 9, expected struct OrganizerProject with 15 elements"},
      {R"(["r","","","","","",null,[],1,2,"native",null,null,null,false,0])",
       "invalid length 16, expected fewer elements in array"},
      {with_track(R"("title":"x")"), "missing field `id`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[[]]})",
       "invalid length 0, expected struct OrganizerTrack with 9 elements"},
      {with_track(R"("id":"t","includeInExport":null)"), "invalid type: null, expected a boolean"},
      {with_track(R"("id":"t","alsFile":{"id":"a","path":"/p"})"), "missing field `name`"},
      {with_track(R"("id":"t","alsFile":{})"), "missing field `id`"},
      {with_track(R"("id":"t","alsFile":["a","/p"])"), "invalid length 2, expected struct OrganizerAls with 3 elements"},
      {with_mix(R"({"added_at_ms":1})"), "missing field `id`"},
      {with_mix(R"({"id":"m"})"), "missing field `added_at_ms`"},
      {with_mix(R"({})"), "missing field `id`"},
      {with_mix(R"({"id":"m","added_at_ms":1,"volume":null})"), "invalid type: null, expected f64"},
      {with_mix(R"({"id":"m","added_at_ms":1,"sampleRate":44100.0})"),
       "invalid type: floating point `44100.0`, expected i64"},
      {with_mix(R"({"id":"m","added_at_ms":1,"peaks":null})"), "invalid type: null, expected a sequence"},
      {with_mix(R"({"id":"m","added_at_ms":1,"peaks":[0.5,null]})"), "invalid type: null, expected f64"},
      {with_mix(R"({"id":"m","added_at_ms":1,"ownsAudioFile":1})"), "invalid type: integer `1`, expected a boolean"},
      {with_mix(R"(["m",""])"), "invalid length 28, expected struct OrganizerBounce with 33 elements"},
      {with_mix(R"([])"), "invalid length 0, expected struct OrganizerBounce with 33 elements"},
      {with_mix(R"(["m","",null,0,0,0,0,[],null,null,null,null,null,null,null,null,0,null,null,null,null,null,null,)"
                R"(null,null,null,null,1,1,[],null,false,null,"extra"])"),
       "invalid length 34, expected fewer elements in array"},
      {with_mix(R"({"id":"m","added_at_ms":1,"timedComments":[{"id":"c","timeSec":1,"created_at_ms":1}]})"),
       "missing field `text`"},
      {with_mix(R"({"id":"m","added_at_ms":1,"timedComments":[["c",1,"x"]]})"),
       "invalid length 3, expected struct OrganizerComment with 4 elements"},
      {with_mix(R"({"id":"m","added_at_ms":1,"timedComments":["c"]})"),
       "invalid type: string \"c\", expected struct OrganizerComment"},
  };
  for (const auto& c : cases) {
    auto r = read_release(c.in);
    // Stops at a case that reads successfully, since asking a successful result for its error is
    // undefined.
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(ReleaseRecords, SilentMixWithoutPeakStillReadsAndComesBackWithoutOne) {
  // The page's measurement of an all-zero mix has no true peak and sends null.
  auto r = read_release(with_mix(R"({"id":"m","added_at_ms":1,"peakDb":null,"peaks":[0,0]})"));
  ASSERT_TRUE(r) << r.error();
  const auto& b = r->tracks[0].bounces[0];
  // An explicit null means negative infinity here, whereas a missing `peakDb` key gives 0.0. The
  // two must stay distinct, or a silent mix would seem to peak at full scale.
  EXPECT_TRUE(std::isinf(b.peak_db) && b.peak_db < 0);
  JsonWriter w;
  write_json(w, b);
  // Negative infinity has no JSON form, so it goes out as null, which the reader turns into
  // negative infinity again.
  EXPECT_NE(w.text().find(R"("peakDb":null)"), std::string::npos) << w.text();
}

// The mix is built directly as a struct because JSON text cannot express NaN or infinity.
TEST(ReleaseRecords, NonFiniteNumbersAreWrittenAsNull) {
  OrganizerBounce b;
  b.id = "m";
  b.peaks = {0.5, std::numeric_limits<double>::infinity(), std::nan("")};
  b.integrated_lufs = -std::numeric_limits<double>::infinity();
  b.timed_comments = {{"c", std::nan(""), "x", 1}};
  JsonWriter w;
  write_json(w, b);
  const std::string out = w.text();
  // A non-finite element becomes null in its own place rather than being dropped, so the list
  // keeps its length and the later peaks keep their positions.
  EXPECT_NE(out.find(R"("peaks":[0.5,null,null])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("integratedLufs":null)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("timeSec":null)"), std::string::npos) << out;
}

TEST(ReleaseRecords, ReleaseListIsAnArrayOfTrees) {
  // An empty list must still be a valid JSON array, not empty text.
  EXPECT_EQ(release_list_json({}), "[]");
  auto a = read_release(R"({"id":"a","created_at_ms":1,"updated_at_ms":2})").value();
  auto b = read_release(R"({"id":"b","created_at_ms":1,"updated_at_ms":2})").value();
  const std::string list = release_list_json({a, b});
  // The list adds only brackets and commas around the single-release form, so whatever holds for
  // `to_json` holds for each element.
  EXPECT_EQ(list, "[" + to_json(a) + "," + to_json(b) + "]");
}

}  // namespace
}  // namespace tarrow
