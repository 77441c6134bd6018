// What happens to one framed telemetry line, on its connection's thread and
// in a fixed order: read and normalise it, pass the peer guard, keep the
// connection bookkeeping and the open-set music, hand over due preset jumps,
// rotate takes, then (heartbeats excepted) convert, stamp with the active
// take, pair and queue. Nothing is answered: every outcome shows in the
// shared state, the queue, the metrics, the log and the console. A poisoned
// lock or a clock before 1970 throws; the listener counts that and goes on.
#pragma once

#include "capture/capture_listener.h"

#include <string_view>

namespace tarrow {

struct CaptureContext;

void handle_capture_line(CaptureContext& ctx, std::string_view line, const PeerAddress& peer, PeerGuard& guard);

// Whether the console shows every event of this type as it arrives.
bool is_console_logged_type(std::string_view event_type);

}  // namespace tarrow
