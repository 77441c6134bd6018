// The console table Google Benchmark prints, followed by the lines that set
// each of our figures beside the floor it was measured against in the same
// run. Every run's figure is kept under its benchmark's name (the function
// name as registered, without the iteration, time or repetition suffixes),
// the later run of a name replacing the earlier; the summary given to the
// reporter prints the ratios once the table is done.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarrow::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Run = benchmark::BenchmarkReporter::Run;
  // The figure a run gives, or nothing when the run is not one to keep.
  using Measure = std::function<std::optional<double>(const Run&)>;
  using Summary = std::function<void(const RatioReporter&)>;

  static std::optional<double> real_time(const Run& r) { return r.GetAdjustedRealTime(); }
  static std::optional<double> cpu_time(const Run& r) { return r.GetAdjustedCPUTime(); }
  // The value of one of the run's counters.
  static Measure counter(std::string name) {
    return [name = std::move(name)](const Run& r) -> std::optional<double> {
      const auto it = r.counters.find(name);
      if (it == r.counters.end()) return std::nullopt;
      return it->second.value;
    };
  }
  // Only the named aggregate of repeated runs, by `of`.
  static Measure aggregate(std::string name, Measure of) {
    return [name = std::move(name), of = std::move(of)](const Run& r) -> std::optional<double> {
      if (r.aggregate_name != name) return std::nullopt;
      return of(r);
    };
  }

  explicit RatioReporter(Summary summary, Measure measure = real_time)
      : summary_(std::move(summary)), measure_(std::move(measure)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) {
        failed_ = true;
        continue;
      }
      if (const auto v = measure_(r)) figures_[r.run_name.function_name] = *v;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(*this);
  }

  // The figure of the benchmark named `name`, or 0 when it did not run.
  double figure(const std::string& name) const {
    const auto it = figures_.find(name);
    return it == figures_.end() ? 0 : it->second;
  }
  // Whether any run skipped with an error.
  bool failed() const { return failed_; }

 private:
  Summary summary_;
  Measure measure_;
  std::map<std::string, double> figures_;
  bool failed_ = false;
};

}  // namespace tarrow::bench
