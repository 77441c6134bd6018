#include "base/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace tarrow {
namespace {

using namespace std::chrono_literals;

// Standard output pointed at a pipe that nobody reads until the test says so,
// as the program's is when whoever started it reads its output slowly.
class UnreadPipe {
 public:
  UnreadPipe() {
    std::fflush(stdout);
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds_[1], STDOUT_FILENO);
  }
  ~UnreadPipe() {
    restore();
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }

  void start_reading() {
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
        if (n <= 0) return;
        text_.append(buffer, static_cast<size_t>(n));
      }
    });
  }

  // Everything written once every held line is out; standard output is the
  // test's own again.
  std::string finish() {
    EXPECT_TRUE(drain_standard_output(60s));
    restore();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(fds_[1]);
    saved_ = -1;
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

std::string numbered(size_t n) { return "line " + std::to_string(n) + " " + std::string(1'000, 'x'); }

// Writes `count` numbered lines on a thread of its own; answers whether they
// were all handed over while nobody read (a writer stuck on the full pipe is
// let go once the test reads).
bool write_unread(UnreadPipe& out, size_t count) {
  auto written = std::async(std::launch::async, [count] {
    for (size_t i = 0; i < count; ++i) console_line(numbered(i));
  });
  const bool in_time = written.wait_for(60s) == std::future_status::ready;
  out.start_reading();
  written.wait();
  return in_time;
}

TEST(Console, LinesNeverWaitForAReaderAndKeepTheirOrder) {
  constexpr size_t kLines = 2'000;  // 2 MB: far more than a pipe holds
  UnreadPipe out;
  const bool in_time = write_unread(out, kLines);
  const std::string text = out.finish();
  EXPECT_TRUE(in_time) << "console_line waited for the reader of standard output";
  std::string expected;
  for (size_t i = 0; i < kLines; ++i) expected += numbered(i) + "\n";
  EXPECT_TRUE(text == expected) << text.size() << " bytes read, " << expected.size() << " written";
}

TEST(Console, PastTheBoundLinesAreDroppedAndSaidSo) {
  const size_t line_bytes = numbered(0).size() + 1;
  const size_t lines = kStandardOutputHeldBytes / line_bytes + 1'000;
  UnreadPipe out;
  const bool in_time = write_unread(out, lines);
  EXPECT_TRUE(drain_standard_output(60s));
  console_line("after");
  const std::string text = out.finish();
  EXPECT_TRUE(in_time);

  // The first lines whole and in order, then what was dropped, then the rest.
  size_t kept = 0;
  size_t at = 0;
  for (std::string next = numbered(0) + "\n"; text.compare(at, next.size(), next) == 0; next = numbered(kept) + "\n") {
    at += next.size();
    ++kept;
  }
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, lines);
  EXPECT_EQ(text.substr(at), "Tarrow Studio: " + std::to_string(lines - kept) +
                                 " lines for standard output were dropped because nothing read them in time\nafter\n");
}

}  // namespace
}  // namespace tarrow
