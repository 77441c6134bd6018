/*
 * Feeds JSON messages to normalize_capture_event and checks the flat event that comes out:
 * canonical keys filled from their aliases at the top level or in the payload, header defaults,
 * and the payload turned into text. The alias and rule tables are run through normalized(), which
 * parses, normalises at a fixed clock and fails the test on a refusal. Refused messages, the
 * sparse form used for floods, path mapping and an unusable clock call the normaliser under
 * conditions of their own. Since JSON numbers compare equal across integer and float, several
 * tests check the number kind separately.
 */
#include "capture/normaliser.h"

#include "capture/event_catalog.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarrow {
namespace {

constexpr int64_t kNow = 1'718'000'000'123;

// Gives a null Json after a refusal, so the calling test goes on with a recorded failure and does
// not read an empty result. The clock stands still at kNow, which makes the default timestamp
// predictable.
Json normalized(std::string_view text) {
  ManualClock clock(kNow);
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  auto out = normalize_capture_event(std::move(*parsed), clock);
  EXPECT_TRUE(out.has_value()) << text << ": " << (out ? "" : out.error());
  return out ? *out : Json();
}

// The canonical keys, in the order they are folded.
const std::vector<std::string> kCanonical = {
    "track_name", "track_id", "track_type", "device_id", "device_name", "parameter_name", "clip_name",
    "sample_name", "file_path", "project_name", "project_path", "device_chain", "bpm", "playing",
    "observed_arrangement_position", "observed_arrangement_beats", "arrangement_start_beats",
    "arrangement_end_beats", "parameter_value", "previous_parameter_value", "parameter_value_percent",
    "previous_parameter_value_percent", "parameter_display_value", "previous_parameter_display_value",
    "parameter_is_quantized"};

TEST(Normaliser, EmptyObjectGetsEveryDefault) {
  const Json e = normalized("{}");
  EXPECT_EQ(e["protocol"], "tarrow.protocol.v1");
  EXPECT_EQ(e["event_type"], "unknown");
  EXPECT_EQ(e["source"], "unknown");
  EXPECT_EQ(e["timestamp_ms"], kNow);
  // The equality above would also hold for a signed integer, so the unsigned kind needs its own
  // check.
  EXPECT_TRUE(e["timestamp_ms"].is_number_unsigned());
  EXPECT_EQ(e["title"], "Tarrow Event: unknown");
  EXPECT_EQ(e["description"], "Tarrow event received: unknown");
  EXPECT_TRUE(e.contains("session_id") && e["session_id"].is_null());
  EXPECT_EQ(e["payload"], "{}");
  for (const auto& key : kCanonical) {
    EXPECT_TRUE(e.contains(key)) << key;
    EXPECT_TRUE(e[key].is_null()) << key;
  }
  // The 8 are protocol, event_type, source, timestamp_ms, title, description, session_id and
  // payload; with the 25 canonical keys that makes 33, so a stray extra key fails here.
  EXPECT_EQ(e.size(), 8u + kCanonical.size());
}

// One rule as a row: normalise input, then compare the single field key with want.
struct Case {
  std::string name;
  std::string input;
  std::string key;
  Json want;  // compared by value and by JSON kind
};

// Every alias of every group, once at the top level and once in the payload.
struct Alias {
  std::string canonical;
  std::vector<std::string> keys;
  Json sample;
};

// Each sample already has the kind its group puts out, with numbers written as floats, so the same
// value serves as input and as expected result. The first key of each group is the canonical name
// itself.
const std::vector<Alias> kAliases = {
    {"track_name", {"track_name", "track", "selected_track", "selectedTrack", "selected_track_name"}, "Bass"},
    {"track_id", {"track_id", "trackId"}, "101"},
    {"track_type", {"track_type", "trackType"}, "midi"},
    {"device_id", {"device_id", "deviceId"}, "201"},
    {"device_name", {"device_name", "device", "plugin_name", "plugin"}, "Operator"},
    {"parameter_name", {"parameter_name", "parameter", "param_name", "param"}, "Filter Freq"},
    {"clip_name", {"clip_name", "clip"}, "Verse"},
    {"sample_name", {"sample_name", "sample", "file_name", "fileName"}, "kick.wav"},
    {"file_path", {"file_path", "filePath", "path", "sample_path"}, "C:/s/kick.wav"},
    {"project_name", {"project_name", "projectName", "live_set_name", "set_name"}, "Song"},
    {"project_path", {"project_path", "projectPath", "live_set_path", "set_path"}, "C:/Song.als"},
    {"device_chain", {"device_chain", "chain"}, "Operator > Reverb"},
    {"bpm", {"bpm", "tempo"}, 124.5},
    {"playing", {"playing", "is_playing"}, true},
    {"observed_arrangement_position", {"observed_arrangement_position"}, "5.1.1"},
    {"observed_arrangement_beats", {"observed_arrangement_beats"}, 16.5},
    {"arrangement_start_beats", {"arrangement_start_beats"}, 8.0},
    {"arrangement_end_beats", {"arrangement_end_beats"}, 24.25},
    {"parameter_value", {"parameter_value", "value", "param_value"}, 0.5},
    {"previous_parameter_value", {"previous_parameter_value", "previous_value", "before_value"}, 0.25},
    {"parameter_value_percent",
     {"parameter_value_percent", "value_percent", "parameter_percent", "normalized_percent"},
     50.0},
    {"previous_parameter_value_percent",
     {"previous_parameter_value_percent", "previous_value_percent", "before_value_percent"},
     25.0},
    {"parameter_display_value", {"parameter_display_value", "display_value"}, "2.1 kHz"},
    {"previous_parameter_display_value", {"previous_parameter_display_value", "previous_display_value"}, "1 kHz"},
    {"parameter_is_quantized", {"parameter_is_quantized", "is_quantized"}, false},
};

TEST(Normaliser, EveryAliasFoldsToItsCanonicalKey) {
  // Only the counts are compared: a canonical key added above without its alias group stops the
  // test here and does not go untested.
  ASSERT_EQ(kAliases.size(), kCanonical.size());
  for (const auto& group : kAliases) {
    for (const auto& key : group.keys) {
      for (bool in_payload : {false, true}) {
        SCOPED_TRACE(group.canonical + " <- " + key + (in_payload ? " (payload)" : ""));
        Json message = Json::object();
        // Indexing the missing "payload" member creates it as an object, so the key lands one
        // level down and the top level holds nothing else. Each round sends exactly one fact,
        // which leaves no other alias to supply the value.
        if (in_payload) message["payload"][key] = group.sample;
        else message[key] = group.sample;
        const Json e = normalized(message.dump());
        EXPECT_EQ(e[group.canonical], group.sample);
        // Catches a number that kept its value but changed its kind, such as 8.0 coming out as the
        // integer 8.
        EXPECT_EQ(e[group.canonical].type(), group.sample.type());
        // An alias sent in the payload stays inside the payload text and is not copied to the top
        // level under its own name, so there is no e[key] to read in that case.
        if (!in_payload) {
          EXPECT_EQ(e[key], group.sample);  // the alias key stays
        }
      }
    }
  }
}

TEST(Normaliser, TypeAndPrecedenceRules) {
  // The rows sit in one table because they share the same search: the whole top level goes before
  // the payload, and within one object the alias list's order decides, not the order sent. A value
  // of the wrong kind is passed over, and the search goes on to the next alias. For flags,
  // 9223372036854775807 still fits a signed 64-bit integer and is false because it is not 1, while
  // 18446744073709551615 does not fit and leaves null.
  const std::vector<Case> cases = {
      // Where a fact is looked for first.
      {"TopLevelAliasBeatsPayloadCanonical", R"({"tempo":120,"payload":{"bpm":90}})", "bpm", 120.0},
      {"TopLevelBeatsPayload", R"({"track":"Bass","payload":{"track_name":"Lead"}})", "track_name", "Bass"},
      {"ListOrderWithinOneObject", R"({"selected_track":"A","track":"B"})", "track_name", "B"},
      {"PayloadTextIsSearchedToo", R"({"payload":"{\"device\":\"Operator\"}"})", "device_name", "Operator"},
      {"PayloadArrayIsNoObject", R"({"payload":[{"device":"Operator"}]})", "device_name", nullptr},
      // Text groups take non-empty strings only.
      {"EmptyTextIsPassedOver", R"({"track_name":"","track":"Drums"})", "track_name", "Drums"},
      {"EmptyTextAloneIsNull", R"({"track_name":""})", "track_name", nullptr},
      {"NumberIsNoText", R"({"track_id":7})", "track_id", nullptr},
      {"NumberIsNoTextButTheNextAliasIs", R"({"track_id":7,"trackId":"7"})", "track_id", "7"},
      // Number groups take any JSON number, written as floating point.
      {"IntegerBecomesFloat", R"({"bpm":120})", "bpm", 120.0},
      {"NegativeInteger", R"({"value":-3})", "parameter_value", -3.0},
      {"NumberInTextIsPassedOver", R"({"bpm":"120"})", "bpm", nullptr},
      {"BooleanIsNoNumber", R"({"bpm":true})", "bpm", nullptr},
      // Flag groups: booleans, and integers where only 1 is true.
      {"OneIsTrue", R"({"playing":1})", "playing", true},
      {"ZeroIsFalse", R"({"playing":0})", "playing", false},
      {"TwoIsFalse", R"({"playing":2})", "playing", false},
      {"MinusOneIsFalse", R"({"playing":-1})", "playing", false},
      {"FloatOneIsPassedOver", R"({"playing":1.0})", "playing", nullptr},
      {"TextTrueIsPassedOver", R"({"playing":"true"})", "playing", nullptr},
      {"FloatPassedOverForTheNextAlias", R"({"playing":1.0,"is_playing":1})", "playing", true},
      {"BeyondI64IsPassedOver", R"({"playing":18446744073709551615})", "playing", nullptr},
      {"I64MaxIsFalse", R"({"playing":9223372036854775807})", "playing", false},
      // An unusable canonical value is overwritten.
      {"CanonicalOfWrongKindBecomesNull", R"({"bpm":"fast"})", "bpm", nullptr},
      // Header fields.
      {"NumericProtocolIsMissing", R"({"protocol":7})", "protocol", "tarrow.protocol.v1"},
      {"V1TagKeptAsSent", R"({"protocol":"tarrow.v1"})", "protocol", "tarrow.v1"},
      {"V2TagKeptAsSent", R"({"protocol":"tarrow.v2"})", "protocol", "tarrow.v2"},
      {"NonTextTypeIsUnknown", R"({"event_type":5})", "event_type", "unknown"},
      {"NonTextTypeGetsTheUnknownTitle", R"({"event_type":5})", "title", "Tarrow Event: unknown"},
      {"EmptyTypeStaysEmpty", R"({"event_type":""})", "event_type", ""},
      {"EmptyTypeTitle", R"({"event_type":""})", "title", "Tarrow Event: "},
      {"KnownTypeTitle", R"({"event_type":"track_name_changed"})", "title", "Track Renamed"},
      {"KnownTypeDescription", R"({"event_type":"track_created"})", "description", "A track was created in Ableton."},
      {"SentTitleIsKept", R"({"event_type":"track_created","title":"Mine"})", "title", "Mine"},
      {"NullTitleStaysNull", R"({"event_type":"track_created","title":null})", "title", nullptr},
      {"NumericTitleStays", R"({"title":7})", "title", 7},
      {"TypeIsNotFolded", R"({"event_type":"Track_Created"})", "title", "Tarrow Event: Track_Created"},
      {"SessionIdKeptAsSent", R"({"session_id":"session-1"})", "session_id", "session-1"},
      {"SourceKeptAsSent", R"({"source":3})", "source", 3},
      {"TimestampKeptAsSent", R"({"timestamp_ms":"soon"})", "timestamp_ms", "soon"},
      // The payload always travels as JSON text.
      {"PayloadObjectIsSortedCompactText", R"({"payload":{"b":1,"a":{"d":2,"c":3}}})", "payload",
       R"({"a":{"c":3,"d":2},"b":1})"},
      {"PayloadTextIsKept", R"({"payload":"{\"b\": 1, \"a\": 2}"})", "payload", R"({"b": 1, "a": 2})"},
      {"PlainPayloadTextIsKept", R"({"payload":"hello"})", "payload", "hello"},
      {"EmptyPayloadTextIsKept", R"({"payload":""})", "payload", ""},
      {"NullPayload", R"({"payload":null})", "payload", "null"},
      {"ArrayPayload", R"({"payload":[1,2.5,"x"]})", "payload", R"([1,2.5,"x"])"},
      {"FloatPayloadKeepsItsPoint", R"({"payload":{"bpm":120.0}})", "payload", R"({"bpm":120.0})"},
      {"UnicodePayloadStaysUtf8", R"({"payload":{"name":"Caf\u00e9"}})", "payload", "{\"name\":\"Caf\xC3\xA9\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json e = normalized(c.input);
    // Reading a missing key of a const JSON object is undefined, so the row has to stop here when
    // the field is absent.
    ASSERT_TRUE(e.contains(c.key));
    EXPECT_EQ(e[c.key], c.want);
    // An integer 120 equals 120.0 in the comparison above, so only this line shows that bpm was
    // written as floating point, and that a title of 7 was not.
    EXPECT_EQ(e[c.key].is_number_float(), c.want.is_number_float());
  }
}

TEST(Normaliser, RefusedMessages) {
  ManualClock clock(kNow);
  // The protocol is compared exactly: upper case or a trailing space is enough for a refusal. An
  // empty string counts as a protocol that was sent and is refused, whereas a number such as 7
  // counts as missing and gets the default. The message repeats the tag unchanged, trailing space
  // included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "event JSON was not an object"},
      {R"([{"protocol":"bad"}])", "event JSON was not an object"},
      {R"("text")", "event JSON was not an object"},
      {"3", "event JSON was not an object"},
      {"null", "event JSON was not an object"},
      {R"({"protocol":"tarrow.v3"})", "Unsupported protocol: tarrow.v3"},
      {R"({"protocol":"TARROW.PROTOCOL.V1"})", "Unsupported protocol: TARROW.PROTOCOL.V1"},
      {R"({"protocol":"tarrow.v1 "})", "Unsupported protocol: tarrow.v1 "},
      {R"({"protocol":""})", "Unsupported protocol: "},
  };
  for (const auto& [input, want] : cases) {
    auto out = normalize_capture_event(*parse_json(input), clock);
    ASSERT_FALSE(out.has_value()) << input;
    EXPECT_EQ(out.error(), want);
  }
}

// Lines of a flood are normalised with the facts they lack left out; to every
// reader they are the event with those facts null, and the console line that
// writes them whole is the full event's text.
TEST(Normaliser, FactsLeftOutReadAsNullAndWriteWhole) {
  ManualClock clock(kNow);
  // The lines mix the ways a fact can be absent: not sent, empty, of the wrong kind, or found only
  // in the payload. "aaa" and "zzz" sort before and after the canonical keys, so the filled-in
  // nulls have to be merged between keys that were sent. The null nested in "zzz" is sent data and
  // has to survive.
  const std::vector<std::string> lines = {
      R"({"event_type":"parameter_changed","track":"2-Bass","param":"Cutoff","value":0.5,"previous_value":0.25})",
      R"({"event_type":"tempo_changed","track_name":"","bpm":"fast","tempo":128,"payload":{"playing":1}})",
      R"({"event_type":"clip_created","payload":"{\"clip\":\"Hook\",\"track_id\":7}","zzz":[1,{"a":null}]})",
      R"({"event_type":"heartbeat","project_path":"/music/a.als","set_name":"A","aaa":true})",
      R"({})",
  };
  for (const std::string& line : lines) {
    auto full = normalize_capture_event(*parse_json(line), clock, AbsentFacts::SetNull);
    auto sparse = normalize_capture_event(*parse_json(line), clock, AbsentFacts::LeftOut);
    ASSERT_TRUE(full && sparse) << line;
    // Without this check the test would also pass if LeftOut were ignored and both forms were the
    // same.
    EXPECT_LT(sparse->size(), full->size()) << line;
    for (const auto& key : kCanonical) {
      const Json* f = json_member(*full, key);
      const Json* s = json_member(*sparse, key);
      ASSERT_NE(f, nullptr) << key;
      // A key missing from the sparse form gives a null pointer, which is read as JSON null here,
      // just as a reader of the event would take it.
      EXPECT_EQ(s ? *s : Json(), *f) << line << " " << key;
    }
    std::string written;
    // The list of canonical keys tells the writer which missing members to write as null. The text
    // has to match the full event's byte for byte, so key order counts as well as content.
    append_json_compact(written, *sparse, canonical_capture_keys());
    EXPECT_EQ(written, json_compact(*full)) << line;
  }
}

TEST(Normaliser, UnknownKeysPassAndTheWireIdIsDropped) {
  // The id is dropped because an event gets its id when it is stored; a number chosen by the
  // sender could be mistaken for that one.
  const Json e = normalized(R"({"id":5,"custom":{"x":1},"event_type":"clip_created"})");
  EXPECT_FALSE(e.contains("id"));
  EXPECT_EQ(e["custom"], Json::parse(R"({"x":1})"));
}

TEST(Normaliser, AFullMessageKeepsItsValues) {
  Json message = Json::object();
  // Uses the canonical names only, so no alias is left beside them and the result can be compared
  // as a whole object: nothing lost, nothing added.
  for (const auto& group : kAliases) message[group.canonical] = group.sample;
  message["bpm"] = 128;  // an integer comes out as 128.0
  message["protocol"] = "tarrow.v1";
  message["source"] = "control_surface";
  message["event_type"] = "parameter_changed";
  message["timestamp_ms"] = 5;
  message["title"] = "T";
  message["description"] = "D";
  message["session_id"] = "s";
  message["payload"] = "{}";
  const Json e = normalized(message.dump());
  // Changes the expectation after the message was sent with the integer 128. The comparison below
  // would accept 128 and 128.0 alike, which is why the float kind is checked after it.
  message["bpm"] = 128.0;
  EXPECT_EQ(e, message);
  EXPECT_TRUE(e["bpm"].is_number_float());
}

TEST(Normaliser, PathsLiveReportsUnderTheCompatibilityLayerBecomePathsOfThisMachine) {
  test::TempDir dir;
  const auto drive_c = dir / "prefix" / "drive_c";
  // Only the folder is created, not Song.als or kick.wav, so the mapping has to work for a file
  // that does not exist. WINEPREFIX points at the parent of drive_c, and drive C: stands for
  // drive_c itself.
  std::filesystem::create_directories(drive_c / "users" / "ana" / "Music");
  const test::ScopedEnv prefix("WINEPREFIX", (dir / "prefix").string());
  const Json e = normalized(R"({"live_set_path":"C:\\users\\ana\\Music\\Song.als",)"
                            R"("payload":{"sample_path":"C:\\users\\ana\\Music\\kick.wav","previous_project_path":"C:\\x.als"}})");
  EXPECT_EQ(e["project_path"], (drive_c / "users" / "ana" / "Music" / "Song.als").string());
  EXPECT_EQ(e["file_path"], (drive_c / "users" / "ana" / "Music" / "kick.wav").string());
  // What Live sent stays in the payload as it was sent.
  EXPECT_NE(e["payload"].get<std::string>().find(R"("sample_path":"C:\\users\\ana\\Music\\kick.wav")"), std::string::npos);
  // A drive the prefix does not map stays as written.
  EXPECT_EQ(normalized(R"({"project_path":"Q:\\Sets\\Song.als"})")["project_path"], "Q:\\Sets\\Song.als");
}

TEST(Normaliser, ClockBeforeTheEpochStopsTheLine) {
  ManualClock clock(-5);
  // The empty object has no timestamp_ms, so the normaliser has to ask the clock, and -5 cannot
  // become an unsigned time. This surfaces as an exception, not as the error value that a refused
  // message gives.
  EXPECT_THROW((void)normalize_capture_event(Json::object(), clock), std::runtime_error);
  // A message that carries its time does not read the clock.
  EXPECT_TRUE(normalize_capture_event(Json::parse(R"({"timestamp_ms":1})"), clock).has_value());
}

}  // namespace
}  // namespace tarrow
