// What the capture benchmarks share: a generated Live session replayed over
// loopback into a fresh library through the whole capture road, the figures
// of one run (events/s stored, events lost by class, line sent to row
// committed), and the store's own batch-insert floor that they are set
// against in the same run.
#pragma once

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

namespace tarrow::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kSetPath = R"(C:\\Music\\Bench Project\\Bench.als)";

// One generated event: its line and its class.
struct Generated {
  std::string line;
  EventClass cls;
};

// A producer's session, by share of events: parameter moves and volume
// rides (Important), beat and selection chatter (Coalescible), and track,
// device and note edits (Critical), with a heartbeat every 1,000 events.
inline std::vector<Generated> generate_session(size_t count) {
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

inline std::string heartbeat_line() {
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

inline std::filesystem::path fresh_library(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / "tarrow-bench";
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  if (!init_schema(path)) std::abort();
  return path;
}

inline int connect_to(const std::string& address) {
  const auto peer = PeerAddress::parse(address).value();
  sockaddr_storage addr{};
  const socklen_t len = peer.to_sockaddr(addr);
  const int fd = ::socket(peer.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) std::abort();
  return fd;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The ids of this process's threads.
inline std::set<long> thread_ids() {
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

inline ThreadTimes thread_times(long tid) {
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
  // The listener's own threads for the connection (the one that reads and
  // parses lines, the one that hands them on), over the same span.
  std::vector<ThreadTimes> readers;
};

// Replays `count` events. With `rate` 0 the client sends as fast as it can;
// otherwise it keeps to `rate` events per second in 10 ms steps.
inline RunResult replay_session(size_t count, size_t rate, const std::string& library) {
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
  ListenerMetrics& m = state.listener_metrics;
  while (m.packets_received.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::pair<long, ThreadTimes>> readers;
  for (long id : thread_ids()) {
    if (!before.contains(id) && id != worker) readers.emplace_back(id, thread_times(id));
  }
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

  // The connection stays open until everything is stored: its threads end
  // with it, and their times are read first.
  while (m.packets_received.load() < lines || m.events_emitted.load() < m.events_queued.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto end = Clock::now();
  const ThreadTimes worker_end = thread_times(worker);
  result.worker = {worker_end.run_s - worker_start.run_s, worker_end.wait_s - worker_start.wait_s};
  for (const auto& [id, start_times] : readers) {
    const ThreadTimes end_times = thread_times(id);
    const ThreadTimes spent{end_times.run_s - start_times.run_s, end_times.wait_s - start_times.wait_s};
    // The accept loop and other idle threads are left out.
    if (spent.run_s * 10 > result.worker.run_s) result.readers.push_back(spent);
  }
  ::close(fd);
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

inline void report(benchmark::State& state, const RunResult& r) {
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
  double busiest = 0;
  for (const auto& t : r.readers) busiest = std::max(busiest, t.run_s);
  state.counters["reader_cpu_us_per_event"] = r.stored ? busiest * 1e6 / double(r.stored) : 0.0;
}

// The store alone: the same events, in 256-event batches, as fast as it
// takes them. Each line is read into its event as the listener reads it, so
// the store is given exactly the rows the flood stores.
inline void BM_StoreBatchFloor(benchmark::State& state) {
  Storage storage;
  set_database_path(storage, fresh_library("pipeline-floor.sqlite"));
  auto take = start_fresh_session(storage).value();
  const auto session = generate_session(kBatchLimit);
  std::vector<TarrowEvent> batch;
  for (const auto& g : session) {
    auto read = read_capture_line(g.line, *system_clock());
    if (!read) std::abort();
    auto e = read_capture_event(*read);
    if (!e) std::abort();
    e->session_id = take.session_id;
    batch.push_back(std::move(*e));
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

}  // namespace tarrow::bench
