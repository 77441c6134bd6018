// What happens to one framed telemetry line, on its connection's thread and
// in a fixed order: read and normalise it, pass the peer guard, keep the
// connection bookkeeping and the open-set music, hand over due preset jumps,
// rotate takes, then (heartbeats excepted) convert, stamp with the active
// take, pair and queue. Nothing is answered: every outcome shows in the
// shared state, the queue, the metrics, the log and the console. A poisoned
// lock or a clock before 1970 throws; the listener counts that and goes on.
#pragma once

#include "capture/capture_listener.h"
#include "records/capture_event.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct CaptureContext;

void handle_capture_line(CaptureContext& ctx, std::string_view line, const PeerAddress& peer, PeerGuard& guard);

// The part of a line's handling that reads nothing shared, done ahead of the
// rest (on the connection's reading thread): the line read and normalised,
// the canonical keys it has no value for left out (the console line writes
// them as null). The rest stays on the handling thread.
struct PreparedCaptureLine {
  std::expected<Json, LineRejection> read;

  PreparedCaptureLine() = default;
  explicit PreparedCaptureLine(std::expected<Json, LineRejection> r) : read(std::move(r)) {}
  PreparedCaptureLine(const PreparedCaptureLine&) = default;
  PreparedCaptureLine(PreparedCaptureLine&&) = default;
  PreparedCaptureLine& operator=(const PreparedCaptureLine&) = default;
  PreparedCaptureLine& operator=(PreparedCaptureLine&&) = default;
  // Every line of a flood ends here: its event is freed the cheap way.
  ~PreparedCaptureLine() {
    if (read) release_json(*read);
  }
};
PreparedCaptureLine prepare_capture_line(std::string_view line, const Clock& clock);

// The rest of the handling of a prepared line, in the order described above.
void handle_prepared_capture_line(CaptureContext& ctx, PreparedCaptureLine& prepared, const PeerAddress& peer,
                                  PeerGuard& guard);

// Offers one event to the queue and keeps the count of its take's events on
// their way: an event the queue does not take is no longer on its way.
void offer(CaptureContext& ctx, TarrowEvent event);

// The open set and the last saved set as one normalised event reports them
// (the caller holds the connection lock). Answers whether it had anything to
// say: a set path, or being a heartbeat or a start that may clear it.
bool track_set_paths(ConnectionState& state, const Json& event);

// Whether the console shows every event of this type as it arrives.
bool is_console_logged_type(std::string_view event_type);

}  // namespace tarrow
