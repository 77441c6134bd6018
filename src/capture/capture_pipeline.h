// Starting and stopping the capture pipeline as one piece: the queue, the
// persistence worker, the silence watchdog and the listener, started in that
// order and running until stopped or until the process ends. Stopping stores
// what is still queued (and the preset jumps still waiting for a name)
// within a time budget, so quitting loses no telemetry that already arrived.
#pragma once

#include "app_state/app_handle.h"
#include "capture/capture_context.h"
#include "capture/capture_listener.h"
#include "capture/persistence_worker.h"
#include "records/status_records.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct AppState;

struct CaptureOptions {
  std::string address = std::string(kCaptureAddress);
  // Where the connection, rotation and DISCONNECT lines go.
  ConsoleFn console = console_line;
  PersistenceHooks hooks;
  // Called when the script reports that Ableton has just been opened.
  std::function<void()> ableton_started;
  std::chrono::milliseconds watchdog_period = std::chrono::milliseconds(10'000);
};

inline constexpr std::chrono::milliseconds kCaptureStopBudget{5'000};
// Of that, how long the connections get to have what already arrived read.
inline constexpr std::chrono::milliseconds kCaptureDrainBudget{2'000};
// And how much of it is left when the readers stop waiting for room.
inline constexpr std::chrono::milliseconds kCaptureGiveUpBudget{1'000};

class CaptureRuntime {
 public:
  ~CaptureRuntime();
  CaptureRuntime(const CaptureRuntime&) = delete;
  CaptureRuntime& operator=(const CaptureRuntime&) = delete;

  // Whether the listener holds its address (false: another instance
  // captures, or the address could not be bound).
  bool listening() const;
  std::string bound_address() const;

  // Stops listening, hands every queued and held event to the worker and
  // waits up to `budget` for it to store or keep them. When the worker cannot
  // place them (no library, no folder for its journal), the readers are told
  // to stop waiting for room a second before the budget ends, so what they
  // hold is counted as lost rather than waited for. True when every thread
  // has ended; false when the budget ran out (the threads are then left to
  // end with the process).
  bool stop(std::chrono::milliseconds budget = kCaptureStopBudget);

  struct Core;

 private:
  friend std::unique_ptr<CaptureRuntime> start_capture_listener(AppState&, const AppHandle&, CaptureOptions);
  explicit CaptureRuntime(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// Starts the worker, the watchdog and the listener and returns at once.
// `state` must outlive the runtime's threads: stop() before it goes.
std::unique_ptr<CaptureRuntime> start_capture_listener(AppState& state, const AppHandle& app,
                                                       CaptureOptions options = {});

// The program's one capture pipeline, from the shell's setup step to the end
// of its event loop. Callable from any thread.
// What the program does once a set the producer saved was linked: given the
// linking pass's storage handle, the take and the set's path. Capture knows
// nothing of projects; the program hands this in.
using AfterSetSaved = std::function<std::expected<bool, std::string>(const Storage& storage, std::string_view session_id,
                                                                     std::string_view set_path)>;

class CaptureService {
 public:
  // Starts capture on 127.0.0.1:`capture_port`, linking saved sets (then
  // `after_saved`, when given) and telling the shell when Live has just
  // opened.
  void start(AppState& state, const AppHandle& app, uint16_t capture_port, AfterSetSaved after_saved = {});
  // Stores what is still queued (within `budget`) and stops. Answers how many
  // captured events could be neither stored nor kept this run. Later calls
  // do nothing more.
  uint64_t stop(std::chrono::milliseconds budget = kCaptureStopBudget);
  // The handle given at start, if capture was started.
  std::optional<AppHandle> app() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<CaptureRuntime> runtime_;
  std::optional<AppHandle> app_;
  ListenerMetrics* metrics_ = nullptr;
};

}  // namespace tarrow
