// A flood over one connection through the whole capture road: a generated
// Live session of 200,000 lines sent as fast as the client can, into a fresh
// library, beside the store's own batch-insert floor measured in the same
// run. Goals: events stored per second at least 0.9 of the floor, no
// protected event dropped and every event sent stored (a full queue holds
// the sender back instead of losing what it read). The program fails when a
// goal is missed.
#include "capture_bench.h"

#include "base/log.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tarrow;
using namespace tarrow::bench;

namespace {

constexpr size_t kFloodLines = 200'000;
constexpr double kFloorShareGoal = 0.9;

void BM_PipelineFlood(benchmark::State& state) {
  for (auto _ : state) report(state, replay_session(kFloodLines, 0, "pipeline-flood.sqlite"));
}

// By the clock, as the flood's own figure is: the store's commits wait on the
// disk at its checkpoints just as the flood's do, and time the machine gives
// to other work counts against both alike.
BENCHMARK(BM_StoreBatchFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PipelineFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

class FloodReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto get = [&](const char* key) {
        auto it = r.counters.find(key);
        return it == r.counters.end() ? 0.0 : it->second.value;
      };
      const std::string name = r.benchmark_name();
      if (name.find("Floor") != std::string::npos) {
        floor_ = get("events_per_s");
        if (r.cpu_accumulated_time > 0)
          floor_cpu_us_ = r.cpu_accumulated_time * 1e6 / (double(r.iterations) * double(kBatchLimit));
      } else if (name.find("Flood") != std::string::npos) {
        ran_ = !r.error_occurred;
        per_s_ = get("events_per_s");
        sent_ = get("sent");
        stored_ = get("stored");
        protected_lost_ = get("dropped_Critical") + get("dropped_Important");
        coalescible_lost_ = get("dropped_Coalescible");
        p50_ = get("p50_ms");
        p99_ = get("p99_ms");
        worker_us_ = get("worker_cpu_us_per_event");
        reader_us_ = get("reader_cpu_us_per_event");
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!ran_) return;
    const double share = floor_ > 0 ? per_s_ / floor_ : 0.0;
    std::printf("capture flood: %.0f events/s stored, %.2f of the store's floor %.0f (goal %.2f); sent %.0f, stored "
                "%.0f (goal: all); protected events lost %.0f (goal 0), Coalescible lost %.0f; line sent to row "
                "committed p50 %.2f ms, p99 %.2f ms; the worker ran %.2f us of CPU per event, the store %.2f us, the busiest of the connection's reading threads %.2f "
                "us\n",
                per_s_, share, floor_, kFloorShareGoal, sent_, stored_, protected_lost_, coalescible_lost_, p50_, p99_,
                worker_us_, floor_cpu_us_, reader_us_);
  }
  bool met() const {
    return ran_ && floor_ > 0 && per_s_ / floor_ >= kFloorShareGoal && protected_lost_ == 0 && stored_ == sent_;
  }

 private:
  bool ran_ = false;
  double floor_ = 0, floor_cpu_us_ = 0;
  double per_s_ = 0, sent_ = 0, stored_ = 0, protected_lost_ = 0, coalescible_lost_ = 0, p50_ = 0, p99_ = 0,
         worker_us_ = 0, reader_us_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  log_quiet(true);
  FloodReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.met() ? 0 : 1;
}
