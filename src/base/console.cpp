#include "base/console.h"

#include "base/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace tarrow {
namespace {

// What standard output holds back while whoever reads it is behind.
struct HeldOutput {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::string> lines;
  size_t bytes = 0;
  // Lines given up since the last one held, said in a line of their own.
  uint64_t dropped = 0;
  // The writer has taken lines it has not finished writing.
  bool writing = false;
  bool writer_started = false;
};

// Never destroyed: the writer thread may still use it while the process ends.
HeldOutput& held() {
  static auto* h = new HeldOutput;
  return *h;
}

void write_now(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// A pipe or a socket waits for its reader once full; a file or a terminal
// takes what it is given.
bool may_wait_for_reader() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

void write_held_lines() {
  HeldOutput& h = held();
  std::unique_lock lock(h.mutex);
  for (;;) {
    h.wake.wait(lock, [&] { return !h.lines.empty(); });
    std::string text;
    text.reserve(h.bytes);
    for (const auto& line : h.lines) text += line;
    h.lines.clear();
    h.writing = true;
    lock.unlock();
    write_now(text);
    lock.lock();
    // Counted until written, so the bound is all the memory held.
    h.bytes -= text.size();
    h.writing = false;
    h.idle.notify_all();
  }
}

void drain_at_exit() { drain_standard_output(kStandardOutputExitWait); }

}  // namespace

void write_standard_output(std::string line) {
  HeldOutput& h = held();
  std::lock_guard lock(h.mutex);
  if (h.lines.empty() && !h.writing && !may_wait_for_reader()) {
    // Written under the lock, so lines keep the order they were given in.
    write_now(line);
    return;
  }
  if (h.bytes + line.size() > kStandardOutputHeldBytes) {
    ++h.dropped;
    return;
  }
  if (h.dropped > 0) {
    std::string note = "Tarrow Studio: " + std::to_string(h.dropped) +
                       " lines for standard output were dropped because nothing read them in time\n";
    h.bytes += note.size();
    h.lines.push_back(std::move(note));
    h.dropped = 0;
  }
  h.bytes += line.size();
  h.lines.push_back(std::move(line));
  if (!h.writer_started) {
    h.writer_started = true;
    std::thread(write_held_lines).detach();
    std::atexit(drain_at_exit);
  }
  h.wake.notify_one();
}

bool drain_standard_output(std::chrono::milliseconds limit) {
  HeldOutput& h = held();
  std::unique_lock lock(h.mutex);
  return h.idle.wait_for(lock, limit, [&] { return h.lines.empty() && !h.writing; });
}

void console_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  write_standard_output(std::move(line));
}

std::string debug_option(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

std::string debug_option(const std::optional<uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string debug_option(const std::optional<int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace tarrow
