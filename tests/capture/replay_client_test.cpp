/*
 * Checks the text format of replay scripts and the message for a failed connection.
 * parse_replay_script turns a text into an ordered list of ReplayStep values, or into an error
 * that names the line. run_replay takes such a list and the options with the address; here it gets
 * no further than connecting.
 */
#include "capture/replay_client.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using K = ReplayStep::Kind;

struct ScriptCase {
  std::string name;
  std::string text;
  std::vector<ReplayStep> want;
};

// Compares all four fields whatever the kind, so fields that a kind does not use must agree as
// well.
bool same(const ReplayStep& a, const ReplayStep& b) {
  return a.kind == b.kind && a.bytes == b.bytes && a.ms == b.ms && a.connection == b.connection;
}

TEST(ReplayScript, Parses) {
  // A '#' followed by a space, another '#' or nothing is a comment; followed by a word it is a
  // directive. A carriage return stays in data but is dropped after a directive's number. "#line"
  // alone sends an empty line, which a blank line cannot do.
  const std::vector<ScriptCase> cases = {
      {"DataLinesGetALineFeed", "{\"a\":1}\n{\"b\":2}", {ReplayStep::line("{\"a\":1}"), ReplayStep::line("{\"b\":2}")}},
      {"CarriageReturnOfDataStays", "{\"a\":1}\r\n", {ReplayStep::line("{\"a\":1}\r")}},
      {"EmptyLinesAndCommentsAreSkipped", "\n# note\n##\n#\n{}\n", {ReplayStep::line("{}")}},
      {"Directives", "#sleep 250\r\n#conn 2\n#connection 3\n#close\n#close 2\n",
       {ReplayStep::sleep(250), ReplayStep::use(2), ReplayStep::use(3), ReplayStep::close(), ReplayStep::close(2)}},
      {"LineAndRawKeepTheirBytes", "#line #not a directive\n#raw {\"tail\":1}\n#line\n",
       {ReplayStep::line("#not a directive"), ReplayStep::raw("{\"tail\":1}"), ReplayStep::line("")}},
      {"CaptureHeaderIsSkipped",
       "{\"kind\":\"tarrow.capture_bundle\",\"version\":1}\n{\"event_type\":\"x\",\"note\":\"tarrow.capture_bundle\"}\n",
       {ReplayStep::line("{\"event_type\":\"x\",\"note\":\"tarrow.capture_bundle\"}")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = parse_replay_script(c.text);
    ASSERT_TRUE(script.has_value()) << script.error();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the wanted
    // size.
    ASSERT_EQ(script->steps.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_TRUE(same(script->steps[i], c.want[i])) << i;
  }
}

TEST(ReplayScript, RefusesMalformedDirectives) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}\n#sleep soon", "line 2: #sleep needs a whole number of milliseconds"},
      {"#sleep -5", "line 1: #sleep needs a whole number of milliseconds"},
      {"#conn 0", "line 1: #conn needs a connection number from 1"},
      {"#close x", "line 1: #close needs a connection number from 1"},
      {"#wait 5", "line 1: unknown directive #wait"},
  };
  for (const auto& [text, want] : cases) {
    auto script = parse_replay_script(text);
    ASSERT_FALSE(script.has_value()) << text;
    EXPECT_EQ(script.error(), want);
  }
}

TEST(ReplayClient, ReportsAnAddressNobodyListensOn) {
  // Nothing listens on port 1 here.
  ReplayOptions options;
  options.address = "127.0.0.1:1";
  auto r = run_replay(ReplayScript{{ReplayStep::line("{}")}}, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Could not connect to 127.0.0.1:1: Connection refused")) << r.error();
}

}  // namespace
}  // namespace tarrow
