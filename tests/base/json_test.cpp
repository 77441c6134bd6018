#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarrow {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, NestingLimitIsAnErrorNotACrash) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  auto deeper = parse_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), "JSON nested deeper than 128 levels");
  // Far deeper than any stack would survive with a recursive reader.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
  EXPECT_FALSE(parse_json(nested(200) + "{").has_value());
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(parse_json(objects).has_value());
}

TEST(JsonRead, InvalidUtf8IsReplacedNotThrown) {
  auto v = parse_json("{\"t\":\"a\xff" "b\xc3\"}");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["t"].get<std::string>(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(JsonRead, SyntaxErrorsAreTexts) {
  for (const char* bad : {"", "{", "{\"a\":}", "nul", "[1,]", "{} x"}) {
    auto v = parse_json(bad);
    EXPECT_FALSE(v.has_value()) << bad;
  }
}

// A text of nested containers whose depth the parser meets only after a
// fault in the text, and one it meets before: the fault, then the depth, is
// what each answers, as the parser read them.
TEST(JsonRead, DepthAndSyntaxFaultsAnswerInTextOrder) {
  const std::string deep = nested(kMaxJsonDepth + 1);
  auto fault_first = parse_json("[1,,]" + deep);
  ASSERT_FALSE(fault_first.has_value());
  EXPECT_NE(fault_first.error().find("syntax error"), std::string::npos) << fault_first.error();
  auto deep_first = parse_json("[" + deep + ",,]");
  ASSERT_FALSE(deep_first.has_value());
  EXPECT_EQ(deep_first.error(), "JSON nested deeper than 128 levels");
  // Brackets inside texts (escaped quotes too) open nothing.
  const std::string in_text = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  auto text = parse_json(in_text);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ((*text)[0].get<std::string>().size(), 1001u);
}

// Console lines are written by the program's own compact writer; each must be
// the library's dump of the same value, byte for byte.
TEST(JsonWrite, CompactAppendIsTheLibrarysDump) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<Json> values = {
      Json(), Json(true), Json(false), Json(0), Json(-1), Json(std::numeric_limits<int64_t>::min()),
      Json(std::numeric_limits<uint64_t>::max()), Json(0.0), Json(-0.0), Json(0.5), Json(16.0), Json(1e15),
      Json(1234567890123456.0), Json(1e-5), Json(0.1 + 0.2), Json(1e300), Json(5e-324), Json(-2.5e-7),
      Json(std::nan("")), Json(std::numeric_limits<double>::infinity()), Json(""), Json(controls),
      Json("quote \" back \\ slash / del \x7f"), Json("Caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xb9"),
      Json("broken \xff\xc3 text"), Json::object(), Json::array(),
      Json::parse(R"({"b":[1,2.5,{"c":null}],"a":"x","\u0001k":{"e":[]},"z":[[],{}]})"),
      Json::object({{"bad \xfe key", 1}}),
  };
  for (const Json& v : values) {
    std::string out = "lead ";
    append_json_compact(out, v);
    EXPECT_EQ(out, "lead " + json_compact(v)) << json_compact(v);
  }
  // A normalised event of the kind a flood is made of.
  auto event = parse_json(R"({"source":"control_surface","event_type":"parameter_changed","track":"2-Bass",)"
                          R"("value":0.5,"previous_value":0.25,"payload":"{\"seq\":7}","session_id":null})");
  ASSERT_TRUE(event.has_value());
  std::string out;
  append_json_compact(out, *event);
  EXPECT_EQ(out, json_compact(*event));
}

TEST(JsonRead, NumberKindsStayApart) {
  struct Case {
    const char* text;
    bool u64_ok;
    bool i64_ok;
  };
  const Case cases[] = {
      {"100", true, true},
      {"1e3", false, false},
      {"100.0", false, false},
      {"-1", false, true},
      {"18446744073709551615", true, false},
      {"18446744073709551616", false, false},  // too large: a float
      {"9223372036854775807", true, true},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json_as_u64(*v).has_value(), c.u64_ok) << c.text;
    EXPECT_EQ(json_as_i64(*v).has_value(), c.i64_ok) << c.text;
    EXPECT_TRUE(json_as_f64(*v).has_value()) << c.text;
  }
  EXPECT_EQ(json_as_u64(*parse_json("1e3")).error(), "invalid type: floating point `1000.0`, expected u64");
  EXPECT_EQ(json_as_u64(*parse_json("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json_as_string(*parse_json("{}")).error(), "invalid type: map, expected a string");
  EXPECT_EQ(json_as_string(*parse_json("[1]")).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(json_as_f64(*parse_json("\"x\"")).error(), "invalid type: string \"x\", expected f64");
  EXPECT_EQ(json_as_bool(*parse_json("null")).error(), "invalid type: null, expected a boolean");
}

TEST(JsonRead, ObjectsNamingAKeyTwiceAreMarkedForRecordReaders) {
  auto v = parse_json_marking_repeats(R"({"args":{"songs":[{"name":"a","name":"b","x":1,"x":2,"name":"c"}]},"k":[]})");
  ASSERT_TRUE(v) << v.error();
  const Json& song = (*v)["args"]["songs"][0];
  EXPECT_EQ(song["name"], "c");
  EXPECT_EQ(repeated_keys(song), (std::vector<std::string>{"name", "x"}));
  EXPECT_TRUE(repeated_keys((*v)["args"]).empty());
  EXPECT_TRUE(repeated_keys(*v).empty());
  // The plain parse keeps the last value and marks nothing.
  EXPECT_TRUE(repeated_keys((*parse_json(R"({"a":1,"a":2})"))).empty());
  EXPECT_FALSE(parse_json_marking_repeats(nested(kMaxJsonDepth + 1)).has_value());
}

TEST(JsonWrite, CompactOrderedAndExact) {
  JsonWriter w;
  w.begin_object()
      .field("z", 1)
      .field("a", "q\"\\\n\x01/é")
      .field("f", 120.0)
      .field("g", 0.1)
      .field("nan", std::numeric_limits<double>::quiet_NaN())
      .field("inf", std::numeric_limits<double>::infinity())
      .field("none", std::optional<std::string>{})
      .field("list", std::vector<int64_t>{3, -1})
      .field("empty", std::vector<int64_t>{})
      .field("bad", std::string("x\xff"))
      .end_object();
  EXPECT_EQ(w.text(),
            "{\"z\":1,\"a\":\"q\\\"\\\\\\n\\u0001/é\",\"f\":120.0,\"g\":0.1,\"nan\":null,\"inf\":null,"
            "\"none\":null,\"list\":[3,-1],\"empty\":[],\"bad\":\"x\xEF\xBF\xBD\"}");
}

// Escapes at either end, side by side and between long plain runs.
TEST(JsonWrite, TextsReadBackWhateverTheirEscapes) {
  const std::string long_run(5000, 'k');
  const std::string texts[] = {"",
                               "plain",
                               "\"",
                               "\"starts",
                               "ends\\",
                               "\n\t\r\b\f",
                               std::string("nul\0in", 6),
                               "\x1f\x01" + long_run + "\"" + long_run,
                               "é \"quoted\" ü",
                               R"({"track_id":"t-7","value_percent":41.5})"};
  for (const auto& text : texts) {
    JsonWriter w;
    w.value(text);
    const auto back = parse_json(w.text());
    ASSERT_TRUE(back) << w.text();
    EXPECT_EQ(back->get<std::string>(), text);
    EXPECT_EQ(w.text(), Json(text).dump());
  }
}

// Every byte at every place of a short and of a long text: plain runs are
// taken eight bytes at a time, so a byte that needs an escape or repair must
// be found in any lane of any word, and in the tail.
TEST(JsonWrite, EveryByteAnywhereIsEscapedOrRepaired) {
  for (const size_t size : {size_t{21}, size_t{300}}) {
    for (size_t at = 0; at < size; at += size > 100 ? 37 : 1) {
      for (int b = 1; b < 256; ++b) {
        std::string text(size, 'k');
        text[at] = static_cast<char>(b);
        std::string want;
        if (b < 0x80) {
          want = Json(text).dump();
        } else {
          want = '"' + text.substr(0, at) + "\xEF\xBF\xBD" + text.substr(at + 1) + '"';
        }
        std::string out = "[";
        append_json_string(out, text);
        ASSERT_EQ(out, "[" + want) << "byte " << b << " at " << at << " of " << size;
      }
    }
  }
}

// The texts of recent doubles are kept and reused: a value written again,
// or one sharing its place among those kept, is written as it first was.
TEST(JsonWrite, RepeatedDoublesWriteTheirOwnText) {
  std::vector<double> values = {0.0, -0.0, 0.5, 1.0, 120.0, 1e21, 5e-324, 0.1};
  for (int i = 0; i < 40; ++i) values.push_back(0.5 + i * 1e-6);
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < values.size(); ++i) {
      const double d = values[(i * 7 + round) % values.size()];
      std::string out;
      append_json_number(out, d);
      ASSERT_EQ(out, format_double(d)) << round << " " << i;
    }
  }
}

TEST(JsonWrite, DoublesReadBackExactly) {
  for (double d : {0.1, 1.0 / 3.0, 1e21, 5e-324, -0.0, 123456789.125, 1.7976931348623157e308}) {
    JsonWriter w;
    w.value(d);
    auto back = parse_json(w.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(d));
    EXPECT_EQ(back->get<double>(), d) << w.text();
  }
}

TEST(Text, LowerCaseIsUnicode) {
  EXPECT_EQ(lower_text("Ünïcode ÄÖÜ SONG"), "ünïcode äöü song");
  EXPECT_EQ(lower_text("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(lower_text("İ"), "i\xCC\x87");
  EXPECT_EQ(ascii_lower("ÄB"), "Äb");
}

TEST(Text, TrimIsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_text("  \t x y \n"), "x y");
  EXPECT_EQ(trim_text("\xE3\x80\x80name\xC2\xA0"), "name");  // ideographic space, no-break space
  EXPECT_EQ(trim_text("   "), "");
  EXPECT_EQ(trim_text("\xff "), "\xff");
}

TEST(Text, Utf8Repair) {
  EXPECT_TRUE(is_valid_utf8("plain é 😀"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(to_valid_utf8("a\xf0\x9f\x98"), "a\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Long ASCII runs are passed many bytes at a time: a stray byte is found
// wherever it stands in them, and a letter of two bytes passes.
TEST(Text, Utf8PrefixFindsAByteAnywhereInALongRun) {
  for (size_t at = 0; at < 200; ++at) {
    std::string text(200, 'a');
    text[at] = '\xff';
    EXPECT_EQ(valid_utf8_prefix(text), at) << at;
    text.replace(at, 1, "\xc3\xa9");
    EXPECT_EQ(valid_utf8_prefix(text), text.size()) << at;
  }
}

}  // namespace
}  // namespace tarrow
