// What the program holds while it hands a large mix to the page: one read of
// a 512 MB audio export through the real page host (the command reads the
// file, the host sends it to a client that keeps none of it), and four such
// reads at once under a budget of two files. The floor is the file read into
// memory once, in the same run: one read should hold about that, four at once
// about twice that (their budget), not four times. Each figure is the rise of
// the process's peak resident size over what it held before.
// TARROW_BENCH_AUDIO_READ_MB sets another size for a quick run.
#include "base/small_files.h"
#include "command/dispatcher.h"
#include "ratio_reporter.h"
#include "release/release_commands.h"
#include "shell/page_host.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kConcurrent = 4;
const std::string kSecret(64, 'b');

uint64_t file_bytes() {
  const char* text = std::getenv("TARROW_BENCH_AUDIO_READ_MB");
  const long mb = text ? std::atol(text) : 0;
  return static_cast<uint64_t>(mb > 0 ? mb : 512) << 20;
}

// The process's resident sizes in bytes: now, and at its peak since the
// peak was last reset.
uint64_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Material {
  fs::path dir, mix;
  Material() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-audio-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    mix = dir / "Long Mix.wav";
    std::ofstream out(mix, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (uint64_t written = 0; written < file_bytes(); written += block.size()) out.write(block.data(), block.size());
  }
  ~Material() { fs::remove_all(dir); }
};

Material& material() {
  static Material m;
  return m;
}

class NoPage final : public PageSource {
 public:
  std::optional<PageFile> file(std::string_view, bool) override { return std::nullopt; }
};

// A page host whose only command reads mixes under a budget of two files.
struct Host {
  // Two reads fit: each holds the file and the byte that shows its end.
  ReadBudget budget{2 * (file_bytes() + 1)};
  Dispatcher dispatcher{Injected{}, kConcurrent};
  std::unique_ptr<PageHost> host;
  uint16_t port = 0;

  Host() {
    dispatcher.add("read_organizer_audio", Mode::Async, [this](CommandCall& c) {
      auto read = read_organizer_audio(c.text("path"), budget);
      if (!read) return Answer::error(read.error());
      return Answer::raw(std::move(read->bytes), std::move(read->share));
    });
    PageHostOptions options;
    options.secret = kSecret;
    options.invoke = [this](std::string cmd, Json args, Responder respond) {
      dispatcher.dispatch_invoke(Invoke{std::move(cmd), std::move(args), {}, std::move(respond)});
    };
    host = std::make_unique<PageHost>(options, std::make_shared<NoPage>(), std::make_shared<PageEventStream>());
    port = host->start(0).value();
  }

  // Until the answers of earlier reads are gone: the host drops an answer
  // just after its last byte is written, and what it held before that would
  // count as held before the next read.
  void settle() const {
    while (budget.held() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // One read, its bytes counted as they arrive and kept nowhere.
  uint64_t read_once() const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(300, 0);
    httplib::Headers headers{{"Cookie", "tarrow_key=" + kSecret}};
    const std::string body = "{\"cmd\":\"read_organizer_audio\",\"args\":{\"path\":\"" + material().mix.string() + "\"}}";
    uint64_t got = 0;
    httplib::Request req;
    req.method = "POST";
    req.path = "/__shell/invoke";
    req.headers = headers;
    req.headers.emplace("Content-Type", "application/json");
    req.body = body;
    req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
      got += n;
      return true;
    };
    auto r = client.send(req);
    return r && r->status == 200 ? got : 0;
  }
};

Host& host() {
  static Host h;
  return h;
}

void BM_FloorReadOnce(benchmark::State& state) {
  auto& m = material();
  for (auto _ : state) {
    const uint64_t before = status_bytes("VmRSS:");
    reset_peak();
    auto file = open_regular_file(m.mix);
    auto bytes = read_file_within(*file, file_bytes());
    if (!bytes || bytes->size() != file_bytes()) return state.SkipWithError("the floor's read failed");
    benchmark::DoNotOptimize(bytes->data());
    state.counters["peak_mb"] = static_cast<double>(status_bytes("VmHWM:") - before) / (1 << 20);
  }
}

void BM_ReadThroughTheHost(benchmark::State& state) {
  auto& h = host();
  for (auto _ : state) {
    h.settle();
    const uint64_t before = status_bytes("VmRSS:");
    reset_peak();
    if (h.read_once() != file_bytes()) return state.SkipWithError("the read through the host failed");
    state.counters["peak_mb"] = static_cast<double>(status_bytes("VmHWM:") - before) / (1 << 20);
  }
}

void BM_FourReadsAtOnce(benchmark::State& state) {
  auto& h = host();
  for (auto _ : state) {
    h.settle();
    const uint64_t before = status_bytes("VmRSS:");
    reset_peak();
    std::vector<uint64_t> got(kConcurrent);
    std::vector<std::thread> readers;
    for (int i = 0; i < kConcurrent; ++i) readers.emplace_back([&, i] { got[i] = h.read_once(); });
    for (auto& t : readers) t.join();
    for (uint64_t g : got)
      if (g != file_bytes()) return state.SkipWithError("a read through the host failed");
    state.counters["peak_mb"] = static_cast<double>(status_bytes("VmHWM:") - before) / (1 << 20);
  }
}

BENCHMARK(BM_FloorReadOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadThroughTheHost)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FourReadsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void print_ratios(const bench::RatioReporter& r) {
  const double floor = r.figure("BM_FloorReadOnce"), one = r.figure("BM_ReadThroughTheHost"),
               four = r.figure("BM_FourReadsAtOnce");
  if (floor <= 0) return;
  std::printf("a %.0f MB mix sent to the page: the file read once holds %.0f MB; one read through the host %.0f MB, "
              "ratio %.2f (goal 1.1); %d at once %.0f MB, ratio %.2f against two files (goal 1.1)\n",
              static_cast<double>(file_bytes()) / (1 << 20), floor, one, one / floor, kConcurrent, four,
              four / (2 * floor));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  material();
  host();
  bench::RatioReporter reporter(print_ratios, bench::RatioReporter::counter("peak_mb"));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
