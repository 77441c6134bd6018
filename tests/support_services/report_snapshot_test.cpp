/*
 * Drives the bug-report screenshot path with a fake window. capture_report_snapshot asks the
 * snapshotter for a picture, waits for its callback, and keeps an accepted one for
 * take_report_screenshot to hand out. That slot is reached without any object, so it outlives a
 * single test: each capture here first sets up the state it relies on, and failed captures must
 * leave the slot empty.
 */
#include "support/report_snapshot.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using namespace std::chrono_literals;

// Answers at once with what it is given, answers never, or refuses to start.
class FakeSnapshotter final : public WindowSnapshotter {
 public:
  enum class Mode { Answer, Never, Refuse };
  Mode mode = Mode::Answer;
  SnapshotResult result;
  std::function<void(SnapshotResult)> kept;

  std::expected<void, std::string> snapshot(const std::string&, std::function<void(SnapshotResult)> done) override {
    if (mode == Mode::Refuse) return std::unexpected(std::string("the window is closing"));
    // Answer runs the callback before snapshot returns, so the caller must cope with a result that
    // arrives inside its own call. Never stores the callback so a test can fire it later.
    if (mode == Mode::Never) kept = std::move(done);
    else done(result);
    return {};
  }
};

// The size must be at least 2, because the two JPEG start bytes are written without a check.
std::vector<uint8_t> jpeg(size_t size) {
  std::vector<uint8_t> bytes(size, 0x11);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  return bytes;
}

TEST(ReportSnapshot, AcceptsOnlyJpegsThatCanBeSent) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string want_error;  // empty: accepted
  };
  // The size limit is inclusive: 8,000,000 bytes pass and one more fails. The message gives whole
  // decimal megabytes, so 12,345,678 reads as 12 MB. Three bytes with the right start still count
  // as empty.
  const Case cases[] = {
      {{}, "The screenshot came back empty."},
      {{0xFF, 0xD8, 0xFF}, "The screenshot came back empty."},
      {{0x89, 'P', 'N', 'G', 0x0D}, "The screenshot came back empty."},
      {jpeg(8'000'000), ""},
      {jpeg(8'000'001), "The screenshot is too large to send (8 MB)."},
      {jpeg(12'345'678), "The screenshot is too large to send (12 MB)."},
  };
  for (const auto& c : cases) {
    auto got = check_report_screenshot(c.bytes);
    if (c.want_error.empty()) EXPECT_TRUE(got.has_value()) << c.bytes.size();
    else EXPECT_EQ(got.error(), c.want_error) << c.bytes.size();
  }
}

TEST(ReportSnapshot, KeepsOnlyTheLastGoodPicture) {
  FakeSnapshotter fake;
  fake.result = jpeg(16);
  auto first = capture_report_snapshot(&fake, "main");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(take_report_screenshot(), jpeg(16));
  EXPECT_EQ(take_report_screenshot(), jpeg(16));  // a copy: the slot keeps it

  fake.result = std::unexpected(std::string("Couldn't take the screenshot: no page"));
  EXPECT_EQ(capture_report_snapshot(&fake, "main").error(), "Couldn't take the screenshot: no page");
  EXPECT_EQ(take_report_screenshot(), std::nullopt);

  // Fills the slot again, so the refusal below has a picture to clear.
  fake.result = jpeg(16);
  ASSERT_TRUE(capture_report_snapshot(&fake, "main").has_value());
  fake.mode = FakeSnapshotter::Mode::Refuse;
  EXPECT_EQ(capture_report_snapshot(&fake, "main").error(), "Couldn't reach Tarrow's window: the window is closing");
  EXPECT_EQ(take_report_screenshot(), std::nullopt);

  EXPECT_TRUE(capture_report_snapshot(nullptr, "main").error().starts_with("Couldn't reach Tarrow's window: "));
}

TEST(ReportSnapshot, AWindowThatNeverAnswersTimesOutAndItsLatePictureIsDropped) {
  FakeSnapshotter fake;
  fake.mode = FakeSnapshotter::Mode::Never;
  EXPECT_EQ(capture_report_snapshot(&fake, "main", 20ms).error(), "Taking the screenshot took too long.");
  ASSERT_TRUE(fake.kept);
  // The capture call has already returned, so the callback must not touch anything that ended with
  // it.
  fake.kept(jpeg(16));  // arrives after the wait: nobody keeps it
  EXPECT_EQ(take_report_screenshot(), std::nullopt);
}

}  // namespace
}  // namespace tarrow
