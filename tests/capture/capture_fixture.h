// A fresh library, an AppState on a hand-moved clock, and the capture
// context the line handler, the rules and the worker run in, with a queue
// the test drains itself and every console line and log record kept.
#pragma once

#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/capture_context.h"
#include "capture/capture_line_handler.h"
#include "capture/capture_queue.h"
#include "command/lock_helpers.h"
#include "storage/schema.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarrow::test {

inline constexpr int64_t kStartWallMs = 1'700'000'000'000;

// Log records written while it lives (only the ones of `target`, if given).
class LogRecorder {
 public:
  struct Record {
    LogLevel level;
    std::string target;
    std::string message;
  };
  LogRecorder() {
    set_log_observer([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      records_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogRecorder() { set_log_observer({}); }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  bool has(LogLevel level, std::string_view message) const {
    for (const auto& r : records()) {
      if (r.level == level && r.message == message) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest()
      : clock(std::make_shared<ManualClock>(kStartWallMs, 1'000'000)),
        state(clock),
        queue(make_capture_queue()),
        ctx{state, [this](std::string_view line) { console_lines.emplace_back(line); }, pending, pairing,
            &queue.first, {}} {
    log_quiet(true);
  }

  void SetUp() override {
    const auto path = dir / "tarrow-studio.sqlite";
    auto r = init_schema(path, *clock);
    ASSERT_TRUE(r) << r.error();
    auto storage = expect_storage_lock(state.storage_state);
    set_database_path(*storage, path);
  }

  Storage storage() {
    auto guard = expect_storage_lock(state.storage_state);
    return *guard;
  }

  void exec(const std::string& sql) {
    auto conn = open_connection(storage()).value();
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }

  // The first column of the first row as text; "<none>" without a row and
  // "<null>" for NULL.
  std::string query(const std::string& sql) {
    auto conn = open_connection(storage()).value();
    auto st = conn.prepare(sql);
    if (!st) return "<error: " + st.error() + ">";
    auto row = st->step();
    if (!row) return "<error: " + row.error() + ">";
    if (!*row) return "<none>";
    return st->opt_text(0).value_or("<null>");
  }

  // One line through the handler, from the control-surface peer.
  void line(std::string_view text, const PeerAddress& from = control_surface_peer()) {
    handle_capture_line(ctx, text, from, guard);
  }

  std::vector<TarrowEvent> drain() {
    std::vector<TarrowEvent> out;
    while (auto e = queue.second.try_recv()) out.push_back(std::move(*e));
    state.listener_metrics.queue_depth.store(0);
    return out;
  }

  SessionState session() {
    auto guard = expect_session_lock(state.session_state);
    return *guard;
  }
  ConnectionState connection() {
    auto guard = expect_connection_lock(state.connection_state);
    return *guard;
  }
  std::optional<std::string> last_error() { return get_bridge_metrics(state.listener_metrics).last_error; }

  static PeerAddress control_surface_peer() { return PeerAddress::parse("127.0.0.1:50001").value(); }

  TempDir dir;
  std::shared_ptr<ManualClock> clock;
  AppState state;
  PendingTakeEvents pending;
  Shared<PresetPairingState> pairing;
  std::pair<CaptureSender, CaptureReceiver> queue;
  std::vector<std::string> console_lines;
  CaptureContext ctx;
  PeerGuard guard;
};

}  // namespace tarrow::test
