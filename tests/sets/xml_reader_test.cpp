/*
 * Runs an XML reader over small documents and compares the tag events, byte spans, attribute
 * values and error messages that come out. Handlers turn each tag into a line of text, so a whole
 * run can be checked as a list of strings. Most tests hand over the document in one read_xml call;
 * others pass it through feed and finish, or through scan, to show that the way the input is cut
 * does not change the events. Spans count bytes from the start of the document and exclude the
 * end. The fan-out of one pass to several handlers and the stack of element names are tested too.
 */
#include "sets/xml_reader.h"

#include "set_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarrow {
namespace {

// Writes every event as one line: kind, name, span, attributes, markup.
class Recorder : public XmlHandler {
 public:
  std::vector<std::string> lines;
  std::string text;
  // Name of the tag whose event ends the reading; while it is empty the recorder never asks for a
  // stop.
  std::string stop_at;

  void on_start(const XmlTag& t) override { add("start", t); }
  void on_empty(const XmlTag& t) override { add("empty", t); }
  void on_end(const XmlTag& t) override { add("end", t); }
  // Text may arrive in several calls. The pieces are joined, so a test compares their sum and does
  // not depend on where the reader cut them.
  void on_text(std::string_view piece) override { text += piece; }

 private:
  void add(const char* kind, const XmlTag& t) {
    std::string line = std::string(kind) + " " + std::string(t.name()) + " " + std::to_string(t.start()) + "-" +
                       std::to_string(t.end());
    // A missing attribute adds nothing, while an empty one still adds " Value=", so the two stay
    // distinct in the line.
    if (auto v = t.attribute("Value")) line += " Value=" + std::string(*v);
    line += " [" + std::string(t.markup()) + "]";
    lines.push_back(line);
    // The line is stored before the stop is asked for, so the tag that stops the reading is itself
    // recorded.
    if (!stop_at.empty() && t.name() == stop_at) stop_reading();
  }
};

// A failed read marks the test as failed but does not leave it, and the lines gathered up to the
// error are still returned. Callers therefore assert the number of lines before they index them.
std::vector<std::string> events_of(std::string_view doc) {
  Recorder r;
  auto result = read_xml(doc, r);
  EXPECT_TRUE(result) << result.error().describe();
  return r.lines;
}

TEST(XmlReader, AttributesThatOnlyStartLikeTheUsualNamesAreTheirOwn) {
  struct Attributes : XmlHandler {
    std::vector<std::string> seen;
    void on_empty(const XmlTag& t) override {
      // The names are asked for in this fixed order, so the result follows this list and not the
      // document: Value stands fifth in the tag but comes first here. Each name is a prefix or an
      // extension of another, so a lookup that compared only the beginning would return the wrong
      // value.
      for (const char* name : {"Value", "Values", "Value\xC3\xA9", "Id", "Id2", "I"})
        if (auto v = t.attribute(name)) seen.push_back(std::string(name) + "=" + std::string(*v));
    }
  } attributes;
  ASSERT_TRUE(read_xml("<a Values=\"1\" Value\xC3\xA9=\"2\" Id2=\"3\" I=\"4\" Value=\"5\" Id =\"6\"/>", attributes));
  const std::vector<std::string> want = {"Value=5", "Values=1", "Value\xC3\xA9=2", "Id=6", "Id2=3", "I=4"};
  EXPECT_EQ(attributes.seen, want);
}

TEST(XmlReader, ReportsStartEmptyAndEndTagsWithTheirMarkup) {
  // The line break and the space after <a> take bytes 3 and 4, so <b starts at 5; its 14 bytes end
  // at 19, where <c begins. The text t is byte 32 and leaves no line, which puts </c> at 33.
  const std::string doc = "<a>\n <b Value=\"x\"/><c Value='y'>t</c></a>";
  const std::vector<std::string> want = {
      "start a 0-3 [<a>]",
      "empty b 5-19 Value=x [<b Value=\"x\"/>]",
      "start c 19-32 Value=y [<c Value='y'>]",
      "end c 33-37 [</c>]",
      "end a 37-41 [</a>]",
  };
  EXPECT_EQ(events_of(doc), want);
}

TEST(XmlReader, ResolvesPredefinedEntitiesAndCharacterReferences) {
  // The value is resolved but the span and the markup are not: the tag has 53 bytes as written,
  // though its value shrinks to ten characters.
  const auto lines = events_of("<a Value=\"a&amp;b &lt;&gt;&quot;&apos; &#65;&#x42;\"/>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "empty a 0-53 Value=a&b <>\"' AB [<a Value=\"a&amp;b &lt;&gt;&quot;&apos; &#65;&#x42;\"/>]");
}

TEST(XmlReader, SameEventsWhenFedOneByteAtATime) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><FileRef><Path Value=\"C:/Samples/k&amp;s.wav\" />"
      "<RelativePathType Value=\"3\" /></FileRef><!-- note --><Tracks/></Ableton>";
  Recorder whole;
  ASSERT_TRUE(read_xml(doc, whole));

  Recorder pieces;
  XmlReader reader(pieces);
  // One byte per call puts a cut inside names, the &amp; reference, the declaration and the
  // comment, so the reader has to carry unfinished pieces from one call to the next.
  for (char c : doc) ASSERT_TRUE(reader.feed(std::string_view(&c, 1)));
  // The reader can't know from feed alone that no more bytes will follow; finish tells it so.
  ASSERT_TRUE(reader.finish());
  EXPECT_EQ(pieces.lines, whole.lines);
  // Start and end of Ableton and of FileRef make four, and the empty tags Path, RelativePathType
  // and Tracks make seven. The declaration and the comment give no event. Without this count, two
  // equally empty recordings would compare as equal.
  EXPECT_EQ(whole.lines.size(), 7u);
}

TEST(XmlReader, TextOnlyWhenAskedFor) {
  const std::string doc = "<a>one<b/>two &amp; three</a>";
  Recorder quiet;
  // With default options on_text gets nothing, although the tags are still reported.
  ASSERT_TRUE(read_xml(doc, quiet));
  EXPECT_EQ(quiet.text, "");

  Recorder talkative;
  ASSERT_TRUE(read_xml(doc, talkative, XmlOptions{.want_text = true}));
  EXPECT_EQ(talkative.text, "onetwo & three");
}

TEST(XmlReader, DocumentEncodingDeclarationDoesNotChangeHowBytesAreRead) {
  // Read as ISO-8859-1, the bytes C3 A9 would be two characters and come out as four bytes of
  // UTF-8. They must come out as the same two bytes.
  const auto lines = events_of("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a Value=\"Caf\xC3\xA9\"/>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Value=Caf\xC3\xA9 "), std::string::npos);
}

TEST(XmlReader, HandlerCanStopTheWalk) {
  Recorder r;
  r.stop_at = "b";
  // A stop asked for by the handler counts as success. Start a and empty b are recorded; c, d and
  // the end of a no longer arrive.
  ASSERT_TRUE(read_xml("<a><b/><c/><d/></a>", r));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines.back().substr(0, 7), "empty b");
}

// A document that must be refused, with the exact message and byte offset expected; the first
// field names the row when a check fails.
struct BadCase {
  const char* what;
  std::string doc;
  std::string message;
  int64_t position;  // -1: wherever the reader noticed it
};

TEST(XmlReader, RefusesDamagedAndHostileDocuments) {
  // Each level multiplies by ten: lol3 would expand to 10 lol2, that is 100 lol or 300 bytes. The
  // refusal must come from the DOCTYPE itself, before a reference is looked at.
  const std::string billion_laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
      "<lolz Value=\"&lol3;\"/>";
  // A mismatched end tag is reported at its name, after the "</": in <a><b></a> the end tag starts
  // at 6 and the position is 8. An undefined entity in a value is reported at the start of the
  // tag, here 0, but a bad byte at the byte itself. The rows with a and ab need the names compared
  // over their full length, in both directions.
  const std::vector<BadCase> cases = {
      {"mismatched end tag", "<a><b></a>", "mismatched tag", 8},
      {"end tag longer than the open element", "<ab><a></ab></ab>", "mismatched tag", 9},
      {"end tag going on past the open element", "<a><ab></abc></a>", "mismatched tag", 9},
      {"end tag going on in a multi-byte character", "<a><ab></ab\xC3\xA9></a>", "mismatched tag", 9},
      {"end tag without element", "<a/></a>", "not well-formed (invalid token)", 5},
      {"billion laughs", billion_laughs, "document type declarations are not allowed", -1},
      {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "document type declarations are not allowed", -1},
      {"external DTD", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>",
       "document type declarations are not allowed", -1},
      {"undeclared entity", "<a Value=\"&nbsp;\"/>", "undefined entity", 0},
      {"invalid UTF-8", "<a Value=\"\xFF\"/>", "not well-formed (invalid token)", 10},
      {"not XML at all", "hello", "syntax error", 0},
      {"no element", "", "no element found", 0},
      {"ends inside a tag", "<a><FileRef><Path Val", "unclosed token", 12},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto result = read_xml(c.doc, r);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    // The sign is checked before the cast, as -1 would turn into a huge unsigned offset.
    if (c.position >= 0) {
      EXPECT_EQ(result.error().position, uint64_t(c.position)) << c.what;
    } else {
      EXPECT_TRUE(r.lines.empty()) << c.what << ": nothing of a refused document reaches the handler";
    }
  }
}

TEST(XmlReader, ErrorDescriptionCarriesThePosition) {
  Recorder r;
  auto result = read_xml("<a><b></a>", r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().describe(), "mismatched tag (at byte 8)");
}

TEST(XmlReader, EndingBetweenTagsWithOpenElementsIsNoError) {
  // Both a and FileRef are still open here, yet the read succeeds, since the input stops after a
  // complete tag. Input that stops within a tag is an "unclosed token" instead.
  const auto lines = events_of("<a><FileRef><Path Value=\"p\"/>");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "empty Path 12-29 Value=p [<Path Value=\"p\"/>]");
}

// Each opening tag takes 3 bytes, so the one at depth n starts at byte 3 * (n - 1). The position
// checks below rely on this.
std::string nested(size_t depth) {
  std::string doc;
  for (size_t i = 0; i < depth; ++i) doc += "<e>";
  for (size_t i = 0; i < depth; ++i) doc += "</e>";
  return doc;
}

TEST(XmlReader, NestingBeyondTheLimitIsAnErrorNotACrash) {
  Recorder at_limit;
  EXPECT_TRUE(read_xml(nested(kMaxXmlDepth), at_limit));

  Recorder over;
  auto result = read_xml(nested(kMaxXmlDepth + 1), over);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "elements nested deeper than 1024");
  // The first tag too deep is number kMaxXmlDepth + 1, which starts right after kMaxXmlDepth tags
  // of 3 bytes: 3072 for a limit of 1024.
  EXPECT_EQ(result.error().position, 3 * kMaxXmlDepth);

  // A self-closing tag one level too deep counts as well.
  Recorder empty_over;
  std::string doc = nested(kMaxXmlDepth);
  // This offset lies between the last opening and the first closing tag, so <x/> becomes a child
  // of the deepest element allowed.
  doc.insert(3 * kMaxXmlDepth, "<x/>");
  EXPECT_FALSE(read_xml(doc, empty_over));

  Recorder far_over;
  std::string deep;
  // Six million bytes of opening tags without an end tag. Open elements at the end are no error,
  // so it is the depth limit that has to refuse this.
  for (int i = 0; i < 2'000'000; ++i) deep += "<e>";
  EXPECT_FALSE(read_xml(deep, far_over));
}

TEST(XmlFanOut, EveryHandlerSeesThePassUntilAllStop) {
  Recorder early;
  early.stop_at = "b";
  Recorder late;
  XmlFanOut both({&early, &late});
  // The early recorder gets start a and empty b and then nothing more, while the pass goes on for
  // the late one, which also sees empty c and the end of a.
  ASSERT_TRUE(read_xml("<a><b/><c/></a>", both));
  EXPECT_EQ(early.lines.size(), 2u);
  EXPECT_EQ(late.lines.size(), 4u);

  Recorder first;
  first.stop_at = "a";
  Recorder second;
  second.stop_at = "a";
  XmlFanOut stopping({&first, &second});
  ASSERT_TRUE(read_xml("<a><b/><c/></a>", stopping));
  // The first handler's stop must not keep the same tag from the second: it still records start a,
  // and the pass ends after that.
  EXPECT_EQ(second.lines.size(), 1u);
}

TEST(ElementStack, PushPopAndLookUp) {
  ElementStack s;
  s.push("Ableton");
  s.push("LiveSet");
  s.push("LastPresetRef");
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s.top(), "LastPresetRef");
  // Positions count from the outermost element, starting at 0.
  EXPECT_EQ(s.at(1), "LiveSet");
  EXPECT_TRUE(s.contains("LiveSet"));
  // Names are compared whole, so the beginning of "LiveSet" is not found.
  EXPECT_FALSE(s.contains("Live"));
  s.pop();
  s.push("X");
  EXPECT_EQ(s.top(), "X");
  EXPECT_FALSE(s.contains("LastPresetRef"));
  s.pop();
  s.pop();
  s.pop();
  // Three names were left, so this fourth pop meets an empty stack and must leave it empty.
  s.pop();
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// The events of `doc` when the scan sees it a piece of `piece` bytes at a
// time, each call holding everything from where the previous one stopped.
std::vector<std::string> events_in_pieces(std::string_view doc, size_t piece, XmlOptions options = {}) {
  // Here resume is the offset up to which the scan has finished, and available the number of bytes
  // revealed so far. With pieces of 5 and a document of 12 bytes, available goes 5, 10, 12; if the
  // first call stopped at 3, the second gets bytes 3 to 10. An empty document takes a single final
  // call. The piece size must not be zero, or available would never grow.
  Recorder r;
  XmlReader reader(r, options);
  uint64_t resume = 0;
  for (size_t available = 0;;) {
    available = std::min(doc.size(), available + piece);
    const bool final = available == doc.size();
    auto next = reader.scan(doc.substr(resume, available - resume), resume, final);
    EXPECT_TRUE(next) << next.error().describe();
    // The failed check above does not leave the loop, so this must come before *next is read.
    if (!next || final) break;
    // The returned offset counts from the start of the document, not of the piece, so it is
    // assigned and not added.
    resume = *next;
  }
  // With the text as a last line, one comparison covers tags and text. The whole-document
  // counterpart adds the same line.
  r.lines.push_back("text: " + r.text);
  return r.lines;
}

std::vector<std::string> events_whole(std::string_view doc, XmlOptions options = {}) {
  Recorder r;
  auto result = read_xml(doc, r, options);
  EXPECT_TRUE(result) << result.error().describe();
  r.lines.push_back("text: " + r.text);
  return r.lines;
}

TEST(XmlReader, ScanningInPiecesGivesTheEventsOfTheWholeText) {
  // Gathers what is awkward to cut: a byte order mark, characters of two and four bytes,
  // references, CRLF pairs, a CDATA section holding "<" and "&", and a processing instruction. The
  // literal is split before "ck" because c is a hex digit and would otherwise be taken into the
  // escape \xA4.
  const std::string crafted =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<Ableton Creator=\"Caf\xC3\xA9 \xF0\x9F\x8E\xB9\">"
      "<Name Value=\"a&amp;b&#x1F3B9;&#233;\r\nc\" Other='x\"y' />text &lt;&#65;\r\n<![CDATA[ <raw> & ]]>"
      "<?note anything?><Tr\xC3\xA4" "ck Id=\"1\"></Tr\xC3\xA4" "ck >\t\n"
      "<Value Value=\"1\" Values=\"2\"><Values Value\xC3\xA9=\"3\" Value=\"4\"></Values ></Value></Ableton>\n<!-- after -->";
  const std::string real = test::fixture_text("song_with_samples_live11.xml");
  for (const std::string* doc : {&crafted, &real}) {
    const auto whole = events_whole(*doc, XmlOptions{.want_text = true});
    // Pieces of 1 and 2 bytes cut inside multi-byte characters, while 4096 holds the crafted text
    // in a single final call.
    for (size_t piece : {1, 2, 5, 64, 4096}) {
      EXPECT_EQ(events_in_pieces(*doc, piece, XmlOptions{.want_text = true}), whole) << "pieces of " << piece;
    }
  }
}

TEST(XmlReader, AttributeValuesReadTabsAndLineEndsAsSpaces) {
  struct Case {
    std::string stored;
    std::string read;
  };
  // A line break or tab written as such becomes a space, and a CRLF pair becomes one space while
  // two CRs become two. Written as a character reference, the same characters are kept.
  const std::vector<Case> cases = {
      {"a\tb", "a b"},   {"a\nb", "a b"},        {"a\r\nb", "a b"},      {"a\rb", "a b"},
      {"a\r\rb", "a  b"}, {"&#9;&#10;&#13;", "\t\n\r"}, {"&#x20AC;", "\xE2\x82\xAC"}, {"", ""},
  };
  for (const auto& c : cases) {
    const auto lines = events_of("<a Value=\"" + c.stored + "\"/>");
    ASSERT_EQ(lines.size(), 1u) << c.stored;
    // The text on both sides pins down the value's ends, so a value with an extra space does not
    // match and the empty value is checked as " Value= [".
    EXPECT_NE(lines[0].find(" Value=" + c.read + " ["), std::string::npos) << lines[0];
  }
}

TEST(XmlReader, RefusesWhatXmlForbids) {
  // A wrong byte is reported where it stands: in <a b="1"c="2"/> the c at 8 lacks a space before
  // it. Faults of a whole construct are reported at its start, such as 0 for a tag with a repeated
  // attribute or 3 for an open comment. Whitespace after the root is allowed, so "more" is refused
  // at 5 and not at the line break at 4.
  const std::vector<BadCase> cases = {
      {"CDATA end in text", "<a>x]]>y</a>", "not well-formed (invalid token)", 4},
      {"double dash in a comment", "<a><!-- x -- y --></a>", "not well-formed (invalid token)", 10},
      {"duplicate attribute", "<a b=\"1\" b=\"2\"/>", "duplicate attribute", 0},
      {"duplicate usual attribute", "<a Value=\"1\" Value=\"2\"/>", "duplicate attribute", 0},
      {"attributes run together", "<a b=\"1\"c=\"2\"/>", "not well-formed (invalid token)", 8},
      {"unquoted value", "<a b=1/>", "not well-formed (invalid token)", 5},
      {"less-than in a value", "<a b=\"<\"/>", "not well-formed (invalid token)", 6},
      {"second root element", "<a/><b/>", "junk after document element", 4},
      {"text after the root", "<a/>\nmore", "junk after document element", 5},
      {"character number zero", "<a>&#0;</a>", "reference to invalid character number", 3},
      {"surrogate number", "<a Value=\"&#xD800;\"/>", "reference to invalid character number", 0},
      {"reference without end", "<a>&amp </a>", "not well-formed (invalid token)", 7},
      {"control character", "<a>\x01</a>", "not well-formed (invalid token)", 3},
      {"sequence cut short", "<a>\xC3<b/></a>", "not well-formed (invalid token)", 3},
      {"document ends in a sequence", "<a>\xE2\x82", "partial character", 3},
      {"late declaration", "<a><?xml version=\"1.0\"?></a>", "XML or text declaration not at start of entity", 3},
      {"open CDATA", "<a><![CDATA[x", "unclosed CDATA section", 3},
      {"open comment", "<a><!-- x", "unclosed token", 3},
      {"end tag with attributes", "<a></a b=\"1\">", "not well-formed (invalid token)", 7},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto result = read_xml(c.doc, r);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_EQ(result.error().position, uint64_t(c.position)) << c.what;
  }
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// Every attribute of each tag in document order, "name=value".
class AllAttributes : public XmlHandler {
 public:
  std::vector<std::string> lines;
  // End tags are not overridden, so <a></a> gives one line just as <a/> does.
  void on_start(const XmlTag& t) override { add(t); }
  void on_empty(const XmlTag& t) override { add(t); }

 private:
  void add(const XmlTag& t) {
    std::string line(t.name());
    // Asks for six fixed names, so the line follows this order and not the tag's. An attribute
    // outside the list, such as x0, leaves no trace.
    for (const char* name : {"Value", "Id", "b", "c", "Name-1.x:y_z", "AttributeNameLongerThanSixteen"})
      if (auto v = t.attribute(name)) line += " " + std::string(name) + "=" + std::string(*v);
    lines.push_back(line + " " + std::to_string(t.start()) + "-" + std::to_string(t.end()));
  }
};

TEST(XmlReader, TagsReadTheSameHoweverTheyAreSpacedAndSpelled) {
  struct Case {
    std::string doc;
    std::vector<std::string> want;
  };
  const std::string sixteen = "ElementNamedSixt";  // exactly sixteen bytes
  std::string many = "<a";
  for (int k = 0; k < 20; ++k) many += " x" + std::to_string(k) + "=\"" + std::to_string(k) + "\"";
  many += " b=\"last\" Id=\"x\"";
  // Copied before many gets its closing "/>", as the repeated x0 must still fall inside the tag.
  // Its first use lies 22 attributes back, so the search for duplicates has to reach that far.
  const std::string many_twice = many + " x0=\"again\"/>";
  many += "/>";
  // Spans count bytes, so the a-umlaut in the last row makes its tag 16 bytes long. In the first
  // row Id comes before b, in the order of the lookup list, although the tag has them the other
  // way round.
  const std::vector<Case> cases = {
      {many, {"a Id=x b=last 0-" + std::to_string(many.size())}},
      {"<a Value=\"1\"/>", {"a Value=1 0-14"}},
      {"<a   Value=\"1\"   />", {"a Value=1 0-19"}},
      {"<a\tValue=\"1\"\n/>", {"a Value=1 0-15"}},
      {"<a Value = \"1\"/>", {"a Value=1 0-16"}},
      {"<a Value='1' Id=\"2\"/>", {"a Value=1 Id=2 0-21"}},
      {"<a Value=\"x'y\"/>", {"a Value=x'y 0-16"}},
      {"<a Value=\"&lt;&#65;\"/>", {"a Value=<A 0-22"}},
      {"<a Value=\"caf\xC3\xA9\"/>", {"a Value=caf\xC3\xA9 0-18"}},
      {"<" + sixteen + " Value=\"1\"/>", {sixteen + " Value=1 0-29"}},
      {"<" + sixteen + "/>", {sixteen + " 0-19"}},
      {"<" + sixteen + "x>" + "</" + sixteen + "x>", {sixteen + "x 0-19"}},
      {"<a Name-1.x:y_z=\"n\" AttributeNameLongerThanSixteen=\"l\"></a>",
       {"a Name-1.x:y_z=n AttributeNameLongerThanSixteen=l 0-55"}},
      {"<a b=\"1\" c=\"\">\n\t\t<b Id=\"7\" />\r\n\t</a>", {"a b=1 c= 0-14", "b Id=7 17-29"}},
      {"<T\xC3\xA4 Value=\"1\"/>", {"T\xC3\xA4 Value=1 0-16"}},
  };
  for (const auto& c : cases) {
    AllAttributes a;
    auto result = read_xml(c.doc, a);
    ASSERT_TRUE(result) << c.doc << ": " << result.error().describe();
    EXPECT_EQ(a.lines, c.want) << c.doc;
  }
  // After a slash in a tag only ">" may follow, and the error points at the byte that is there
  // instead. With a 16-byte name the slash is at 17 and the error at 18; with a 15-byte name both
  // move back by one.
  const std::vector<BadCase> bad = {
      {"slash inside a long name", "<" + sixteen + "/x/>", "not well-formed (invalid token)", 18},
      {"slash at a name's sixteenth byte", "<ElementNamedSix/x/>", "not well-formed (invalid token)", 17},
      {"value ending the text", "<a Value=\"1", "unclosed token", 0},
      {"equals sign without a name", "<a =\"1\"/>", "not well-formed (invalid token)", 3},
      {"name ending in a bad byte", "<a Value\x01=\"1\"/>", "not well-formed (invalid token)", 8},
      {"duplicate after a usual one", "<a Value=\"1\" Id=\"2\" Value=\"3\"/>", "duplicate attribute", 0},
      {"duplicate among many", many_twice, "duplicate attribute", 0},
  };
  for (const auto& c : bad) {
    Recorder r;
    auto result = read_xml(c.doc, r);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_EQ(result.error().position, uint64_t(c.position)) << c.what;
  }
}

}  // namespace
}  // namespace tarrow
