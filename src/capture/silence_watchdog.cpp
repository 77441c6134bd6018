/*
 * Closes the active take once Ableton has been silent too long. The loop wakes each period and
 * compares monotonic times; on silence it ends the take at its last event, settles it in the
 * library, then forgets the set paths and leaves a reconnect pending for the rotation rules.
 */
#include "capture/silence_watchdog.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/log.h"
#include "capture/capture_context.h"
#include "capture/metrics.h"
#include "capture/session.h"
#include "command/lock_helpers.h"

#include <algorithm>

namespace tarrow {
namespace {

constexpr std::string_view kWatchdogPanic = "panicked while checking for a silent Ableton \u2014 kept watching";

// Never negative: a heartbeat noted just after `now` was read counts as 0.
int64_t elapsed(int64_t since, int64_t now) { return std::max<int64_t>(0, now - since); }

}  // namespace

void check_for_silence(CaptureContext& ctx, int64_t now_mono_ms, int64_t listener_start_mono_ms) {
  AppState& state = ctx.state;
  if (state.listener_metrics.capture_port_conflict.load()) return;
  {
    auto conn = expect_connection_lock(state.connection_state);
    bool silent = false;
    if (conn->bridge_stopped_mono_ms) {
      silent = elapsed(*conn->bridge_stopped_mono_ms, now_mono_ms) >= kStoppedLimitMs;
    } else {
      int64_t since = listener_start_mono_ms;
      // The later time counts: with a start at 10,000 and a heartbeat at 4,000, silence is
      // measured from 10,000.
      if (conn->last_heartbeat_mono_ms && *conn->last_heartbeat_mono_ms > since) since = *conn->last_heartbeat_mono_ms;
      silent = elapsed(since, now_mono_ms) >= kSilenceLimitMs;
    }
    if (!silent) return;
  }
  if (takes_held(state)) return;
  SessionStatus ended;
  {
    auto session = expect_session_lock(state.session_state);
    // Once a take is closed, later checks stop here until another one is active.
    if (!session->active || !session->last_event_ms) return;
    ended = end_active_session_at(*session, *session->last_event_ms);
  }
  if (ended.session_id) {
    auto storage = expect_storage_lock(state.storage_state);
    if (auto r = close_take_keeping_work(*storage, ctx.pending, *ended.session_id, ended.started_at_ms,
                                         *ended.ended_at_ms);
        !r) {
      log_error(kCaptureTarget, "DISCONNECT: failed to close the take -> " + r.error());
      set_last_error(state.listener_metrics, r.error());
    }
  }
  {
    auto conn = expect_connection_lock(state.connection_state);
    // Reset even if the library failed to close the take.
    conn->open_als_path.reset();
    conn->take_als_path.reset();
    conn->saved_als_path.reset();
    conn->bridge_stopped_at_ms.reset();
    conn->bridge_stopped_mono_ms.reset();
    conn->reconnect_pending = true;
    // A new silence: the first line after it tries at once.
    conn->take_start_failure.reset();
  }
  ctx.console("DISCONNECT: closed take " + debug_option(ended.session_id) + " after Ableton went silent");
}

// True means stop was requested, even before the wait began; false means the period passed.
bool WatchdogStop::wait(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, period, [&] { return stop_; });
}

void WatchdogStop::request() {
  {
    // Set under the mutex so a waiter cannot miss it between its test and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

void run_silence_watchdog(CaptureContext& ctx, int64_t listener_start_mono_ms, WatchdogStop& stop,
                          std::chrono::milliseconds period) {
  while (!stop.wait(period)) {
    try {
      check_for_silence(ctx, ctx.state.clock->monotonic_ms(), listener_start_mono_ms);
    } catch (...) {
      // Caught inside the loop, so one failed check does not end the watch.
      ctx.state.listener_metrics.panics_recovered.fetch_add(1);
      set_last_error(ctx.state.listener_metrics, std::string(kWatchdogPanic));
    }
  }
}

}  // namespace tarrow
