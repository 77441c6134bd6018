/*
 * Runs capture as threads around one shared Core: the listener's threads turn lines into queued
 * events, the persistence worker drains the queue, and a watchdog runs beside them. Starting goes
 * from consumer to producer, so the worker exists before a connection can arrive; stopping goes
 * the other way, closing the listener before the queue. The worker, the watchdog and the closing
 * thread each end by setting a flag in Core, and stop waits for all three within one budget.
 * CaptureService keeps the runtime behind a mutex.
 */
#include "capture/capture_pipeline.h"

#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/capture_line_handler.h"
#include "capture/silence_watchdog.h"

#include <condition_variable>
#include <thread>

namespace tarrow {

// The thread bodies started here hold a shared_ptr to Core, so one still running after a timed-out
// stop keeps its members valid. AppState is only referenced and gets no such protection.
struct CaptureRuntime::Core {
  Core(AppState& s, const AppHandle& a, CaptureOptions o)
      : state(s), app(a), options(std::move(o)), ctx{state, options.console, pending, pairing, nullptr,
                                                       options.ableton_started} {
    if (!ctx.console) ctx.console = [](std::string_view) {};
    if (!app.events) app.events = std::make_shared<RecordingEventSink>();
  }

  AppState& state;
  AppHandle app;
  CaptureOptions options;
  PendingTakeEvents pending;
  Shared<PresetPairingState> pairing;
  std::optional<CaptureSender> sender;
  std::optional<Valve> valve;
  // Members are built in declaration order, so this must stay below options, pending and pairing,
  // which its initialiser uses.
  CaptureContext ctx;
  std::unique_ptr<CaptureListener> listener;
  std::string bound;
  WatchdogStop watchdog_stop;

  std::thread worker;
  std::thread watchdog;
  std::thread closer;
  std::mutex mutex;
  std::condition_variable changed;
  bool worker_done = false;
  bool watchdog_done = false;
  bool listener_closed = false;
  bool stopping = false;

  // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing the
  // flags and going to sleep.
  void mark(bool Core::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }

  // Hands the jumps still waiting for a preset name to the worker, then lets
  // the queue close behind them. Runs once no reader thread is left.
  void close_queue() {
    std::vector<TarrowEvent> held;
    // The pairing lock ends with this block, before any event is offered, so it is not held should
    // an offer have to wait for room.
    if (auto p = pairing.lock_if_healthy()) {
      for (auto& h : (*p)->held) held.push_back(std::move(h.event));
      (*p)->held.clear();
    }
    for (auto& e : held) offer(ctx, std::move(e));
    // This points into the optional below, so it is cleared before the reset, and only after the
    // last offer has used it.
    ctx.sender = nullptr;
    sender.reset();
  }
};

CaptureRuntime::~CaptureRuntime() {
  if (!core_) return;
  stop();
  for (auto* t : {&core_->worker, &core_->watchdog, &core_->closer}) {
    // Destroying a joinable std::thread terminates the program, so threads that outlast the budget
    // are detached.
    if (t->joinable()) t->detach();
  }
}

bool CaptureRuntime::listening() const { return !core_->bound.empty(); }

std::string CaptureRuntime::bound_address() const { return core_->bound; }

bool CaptureRuntime::stop(std::chrono::milliseconds budget) {
  Core& c = *core_;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  bool first = false;
  {
    std::lock_guard lock(c.mutex);
    first = !c.stopping;
    c.stopping = true;
  }
  // A repeated call starts no second closer; it only waits on the same flags.
  if (first) {
    c.watchdog_stop.request();
    // A reader thread may be waiting on the library; the listener is closed
    // off this thread so the budget holds even then.
    const auto drain = std::min(budget / 2, kCaptureDrainBudget);
    c.closer = std::thread([core = core_, drain] {
      if (core->listener) core->listener->stop(drain);
      core->listener.reset();
      core->close_queue();
      core->mark(&Core::listener_closed);
    });
  }
  std::unique_lock lock(c.mutex);
  auto finished = [&] { return c.worker_done && c.watchdog_done && c.listener_closed; };
  // With 5,000 ms the drain gets 2,000, this wait ends at 4,000, and the last 1,000 follow the
  // valve's release. With 600 ms the drain gets 300 and this wait has no time at all, so the valve
  // is released at once unless everything has finished.
  bool done = c.changed.wait_until(lock, deadline - std::min(budget, kCaptureGiveUpBudget), finished);
  if (!done) {
    // Nothing drains the queue (a library and every folder of its journal
    // refuse): what the readers still hold cannot wait any longer.
    lock.unlock();
    if (c.valve) c.valve->stop_waiting();
    lock.lock();
    done = c.changed.wait_until(lock, deadline, finished);
  }
  lock.unlock();
  if (!done) {
    log_warn(kCaptureTarget, "Tarrow Studio: capture did not finish storing its queued events in time");
    return false;
  }
  for (auto* t : {&c.worker, &c.watchdog, &c.closer}) {
    if (t->joinable()) t->join();
  }
  return true;
}

std::unique_ptr<CaptureRuntime> start_capture_listener(AppState& state, const AppHandle& app, CaptureOptions options) {
  auto core = std::make_shared<CaptureRuntime::Core>(state, app, std::move(options));
  auto [sender, receiver] = make_capture_queue();
  core->sender.emplace(std::move(sender));
  core->valve.emplace(core->sender->valve());
  core->ctx.sender = &*core->sender;

  core->worker = std::thread([core, receiver = std::move(receiver)]() mutable {
    try {
      run_persistence_worker(receiver, core->ctx, *core->app.events, core->options.hooks);
    } catch (const std::exception& e) {
      log_error(kCaptureTarget, std::string("Tarrow Studio persistence worker stopped: ") + e.what());
    } catch (...) {
      log_error(kCaptureTarget, "Tarrow Studio persistence worker stopped");
    }
    // Dropping the receiver here tells every later offer that nobody drains.
    { CaptureReceiver gone = std::move(receiver); }
    core->mark(&CaptureRuntime::Core::worker_done);
  });

  const int64_t listener_start = state.clock->monotonic_ms();
  core->watchdog = std::thread([core, listener_start] {
    try {
      run_silence_watchdog(core->ctx, listener_start, core->watchdog_stop, core->options.watchdog_period);
    } catch (...) {
    }
    core->mark(&CaptureRuntime::Core::watchdog_done);
  });

  CaptureListenerConfig config;
  config.address = core->options.address;
  config.clock = state.clock;
  config.console = core->ctx.console;
  // Core owns the listener, so a shared_ptr in its handlers would form a cycle and Core would
  // never be freed.
  CaptureRuntime::Core* raw = core.get();
  // Reading a line's JSON touches nothing shared: it is done ahead, beside
  // the handling of the lines before it.
  core->listener = std::make_unique<CaptureListener>(
      std::move(config), state.listener_metrics,
      [raw](std::string_view line) -> std::any { return prepare_capture_line(line, *raw->ctx.state.clock); },
      [raw](std::string_view line, std::any& prepared, const PeerAddress& peer, PeerGuard& guard) {
        // The pointer form of any_cast gives null on an empty or different value, and the raw line
        // is then handled from the start.
        if (auto* p = std::any_cast<PreparedCaptureLine>(&prepared)) {
          handle_prepared_capture_line(raw->ctx, *p, peer, guard);
        } else {
          handle_capture_line(raw->ctx, line, peer, guard);
        }
      });
  if (core->listener->start()) {
    core->bound = core->listener->bound_address();
  } else {
    // No listener: nobody will ever send, so the worker ends as the queue closes.
    core->listener.reset();
    core->close_queue();
  }
  return std::unique_ptr<CaptureRuntime>(new CaptureRuntime(core));
}

void CaptureService::start(AppState& state, const AppHandle& app, uint16_t capture_port, AfterSetSaved after_saved) {
  CaptureOptions options;
  options.address = "127.0.0.1:" + std::to_string(capture_port);
  options.hooks.link_saved_set_ids = [link = set_identity_linker(), after_saved = std::move(after_saved)](
                                         const Storage& storage, std::string_view session_id, std::string_view set_path,
                                         AlsLinkSource source, uint64_t now_ms) {
    auto linked = link(storage, session_id, set_path, source, now_ms);
    // Testing the expected, not its bool, means an answer of false is no failure. An error is only
    // logged and leaves the link result unchanged.
    if (after_saved && source == AlsLinkSource::Saved) {
      if (auto after = after_saved(storage, session_id, set_path); !after)
        log_warn(kCaptureTarget, "After the save of " + std::string(set_path) + ": " + after.error());
    }
    return linked;
  };
  options.hooks.journal_files = app.journal_files;
  options.ableton_started = [app] { call_ableton_started_hook(app); };
  auto runtime = start_capture_listener(state, app, std::move(options));
  std::lock_guard lock(mutex_);
  runtime_ = std::move(runtime);
  app_ = app;
  metrics_ = &state.listener_metrics;
}

uint64_t CaptureService::stop(std::chrono::milliseconds budget) {
  std::lock_guard lock(mutex_);
  if (runtime_) {
    // After a timeout the runtime is released, not destroyed, because its destructor would call
    // stop again with the default budget.
    if (!runtime_->stop(budget)) {
      // Its threads still use the shared parts: they end with the process.
      (void)runtime_.release();
    } else {
      runtime_.reset();
    }
  }
  return metrics_ ? metrics_->events_lost.load() : 0;
}

std::optional<AppHandle> CaptureService::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

}  // namespace tarrow
