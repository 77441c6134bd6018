// The session state: which take is active now, or which one was last, and the
// rules that keep it in step with Live. After a take ends its id and start
// stay, so the ended take can still be named. The rules run for every
// accepted line (heartbeats too) and take one AppState lock at a time; a
// storage failure is logged and recorded, and the line goes on.
#pragma once

#include "app_state/state_parts.h"
#include "base/clock.h"
#include "records/status_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct AppState;
struct CaptureContext;
class PendingTakeEvents;
struct Storage;

inline constexpr int64_t kStaleTakeMs = 14'400'000;
// The least time between two tries to start a take after one failed.
inline constexpr int64_t kTakeRetryMs = 1'000;

// The session-state operations. The caller holds the session lock.
SessionStatus session_status(const SessionState& state);
SessionStatus activate_session(SessionState& state, std::string session_id, uint64_t started_at_ms,
                               uint64_t last_event_ms);
// Reads the clock first, even with no take active ("System time error").
SessionStatus end_active_session(SessionState& state, const Clock& clock);
SessionStatus end_active_session_at(SessionState& state, uint64_t ended_at_ms);
// The millisecond a "session-<ms>" id was made from.
std::optional<uint64_t> take_id_ms(std::string_view session_id);

// Empties the recent-events list; a new or ended take starts it afresh.
void clear_recent_events(AppState& state);

// Starts a take in memory only, "session-<now>" — one millisecond past the
// last take's id when that is not earlier, so two takes never share an id.
SessionStatus ensure_active_session(SessionState& state, const Clock& clock);

// Ends a take in the library: deleted when it holds no work, else marked
// complete at `ended_at_ms`. A take with events still on their way to the
// library holds work, whatever the library says yet.
std::expected<void, std::string> close_take_keeping_work(const Storage& storage, const PendingTakeEvents& pending,
                                                         std::string_view session_id,
                                                         std::optional<uint64_t> started_at_ms,
                                                         uint64_t ended_at_ms);

// When no take is active, starts a fresh take bound to `set_path` and files
// it under that set's project; `tag` names the rule in the diagnostics. A
// failed start leaves RECONNECT pending, to be tried again a second later.
void start_take_if_idle(CaptureContext& ctx, const std::optional<std::string>& set_path, std::string_view tag);

// RECONNECT, the stale check, the path check and the unsaved check, in this
// order, each seeing what the earlier ones changed.
void apply_take_rotation(CaptureContext& ctx);

// Whether takes stay as they are because the library is refused its writes
// (it is damaged, or none could be opened): no take can be filed or closed
// in it, so capture goes on under the take it has, which a new library then
// files.
bool takes_held(AppState& state);

}  // namespace tarrow
