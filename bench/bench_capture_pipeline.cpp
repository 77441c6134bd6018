// The capture road as a whole: a generated Live session replayed over
// loopback into a fresh library, once as fast as the client can send and once
// at 5,000 events/s for 60 s, beside the store's own batch-insert floor
// measured in the same run. Each run reports events/s stored, events dropped
// by class, and the time from line sent to row committed (seen when its batch
// reaches the page, right after the commit). The steady run fails the program
// when a Critical event was lost.
#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/capture_pipeline.h"
#include "capture/event_catalog.h"
#include "capture/session.h"
#include "command/lock_helpers.h"
#include "storage/event_batch.h"
#include "storage/schema.h"
#include "storage/takes.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace tarrow;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSetPath = R"(C:\\Music\\Bench Project\\Bench.als)";

// One generated event: its line and its class.
struct Generated {
  std::string line;
  EventClass cls;
};

// A producer's session, by share of events: parameter moves and volume
// rides (Important), beat and selection chatter (Coalescible), and track,
// device and note edits (Critical), with a heartbeat every 1,000 events.
std::vector<Generated> generate_session(size_t count) {
  struct Kind {
    std::string_view type;
    int weight;
    std::string_view extra;
  };
  static constexpr std::array<Kind, 8> kinds = {{
      {"parameter_changed", 40, R"("track":"2-Bass","device":"Operator","param":"Filter Freq","value":0.5,"previous_value":0.25,)"},
      {"volume_changed", 10, R"("track":"1-Drums","value":0.7,"previous_value":0.6,)"},
      {"beat_time_changed", 20, R"("beats":16.0,)"},
      {"track_selected", 10, R"("track":"3-Pad",)"},
      {"clip_notes_changed", 8, R"("track":"4-Lead","clip":"Hook",)"},
      {"device_added", 5, R"("track":"4-Lead","device":"Reverb",)"},
      {"track_created", 4, R"("track":"5-New",)"},
      {"clip_created", 3, R"("track":"4-Lead","clip":"Hook 2",)"},
  }};
  std::vector<const Kind*> wheel;
  for (const auto& k : kinds) {
    for (int i = 0; i < k.weight; ++i) wheel.push_back(&k);
  }
  std::vector<Generated> out;
  out.reserve(count);
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (size_t seq = 0; seq < count; ++seq) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const Kind& k = *wheel[state % wheel.size()];
    std::string line = R"({"source":"control_surface","event_type":")" + std::string(k.type) + "\"," +
                       std::string(k.extra) + R"("payload":{"seq":)" + std::to_string(seq) + "}}\n";
    out.push_back({std::move(line), event_class(k.type)});
  }
  return out;
}

std::string heartbeat_line() {
  return R"({"source":"control_surface","event_type":"heartbeat","project_path":")" + std::string(kSetPath) +
         R"(","payload":{"bridge_version":"bench"}})" + "\n";
}

// What the bench reads of one event the page was sent.
struct SeenEvent {
  bool stored = false;  // the insert gave it an id
  EventClass cls = EventClass::Coalescible;
  size_t seq = 0;
};

// Reads the page's batches as they arrive, keeping only what the figures
// need: each event's stored id (or none), its class and the sequence number
// its payload carries, with the time the batch arrived. The page's own stream
// lets go of a batch's text once it is sent; a sink that kept every text (a
// few hundred MB for a flood) would have the worker touch fresh memory for
// every batch, which the program never does.
class TimingSink final : public EventSink {
 public:
  bool emit(std::string_view event, std::string json) override {
    if (event != kCaptureEventsEvent) return true;
    const auto now = Clock::now();
    std::vector<SeenEvent> seen = read_batch(json);
    std::lock_guard lock(mutex_);
    batches_.emplace_back(now, std::move(seen));
    return true;
  }
  std::vector<std::pair<Clock::time_point, std::vector<SeenEvent>>> take() {
    std::lock_guard lock(mutex_);
    return std::move(batches_);
  }

 private:
  // The batch text as write_capture_events writes it: each object begins with
  // its id, and the bench's payloads are {"seq":N}, written as a JSON text.
  std::vector<SeenEvent> read_batch(std::string_view json) {
    static constexpr std::string_view kId = "{\"id\":";
    static constexpr std::string_view kType = "\"event_type\":\"";
    static constexpr std::string_view kSeq = "\"payload\":\"{\\\"seq\\\":";
    std::vector<SeenEvent> out;
    size_t at = 0;
    auto number = [&](size_t from) {
      size_t n = 0;
      while (from < json.size() && json[from] >= '0' && json[from] <= '9') n = n * 10 + size_t(json[from++] - '0');
      return n;
    };
    while ((at = json.find(kId, at)) != std::string_view::npos) {
      SeenEvent e;
      at += kId.size();
      e.stored = json.compare(at, 4, "null") != 0;
      const size_t type = json.find(kType, at);
      const size_t seq = json.find(kSeq, at);
      if (type == std::string_view::npos || seq == std::string_view::npos) std::abort();
      const size_t type_at = type + kType.size();
      e.cls = class_of(json.substr(type_at, json.find('"', type_at) - type_at));
      e.seq = number(seq + kSeq.size());
      out.push_back(e);
      at = seq;
    }
    return out;
  }
  EventClass class_of(std::string_view type) {
    for (const auto& [name, cls] : classes_) {
      if (name == type) return cls;
    }
    classes_.emplace_back(std::string(type), event_class(type));
    return classes_.back().second;
  }

  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::vector<SeenEvent>>> batches_;
  std::vector<std::pair<std::string, EventClass>> classes_;  // the worker's thread only
};

std::filesystem::path fresh_library(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / "tarrow-bench";
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  if (!init_schema(path)) std::abort();
  return path;
}

int connect_to(const std::string& address) {
  const auto peer = PeerAddress::parse(address).value();
  sockaddr_storage addr{};
  const socklen_t len = peer.to_sockaddr(addr);
  const int fd = ::socket(peer.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) std::abort();
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The ids of this process's threads.
std::set<long> thread_ids() {
  std::set<long> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stol(entry.path().filename().string()));
  return ids;
}

// How long a thread has run on a CPU, and how long it was ready to run but
// waited for one, in seconds, as the kernel's scheduler counts them.
struct ThreadTimes {
  double run_s = 0;
  double wait_s = 0;
};

ThreadTimes thread_times(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double run_ns = 0, wait_ns = 0;
  in >> run_ns >> wait_ns;
  return {run_ns / 1e9, wait_ns / 1e9};
}

struct RunResult {
  double seconds = 0;           // first line sent to last batch stored
  size_t sent = 0;
  size_t stored = 0;
  std::map<EventClass, size_t> sent_by_class;
  std::map<EventClass, size_t> stored_by_class;
  uint64_t dropped_packets = 0;
  uint64_t protected_dropped = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  ThreadTimes worker;  // the persistence worker's, over the same span as `seconds`
};

// Replays `count` events. With `rate` 0 the client sends as fast as it can;
// otherwise it keeps to `rate` events per second in 10 ms steps.
RunResult replay_session(size_t count, size_t rate, const std::string& library) {
  RunResult result;
  const auto session = generate_session(count);
  AppState state;
  {
    auto storage = expect_storage_lock(state.storage_state);
    set_database_path(*storage, fresh_library(library));
    auto take = recover_active_session(*storage);
    if (!take || !take->session_id || !take->started_at_ms) std::abort();
    auto session = expect_session_lock(state.session_state);
    activate_session(*session, *take->session_id, *take->started_at_ms, *take->started_at_ms);
  }
  auto sink = std::make_shared<TimingSink>();
  CaptureOptions options;
  options.address = "127.0.0.1:0";
  options.console = [](std::string_view) {};
  const auto before = thread_ids();
  auto runtime = start_capture_listener(state, AppHandle{{}, sink}, options);
  if (!runtime->listening()) std::abort();
  // The listener starts the persistence worker first of its threads, so it
  // has the lowest of the new ids.
  long worker = 0;
  for (long id : thread_ids()) {
    if (!before.contains(id)) {
      worker = id;
      break;
    }
  }

  std::vector<Clock::time_point> sent_at(count);
  const int fd = connect_to(runtime->bound_address());
  size_t lines = 1;
  send_all(fd, heartbeat_line());
  const ThreadTimes worker_start = thread_times(worker);
  const auto start = Clock::now();
  const size_t step = rate == 0 ? 512 : std::max<size_t>(1, rate / 100);
  std::string chunk;
  for (size_t first = 0; first < count; first += step) {
    const size_t last = std::min(count, first + step);
    chunk.clear();
    for (size_t i = first; i < last; ++i) {
      chunk += session[i].line;
      if ((i + 1) % 1'000 == 0) {
        chunk += heartbeat_line();
        ++lines;
      }
    }
    if (rate != 0) std::this_thread::sleep_until(start + std::chrono::microseconds(first * 1'000'000 / rate));
    const auto now = Clock::now();
    for (size_t i = first; i < last; ++i) sent_at[i] = now;
    send_all(fd, chunk);
    lines += last - first;
  }
  ::close(fd);

  ListenerMetrics& m = state.listener_metrics;
  while (m.packets_received.load() < lines || m.events_emitted.load() < m.events_queued.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto end = Clock::now();
  const ThreadTimes worker_end = thread_times(worker);
  result.worker = {worker_end.run_s - worker_start.run_s, worker_end.wait_s - worker_start.wait_s};
  runtime->stop();
  result.dropped_packets = m.dropped_packets.load();
  result.protected_dropped = m.protected_dropped.load();

  std::vector<double> latencies;
  latencies.reserve(count);
  for (auto& [when, batch] : sink->take()) {
    for (const auto& e : batch) {
      if (!e.stored) continue;
      if (e.seq >= count) std::abort();
      latencies.push_back(std::chrono::duration<double, std::milli>(when - sent_at[e.seq]).count());
      ++result.stored_by_class[e.cls];
      ++result.stored;
    }
  }
  for (const auto& g : session) ++result.sent_by_class[g.cls];
  result.sent = count;
  result.seconds = std::chrono::duration<double>(end - start).count();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    result.p50_ms = latencies[latencies.size() / 2];
    result.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return result;
}

void report(benchmark::State& state, const RunResult& r) {
  state.counters["events_per_s"] = double(r.stored) / r.seconds;
  state.counters["sent"] = double(r.sent);
  state.counters["stored"] = double(r.stored);
  state.counters["p50_ms"] = r.p50_ms;
  state.counters["p99_ms"] = r.p99_ms;
  for (auto cls : {EventClass::Critical, EventClass::Important, EventClass::Coalescible}) {
    const auto sent = r.sent_by_class.count(cls) ? r.sent_by_class.at(cls) : 0;
    const auto stored = r.stored_by_class.count(cls) ? r.stored_by_class.at(cls) : 0;
    state.counters["dropped_" + std::string(event_class_name(cls))] = double(sent - stored);
  }
  state.counters["queue_full_drops"] = double(r.dropped_packets);
  state.counters["worker_cpu_us_per_event"] = r.stored ? r.worker.run_s * 1e6 / double(r.stored) : 0.0;
  state.counters["worker_waited_share"] = r.worker.wait_s / r.seconds;
}

// The store alone: the same events, built directly, in 256-event batches,
// as fast as it takes them.
void BM_StoreBatchFloor(benchmark::State& state) {
  Storage storage;
  set_database_path(storage, fresh_library("pipeline-floor.sqlite"));
  auto take = start_fresh_session(storage).value();
  const auto session = generate_session(kBatchLimit);
  std::vector<TarrowEvent> batch;
  for (const auto& g : session) {
    std::string_view line(g.line);
    line.remove_suffix(1);
    auto parsed = Json::parse(line);
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "control_surface";
    e.event_type = parsed["event_type"];
    e.title = event_title(e.event_type);
    e.description = event_description(e.event_type);
    e.payload = parsed["payload"].dump();
    e.session_id = take.session_id;
    if (parsed.contains("track")) e.track_name = parsed["track"];
    if (parsed.contains("device")) e.device_name = parsed["device"];
    if (parsed.contains("param")) e.parameter_name = parsed["param"];
    batch.push_back(std::move(e));
  }
  // Stamped as the line handler stamps lines sent without a time: the wall
  // clock's millisecond when the batch is made. The rule state is kept from
  // batch to batch, as the persistence worker keeps it.
  ActionStateCache action_states;
  for (auto _ : state) {
    const auto t = static_cast<uint64_t>(now_ms(*system_clock()).value());
    for (auto& e : batch) e.timestamp_ms = t;
    auto ids = insert_event_batch(storage, batch, nullptr, &action_states);
    if (!ids) state.SkipWithError(ids.error().c_str());
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()) * kBatchLimit,
                                                      benchmark::Counter::kIsRate);
}

void BM_PipelineFlood(benchmark::State& state) {
  for (auto _ : state) report(state, replay_session(200'000, 0, "pipeline-flood.sqlite"));
}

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
BENCHMARK(BM_PipelineFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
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
      } else if (name.find("Flood") != std::string::npos) {
        flood_ran_ = true;
        flood_ = v;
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
    if (flood_ran_) {
      line("capture pipeline, flood", flood_);
      // The worker's own cost, which the machine's load moves least: its CPU
      // time per stored event against the store's per event in the floor.
      const double floor_us = floor_cpu_ > 0 ? 1e6 / floor_cpu_ : 0.0;
      std::printf("capture pipeline, flood: the persistence worker ran %.2f us of CPU per stored event (%.2fx the "
                  "store's %.2f us in the floor) and waited for a CPU %.0f %% of the flood\n",
                  flood_[6], floor_us > 0 ? flood_[6] / floor_us : 0.0, floor_us, 100 * flood_[7]);
    }
    if (steady_ran_) {
      line("capture pipeline, 5,000 events/s for 60 s", steady_);
      std::printf("5,000 events/s for 60 s: %.0f Critical events dropped (goal 0)\n", steady_[3]);
    }
  }

 private:
  double floor_ = 0;      // events/s by the clock
  double floor_cpu_ = 0;  // events/s by the thread's CPU time
  bool flood_ran_ = false, steady_ran_ = false;
  // events/s, p50, p99, dropped Critical, Important, Coalescible, worker CPU us/event, worker waited share
  std::array<double, 8> flood_{}, steady_{};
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
