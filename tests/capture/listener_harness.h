// A real capture listener on an ephemeral loopback port, with a small line
// handler that does what the capture pipeline's first steps do (read the line,
// pass the peer guard, note heartbeats, convert, queue), so tests can drive it
// with the replay client and look at the metrics, the queue and the console.
#pragma once

#include <atomic>

#include "base/clock.h"
#include "base/log.h"
#include "capture/capture_listener.h"
#include "capture/capture_queue.h"
#include "capture/replay_client.h"
#include "records/capture_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarrow::test {

// Collects console lines from every thread.
class ConsoleRecorder {
 public:
  void write(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count_prefix(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Waits for a condition that another thread makes true; a generous bound
// keeps a broken listener from hanging the suite.
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline constexpr std::string_view kDisconnected = "Tarrow Studio: capture client disconnected (";

class ListenerHarness {
 public:
  explicit ListenerHarness(CaptureListenerConfig config = {}) : queue_(make_capture_queue()) {
    log_quiet(true);
    config.address = config.address == kCaptureAddress ? "127.0.0.1:0" : config.address;
    config.console = [this](std::string_view line) { console.write(line); };
    listener = std::make_unique<CaptureListener>(
        std::move(config), metrics,
        [this](std::string_view line, const PeerAddress& peer, PeerGuard& guard) { handle(line, peer, guard); });
  }
  ~ListenerHarness() { listener->stop(); }

  bool start() {
    auto started = listener->start();
    EXPECT_TRUE(started.has_value()) << started.error();
    return started.has_value();
  }

  std::string address() const { return listener->bound_address(); }

  // Plays the steps on the listener and waits until every connection the
  // replay opened has been read to its end.
  ReplayReport play(std::vector<ReplayStep> steps, ReplayOptions options = {}) {
    const size_t before = console.count_prefix(kDisconnected);
    options.address = address();
    if (!options.pause) options.pause = [this](int64_t, const ReplayProgress& p) { settle(p); };
    auto report = run_replay(ReplayScript{std::move(steps)}, options);
    EXPECT_TRUE(report.has_value()) << report.error();
    if (!report) return {};
    EXPECT_TRUE(eventually([&] {
      return console.count_prefix(kDisconnected) >= before + report->connections_opened &&
             listener->open_connections() == 0;
    }));
    return *report;
  }

  // Waits until the listener has handled every line sent so far and has seen
  // the connections the replay closed go away.
  void settle(const ReplayProgress& p) {
    EXPECT_TRUE(eventually([&] {
      // Lines the handler has finished, not merely received: a received line
      // may still be in the handler when the test moves the clock on.
      return finished_.load() + metrics.oversized_packets.load() + blank_or_lost_ >= p.lines_sent &&
             listener->open_connections() == p.open_connections;
    }));
  }

  std::vector<std::string> handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  std::vector<TarrowEvent> drain() {
    std::vector<TarrowEvent> out;
    while (auto e = queue_.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Lines the test knows the listener will not count (blank lines), so
  // settle() does not wait for them.
  void expect_uncounted(size_t n) { blank_or_lost_ += n; }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ListenerMetrics metrics;
  Shared<ConnectionState> connection;
  ConsoleRecorder console;
  std::unique_ptr<CaptureListener> listener;
  // A line holding this text makes the handler throw.
  std::string throw_marker = "\"boom\"";

 private:
  void handle(std::string_view line, const PeerAddress& peer, PeerGuard& guard) {
    struct Finished {
      std::atomic<size_t>& n;
      ~Finished() { n.fetch_add(1); }
    } finished{finished_};
    {
      std::lock_guard lock(mutex_);
      handled_.emplace_back(line);
    }
    if (line.find(throw_marker) != std::string_view::npos) throw std::runtime_error("handler failed");
    auto event = read_capture_line(line, *clock);
    if (!event) {
      reject_capture_line(metrics, event.error());
      return;
    }
    const auto source = event->find("source");
    const std::string_view source_text =
        source->is_string() ? std::string_view(source->get_ref<const std::string&>()) : std::string_view();
    const auto type = event->find("event_type");
    const std::string_view type_text =
        type != event->end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>())
                                                    : std::string_view();
    if (!admit_peer_event(guard, peer, source_text, type_text, capture_now_ms(*clock))) return;
    if ((*event)["event_type"] == "heartbeat") {
      record_heartbeat(connection, *event, *clock);
      return;
    }
    auto record = read_capture_event(*event);
    if (!record) {
      metrics.malformed_packets.fetch_add(1);
      return;
    }
    enqueue_capture_event(queue_.first, std::move(*record), metrics);
  }

  std::pair<CaptureSender, CaptureReceiver> queue_;
  mutable std::mutex mutex_;
  std::vector<std::string> handled_;
  size_t blank_or_lost_ = 0;
  std::atomic<size_t> finished_{0};
};

}  // namespace tarrow::test
