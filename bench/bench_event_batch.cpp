// Storing capture events: 256-event batches through insert_event_batch into a
// WAL library on disk, beside the floor of a bare prepared INSERT loop of the
// same rows in one transaction, measured in the same run.
#include "storage/event_batch.h"
#include "storage/schema.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

using namespace tarrow;

namespace {

constexpr int kBatch = 256;

std::filesystem::path fresh_library(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / "tarrow-bench";
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  if (!init_schema(path)) std::abort();
  Storage s;
  set_database_path(s, path);
  auto conn = open_connection(s).value();
  if (!conn.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-1', 0, 0)")) std::abort();
  return path;
}

// A realistic mix: mostly parameter moves over a few controls, some clip
// edits and heartbeats.
std::vector<TarrowEvent> make_batch(int64_t& t) {
  std::vector<TarrowEvent> batch;
  for (int i = 0; i < kBatch; ++i) {
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "ableton";
    e.session_id = "session-1";
    e.timestamp_ms = static_cast<uint64_t>(t += 37);
    if (i % 16 == 0) {
      e.event_type = "heartbeat";
      e.title = "Heartbeat";
      e.payload = R"({"bridge_version":"1.4.0"})";
    } else if (i % 7 == 0) {
      e.event_type = "clip_notes_changed";
      e.title = "Clip Notes Changed";
      e.clip_name = "Lead Hook";
      e.track_name = "Lead";
      e.payload = R"({"notes_added":2,"notes_removed":1,"notes":[{"pitch":60,"start":0.0,"duration":0.25}]})";
    } else {
      e.event_type = "parameter_changed";
      e.title = "Parameter Changed";
      e.track_name = "Bass " + std::to_string(i % 4);
      e.device_name = "Operator";
      e.parameter_name = "Filter Freq";
      e.previous_parameter_value = 0.25 + (i % 10) * 0.01;
      e.parameter_value = 0.26 + (i % 10) * 0.01;
      e.parameter_display_value = std::to_string(200 + i) + " Hz";
      e.previous_parameter_display_value = std::to_string(199 + i) + " Hz";
      e.payload = R"({"track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","value":0.26})";
    }
    e.description = "A change in Live";
    batch.push_back(std::move(e));
  }
  return batch;
}

void BM_InsertEventBatch(benchmark::State& state) {
  Storage storage;
  set_database_path(storage, fresh_library("batch.sqlite"));
  int64_t t = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = make_batch(t);
    state.ResumeTiming();
    auto ids = insert_event_batch(storage, batch);
    if (!ids) state.SkipWithError(ids.error().c_str());
    benchmark::DoNotOptimize(ids);
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

// The floor: the same rows by a bare prepared INSERT in one transaction per
// batch, on a connection opened once.
void BM_FloorBareInsert(benchmark::State& state) {
  Storage storage;
  set_database_path(storage, fresh_library("floor.sqlite"));
  auto conn = open_connection(storage).value();
  auto insert = conn.prepare(
                        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description,"
                        " payload, track_name, device_name, parameter_name, parameter_value, previous_parameter_value,"
                        " parameter_display_value, previous_parameter_display_value, clip_name, created_at_ms,"
                        " value_unreadable) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,0)")
                    .value();
  int64_t t = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = make_batch(t);
    state.ResumeTiming();
    if (!conn.exec("BEGIN")) std::abort();
    for (const auto& e : batch) {
      insert.reset();
      insert.bind(1, e.session_id).bind(2, e.protocol).bind(3, e.source).bind(4, e.event_type)
          .bind(5, static_cast<int64_t>(e.timestamp_ms)).bind(6, e.title).bind(7, e.description).bind(8, e.payload)
          .bind(9, e.track_name).bind(10, e.device_name).bind(11, e.parameter_name).bind(12, e.parameter_value)
          .bind(13, e.previous_parameter_value).bind(14, e.parameter_display_value)
          .bind(15, e.previous_parameter_display_value).bind(16, e.clip_name).bind(17, t);
      if (!insert.run()) std::abort();
    }
    if (!conn.exec("COMMIT")) std::abort();
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FloorBareInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InsertEventBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the ratio of the two rates after the table.
void print_batch_ratio(const bench::RatioReporter& r) {
  const double floor = r.figure("BM_FloorBareInsert"), ours = r.figure("BM_InsertEventBatch");
  if (floor > 0 && ours > 0)
    std::printf("insert_event_batch: %.0f events/s, floor %.0f events/s, ratio %.2f of the floor (goal >= 0.50)\n",
                ours, floor, ours / floor);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(print_batch_ratio, bench::RatioReporter::counter("events_per_s"));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
