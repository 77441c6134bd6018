/*
 * Checks that cut_for_quote returns a text within its byte limit unchanged, and otherwise cuts it
 * between characters and adds an ellipsis.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(CutForQuote, KeepsShortTextsAndCutsLongOnesOnACharacterBoundary) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const std::string e_acute = "\xc3\xa9";        // two bytes
  const std::string euro = "\xe2\x82\xac";       // three bytes
  const std::string clef = "\xf0\x9d\x84\x9e";   // four bytes
  // The limit counts bytes of kept text, and the ellipsis comes on top. With "a", the euro sign
  // and a limit of 3, the cut would fall inside bytes 2 to 4, so only "a" stays.
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd\u2026"},
      {"ab" + e_acute + "x", 3, "ab\u2026"},                  // the cut would split the é
      {"ab" + e_acute + "x", 4, "ab" + e_acute + "\u2026"},
      {"a" + euro + "b", 2, "a\u2026"},
      {"a" + euro + "b", 3, "a\u2026"},
      {"a" + clef + "b", 4, "a\u2026"},
      {"a" + clef + "b", 5, "a" + clef + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_for_quote(c.text, c.max), c.want) << c.text << " / " << c.max;

  const std::string line(4 * 1024 * 1024, 'x');
  const std::string quoted = cut_for_quote(line);
  EXPECT_EQ(quoted, std::string(kQuotedInputBytes, 'x') + "\u2026");
}

}  // namespace
}  // namespace tarrow
