// Storing capture events: 256-event batches through insert_event_batch into a
// WAL library on disk, beside the floor of a bare prepared INSERT loop of the
// same rows in one transaction, measured in the same run. Beside them, what
// each step beyond the bare INSERT would cost on its own: a connection opened
// and its statements prepared per batch, the action rule's own work, a label
// written by a second UPDATE per row, and, inside the floor, what the event
// log's secondary indexes cost the INSERT.
#include "actions/actions.h"
#include "storage/event_batch.h"
#include "storage/schema.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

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
  // The rule state is kept from batch to batch, as the persistence worker
  // keeps it.
  ActionStateCache action_states;
  int64_t t = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = make_batch(t);
    state.ResumeTiming();
    auto ids = insert_event_batch(storage, batch, nullptr, &action_states);
    if (!ids) state.SkipWithError(ids.error().c_str());
    benchmark::DoNotOptimize(ids);
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

constexpr std::string_view kBareInsert =
    "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description,"
    " payload, track_name, device_name, parameter_name, parameter_value, previous_parameter_value,"
    " parameter_display_value, previous_parameter_display_value, clip_name, created_at_ms,"
    " value_unreadable) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,0)";

void bind_bare(Statement& insert, const TarrowEvent& e, int64_t t) {
  insert.reset();
  insert.bind(1, e.session_id).bind(2, e.protocol).bind(3, e.source).bind(4, e.event_type)
      .bind(5, static_cast<int64_t>(e.timestamp_ms)).bind(6, e.title).bind(7, e.description).bind(8, e.payload)
      .bind(9, e.track_name).bind(10, e.device_name).bind(11, e.parameter_name).bind(12, e.parameter_value)
      .bind(13, e.previous_parameter_value).bind(14, e.parameter_display_value)
      .bind(15, e.previous_parameter_display_value).bind(16, e.clip_name).bind(17, t);
}

// The bare INSERT loop in one transaction per batch; `per_row` runs after
// each row (nothing for the floor itself).
using PerRow = std::function<void(Connection&, const TarrowEvent&, int64_t row_id)>;
void bare_insert_loop(benchmark::State& state, const char* library, bool open_per_batch, const char* before = nullptr,
                      PerRow per_row = {}) {
  Storage storage;
  set_database_path(storage, fresh_library(library));
  auto conn = open_connection(storage).value();
  if (before && !conn.exec(before)) std::abort();
  auto insert = conn.prepare(kBareInsert).value();
  int64_t t = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = make_batch(t);
    state.ResumeTiming();
    if (open_per_batch) {
      conn = open_connection(storage).value();
      insert = conn.prepare(kBareInsert).value();
    }
    if (!conn.exec("BEGIN")) std::abort();
    for (const auto& e : batch) {
      bind_bare(insert, e, t);
      if (!insert.run()) std::abort();
      if (per_row) per_row(conn, e, conn.last_insert_rowid());
    }
    if (!conn.exec("COMMIT")) std::abort();
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

// The floor: the same rows by a bare prepared INSERT in one transaction per
// batch, on a connection opened once.
void BM_FloorBareInsert(benchmark::State& state) { bare_insert_loop(state, "floor.sqlite", false); }

// The floor with a connection opened (pragmas, schema read) and the INSERT
// prepared anew for every batch.
void BM_CostOpenPerBatch(benchmark::State& state) { bare_insert_loop(state, "open-per-batch.sqlite", true); }

ActionRuleInput rule_input(const TarrowEvent& e, int64_t row_id) {
  return ActionRuleInput{change_target_key(e.event_type, e.track_name, e.device_name, e.parameter_name),
                         e.event_type,
                         row_id,
                         static_cast<int64_t>(e.timestamp_ms),
                         is_unreadable_payload(e.payload),
                         same_change_value(e.previous_parameter_display_value, e.parameter_display_value,
                                           e.previous_parameter_value, e.parameter_value)};
}

// The floor with each row's label stored by a second statement, an UPDATE
// of the row just written.
void BM_CostLabelUpdate(benchmark::State& state) {
  ActionRuleState rule;
  std::optional<Statement> update;
  bare_insert_loop(state, "label-update.sqlite", false, nullptr,
                   [&](Connection& conn, const TarrowEvent& e, int64_t row_id) {
                     if (!update) update = conn.prepare(ACTION_LABEL_UPDATE_SQL).value();
                     if (auto label = apply_action_rule(rule, rule_input(e, row_id))) {
                       update->reset();
                       update->bind(1, label->action_id).bind(2, label->cause).bind(3, row_id);
                       if (!update->run()) std::abort();
                     }
                   });
}

// The floor on an event log without its five secondary indexes: what the
// indexes cost the bare INSERT itself.
void BM_FloorWithoutIndexes(benchmark::State& state) {
  bare_insert_loop(state, "no-indexes.sqlite", false,
                   "DROP INDEX idx_events_session_id; DROP INDEX idx_events_timestamp_ms;"
                   " DROP INDEX idx_events_session_time; DROP INDEX idx_events_session_actions;"
                   " DROP INDEX idx_events_session_counts;");
}

// The action rule's own work (control keys, value test, payload scan, the
// fold) over the batch, without the library.
void BM_CostActionRule(benchmark::State& state) {
  ActionRuleState rule;
  int64_t t = 1'700'000'000'000, id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = make_batch(t);
    state.ResumeTiming();
    for (const auto& e : batch) benchmark::DoNotOptimize(apply_action_rule(rule, rule_input(e, ++id)));
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FloorBareInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InsertEventBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CostOpenPerBatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CostLabelUpdate)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FloorWithoutIndexes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CostActionRule)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints the ratio of the two rates after the table, then what each step
// beyond the bare INSERT costs a batch, from the rates of its own run.
void print_batch_ratio(const bench::RatioReporter& r) {
  const double floor = r.figure("BM_FloorBareInsert"), ours = r.figure("BM_InsertEventBatch");
  if (floor > 0 && ours > 0)
    std::printf("insert_event_batch: %.0f events/s, floor %.0f events/s, ratio %.2f of the floor (goal >= 0.90)\n",
                ours, floor, ours / floor);
  // Milliseconds a 256-event batch takes at a rate.
  auto batch_ms = [](double rate) { return rate > 0 ? 1000.0 * kBatch / rate : 0.0; };
  const double base = batch_ms(floor);
  auto beyond = [&](const char* what, const char* name) {
    const double rate = r.figure(name);
    if (floor > 0 && rate > 0) std::printf("  %s: %+.3f ms per batch beyond the floor's %.3f ms\n", what, batch_ms(rate) - base, base);
  };
  if (floor > 0) {
    std::printf("what each step costs a 256-event batch:\n");
    beyond("insert_event_batch as a whole", "BM_InsertEventBatch");
    beyond("a connection opened and the INSERT prepared per batch", "BM_CostOpenPerBatch");
    beyond("each label written by a second UPDATE of its row", "BM_CostLabelUpdate");
    if (const double rule = r.figure("BM_CostActionRule"); rule > 0)
      std::printf("  the action rule's own work (keys, value test, payload scan): %.3f ms per batch\n", batch_ms(rule));
    if (const double bare = r.figure("BM_FloorWithoutIndexes"); bare > 0)
      std::printf("  inside the floor, the event log's five secondary indexes: %.3f ms of its %.3f ms\n",
                  base - batch_ms(bare), base);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(print_batch_ratio, bench::RatioReporter::counter("events_per_s"));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
