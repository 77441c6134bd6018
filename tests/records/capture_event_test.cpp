/*
 * Checks the reading and writing of capture events as JSON. Most tests build an object from a
 * fragment holding the required keys, read it into an event, and compare either the fields or the
 * text written back. Writing is checked against the declared key order and against the general
 * string writer, so a faster path for short texts cannot drift from it. Reading is checked for its
 * exact error texts as well as its values.
 */
#include "records/capture_event.h"

#include "base/json_write.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarrow {
namespace {

// Holds no braces, so that more keys can be appended before the object is closed.
constexpr const char* kRequired =
    R"("protocol":"tarrow.v1","source":"s","event_type":"e","timestamp_ms":100,"title":"t","description":"d")";

std::expected<TarrowEvent, std::string> read(const std::string& object_text) {
  auto v = parse_json(object_text);
  // The prefix separates malformed JSON from an error of the event reader, so a typing mistake in
  // a test's input cannot pass for an expected rejection.
  if (!v) return std::unexpected("parse: " + v.error());
  return read_capture_event(*v);
}

// Extra keys come after the required ones, so an extra that repeats a required key makes a
// duplicate key in the object.
std::string with(const std::string& extra) { return "{" + std::string(kRequired) + "," + extra + "}"; }

TEST(CaptureEvent, RequiredKeysOnlyWriteAllKeysInOrder) {
  auto e = read(std::string("{") + kRequired + "}");
  ASSERT_TRUE(e) << e.error();
  const std::string json = write_capture_events({*e});
  EXPECT_TRUE(json.starts_with(
      R"([{"id":null,"protocol":"tarrow.v1","source":"s","event_type":"e","timestamp_ms":100,"title":"t","description":"d","payload":null,)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"("arrangement_end_beats":null}])")) << json;

  // The list writer gives "[{...}]"; dropping the first and last character leaves the single
  // object.
  auto back = parse_json(json.substr(1, json.size() - 2));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 34u);
  int nulls = 0;
  for (const auto& [k, v] : back->items()) nulls += v.is_null();
  // Of the 34 keys the six required ones hold values, which leaves 28 nulls. A new optional field
  // changes both numbers.
  EXPECT_EQ(nulls, 28);
  // The written key order is the declaration order.
  size_t pos = 0;
  for (auto key : kTarrowEventKeys) {
    // Each search starts at the previous key's position, so a key written too early is not found
    // and the test fails.
    const size_t at = json.find("\"" + std::string(key) + "\":", pos);
    ASSERT_NE(at, std::string::npos) << key;
    pos = at;
  }
}

TEST(CaptureEvent, ReadErrors) {
  struct Case {
    std::string object;
    std::string error_prefix;
  };
  const std::string base_no_ts = R"("protocol":"p","source":"s","event_type":"e","title":"t","description":"d")";
  // A number with a fraction or an exponent is a float even when its value is whole, so 1e3 is
  // refused as 1000.0. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer
  // holds, and is reported as a float too. 9223372036854775808 is 2^63, which still parses as an
  // integer but is one too large for a signed id.
  const Case cases[] = {
      {"{" + base_no_ts + R"(,"timestamp_ms":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {"{" + base_no_ts + R"(,"timestamp_ms":100.0})", "invalid type: floating point `100.0`, expected u64"},
      {"{" + base_no_ts + R"(,"timestamp_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + base_no_ts + R"(,"timestamp_ms":18446744073709551616})", "invalid type: floating point"},
      {with(R"("payload":{"a":1})"), "invalid type: map, expected a string"},
      {with(R"("id":9223372036854775808)"), "invalid value: integer `9223372036854775808`, expected i64"},
      {with(R"("id":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {with(R"("playing":"yes")"), "invalid type: string \"yes\", expected a boolean"},
      {R"({"protocol":"p","event_type":"e","timestamp_ms":1,"description":"d"})", "missing field `source`"},
      {R"({"protocol":"p","source":"s","event_type":"e","timestamp_ms":1,"description":"d","title":null})",
       "invalid type: null, expected a string"},
      // A wrong kind is reported before any missing field, earliest key first.
      {R"({"protocol":"p","source":"s","event_type":"e","timestamp_ms":1,"description":"d","bpm":"x"})",
       "invalid type: string \"x\", expected f64"},
      {R"({"protocol":"p","source":"s","event_type":"e","timestamp_ms":1,"description":"d","bpm":"x","title":5})",
       "invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases) {
    auto e = read(c.object);
    ASSERT_FALSE(e) << c.object;
    EXPECT_TRUE(e.error().starts_with(c.error_prefix)) << c.object << " -> " << e.error();
  }
  // Exact text of the missing-field error.
  EXPECT_EQ(read(R"({"protocol":"p","event_type":"e","timestamp_ms":1,"description":"d"})").error(),
            "missing field `source`");
}

TEST(CaptureEvent, ReadsKindsAndSkipsUnknownKeys) {
  // The second timestamp_ms repeats the value already in the required part, so this shows only
  // that a duplicate is accepted, not which one wins. "Title" differs from "title" by case and is
  // skipped as unknown, whatever its value holds.
  auto e = read(with(
      R"("bpm":120,"timestamp_ms":100,"track_name":null,"Title":[1,{"x":2}],"extra":{"deep":[[]]},"id":-5,"playing":true,"payload":"{\"a\":1}")"));
  ASSERT_TRUE(e) << e.error();
  // A float field accepts a whole number; it is written back below as 120.0.
  EXPECT_EQ(e->bpm, 120.0);
  EXPECT_EQ(e->timestamp_ms, 100u);
  EXPECT_FALSE(e->track_name.has_value());
  EXPECT_EQ(e->title, "t");
  EXPECT_EQ(e->id, -5);
  EXPECT_EQ(e->playing, true);
  EXPECT_EQ(e->payload, "{\"a\":1}");
  const std::string json = write_capture_event(*e);
  EXPECT_NE(json.find(R"("bpm":120.0)"), std::string::npos);
  EXPECT_NE(json.find(R"("payload":"{\"a\":1}")"), std::string::npos);
}

TEST(CaptureEvent, NonFiniteFloatIsWrittenAsNull) {
  TarrowEvent e;
  // JSON has no form for NaN or infinity, so the value is lost on writing and reads back as
  // absent.
  e.bpm = std::numeric_limits<double>::quiet_NaN();
  e.parameter_value = -std::numeric_limits<double>::infinity();
  const std::string json = write_capture_event(e);
  EXPECT_NE(json.find(R"("bpm":null)"), std::string::npos);
  EXPECT_NE(json.find(R"("parameter_value":null)"), std::string::npos);
}

TEST(CaptureEvent, EveryTextIsWrittenAsTheGeneralWriterWritesIt) {
  // Texts short and long (the long ones take the general writer's path),
  // plain and needing escapes, valid UTF-8 and not.
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ tab \t nl \n bell \x07",
      "caf\xc3\xa9 \xe2\x99\xab",
      "bad \xff\xfe byte",
      std::string(256, 'a'),
      std::string(255, 'a') + "\"",
      std::string(300, 'b') + "\x01\xc3",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.size());
    TarrowEvent e;
    e.id = -7;
    // The largest unsigned 64-bit value; going through a signed integer or a double would change
    // its digits.
    e.timestamp_ms = 18'446'744'073'709'551'615ULL;
    e.title = text;
    e.payload = text;
    e.track_name = text;
    e.bpm = 120.5;
    e.parameter_value = 3.0;
    e.playing = false;
    e.parameter_is_quantized = true;
    const std::string json = write_capture_event(e);
    // Taking the expected literal from the general writer makes agreement between the two the
    // thing tested, rather than a particular escaping of each text.
    std::string literal;
    append_json_string(literal, text);
    // The colon before the literal and the comma after it make the search match the whole value,
    // not a prefix of a longer one.
    for (const char* key : {"title", "payload", "track_name"})
      EXPECT_NE(json.find("\"" + std::string(key) + "\":" + literal + ","), std::string::npos) << key;
    EXPECT_TRUE(json.starts_with(R"({"id":-7,"protocol":"","source":"","event_type":"","timestamp_ms":18446744073709551615,)"))
        << json;
    EXPECT_NE(json.find(R"("parameter_value":3.0,)"), std::string::npos);
    EXPECT_NE(json.find(R"("parameter_is_quantized":true,)"), std::string::npos);
    EXPECT_NE(json.find(R"("bpm":120.5,"playing":false,)"), std::string::npos);
    EXPECT_TRUE(json.ends_with(R"("arrangement_end_beats":null})")) << json;
    // It reads back as the event it was written from (invalid bytes repaired).
    auto back = read(json);
    ASSERT_TRUE(back.has_value()) << back.error();
    // Invalid bytes are replaced on writing, so such an event cannot equal its source; only the
    // three text fields need the same repair before comparing. For valid texts the repair changes
    // nothing.
    TarrowEvent repaired = e;
    repaired.title = to_valid_utf8(text);
    repaired.payload = repaired.track_name = repaired.title;
    EXPECT_EQ(*back, repaired);
    EXPECT_EQ(write_capture_events({e, e}), "[" + json + "," + json + "]");
  }
}

TEST(CaptureEvent, ListsAndCopies) {
  EXPECT_EQ(write_capture_events({}), "[]");
  TarrowEvent a;
  a.title = "first";
  a.track_name = "Bass";
  TarrowEvent b;
  b.title = "second";
  const std::string two = write_capture_events({a, b});
  EXPECT_TRUE(two.starts_with("[{")) << two;
  EXPECT_LT(two.find("first"), two.find("second"));
  EXPECT_NE(two.find("},{"), std::string::npos);

  auto copy = std::make_unique<TarrowEvent>(clone_capture_event(a));
  // Changing the source after cloning shows that the copy owns its texts: it must still say "Bass"
  // and "first".
  a.track_name = "Changed";
  a.title.clear();
  EXPECT_EQ(copy->track_name, "Bass");
  EXPECT_EQ(copy->title, "first");
}

}  // namespace
}  // namespace tarrow
