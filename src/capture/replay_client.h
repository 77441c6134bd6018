// A stand-in for the control-surface script: plays scripted telemetry lines
// to a capture listener over one or more TCP connections. Used by tests in
// process and by the tarrow-replay tool, which also replays a saved capture.
//
// Script text, one entry per line (split at LF):
//   any other line      sent as it stands, followed by a line feed
//   (empty line)        skipped
//   #sleep MS           pause MS milliseconds before going on
//   #connection N       later lines go on connection N (1 at the start);
//   #conn N             a connection opens when it first sends
//   #close [N]          close connection N (the current one when omitted)
//   #line TEXT          send TEXT and a line feed (for text starting with #)
//   #raw TEXT           send TEXT with no line feed after it
//   # comment           a hash followed by a blank, or "##", is a comment
// A line of a capture file's header (a JSON object whose "kind" is
// "tarrow.capture_bundle") is skipped, so a saved capture replays as it is.
// Data lines keep every byte, a carriage return included; directive lines
// may end in CR LF.
#pragma once

#include "capture/capture_listener.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct ReplayStep {
  enum class Kind { Send, Sleep, Connection, Close };
  Kind kind = Kind::Send;
  std::string bytes;   // Send: exactly what goes on the wire
  int64_t ms = 0;      // Sleep
  int connection = 0;  // Connection, Close (0: the current one)

  static ReplayStep line(std::string_view text) { return {Kind::Send, std::string(text) + "\n", 0, 0}; }
  static ReplayStep raw(std::string_view bytes) { return {Kind::Send, std::string(bytes), 0, 0}; }
  static ReplayStep sleep(int64_t ms) { return {Kind::Sleep, {}, ms, 0}; }
  static ReplayStep use(int connection) { return {Kind::Connection, {}, 0, connection}; }
  static ReplayStep close(int connection = 0) { return {Kind::Close, {}, 0, connection}; }
};

struct ReplayScript {
  std::vector<ReplayStep> steps;
};

// Reads script text; a malformed directive fails with "line N: …".
std::expected<ReplayScript, std::string> parse_replay_script(std::string_view text);

// Where a replay stands when it pauses.
struct ReplayProgress {
  size_t lines_sent = 0;        // Send steps done, on this copy of the script
  size_t open_connections = 0;  // connections of this copy now open
};

struct ReplayOptions {
  std::string address = std::string(kCaptureAddress);
  // Plays the whole script this many times at once, each copy on
  // connections of its own.
  size_t copies = 1;
  // A pause after every sent step.
  int64_t pace_ms = 0;
  // Pauses by the gaps between the timestamp_ms of consecutive data lines
  // (each gap at most max_gap_ms), to replay a saved capture at its pace.
  bool keep_timing = false;
  int64_t max_gap_ms = 5'000;
  // How a pause is taken; the default sleeps. Tests move a clock instead.
  std::function<void(int64_t ms, const ReplayProgress&)> pause;
};

struct ReplayReport {
  size_t lines_sent = 0;
  size_t bytes_sent = 0;
  size_t connections_opened = 0;
};

// Plays the script and closes every connection it opened. Fails with
// "Could not connect to …" or "Could not send to …" and the system's text.
std::expected<ReplayReport, std::string> run_replay(const ReplayScript& script, const ReplayOptions& options);

}  // namespace tarrow
