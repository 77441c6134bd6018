#include "sets/set_stream.h"

#include "sets/als_text.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarrow {
namespace {

using test::TempDir;

// Every tag as one line (kind, name, span, Value), and the text.
class TagLog : public XmlHandler {
 public:
  std::vector<std::string> lines;
  std::string text;

  void on_start(const XmlTag& t) override { add("start", t); }
  void on_empty(const XmlTag& t) override { add("empty", t); }
  void on_end(const XmlTag& t) override { add("end", t); }
  void on_text(std::string_view piece) override { text += piece; }

 private:
  void add(const char* kind, const XmlTag& t) {
    lines.push_back(std::string(kind) + " " + std::string(t.name()) + " " + std::to_string(t.start()) + "-" +
                    std::to_string(t.end()) + " " + std::string(t.attribute("Value").value_or("-")));
  }
};

TEST(SetPass, WindowEdgesChangeNothing) {
  // Characters of two, three and four bytes, bad bytes and references in
  // every position, and two tags longer than a window, so that some of each
  // fall across the edge of one.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n";
  for (int i = 0; xml.size() < (5u << 20); ++i) {
    xml += "\t<Path Value=\"" + std::string(static_cast<size_t>(i % 37), 'x') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9" +
           (i % 5 == 0 ? "\xFF\xC3" : "") + "&amp;\" />\n\t<Note>caf\xC3\xA9 \xE2\x82</Note>\n";
    if (i == 7000 || i == 30000) xml += "<Long Value=\"" + std::string(3u << 19, 'y') + "\" />\n";
  }
  xml += "</Ableton>\n";
  TempDir dir;
  const std::string path = (dir / "edges.als").string();
  test::write_set(path, xml);

  TagLog streamed;
  auto r = read_set_pass(path, &streamed, nullptr, XmlOptions{.want_text = true});
  ASSERT_TRUE(r) << r.error().read_error << r.error().xml_error.describe();

  const auto text = read_set_text(path);
  ASSERT_TRUE(text);
  TagLog whole;
  ASSERT_TRUE(read_xml(*text, whole, XmlOptions{.want_text = true}));
  ASSERT_EQ(streamed.lines.size(), whole.lines.size());
  EXPECT_EQ(streamed.lines, whole.lines);
  EXPECT_EQ(streamed.text, whole.text);
}

TEST(SetPass, FailsAsReadingTheWholeTextFails) {
  TempDir dir;
  const std::string broken_early = "<Ableton></Tracks>" + std::string(200'000, ' ') + "<x/>";
  const std::string good = gzip_bytes(broken_early);
  test::write_bytes(dir / "truncated.als", good.substr(0, good.size() - 100));
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 0x5A;
  test::write_bytes(dir / "crc.als", bad_crc);
  test::write_bytes(dir / "plain.als", "<?xml version=\"1.0\"?><Ableton/>");
  test::write_set(dir / "broken.als", broken_early);

  // A damaged file fails as a damaged file, though its XML broke first.
  for (const char* name : {"gone.als", "truncated.als", "crc.als", "plain.als"}) {
    const std::string path = (dir / name).string();
    TagLog log;
    auto r = read_set_pass(path, &log, nullptr);
    ASSERT_FALSE(r) << name;
    EXPECT_FALSE(r.error().in_xml) << name;
    EXPECT_EQ(r.error().read_error, read_set_text(path).error()) << name;
  }

  const std::string path = (dir / "broken.als").string();
  TagLog log;
  auto r = read_set_pass(path, &log, nullptr);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().in_xml);
  TagLog whole;
  EXPECT_EQ(r.error().xml_error.describe(), read_xml(read_set_text(path).value(), whole).error().describe());
  EXPECT_EQ(r.error().xml_error.describe(), "mismatched tag (at byte 11)");
}

TEST(SetPass, HoldsTheInflatedAndTheRepairedTextToTheCap) {
  TempDir dir;
  // Zeros are no XML: the size is what fails, as when the text is read whole.
  test::write_zeros_gzip(dir / "over.als", kMaxSetTextBytes + 1);
  // Each stray byte reads as a three-byte U+FFFD: one byte over the cap.
  test::write_filled_gzip(dir / "bad.als", '\xFF', kMaxSetTextBytes / 3, "<a>");
  for (const char* name : {"over.als", "bad.als"}) {
    const std::string path = (dir / name).string();
    TagLog log;
    auto r = read_set_pass(path, &log, nullptr);
    ASSERT_FALSE(r) << name;
    EXPECT_FALSE(r.error().in_xml) << name;
    EXPECT_EQ(r.error().read_error, "cannot read " + path + ": set is larger than Tarrow will decompress") << name;
  }

  // Exactly the cap once repaired is read, and fails only as the XML it is not.
  test::write_filled_gzip(dir / "at-cap.als", '\xFF', kMaxSetTextBytes / 3, "<>");
  TagLog log;
  auto r = read_set_pass((dir / "at-cap.als").string(), &log, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().in_xml) << r.error().read_error;
  EXPECT_EQ(r.error().xml_error.describe(), "syntax error (at byte 0)");
}

// The outcome of one pass, all of it, as one text.
std::string pass_outcome(const std::string& path) {
  TagLog log;
  auto r = read_set_pass(path, &log, nullptr, XmlOptions{.want_text = true});
  std::string out = r ? "read" : r.error().in_xml ? r.error().xml_error.describe() : r.error().read_error;
  for (const std::string& line : log.lines) out += "\n" + line;
  return out + "\n" + log.text;
}

TEST(SetPass, ReadsAfterOtherReadsOnTheSameThreadAsOnAFreshOne) {
  TempDir dir;
  std::string large = "<Ableton>";
  for (int i = 0; large.size() < (3u << 20); ++i) large += "\n\t<Path Value=\"" + std::to_string(i) + "\" />caf\xC3\xA9";
  large += "</Ableton>";
  const std::string good = gzip_bytes(large);
  test::write_set(dir / "large.als", large);
  test::write_set(dir / "small.als", "<Ableton><Tracks/>text</Ableton>");
  test::write_bytes(dir / "truncated.als", good.substr(0, good.size() / 2));
  test::write_bytes(dir / "plain.als", "<?xml version=\"1.0\"?><Ableton/>");
  test::write_set(dir / "broken.als", "<Ableton></Tracks>");
  const std::vector<std::string> order = {"large.als", "truncated.als", "small.als", "plain.als",
                                          "broken.als", "large.als",     "small.als"};
  // Each read alone, on a thread of its own that read nothing before.
  std::vector<std::string> fresh;
  for (const std::string& name : order) {
    std::thread alone([&] { fresh.push_back(pass_outcome((dir / name).string())); });
    alone.join();
  }
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(pass_outcome((dir / order[i]).string()), fresh[i]) << order[i] << " as read " << i;
  }
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// Small bombs against lowered limits: one of many small tags passes the cap,
// one of a single endless attribute outgrows the window. Each is refused as
// soon as it does, and the window never grows past its own limit.
TEST(SetPass, ABombIsRefusedOnceItPassesTheCapHoldingNoMoreThanTheWindow) {
  const SetReadLimits limits{4u << 20, 1u << 20};
  std::string many = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n";
  while (many.size() < (40u << 20)) many += "\t<Tag Value=\"0\" />\n";
  many += "</Ableton>\n";
  const std::string one = "<Ableton><Long Value=\"" + std::string(40u << 20, 'x') + "\" /></Ableton>\n";
  struct Case {
    std::string name;
    const std::string& xml;
    std::string_view reason;
  };
  const std::vector<Case> cases{{"many.als", many, kSetTooLarge}, {"one.als", one, kSetElementTooLarge}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    test::write_set(path, c.xml);
    TagLog log;
    SetPassStats stats;
    auto r = read_set_pass(path, &log, nullptr, {}, limits, &stats);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().read_error, "cannot read " + path + ": " + std::string(c.reason));
    EXPECT_LE(stats.peak_window, limits.max_window_bytes);
    EXPECT_LE(stats.inflated, limits.max_text_bytes + 1);
  }
}

}  // namespace
}  // namespace tarrow
