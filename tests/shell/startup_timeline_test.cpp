#include "shell/startup_timeline.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tarrow {
namespace {

// The timeline is written once, at debug level, with each step's time since
// the start and since the step before; marks after it are dropped.
TEST(StartupTimeline, WrittenOnceAtTheFirstPageByte) {
  std::vector<std::pair<LogLevel, std::string>> records;
  set_log_observer([&](LogLevel level, std::string_view, std::string_view message) {
    if (message.starts_with("Start-up timeline")) records.emplace_back(level, std::string(message));
  });
  log_quiet(true);
  const auto start = StartupTimeline::Clock::now() - std::chrono::milliseconds(40);
  StartupTimeline timeline(start);
  timeline.mark("library schema");
  timeline.finish("first page byte");
  timeline.mark("late step");
  timeline.finish("first page byte");
  set_log_observer({});
  log_quiet(false);

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, LogLevel::Debug);
  const std::string& text = records[0].second;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex(R"(Start-up timeline: library schema ([0-9]+\.[0-9]) ms \(\+([0-9]+\.[0-9])\), )"
                                          R"(first page byte ([0-9]+\.[0-9]) ms \(\+([0-9]+\.[0-9])\))")))
      << text;
  // The first step counts from the start it was given; each later one from
  // the step before.
  EXPECT_GE(std::stod(m[1]), 40.0);
  EXPECT_EQ(m[1], m[2]);
  EXPECT_NEAR(std::stod(m[3]), std::stod(m[1]) + std::stod(m[4]), 0.11);
  EXPECT_EQ(timeline.describe(), text);
}

}  // namespace
}  // namespace tarrow
