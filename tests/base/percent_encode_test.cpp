/*
 * Checks that percent_encode keeps unreserved characters and those listed in keep, and writes
 * other bytes as % and two uppercase hex digits.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

struct Case {
  std::string_view text;
  std::string_view keep;
  std::string_view want;
};

TEST(PercentEncode, KeepsTheUnreservedSetAndWhatIsAskedFor) {
  // Bytes are encoded singly, so é gives %C3%A9.
  const Case cases[] = {
      {"aZ09-._~", "", "aZ09-._~"},
      {"a b&c=d/e", "", "a%20b%26c%3Dd%2Fe"},
      {"/home/me/My Set.als", "/", "/home/me/My%20Set.als"},
      {"\xc3\xa9\x7f", "", "%C3%A9%7F"},
      {"", "/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text, c.keep), c.want) << c.text;
}

}  // namespace
}  // namespace tarrow
