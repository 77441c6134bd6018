// The log tail of "Report a problem" read from a log of 1 GiB (its lines at
// the end) and from one of 1 GiB that is a single line, beside the floor of
// a log exactly as large as the window the tail is read from, in the same
// run. The heap the read takes at its peak is counted by this program's own
// operator new, so the figure is the read's alone; the large logs are sparse
// files, which take no room on the disk.
#include "support/diagnostics.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>

namespace {

std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};

void note_allocated(void* p) {
  const int64_t now = live_bytes += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  note_allocated(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr uint64_t kLargeBytes = 1ull << 30;

const fs::path kDir = fs::temp_directory_path() / ("tarrow-bench-diagnostics-" + std::to_string(::getpid()));

// Log lines as the program writes them, a home folder in each.
std::string lines_of(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "[2026-01-10][12:00:00][INFO][tarrow_studio_lib] opened /home/ann/Music/Song " + std::to_string(i) +
            "/Song.als\n";
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

// A folder holding one Tarrow.log of `size` bytes that ends in `tail`; what
// comes before the tail is a hole of the file.
fs::path log_folder(const std::string& name, uint64_t size, const std::string& tail) {
  const fs::path dir = kDir / name;
  fs::create_directories(dir);
  const fs::path file = dir / "Tarrow.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) !=
          static_cast<ssize_t>(tail.size()))
    std::abort();
  ::close(fd);
  return dir;
}

std::map<std::string, double> peak_of;
std::map<std::string, size_t> lines_read;

void read_tail(benchmark::State& state, const fs::path& dir, const std::string& name) {
  const auto spellings = home_spellings(std::string("/home/ann"), std::nullopt);
  int64_t peak = 0;
  size_t lines = 0;
  for (auto _ : state) {
    const int64_t before = live_bytes.load();
    peak_bytes = before;
    const auto tail = log_tail(dir, spellings);
    peak = std::max(peak, peak_bytes.load() - before);
    lines = tail.size();
    benchmark::DoNotOptimize(tail.data());
  }
  state.counters["peak_KiB"] = static_cast<double>(peak) / 1024;
  state.counters["lines"] = static_cast<double>(lines);
  peak_of[name] = static_cast<double>(peak);
  lines_read[name] = lines;
}

void BM_FloorLogAsLargeAsTheWindow(benchmark::State& state) {
  static const fs::path dir = log_folder("floor", kLogTailWindowBytes, lines_of(kLogTailWindowBytes));
  read_tail(state, dir, "floor");
}

void BM_LogOfOneGiB(benchmark::State& state) {
  static const fs::path dir = log_folder("large", kLargeBytes, lines_of(kLogTailWindowBytes));
  read_tail(state, dir, "large");
}

void BM_LogOfOneGiBInOneLine(benchmark::State& state) {
  static const fs::path dir = log_folder("one-line", kLargeBytes, std::string("no line break anywhere"));
  read_tail(state, dir, "one-line");
}

BENCHMARK(BM_FloorLogAsLargeAsTheWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogOfOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogOfOneGiBInOneLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_ratios(const bench::RatioReporter& r) {
  const double floor_ms = r.figure("BM_FloorLogAsLargeAsTheWindow");
  const double floor_peak = peak_of["floor"];
  std::printf("\nlog tail of Report a problem, read from the last %zu KiB (the floor: a log that size, %zu lines "
              "back, %.0f KiB of heap at the peak, %.3f ms)\n",
              kLogTailWindowBytes / 1024, lines_read["floor"], floor_peak / 1024, floor_ms);
  for (const auto& [name, label] : {std::pair<std::string, std::string>{"large", "BM_LogOfOneGiB"},
                                    {"one-line", "BM_LogOfOneGiBInOneLine"}}) {
    const double ms = r.figure(label);
    if (floor_ms <= 0 || floor_peak <= 0) continue;
    std::printf("%-26s %zu lines, heap at the peak %.0f KiB: %.2f times the floor's (goal <= 1.1); time %.3f ms: "
                "%.2f times (goal <= 2)\n",
                label.c_str(), lines_read[name], peak_of[name] / 1024, peak_of[name] / floor_peak, ms, ms / floor_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(print_ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(kDir, ec);
}
