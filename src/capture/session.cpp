/*
 * Keeps the active take in step with the set Ableton has open. Four rules run in turn. Each copies
 * what it needs from the connection or session state, lets that lock go, and only then acts. A
 * switch ends the old take in memory first, then settles both takes in the library under one
 * storage lock, and makes the new one active last. The connection state carries decisions from one
 * line to the next: the active take's set path, the last saved path, a pending reconnect and the
 * last failed start.
 */
#include "capture/session.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/log.h"
#include "capture/capture_context.h"
#include "capture/capture_state.h"
#include "capture/metrics.h"
#include "command/lock_helpers.h"
#include "storage/event_batch.h"
#include "storage/session_projects.h"
#include "storage/session_queries.h"
#include "storage/takes.h"

#include <charconv>

namespace tarrow {
namespace {

// take_id_ms reads back the ids that ensure_active_session builds with this prefix, so both must
// use the same one.
constexpr std::string_view kSessionPrefix = "session-";

}  // namespace

// The digits must fill the whole rest of the id: "session-1700" gives 1700, while "session-17x"
// gives nothing because parsing stops before the end. A number too large for 64 bits gives nothing
// too.
std::optional<uint64_t> take_id_ms(std::string_view id) {
  if (!id.starts_with(kSessionPrefix)) return std::nullopt;
  const std::string_view digits = id.substr(kSessionPrefix.size());
  uint64_t ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return ms;
}

// The count of clearings goes up even when the list was already empty.
void clear_recent_events(AppState& state) {
  auto recent = expect_recent_events_lock(state.recent_events);
  recent->events.clear();
  ++recent->clearings;
}

// Takes the storage lock itself, so call it with that lock free. With no guard set the answer is
// no, and the answer may be out of date once the lock is released.
bool takes_held(AppState& state) {
  auto storage = expect_storage_lock(state.storage_state);
  return storage->guard && storage->guard->refused();
}

namespace {

// Some callers hold the storage lock while they report, so this must not take it.
void storage_failure(CaptureContext& ctx, std::string_view what, const std::string& error) {
  log_error(kCaptureTarget, std::string(what) + " -> " + error);
  set_last_error(ctx.state.listener_metrics, error);
}

// Makes a take found or created in the library the active one.
void activate_found_take(AppState& state, const SessionStatus& take) {
  // Without both an id and a start nothing changes, and the session keeps the state it had.
  if (!take.session_id || !take.started_at_ms) return;
  auto session = expect_session_lock(state.session_state);
  // The start also stands in as the last event, so stale_rule has a time to measure from before
  // any event arrives.
  activate_session(*session, *take.session_id, *take.started_at_ms, *take.started_at_ms);
}

// Leaves RECONNECT to try again: the take could not start, and until one does
// every event is discarded.
void note_take_start_failure(AppState& state, const std::string& error) {
  // Monotonic time, so a change of the wall clock cannot stretch or shorten the wait that
  // reconnect_rule measures from it.
  const int64_t mono = state.clock->monotonic_ms();
  auto conn = expect_connection_lock(state.connection_state);
  conn->reconnect_pending = true;
  conn->take_start_failure = ConnectionState::TakeStartFailure{error, mono};
}

void clear_take_start_failure(AppState& state) {
  auto conn = expect_connection_lock(state.connection_state);
  conn->take_start_failure.reset();
}

// Passing nothing means no set is known for the take in memory; unsaved_rule may then ask the
// library whether it is bound.
void set_take_path(AppState& state, const std::optional<std::string>& path) {
  auto conn = expect_connection_lock(state.connection_state);
  conn->take_als_path = path;
}

// Moves capture to the take of `open_path`. If that take cannot be found or made, the old one has
// already ended and the take path is left as it was, so path_rule still sees a difference on the
// next line and tries again.
void auto_rotate(CaptureContext& ctx, const std::string& open_path) {
  AppState& state = ctx.state;
  SessionStatus ended;
  {
    auto session = expect_session_lock(state.session_state);
    ended = end_active_session(*session, *state.clock);
  }
  std::expected<SessionStatus, std::string> resolved;
  {
    auto storage = expect_storage_lock(state.storage_state);
    // The open set's take is found or made while the previous one still has
    // its row, so a new take never gets the id of one deleted just now (whose
    // last events may still be queued under that id).
    resolved = resolve_open_file_take(*storage, std::nullopt, open_path);
    // The id outlives the take, so this also runs when no take was active. A take that ended
    // earlier is then settled again with the end it already had.
    if (ended.session_id) {
      const std::string& id = *ended.session_id;
      std::expected<bool, std::string> empty = false;
      // A take with pending events is not checked, as its rows may not be written yet. It counts
      // as not empty, and so does one whose check fails: only a definite yes leads to deletion.
      if (!ctx.pending.has(id)) empty = session_is_empty(*storage, id);
      if (empty && *empty) {
        if (auto r = delete_session(*storage, id); !r)
          storage_failure(ctx, "AUTO-ROTATE: failed to delete empty startup session", r.error());
      } else if (auto r = finish_session(*storage, ended); !r) {
        storage_failure(ctx, "AUTO-ROTATE: failed to persist previous take", r.error());
      }
    }
    // A take that cannot be filed under its project is still made active below; only the failure
    // is recorded.
    if (resolved && resolved->session_id) {
      if (auto r = remember_session_project(*storage, *resolved->session_id, std::nullopt, open_path); !r)
        storage_failure(ctx, "AUTO-ROTATE: failed to file detected take", r.error());
    }
  }
  if (!resolved) {
    storage_failure(ctx, "AUTO-ROTATE: failed to activate take for open file", resolved.error());
    return;
  }
  clear_recent_events(state);
  if (!resolved->session_id || !resolved->started_at_ms) return;
  activate_found_take(state, *resolved);
  set_take_path(state, open_path);
  ctx.console("AUTO-ROTATE: switched capture to take " + *resolved->session_id + " for " + open_path);
}

// The open set is the one just saved. A take not yet bound to any set (the
// first save of a new set) becomes that set's take and goes on capturing. A
// take already bound to another set keeps that set and its history: capture
// moves to the saved set's own take instead (Save As starts the new version's
// history), and the save is then used up, so reopening that set later never
// adopts whatever take is active by then.
void adopt_on_save(CaptureContext& ctx, const std::string& take_id, const std::string& open_path) {
  AppState& state = ctx.state;
  bool anchored = false;
  {
    auto storage = expect_storage_lock(state.storage_state);
    // An error and a plain "no" both leave `anchored` false, so in either case capture moves on
    // through auto_rotate.
    auto r = anchor_take(*storage, take_id, open_path);
    if (!r) {
      storage_failure(ctx, "ADOPT-ON-SAVE: failed to anchor take", r.error());
    } else if (*r) {
      anchored = true;
      if (auto filed = remember_session_project(*storage, take_id, std::nullopt, open_path); !filed)
        storage_failure(ctx, "ADOPT-ON-SAVE: failed to file take", filed.error());
    }
  }
  auto conn = expect_connection_lock(state.connection_state);
  if (!anchored) {
    // Only this save is used up. If another path was saved since, it stays for path_rule to find.
    if (conn->saved_als_path == open_path) conn->saved_als_path.reset();
    // auto_rotate takes the connection lock itself through set_take_path, so it must be free
    // before the call.
    conn.unlock();
    auto_rotate(ctx, open_path);
    return;
  }
  conn->take_als_path = open_path;
  conn->saved_als_path.reset();
}

// Starts a take after a disconnect or a failed start. With a failure noted at 5,000 ms, a line at
// 5,999 returns with the flag still up, and one at 6,000 tries again. A clock reading earlier than
// the failure does not hold the try back.
void reconnect_rule(CaptureContext& ctx) {
  std::optional<std::string> open_path;
  const int64_t mono = ctx.state.clock->monotonic_ms();
  {
    auto conn = expect_connection_lock(ctx.state.connection_state);
    if (!conn->reconnect_pending) return;
    // After a failed start the library is given a second before the next
    // try, so a flood of lines cannot turn into a flood of opens.
    if (const auto& failed = conn->take_start_failure; failed && mono - failed->attempted_mono_ms < kTakeRetryMs &&
                                                        mono >= failed->attempted_mono_ms)
      return;
    // Lowered before the try; note_take_start_failure raises it again if the start fails.
    conn->reconnect_pending = false;
    open_path = conn->open_als_path;
  }
  start_take_if_idle(ctx, open_path, "RECONNECT");
}

// Replaces a take that has had no event for four hours (14,400,000 ms) with a fresh one for the
// set that is open now.
void stale_rule(CaptureContext& ctx) {
  AppState& state = ctx.state;
  const uint64_t now = capture_now_ms(*state.clock);
  std::optional<std::string> open_path;
  std::optional<std::string> take_path;
  {
    auto conn = expect_connection_lock(state.connection_state);
    open_path = conn->open_als_path;
    take_path = conn->take_als_path;
  }
  uint64_t idle = 0;
  SessionStatus ended;
  // Whether the take is idle is asked first: only a take to be closed asks
  // the library's handle whether takes are held.
  auto stale = [&](SessionState& session) {
    if (!session.active || !session.last_event_ms) return false;
    const uint64_t last = *session.last_event_ms;
    // The values are unsigned, so a clock that went back would wrap to a huge idle time. With the
    // last event at 5,000 and now at 4,000 this gives 0 instead.
    idle = now > last ? now - last : 0;
    return idle >= static_cast<uint64_t>(kStaleTakeMs);
  };
  const bool idle_take = stale(*expect_session_lock(state.session_state));
  if (!idle_take || takes_held(state)) return;
  {
    auto session = expect_session_lock(state.session_state);
    // Checked again because the session lock was free while takes_held ran: an event may have
    // arrived, or the take may have ended.
    if (!stale(*session)) return;
    // Ended at its last event rather than now, so the idle hours do not count as part of the take.
    ended = end_active_session_at(*session, *session->last_event_ms);
  }
  // end_active_session_at answers the end it was given: the take's last event.
  const uint64_t last_event = *ended.ended_at_ms;
  std::expected<SessionStatus, std::string> fresh;
  {
    auto storage = expect_storage_lock(state.storage_state);
    std::optional<std::string> project;
    if (ended.session_id) {
      const std::string& id = *ended.session_id;
      // A failed or empty read only costs the fresh take its project; the rotation goes on.
      auto stored = read_saved_session(*storage, id);
      if (!stored) {
        log_warn(kCaptureTarget, "STALE-ROTATE: could not read the idle take's project -> " + stored.error());
      } else if (!*stored) {
        log_warn(kCaptureTarget,
                 "STALE-ROTATE: could not read the idle take's project -> Saved session not found: " + id);
      } else {
        // Handed on only while the open set is still the take's own. Two absent paths compare
        // equal, so an unsaved set keeps its project as well.
        project = (*stored)->project_id;
      }
    }
    // Made before the idle take may be deleted, so it never takes that id.
    fresh = create_fresh_take(*storage, open_path == take_path ? project : std::nullopt, open_path);
    // Runs even if the fresh take could not be made: the idle one has already ended in memory and
    // must be closed in the library too.
    if (ended.session_id) {
      if (auto r = close_take_keeping_work(*storage, ctx.pending, *ended.session_id, ended.started_at_ms, last_event);
          !r)
        storage_failure(ctx, "STALE-ROTATE: failed to close the idle take", r.error());
    }
  }
  if (!fresh) {
    storage_failure(ctx, "STALE-ROTATE: failed to start a fresh take", fresh.error());
    // No take is active at this point, so the raised flag lets reconnect_rule start one on a later
    // line.
    note_take_start_failure(state, fresh.error());
    return;
  }
  clear_recent_events(state);
  activate_found_take(state, *fresh);
  set_take_path(state, open_path);
  ctx.console("STALE-ROTATE: closed a take idle for " + std::to_string(idle) + " ms and started a fresh one -> " +
              debug_option(fresh->session_id));
}

// Handles an open set whose path differs from the take's. The cases go from cheapest to most
// drastic: the library already binds the take to this path, the set was just saved there, or
// capture has to move to another take.
void path_rule(CaptureContext& ctx) {
  AppState& state = ctx.state;
  std::string open_path;
  {
    auto conn = expect_connection_lock(state.connection_state);
    // With no open path the decision belongs to unsaved_rule.
    if (!conn->open_als_path || conn->open_als_path == conn->take_als_path) return;
    open_path = *conn->open_als_path;
  }
  if (takes_held(state)) {
    // Noting the path as the take's own makes later lines return at the first test instead of
    // coming back here.
    set_take_path(state, open_path);
    return;
  }
  SessionStatus status;
  {
    auto session = expect_session_lock(state.session_state);
    status = session_status(*session);
  }
  if (!status.active || !status.session_id) {
    auto_rotate(ctx, open_path);
    return;
  }
  bool already_bound = false;
  {
    auto storage = expect_storage_lock(state.storage_state);
    auto stored = read_session_als_path(*storage, *status.session_id);
    // A failed read counts as not bound, and the saved path then decides.
    already_bound = stored && *stored && **stored == open_path;
  }
  if (already_bound) {
    set_take_path(state, open_path);
    return;
  }
  bool just_saved = false;
  {
    auto conn = expect_connection_lock(state.connection_state);
    just_saved = conn->saved_als_path == open_path;
  }
  if (just_saved) {
    adopt_on_save(ctx, *status.session_id, open_path);
  } else {
    auto_rotate(ctx, open_path);
  }
}

// Lets go of a take bound to a set once no set path is open, then starts one bound to none. A take
// that was never bound goes on capturing.
void unsaved_rule(CaptureContext& ctx) {
  AppState& state = ctx.state;
  bool take_path_known = false;
  bool unknown_set = false;
  std::optional<std::string> known_unbound;
  {
    auto conn = expect_connection_lock(state.connection_state);
    if (conn->open_als_path) return;
    if (conn->open_set_unknown) {
      // Live cannot name its set: only a set load lets a bound take go.
      if (!conn->unknown_set_loaded) return;
      // The load is used up here, even if no take turns out to need releasing, so one load
      // releases at most one take.
      conn->unknown_set_loaded = false;
      unknown_set = true;
    }
    take_path_known = conn->take_als_path.has_value();
    known_unbound = conn->unbound_take_id;
  }
  SessionStatus status;
  {
    auto session = expect_session_lock(state.session_state);
    status = session_status(*session);
  }
  if (!status.active) return;
  bool bound = take_path_known;
  // The library is asked only if memory holds no path and this take is not the one already found
  // unbound, which spares a storage read on every line.
  if (!bound && status.session_id && status.session_id != known_unbound) {
    std::expected<std::optional<std::string>, std::string> stored;
    {
      auto storage = expect_storage_lock(state.storage_state);
      stored = read_session_als_path(*storage, *status.session_id);
    }
    bound = stored && stored->has_value();
    // Only a successful answer is remembered; after a failed read the library can be asked again.
    if (stored && !bound) {
      auto conn = expect_connection_lock(state.connection_state);
      conn->unbound_take_id = status.session_id;
    }
  }
  if (!bound) return;
  if (takes_held(state)) {
    auto conn = expect_connection_lock(state.connection_state);
    // The take cannot be ended now, so it is marked as unbound instead, and later lines stop at
    // the `bound` test.
    conn->take_als_path.reset();
    conn->unbound_take_id = status.session_id;
    return;
  }

  SessionStatus ended;
  {
    auto session = expect_session_lock(state.session_state);
    // The session lock was released since the status was copied, so the take may have ended in
    // between.
    if (!session->active) return;
    ended = end_active_session(*session, *state.clock);
  }
  {
    auto storage = expect_storage_lock(state.storage_state);
    if (auto r = finish_session(*storage, ended); !r)
      storage_failure(ctx, "UNSAVED-SET: failed to persist the anchored take", r.error());
  }
  set_take_path(state, std::nullopt);
  ctx.console("UNSAVED-SET: released take " + debug_option(ended.session_id) +
              (unknown_set ? " because Ableton opened a set it does not name" : " because Ableton has no file open"));
  start_take_if_idle(ctx, std::nullopt, "UNSAVED-SET");
}

}  // namespace

// A copy, so callers can go on using it after they release the session lock.
SessionStatus session_status(const SessionState& state) {
  return SessionStatus{state.active, state.session_id, state.started_at_ms, state.ended_at_ms};
}

SessionStatus activate_session(SessionState& state, std::string session_id, uint64_t started_at_ms,
                               uint64_t last_event_ms) {
  state.active = true;
  state.session_id = std::move(session_id);
  state.started_at_ms = started_at_ms;
  // The previous take's end would otherwise show on the running one.
  state.ended_at_ms.reset();
  state.last_event_ms = last_event_ms;
  return session_status(state);
}

SessionStatus end_active_session(SessionState& state, const Clock& clock) {
  const uint64_t now = capture_now_ms(clock);
  return end_active_session_at(state, now);
}

// A take that has already ended keeps its first end: ended at 5,000, a second call with 9,000
// still answers 5,000. Where no take ever ran the end is absent, so callers that read it check
// `active` first.
SessionStatus end_active_session_at(SessionState& state, uint64_t ended_at_ms) {
  if (state.active) {
    state.active = false;
    state.ended_at_ms = ended_at_ms;
  }
  return session_status(state);
}

SessionStatus ensure_active_session(SessionState& state, const Clock& clock) {
  if (state.active) return session_status(state);
  uint64_t ms = capture_now_ms(clock);
  // If the last take was "session-5000" and the clock reads 4,990, the new one is "session-5001",
  // and its start is 5,001 as well.
  if (auto last = state.session_id ? take_id_ms(*state.session_id) : std::nullopt; last && *last >= ms) ms = *last + 1;
  return activate_session(state, std::string(kSessionPrefix) + std::to_string(ms), ms, ms);
}

std::expected<void, std::string> close_take_keeping_work(const Storage& storage, const PendingTakeEvents& pending,
                                                         std::string_view session_id,
                                                         std::optional<uint64_t> started_at_ms,
                                                         uint64_t ended_at_ms) {
  // Marked as finished directly, with no chance of deletion, because the queued events will still
  // need the take.
  if (pending.has(session_id)) {
    return finish_session(storage, SessionStatus{false, std::string(session_id), started_at_ms, ended_at_ms});
  }
  std::optional<int64_t> started;
  if (started_at_ms) started = static_cast<int64_t>(*started_at_ms);
  return end_session(storage, session_id, started, static_cast<int64_t>(ended_at_ms));
}

void start_take_if_idle(CaptureContext& ctx, const std::optional<std::string>& set_path, std::string_view tag) {
  AppState& state = ctx.state;
  {
    auto session = expect_session_lock(state.session_state);
    if (session->active) {
      // Released first because clear_take_start_failure takes the connection lock.
      session.unlock();
      clear_take_start_failure(state);
      return;
    }
  }
  if (takes_held(state)) {
    // The take the new library will file, when one is started.
    const SessionStatus held = [&] {
      // The lambda lets the session lock go before the connection state is touched.
      auto session = expect_session_lock(state.session_state);
      return ensure_active_session(*session, *state.clock);
    }();
    clear_take_start_failure(state);
    set_take_path(state, set_path);
    ctx.console(std::string(tag) + ": the library takes no writes; capture goes on under take " +
                debug_option(held.session_id));
    return;
  }
  std::expected<SessionStatus, std::string> fresh;
  {
    auto storage = expect_storage_lock(state.storage_state);
    fresh = create_fresh_take(*storage, std::nullopt, set_path);
    if (fresh && set_path && fresh->session_id) {
      if (auto r = remember_session_project(*storage, *fresh->session_id, std::nullopt, set_path); !r)
        storage_failure(ctx, std::string(tag) + ": failed to file the new take", r.error());
    }
  }
  if (!fresh) {
    storage_failure(ctx, std::string(tag) + ": failed to start a fresh take", fresh.error());
    note_take_start_failure(state, fresh.error());
    return;
  }
  clear_take_start_failure(state);
  clear_recent_events(state);
  activate_found_take(state, *fresh);
  set_take_path(state, set_path);
  ctx.console(std::string(tag) + ": started take " + debug_option(fresh->session_id));
}

// The order matters: after stale_rule has switched, the take path equals the open path, so
// path_rule returns at once instead of rotating twice.
void apply_take_rotation(CaptureContext& ctx) {
  reconnect_rule(ctx);
  stale_rule(ctx);
  path_rule(ctx);
  unsaved_rule(ctx);
}

}  // namespace tarrow
