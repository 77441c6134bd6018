// Reading the largest real set (a Live 9 template: 2.2 MB of gzip, 37 MB of
// XML) for its tracks, devices and file references in one pass, beside the
// floor of inflating the same file and doing nothing with it, in the same
// run. A third line shows what the XML parser alone costs over the inflated
// text, which bounds how close to the floor any reader over it can come.
#include "sets/als_identity.h"
#include "sets/als_references.h"
#include "sets/als_text.h"
#include "sets/gzip_stream.h"
#include "sets/xml_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarrow;

const std::filesystem::path kSet =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/sets/live9-master-template.als";

void BM_FloorGzipInflate(benchmark::State& state) {
  std::vector<char> chunk(64 * 1024);
  size_t total = 0;
  for (auto _ : state) {
    auto reader = GzipFileReader::open(kSet);
    if (!reader) {
      state.SkipWithError(reader.error().text.c_str());
      return;
    }
    total = 0;
    for (;;) {
      auto n = reader->read(chunk.data(), chunk.size());
      if (!n || *n == 0) break;
      total += *n;
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["xml_bytes"] = static_cast<double>(total);
}

void BM_ReadTracksDevicesRefs(benchmark::State& state) {
  size_t tracks = 0, devices = 0, refs = 0;
  for (auto _ : state) {
    auto text = read_set_text(kSet.string());
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    SavedTrackReader track_reader;
    SetFileRefReader ref_reader;
    XmlFanOut both({&track_reader, &ref_reader});
    if (auto r = read_xml(*text, both); !r) {
      state.SkipWithError(r.error().describe().c_str());
      return;
    }
    const auto saved = track_reader.take_tracks();
    tracks = saved.size();
    devices = 0;
    for (const auto& t : saved) devices += t.devices.size();
    refs = ref_reader.take_refs().size();
  }
  state.counters["tracks"] = static_cast<double>(tracks);
  state.counters["devices"] = static_cast<double>(devices);
  state.counters["file_refs"] = static_cast<double>(refs);
}

struct NoHandler : XmlHandler {};

void BM_ParserAloneOverText(benchmark::State& state) {
  const auto text = read_set_text(kSet.string());
  if (!text) {
    state.SkipWithError(text.error().c_str());
    return;
  }
  for (auto _ : state) {
    NoHandler none;
    benchmark::DoNotOptimize(read_xml(*text, none));
  }
}

BENCHMARK(BM_FloorGzipInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTracksDevicesRefs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParserAloneOverText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints both times and their ratio after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      double& slot = name.find("Floor") != std::string::npos    ? floor_
                     : name.find("ParserAlone") != std::string::npos ? parser_
                                                                     : ours_;
      slot = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (floor_ > 0 && ours_ > 0)
      std::printf("set read (tracks, devices, file references): %.1f ms, floor (gzip inflate) %.1f ms, "
                  "ratio %.2f (goal < 3)\n",
                  ours_, floor_, ours_ / floor_);
    if (floor_ > 0 && parser_ > 0)
      std::printf("the XML parser alone over the inflated text: %.1f ms, %.2f times the floor\n", parser_,
                  parser_ / floor_);
  }

 private:
  double floor_ = 0, ours_ = 0, parser_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
