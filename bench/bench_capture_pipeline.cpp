// The capture road at a producer's pace: a generated Live session replayed
// over loopback into a fresh library at 5,000 events/s for 60 s, beside the
// store's own batch-insert floor measured in the same run. It reports
// events/s stored, events dropped by class, and the time from line sent to
// row committed (seen when its batch reaches the page, right after the
// commit), and fails the program when a Critical event was lost. The flood
// is bench_capture_flood's.
#include "capture_bench.h"

#include "base/log.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

using namespace tarrow;
using namespace tarrow::bench;

namespace {

bool g_critical_lost = false;

void BM_PipelineSteady5kFor60s(benchmark::State& state) {
  for (auto _ : state) {
    const RunResult r = replay_session(300'000, 5'000, "pipeline-steady.sqlite");
    report(state, r);
    const size_t critical_sent = r.sent_by_class.count(EventClass::Critical) ? r.sent_by_class.at(EventClass::Critical) : 0;
    const size_t critical_stored =
        r.stored_by_class.count(EventClass::Critical) ? r.stored_by_class.at(EventClass::Critical) : 0;
    if (critical_stored != critical_sent) {
      g_critical_lost = true;
      state.SkipWithError("Critical events were dropped at 5,000 events/s");
    }
  }
}

// By the clock, as the pipeline's own figures are: the store's commits wait on
// the disk at its checkpoints just as the pipeline's do, and time the machine
// gives to other work counts against both alike.
BENCHMARK(BM_StoreBatchFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PipelineSteady5kFor60s)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

class PipelineReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto get = [&](const char* key) {
        auto it = r.counters.find(key);
        return it == r.counters.end() ? 0.0 : it->second.value;
      };
      const std::string name = r.benchmark_name();
      const std::array<double, 8> v = {get("events_per_s"),     get("p50_ms"),           get("p99_ms"),
                                       get("dropped_Critical"), get("dropped_Important"), get("dropped_Coalescible"),
                                       get("worker_cpu_us_per_event"), get("worker_waited_share")};
      if (name.find("Floor") != std::string::npos) {
        floor_ = v[0];
        // The same inserts by the thread's CPU time alone, for comparison.
        if (r.cpu_accumulated_time > 0)
          floor_cpu_ = double(r.iterations) * double(kBatchLimit) / r.cpu_accumulated_time;
      } else if (name.find("Steady") != std::string::npos) {
        steady_ran_ = true;
        steady_ = v;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto line = [&](const char* what, const std::array<double, 8>& v) {
      std::printf("%s: %.0f events/s stored (%.2f of the store's floor %.0f; %.2f of the %.0f its inserts take by "
                  "CPU time alone), dropped Critical %.0f, Important %.0f, Coalescible %.0f, line sent to row "
                  "committed p50 %.2f ms, p99 %.2f ms\n",
                  what, v[0], floor_ > 0 ? v[0] / floor_ : 0.0, floor_, floor_cpu_ > 0 ? v[0] / floor_cpu_ : 0.0,
                  floor_cpu_, v[3], v[4], v[5], v[1], v[2]);
    };
    if (steady_ran_) {
      line("capture pipeline, 5,000 events/s for 60 s", steady_);
      std::printf("5,000 events/s for 60 s: %.0f Critical events dropped (goal 0)\n", steady_[3]);
    }
  }

 private:
  double floor_ = 0;      // events/s by the clock
  double floor_cpu_ = 0;  // events/s by the thread's CPU time
  bool steady_ran_ = false;
  // events/s, p50, p99, dropped Critical, Important, Coalescible, worker CPU us/event, worker waited share
  std::array<double, 8> steady_{};
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  log_quiet(true);
  PipelineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return g_critical_lost ? 1 : 0;
}
