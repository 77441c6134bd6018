// The streamed snapshot decoder against the reader over a parsed document:
// for every text both must agree, the valid and the refused alike.
#include "records/snapshot_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tarrow {
namespace {

// What the rebuild did before the decoder existed: parse, then read.
std::optional<std::vector<ParsedTrack>> tracks_through_document(std::string_view text) {
  // A text that does not parse becomes nullopt, the same result shape the streamed decoder gives
  // for a refusal, so the two can be compared directly.
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return read_snapshot_tracks(*parsed);
}

// Compares acceptance first and content second. A failed ASSERT leaves just this helper, so the
// caller's loop goes on to its next text. Messages show the label and the first 200 characters,
// because some texts are very long.
void expect_same_tracks(const std::string& text, const std::string& label) {
  const auto expected = tracks_through_document(text);
  const auto streamed = decode_snapshot_tracks(text);
  ASSERT_EQ(expected.has_value(), streamed.has_value()) << label << ": " << text.substr(0, 200);
  // Both results may be absent here, which counts as agreement. Past the check above, a present
  // expected value means that streamed can be dereferenced too.
  if (expected) EXPECT_TRUE(*expected == *streamed) << label << ": " << text.substr(0, 200);
}

// No expected tracks are written down: the reader over the parsed document supplies the answer for
// each text. A rule changed in one of the two decoders therefore shows up here as a difference.
TEST(SnapshotStream, AgreesWithTheDocumentReaderOnEveryRule) {
  // Repeated keys matter most for a streamed decoder, which has already acted on the first value
  // when the second arrives. With "id":"a","id":5 the later value must replace the earlier, and a
  // second clip object without is_midi_clip must wipe out the true found in the first. Keys may
  // also come in any order: one text gives master_track and return_tracks before tracks, and the
  // resulting list must still match.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty object", "{}"},
      {"array root", R"([{"tracks":[{"id":1}]}])"},
      {"scalar root", "42"},
      {"tracks not a list", R"({"tracks":{"a":1},"return_tracks":5})"},
      {"elements that are not objects", R"({"tracks":[1,null,"x",[{"id":2}],{"id":3}],"return_tracks":[[],7]})"},
      {"master kept only with an id key", R"({"master_track":{"id":null}})"},
      {"master without id", R"({"master_track":{"name":"M","devices":[{}]}})"},
      {"master not an object", R"({"master_track":[{"id":1}]})"},
      {"master named and repeated",
       R"({"master_track":{"id":9},"master_track":{"name":"Mix","id":{"x":1},"has_midi_input":true}})"},
      {"key order and kinds",
       R"({"master_track":{"id":9,"name":"Master"},"return_tracks":[{"id":"r1","is_foldable":true}],
           "tracks":[{"id":"t1"},{"id":"t2","has_midi_input":true},{"is_foldable":1,"has_midi_input":false}]})"},
      {"repeated keys: the last wins",
       R"({"tracks":[{"id":"gone"}],"tracks":[{"id":"a","id":5,"name":"A","name":7,"index":3,"index":"x",
           "devices":[{"name":"d"}],"devices":7,"has_midi_input":true,"has_midi_input":null}],
           "return_tracks":[{"id":"r"}],"return_tracks":[]})"},
      {"ids, names and numbers",
       R"({"tracks":[{"id":-3,"name":"  ","index":0,"color":16711680},{"id":1.5,"name":" Bass ","index":-1,
           "color":"#ff0000"},{"id":"   ","index":9223372036854775807,"color":2.0},
           {"id":18446744073709551615,"index":18446744073709551615,"color":true},{"id":1e400}]})"},
      {"groups",
       R"({"tracks":[{"id":1,"is_foldable":true},{"id":2,"group_track_id":1,"group_track":5},
           {"id":3,"group_track_id":" ","group_track":1},{"id":4,"group_track":{"id":1}},
           {"id":5,"group_track_id":1,"group_track_id":null}]})"},
      {"track kind from devices and clips",
       R"({"tracks":[{"devices":[{"role":"instrument"}]},{"devices":[{"type":1}]},{"devices":[{"role":" ","type":1}]},
           {"devices":[{"role":"Instrument","type":1}]},
           {"clip_slots":[{"is_midi_clip":false,"clip":{"is_midi_clip":true}},{"clip":{"is_midi_clip":1}}]},
           {"clip_slots":[{"is_midi_clip":null,"clip":{"is_midi_clip":true}}]},
           {"clip_slots":[{"clip":{"is_midi_clip":true},"clip":{"other":1}}]},
           {"clip_slots":[{"clip":[{"is_midi_clip":true}]},{"clip":{"is_midi_clip":{"a":1}}},7,[{"is_midi_clip":true}]]},
           {"clip_slots":[{"is_midi_clip":2}],"clip_slots":[]},
           {"clip_slots":[{"clip":{"is_midi_clip":false,"is_midi_clip":true}}]},
           {"clip_slots":{"is_midi_clip":true}}]})"},
      {"devices",
       R"({"tracks":[{"devices":[
           {"id":7,"name":"EQ","role":"midi_effect","is_active":false,"host_parameter_count":12,
            "class_display_name":"EQ Eight","class_name":"Eq8","preset_name":"Warm"},
           {"role":"audio_effect","type":4,"is_active":0,"host_parameter_count":-1,"class_display_name":" ",
            "class_name":"Comp","parameters":[{},{}]},
           {"type":4,"is_active":"no","host_parameter_count":2.5,"parameters":7},
           {"host_parameter_count":"3","parameters":[1,2,3],"parameters":[{}]},
           {"is_active":5,"preset_name":["x"]},
           null, 3, [1]]}]})"},
      {"racks",
       R"({"tracks":[{"devices":[
           {"name":"Rack","chains":[{"id":1,"name":"A","index":4,"devices":[{"id":2,"name":"Op",
             "class_display_name":"Operator","class_name":"Op"},{"class_name":"Sim"},5]},
             {"name":"B"},7,{"index":-2,"index":"x","devices":{"a":1}}]},
           {"name":"Drums","drum_pads":[{"id":"p","name":"Kick","note":36},{"note":-1},{"note":1.5},null]},
           {"chains":null},{"drum_pads":"x","chains":[{}]},{"chains":[{"id":1}],"chains":[]}]}]})"},
      {"parameters",
       R"({"tracks":[{"devices":[{"name":"D","parameters":[
           {"id":"p1","name":"Gain","value":0.5,"display_value":"0 dB","default_value":1,"min":0,"max":2,
            "normalized_value":0.25,"is_quantized":false,"value_items":["a"," ","",3,"b"],"automation_state":1,
            "state":2,"is_enabled":true},
           {"name":"Mode","value":3,"is_quantized":1,"value_items":"x","automation_state":-4,"state":1.5,
            "is_enabled":0,"value":null},
           {"value":"0.5","display_value":5,"min":"0","value_items":[["a"]],"value_items":["z"]},
           {"children":[{"name":"c1","value":1,"children":[{"name":"g","children":[{}]}]},7,{"id":4}],
            "children":[{"name":"kept","children":"x"}]},
           {"children":{"name":"x"}},
           null, "p"]}]}]})"},
      {"unknown keys skipped at any depth",
       R"({"signature_numerator":4,"x":{"tracks":[{"id":1}]},"tracks":[{"id":1,"extra":{"devices":[{"name":"no"}]},
           "devices":[{"name":"yes","other":[{"parameters":[{}]}],"parameters":[{"name":"p","deep":[[[{"a":[]}]]]}]}]}]})"},
      {"escaped texts", R"({"tracks":[{"id":"a\"b","name":"\u00e9t\u00e9 \ud83c\udfb9","devices":[{"name":"\\n"}]}]})"},
      {"invalid UTF-8 repaired", std::string(R"({"tracks":[{"id":"a)") + "\xff\xfe" + R"(b","name":"x)" + "\xc3" +
                                     R"("}]})"},
      {"trailing characters", R"({"tracks":[{"id":1}]} x)"},
      {"trailing white space", "{\"tracks\":[{\"id\":1}]} \n\t"},
      {"two documents", R"({"tracks":[]}{"tracks":[]})"},
      {"cut short", R"({"tracks":[{"id":1},{"id":)"},
      {"not JSON", "tracks"},
      {"empty text", ""},
      {"comment", R"({"tracks":[] /* no */})"},
  };
  for (const auto& [label, text] : cases) expect_same_tracks(text, label);
}

// A document nested `levels` containers deep, inside a parameter's children.
std::string nested_children(int levels) {
  // These opening characters hold six containers, three objects and three lists, which is why used
  // starts at 6.
  std::string open = R"({"tracks":[{"devices":[{"parameters":[)";
  std::string close = "]}]}]}";
  int used = 6;
  std::string s = open;
  // Each round adds an object and its children list, so depth grows by two. For levels 126 this
  // runs 60 times, from 6 to 126, and the innermost {} adds one more, making 127. Passing 127
  // builds the same text, as there is no room for another pair.
  for (; used + 2 <= levels; used += 2) s += R"({"name":"c","children":[)";
  s += "{}";
  // Must run exactly as often as the opening loop. Otherwise the text would be unbalanced and
  // refused for its syntax rather than its depth.
  for (int k = 6; k + 2 <= levels; k += 2) s += "]}";
  return s + close;
}

TEST(SnapshotStream, RefusesTheSameDepthAsEveryParsedDocument) {
  for (int levels : {20, 126, 127, 128, 129, 130, 400}) expect_same_tracks(nested_children(levels), "depth");
  // Agreement alone would also hold if both decoders refused everything, so one depth that must be
  // accepted and one that must be refused are stated outright.
  EXPECT_TRUE(decode_snapshot_tracks(nested_children(126)).has_value());
  EXPECT_FALSE(decode_snapshot_tracks(nested_children(400)).has_value());
}

// A whole set the size of a long take's, with every kind of field the control
// surface sends, and moves from one snapshot to the next.
std::string generated_snapshot(int version) {
  // Builds 24 tracks of 6 devices with 12 parameters each, 1728 parameters before the nested ones.
  // Nothing is random: the same version gives the same text, and between versions just the device
  // on/off states and the parameter values move.
  std::string s = R"({"signature_numerator":4,"signature_denominator":4,"tracks":[)";
  for (int t = 0; t < 24; ++t) {
    if (t) s += ',';
    // Ids come in both kinds: every fifth track, starting with 0, has a bare number, and the rest
    // have a string such as "track-1".
    s += R"({"id":)" + (t % 5 ? "\"track-" + std::to_string(t) + "\"" : std::to_string(t)) + R"(,"name":"Track )" +
         std::to_string(t + 1) + R"(","index":)" + std::to_string(t) + R"(,"color":)" + std::to_string(1000 + t);
    if (t % 4 == 0) s += R"(,"is_foldable":true)";
    // Tracks 1, 5, 9 and so on name group 0. That is the first track, which has the numeric id 0
    // and is foldable by the line above.
    if (t % 4 == 1) s += R"(,"group_track_id":0)";
    // Tracks 0, 3, 6 and so on get a clip, marked as MIDI on the odd ones. Tracks without
    // clip_slots leave the key out altogether.
    if (t % 3 == 0) s += R"(,"clip_slots":[{"clip":{"is_midi_clip":)" + std::string(t % 2 ? "true" : "false") + "}}]";
    s += R"(,"devices":[)";
    for (int d = 0; d < 6; ++d) {
      if (d) s += ',';
      // The first device of an odd track is an instrument and the rest are audio effects. A device
      // is off when t + d + version divides by 7: in version 0 that includes device 5 of track 2,
      // in version 1 device 4 of the same track.
      s += R"({"id":"dev-)" + std::to_string(t) + "-" + std::to_string(d) + R"(","name":"Device )" +
           std::to_string(d) + R"(","class_name":"AutoFilter","role":")" + (d == 0 && t % 2 ? "instrument" : "audio_effect") +
           R"(","is_active":)" + ((t + d + version) % 7 ? "true" : "false");
      // Only the last device of a track carries a rack, so devices with and without one stand side
      // by side in the same list.
      if (d == 5) s += R"(,"chains":[{"id":"c","name":"Chain","devices":[{"name":"Op"}]}],"drum_pads":[{"note":36}])";
      s += R"(,"parameters":[)";
      for (int p = 0; p < 12; ++p) {
        if (p) s += ',';
        // Gives a value from 0.00 to 0.99. Each version adds 0.11 and wraps round: the very first
        // parameter goes 0.00, 0.11, 0.22 over versions 0 to 2.
        const double v = ((t * 31 + d * 7 + p * 3 + version * 11) % 100) / 100.0;
        s += R"({"id":"par-)" + std::to_string(p) + R"(","name":"Parameter )" + std::to_string(p) +
             R"(","value":)" + std::to_string(v) + R"(,"display_value":")" + std::to_string(int(v * 100)) +
             R"( %","min":0.0,"max":1.0,"is_quantized":)" + (p % 4 ? "false" : "true");
        // One parameter per device has a list of choices and a child, and the child's value is the
        // integer 1 where the other values are written as fractions.
        if (p == 3) s += R"(,"value_items":["Off","On"],"children":[{"name":"Sub","value":1}])";
        s += "}";
      }
      s += "]}";
    }
    s += "]}";
  }
  s += R"(],"return_tracks":[{"id":"ret-a","name":"A-Reverb","devices":[]}],"master_track":{"id":"main","devices":[]}})";
  return s;
}

TEST(SnapshotStream, AgreesOnRecordedAndGeneratedSnapshotsAndTheirDamagedCopies) {
  std::vector<std::string> texts;
  // Opened in binary so that the bytes are read as stored, without line-end translation.
  std::ifstream in(test::test_data("changes/sketch_session.txt"), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    auto event = parse_json(line);
    // Each line is read as one event. is_object comes before value, which throws on anything but
    // an object, and the empty default covers events without an event_type.
    if (!event || !event->is_object() || event->value("event_type", "") != "live_set_snapshot") continue;
    texts.push_back(json_compact((*event)["payload"]));
  }
  // If the file could not be opened, the loop above would simply find nothing. The exact count
  // keeps the test from passing without its recorded snapshots.
  ASSERT_EQ(texts.size(), 2u);
  for (int v = 0; v < 3; ++v) texts.push_back(generated_snapshot(v));
  for (const auto& text : texts) {
    expect_same_tracks(text, "whole");
    // Rules out the case where both decoders agree by refusing, or by finding no tracks in, a text
    // that is known to be good. It also guarantees below that no text is empty.
    ASSERT_FALSE(decode_snapshot_tracks(text).value().empty());
  }
  // Cut short, bytes overwritten and bytes dropped: most copies are no longer
  // JSON, some still are with other values, and both decoders must agree on
  // every one.
  std::mt19937 rng(7);
  // Mostly structural characters and parts of numbers, so that an overwritten byte tends to change
  // the nesting, a key or a value rather than just a letter in a name.
  const std::string marks = "{}[],:\"0-1.e x\\";
  for (const auto& text : texts) {
    // The remainder of k picks the kind of damage, so each text gets 12 copies of each kind. With
    // five texts that makes 180 damaged copies.
    for (int k = 0; k < 36; ++k) {
      std::string copy = text;
      const size_t at = rng() % copy.size();
      switch (k % 3) {
        // Keeps the first at bytes; at can be 0, which leaves an empty text.
        case 0: copy.resize(at); break;
        case 1: copy[at] = marks[rng() % marks.size()]; break;
        // Drops one to three bytes. Near the end fewer may remain, and erase then stops at the end
        // of the string.
        default: copy.erase(at, 1 + rng() % 3); break;
      }
      expect_same_tracks(copy, "damaged copy " + std::to_string(k));
    }
  }
}

}  // namespace
}  // namespace tarrow
