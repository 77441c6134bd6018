// Reading the history back on a large library: 1,000 sessions and 1,000,000
// events (one session of 100,000, a live-set snapshot of 40 KB with one track
// per session).
// Each query runs beside the floor of a bare SELECT of the same rows in the
// same run. The long session's timeline is timed as the page waits for it:
// the load_session_events command's whole answer, its JSON text included;
// the records alone (what the version bundle reads) are timed beside it.
// The command reads a long take in ranges on as many cores as are idle when
// it starts (one when none are), so on a busy machine its figure moves with
// the load more than the floor's does.
// The last pair is the native side of opening the long session in
// the Changelog: the version bundle's answer, as the command writes it, for
// that one session (its projection already up to date), beside a bare read
// of its event and parameter-change rows.
#include "app_state/app_state.h"
#include "changes/changes_commands.h"
#include "changes/projection_rebuild.h"
#include "changes/version_bundle.h"
#include "command/lock_helpers.h"
#include "storage/history_commands.h"
#include "storage/schema.h"
#include "storage/session_queries.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

using namespace tarrow;

namespace {

constexpr int kSessions = 1000;
constexpr int kEvents = 1'000'000;
constexpr int kBigSession = 100'000;
const char* kBigId = "session-1700000000000";
constexpr const char* kSnapshotHead = R"({"tracks":[{"id":1,"name":"Bass"})";

Storage library() {
  static Storage storage = [] {
    auto dir = std::filesystem::temp_directory_path() / "tarrow-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / "history.sqlite";
    Storage s;
    bool ready = false;
    if (std::filesystem::exists(path)) {
      set_database_path(s, path);
      auto conn = open_connection(s).value();
      auto st = conn.prepare("SELECT count(*) FROM events").value();
      ready = st.step().value() && st.int64(0) == kEvents;
      // A library generated before the snapshot held a track is made again.
      auto snap = conn.prepare("SELECT count(*) FROM events WHERE event_type = 'live_set_snapshot' AND "
                               "substr(payload, 1, ?1) = ?2")
                      .value();
      snap.bind(1, static_cast<int64_t>(std::strlen(kSnapshotHead))).bind(2, std::string(kSnapshotHead));
      ready = ready && snap.step().value() && snap.int64(0) == kSessions;
    }
    if (!ready) {
      std::fprintf(stderr, "generating %d sessions and %d events...\n", kSessions, kEvents);
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
      if (!init_schema(path)) std::abort();
      set_database_path(s, path);
      auto conn = open_connection(s).value();
      if (!conn.exec("BEGIN")) std::abort();
      auto session = conn.prepare(
                             "INSERT INTO sessions (id, capture_status, started_at_ms, ended_at_ms, created_at_ms) "
                             "VALUES (?1, 'complete', ?2, ?3, ?2)")
                         .value();
      auto event = conn.prepare(
                           "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, "
                           "description, payload, track_name, device_name, parameter_name, parameter_value, "
                           "previous_parameter_value, created_at_ms, value_unreadable, action_id, action_cause) "
                           "VALUES (?1, 'tarrow.protocol.v1', 'ableton', ?2, ?3, ?4, 'A change in Live', ?5, ?6, "
                           "'Operator', 'Filter Freq', ?7, ?8, ?3, 0, ?9, ?10)")
                       .value();
      // One track, so that a take's projection, once built, is current and
      // skipped as a real take's is (a take that projects no track is built
      // again on every read).
      const std::string snapshot = std::string(kSnapshotHead) + std::string(40'000, ' ') + "]}";
      int64_t row = 0;
      for (int i = 0; i < kSessions; ++i) {
        const int64_t start = 1'700'000'000'000 + int64_t(i) * 10'000'000;
        const std::string id = "session-" + std::to_string(start);
        session.reset();
        session.bind(1, id).bind(2, start).bind(3, start + 9'000'000);
        if (!session.run()) std::abort();
        const int n = i == 0 ? kBigSession : (kEvents - kBigSession) / (kSessions - 1) + (i <= (kEvents - kBigSession) % (kSessions - 1) ? 1 : 0);
        for (int k = 0; k < n; ++k) {
          ++row;
          const bool snap = k == 0;
          const bool heart = k % 20 == 1;
          event.reset();
          event.bind(1, id)
              .bind(2, snap ? "live_set_snapshot" : heart ? "heartbeat" : "parameter_changed")
              .bind(3, start + k * 50)
              .bind(4, snap ? "Live Set Snapshot" : heart ? "Heartbeat" : "Parameter Changed")
              .bind(5, snap ? snapshot : std::string(R"({"track_name":"Bass","value":0.5})"))
              .bind(6, std::string("Bass ") + std::to_string(k % 8))
              .bind(7, 0.5 + k * 1e-6)
              .bind(8, 0.5);
          if (!snap && !heart) event.bind(9, row).bind(10, "unknown");
          else event.bind(9, std::nullopt).bind(10, std::nullopt);
          if (!event.run()) std::abort();
        }
      }
      if (!conn.exec("COMMIT")) std::abort();
    }
    return s;
  }();
  return storage;
}

void BM_ListSavedSessions(benchmark::State& state) {
  Storage s = library();
  for (auto _ : state) {
    auto list = read_saved_sessions(s);
    if (!list || list->size() != kSessions) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}

void BM_FloorListRows(benchmark::State& state) {
  Storage s = library();
  for (auto _ : state) {
    auto conn = open_connection(s).value();
    auto st = conn.prepare(
                      "SELECT sessions.id, sessions.started_at_ms, events.id, events.created_at_ms, events.event_type, "
                      "events.action_id, events.action_cause FROM sessions LEFT JOIN events ON events.session_id = "
                      "sessions.id")
                  .value();
    int64_t n = 0;
    while (st.step().value()) n += st.int64(3);
    benchmark::DoNotOptimize(n);
  }
}

// One command's answer through the dispatcher, as the page host receives it.
Answer answer_of(Dispatcher& dispatcher, const char* command, const Json& args) {
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  dispatcher.dispatch_invoke(
      Invoke{command, args, {}, [&](Answer given) { answered.set_value(std::move(given)); }});
  return answer.get();
}

void BM_Timeline100k(benchmark::State& state) {
  Storage s = library();
  AppState app;
  *expect_storage_lock(app.storage_state) = s;
  Dispatcher dispatcher(Injected{&app}, 1);
  register_history_commands(dispatcher);
  const Json args{{"sessionId", kBigId}};
  for (auto _ : state) {
    const Answer a = answer_of(dispatcher, "load_session_events", args);
    if (a.kind != Answer::Kind::Resolve) state.SkipWithError("timeline failed");
    state.counters["MB"] = double(a.json.size()) / 1e6;
  }
}

void BM_TimelineRecords100k(benchmark::State& state) {
  Storage s = library();
  for (auto _ : state) {
    auto detail = read_session_events(s, kBigId);
    if (!detail || detail->events.size() != kBigSession) state.SkipWithError("timeline failed");
    benchmark::DoNotOptimize(detail);
  }
}

// The timeline's own SELECT, as the command runs it.
constexpr const char* kTimelineSelect =
    "SELECT id, source, event_type, timestamp_ms, title, description, CASE WHEN event_type IN "
    "('live_set_snapshot', 'session_snapshot', 'set_snapshot') THEN NULL ELSE payload END, "
    "session_id, track_name, track_type, device_id, device_name, device_chain, parameter_name, "
    "parameter_value, previous_parameter_value, parameter_value_percent, "
    "previous_parameter_value_percent, clip_name, sample_name, file_path, bpm, playing, "
    "parameter_display_value, previous_parameter_display_value, parameter_is_quantized, "
    "(action_id = id AND action_cause = 'unknown'), action_id, action_cause FROM events WHERE "
    "session_id = ?1 ORDER BY timestamp_ms ASC, id ASC";

void BM_FloorTimelineRows(benchmark::State& state) {
  Storage s = library();
  for (auto _ : state) {
    auto conn = open_connection(s).value();
    auto st = conn.prepare(kTimelineSelect).value();
    st.bind(1, kBigId);
    int64_t n = 0;
    while (st.step().value()) {
      n += st.int64(0) + static_cast<int64_t>(st.text(2).size() + st.text(6).size());
    }
    benchmark::DoNotOptimize(n);
  }
}

// The same SELECT with every value of every row fetched once, as any reader
// that hands all of a row on must: the least an answer carrying the whole row
// can cost before a byte of it is written.
void BM_FloorTimelineValues(benchmark::State& state) {
  Storage s = library();
  for (auto _ : state) {
    auto conn = open_connection(s).value();
    auto st = conn.prepare(kTimelineSelect).value();
    st.bind(1, kBigId);
    const int columns = st.column_count();
    int64_t n = 0;
    while (st.step().value()) {
      for (int c = 0; c < columns; ++c) {
        switch (st.column_type(c)) {
          case SQLITE_INTEGER: n += st.int64(c); break;
          case SQLITE_FLOAT: n += static_cast<int64_t>(st.real(c)); break;
          case SQLITE_NULL: break;
          default: n += static_cast<int64_t>(st.text_view(c).size());
        }
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

// The long session's projection, brought up to date once: the bundle's
// rebuild is timed in bench_projection, and an unchanged session skips it.
Storage built_library() {
  static Storage s = [] {
    Storage lib = library();
    if (auto built = materialize_session_schema(lib, kBigId); !built) {
      std::fprintf(stderr, "rebuild failed: %s\n", built.error().c_str());
      std::abort();
    }
    return lib;
  }();
  return s;
}

void BM_Bundle100k(benchmark::State& state) {
  Storage s = built_library();
  AppState app;
  *expect_storage_lock(app.storage_state) = s;
  Dispatcher dispatcher(Injected{&app}, 1);
  register_changes_commands(dispatcher);
  const Json args{{"sessionIds", Json::array({kBigId})}};
  for (auto _ : state) {
    const Answer a = answer_of(dispatcher, "load_version_bundle", args);
    if (a.kind != Answer::Kind::Resolve) state.SkipWithError("bundle failed");
    state.counters["MB"] = double(a.json.size()) / 1e6;
  }
}

void BM_FloorBundleRows(benchmark::State& state) {
  Storage s = built_library();
  for (auto _ : state) {
    auto conn = open_connection(s).value();
    int64_t n = 0;
    auto events = conn.prepare(
                          "SELECT id, source, event_type, timestamp_ms, title, description, payload, track_name, "
                          "device_name, parameter_name, parameter_value, previous_parameter_value, action_id, "
                          "action_cause FROM events WHERE session_id = ?1 ORDER BY timestamp_ms ASC, id ASC")
                      .value();
    events.bind(1, kBigId);
    while (events.step().value()) n += events.int64(0) + static_cast<int64_t>(events.text(2).size());
    auto changes = conn.prepare(
                           "SELECT id, event_type, parameter_id, track_name, track_id, device_name, parameter_name, "
                           "before_value, after_value, changed_at_ms FROM parameter_changes WHERE session_id = ?1 "
                           "ORDER BY changed_at_ms ASC, source_event_id ASC, id ASC")
                       .value();
    changes.bind(1, kBigId);
    while (changes.step().value()) n += static_cast<int64_t>(changes.text(0).size());
    benchmark::DoNotOptimize(n);
  }
}

// The first look at the long session the Changelog asks for: its latest
// rows only (the rest comes in pieces afterwards).
void BM_BundleFirstLook100k(benchmark::State& state) {
  Storage s = built_library();
  AppState app;
  *expect_storage_lock(app.storage_state) = s;
  Dispatcher dispatcher(Injected{&app}, 1);
  register_changes_commands(dispatcher);
  const Json args{{"sessionIds", Json::array({kBigId})}, {"inPieces", true}};
  for (auto _ : state) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    dispatcher.dispatch_invoke(
        Invoke{"load_version_bundle", args, {}, [&](Answer given) { answered.set_value(std::move(given)); }});
    const Answer a = answer.get();
    if (a.kind != Answer::Kind::Resolve) state.SkipWithError("first look failed");
    state.counters["MB"] = double(a.json.size()) / 1e6;
    // Each first look starts reading the rest of the take on a thread of its
    // own; take the pieces off the clock, so the next first look is timed
    // alone and not beside the reading this one began.
    state.PauseTiming();
    const auto look = Json::parse(a.json);
    if (look.contains("bundle") && look["bundle"].is_string()) {
      const std::string handle = look["bundle"].get<std::string>();
      for (int64_t piece = 0;; ++piece) {
        auto next = BundlePieces::shared().next(handle, piece);
        if (!next || !Json::parse(*next).value("more", false)) break;
      }
    }
    state.ResumeTiming();
  }
}

// A bare read of the rows the first look holds: the latest events and the
// parameter changes made from the first of them on.
void BM_FloorFirstLookRows(benchmark::State& state) {
  Storage s = built_library();
  for (auto _ : state) {
    auto conn = open_connection(s).value();
    int64_t n = 0;
    auto bound = conn.prepare(
                         "SELECT timestamp_ms FROM events WHERE session_id = ?1 "
                         "ORDER BY timestamp_ms DESC, id DESC LIMIT 1 OFFSET ?2")
                     .value();
    bound.bind(1, kBigId).bind(2, static_cast<int64_t>(kBundleFirstLookRows - 1));
    const int64_t from = bound.step().value() ? bound.int64(0) : 0;
    auto events = conn.prepare(
                          "SELECT id, source, event_type, timestamp_ms, title, description, payload, track_name, "
                          "device_name, parameter_name, parameter_value, previous_parameter_value, action_id, "
                          "action_cause FROM events WHERE session_id = ?1 AND timestamp_ms >= ?2 "
                          "ORDER BY timestamp_ms ASC, id ASC")
                      .value();
    events.bind(1, kBigId).bind(2, from);
    while (events.step().value()) n += events.int64(0) + static_cast<int64_t>(events.text(2).size());
    auto changes = conn.prepare(
                           "SELECT id, event_type, parameter_id, track_name, track_id, device_name, parameter_name, "
                           "before_value, after_value, changed_at_ms FROM parameter_changes WHERE session_id = ?1 "
                           "AND changed_at_ms >= ?2 ORDER BY changed_at_ms ASC, source_event_id ASC, id ASC")
                       .value();
    changes.bind(1, kBigId).bind(2, from);
    while (changes.step().value()) n += static_cast<int64_t>(changes.text(0).size());
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_FloorListRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSavedSessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorTimelineRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorTimelineValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timeline100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineRecords100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorBundleRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bundle100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFirstLookRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleFirstLook100k)->Unit(benchmark::kMillisecond);

void print_history_ratios(const bench::RatioReporter& r) {
  const auto ratio = [&](const char* ours, const char* floor) {
    if (r.figure(ours) > 0 && r.figure(floor) > 0)
      std::printf("%s: %.1f ms, floor %.1f ms, %.2fx the floor\n", ours, r.figure(ours), r.figure(floor),
                  r.figure(ours) / r.figure(floor));
  };
  ratio("BM_ListSavedSessions", "BM_FloorListRows");
  ratio("BM_Timeline100k", "BM_FloorTimelineRows");
  ratio("BM_Timeline100k", "BM_FloorTimelineValues");
  ratio("BM_TimelineRecords100k", "BM_FloorTimelineRows");
  ratio("BM_Bundle100k", "BM_FloorBundleRows");
  ratio("BM_BundleFirstLook100k", "BM_FloorFirstLookRows");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(print_history_ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
