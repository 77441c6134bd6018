/*
 * Checks the SVG that `pairing_qr_svg` draws for texts of growing length, and the error for a text
 * that doesn't fit. Each picture is taken apart from front to back: a fixed head, then one path
 * made of module squares, then a fixed tail. The expected sizes come from a table that is itself
 * checked against the QR size formula.
 */
#include "share/share_qr.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarrow {
namespace {

// Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PairingQrSvg, SizesThePictureByTheSmallestModuleThatReaches240Pixels) {
  // Byte-mode capacities at level M pick the version; the side follows it.
  struct Case {
    size_t bytes;
    int version;
    int unit;
    int side;
  };
  // Version 1 has 21 modules, 29 with the quiet zone: 8 pixels each give 232, too few, so 9 give
  // 261. The 14 and 15 byte rows sit on either side of version 1's capacity.
  const std::vector<Case> cases = {{0, 1, 9, 261},  {14, 1, 9, 261},  {15, 2, 8, 264},  {40, 3, 7, 259},
                                   {60, 4, 6, 246}, {80, 5, 6, 270}, {200, 10, 4, 260}, {2300, 40, 2, 370}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string text(c.bytes, 'a');
    auto svg = pairing_qr_svg(text);
    ASSERT_TRUE(svg) << svg.error().message;
    const std::string s = std::to_string(c.side);
    const std::string u = std::to_string(c.unit);
    const std::string head = R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
                             s + R"(" height=")" + s + R"(" viewBox="0 0 )" + s + " " + s +
                             R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + s + R"(" height=")" + s +
                             R"(" fill="#ffffff"/><path fill="#000000" d=")";
    // Must stop the test on failure, because the checks below cut the text at `head.size()`.
    ASSERT_TRUE(svg->starts_with(head)) << svg->substr(0, 400);
    EXPECT_TRUE(svg->ends_with(R"("/></svg>)"));
    EXPECT_EQ(count(*svg, "<rect"), 1);
    EXPECT_EQ(count(*svg, "<path"), 1);
    EXPECT_EQ(svg->find('\n'), std::string::npos);
    // The finder pattern's corner is the first dark module, inside the quiet zone.
    const std::string corner = std::to_string(4 * c.unit);
    EXPECT_EQ(svg->substr(head.size(), ("M" + corner + " " + corner + "h" + u + "v" + u + "H" + corner + "V" + corner).size()),
              "M" + corner + " " + corner + "h" + u + "v" + u + "H" + corner + "V" + corner);
    // Every square is one module wide and lies inside the code.
    const std::regex square("M(\\d+) (\\d+)h" + u + "v" + u + "H\\1V\\2");
    const std::string path = svg->substr(head.size(), svg->size() - head.size() - 9);
    const std::string rest = std::regex_replace(path, square, "");
    EXPECT_EQ(rest, "");
    const int modules = 17 + 4 * c.version;
    EXPECT_EQ(c.side, (modules + 8) * c.unit);
    EXPECT_EQ(pairing_qr_svg(text).value(), *svg);  // the same text, the same picture
  }
}

TEST(PairingQrSvg, ATextTooLongForLevelMIsALocalError) {
  auto svg = pairing_qr_svg(std::string(3000, 'a'));
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().status, 0);
  EXPECT_EQ(svg.error().code, "local");
  EXPECT_EQ(svg.error().message, "Couldn't make the code: data too long");
}

}  // namespace
}  // namespace tarrow
