// The receiving end of the control-surface telemetry: a loopback TCP server
// that gives every connection a reader thread of its own, cuts its byte stream
// into LF-ended lines of at most 4 MiB, and hands each line that is not blank
// to a `LineHandler`. A handler that throws costs that one line, never the
// connection or the listener. The program never writes to a connection.
// Connections are bounded: a new one past the bound makes room by closing
// the one silent longest, so Live can always get in; the connection whose
// control surface holds the peer guard, and any that sent a line within the
// last minute, are never the one closed.
#pragma once

#include "base/clock.h"
#include "base/console.h"
#include "base/json_read.h"
#include "capture/capture_state.h"
#include "capture/metrics.h"
#include "capture/normaliser.h"
#include "command/locks.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <any>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// One address for the listener, the start-up probe and the preset observer.
inline constexpr std::string_view kCaptureAddress = "127.0.0.1:9001";
// 4 MiB exactly, the line feed not counted.
inline constexpr size_t kMaxCaptureLineBytes = 4 * 1024 * 1024;
inline constexpr size_t kCaptureReadBufferBytes = 8'192;
// A control-surface peer keeps the guard this long after its last event.
inline constexpr uint64_t kPeerHoldMs = 15'000;
inline constexpr int kListenBacklog = 128;
// Only one control surface is heard at a time; the rest is room for a
// reconnecting script, the replay tool and the preset observer's probe.
inline constexpr size_t kMaxCaptureConnections = 32;
// A connection that sent a line this recently is in use, not idle.
inline constexpr int64_t kConnectionInUseMs = 60'000;
// An unfinished-line buffer grown past this is given back after its line
// rather than kept for the next one.
inline constexpr size_t kKeptLineCapacity = 64 * 1024;
// The breath taken after a failed accept, so a persistent failure (no file
// descriptors left) cannot spin a core.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// A port as an address or a setting writes it: decimal digits only (no sign,
// no spaces), 0 to 65535.
std::optional<uint16_t> parse_port_number(std::string_view text);

// A socket address as the peer guard compares it: family, IP and port, and
// for IPv6 the flow information and scope id too.
struct PeerAddress {
  sa_family_t family = AF_INET;
  std::array<uint8_t, 16> ip{};  // IPv4 uses the first four bytes
  uint16_t port = 0;
  uint32_t flowinfo = 0;
  uint32_t scope_id = 0;

  bool operator==(const PeerAddress&) const = default;

  // 127.0.0.1 port 0: the stand-in when a peer's address cannot be read.
  static PeerAddress unknown();
  static std::optional<PeerAddress> from_sockaddr(const sockaddr* addr, socklen_t len);
  // "127.0.0.1:9001" or "[::1]:9001".
  static std::expected<PeerAddress, std::string> parse(std::string_view text);
  std::string to_string() const;
  // The address as the socket calls take it; answers its length.
  socklen_t to_sockaddr(sockaddr_storage& out) const;
};

// Which control-surface connection's events are accepted now, and since when.
struct PeerRecord {
  PeerAddress peer;
  uint64_t last_accepted_ms = 0;
};
// The guard: the peer it names, and every peer of an open connection that
// has sent a control-surface event (accepted or not).
struct PeerGuardState {
  std::optional<PeerRecord> holder;
  std::vector<PeerAddress> spoken;
};
using PeerGuard = Shared<PeerGuardState>;

// Whether an event of `source` and `event_type` from `peer` may pass at
// `now_ms`. Only "control_surface" events are guarded: the current peer, or
// any peer once the current one has been quiet for 15,000 ms, is accepted and
// (re)takes the guard; so is a peer whose first control-surface event is
// `bridge_started` (a script that has just started, as a reload of it does,
// while its old connection may still be open and silent). Anyone else is
// refused. A poisoned guard lets everything through.
bool admit_peer_event(PeerGuard& guard, const PeerAddress& peer, std::string_view source, std::string_view event_type,
                      uint64_t now_ms);
// The connection of `peer` has ended: the guard forgets it.
void forget_peer(PeerGuard& guard, const PeerAddress& peer);

// What the listener calls for every framed line: the raw bytes without their
// line feed, the connection's peer and the listener's peer guard. Runs on the
// connection's thread; lines of one connection arrive strictly in order.
using LineHandler = std::function<void(std::string_view line, const PeerAddress& peer, PeerGuard& guard)>;

// Work on one line that needs nothing shared (reading its JSON, say). With
// one, each connection gets a second thread that takes the socket's bytes,
// frames them and does this work ahead, while the connection's own thread
// hands the lines before to the handler: a flood is read on two cores. What
// it answers reaches the handler with its line, in the same strict order.
// A preparer that throws costs its line, as a handler that throws does.
using LinePreparer = std::function<std::any(std::string_view line)>;
using PreparedLineHandler =
    std::function<void(std::string_view line, std::any& prepared, const PeerAddress& peer, PeerGuard& guard)>;

// Memory for an unfinished line. Past kKeptLineCapacity it comes straight
// from the system and goes straight back when released: the general
// allocator would keep a long line's pages for the life of the process.
void* allocate_line_bytes(size_t bytes);
void release_line_bytes(void* p, size_t bytes);

template <class T>
struct LineBufferAllocator {
  using value_type = T;
  LineBufferAllocator() = default;
  template <class U>
  LineBufferAllocator(const LineBufferAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_line_bytes(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { release_line_bytes(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LineBufferAllocator<U>&) const {
    return true;
  }
};
using LineBuffer = std::basic_string<char, std::char_traits<char>, LineBufferAllocator<char>>;

// Cuts a byte stream into lines. Feed it whatever the socket gave; it calls
// back once per complete line. Only a line feed ends a line (a carriage
// return stays in it); a line longer than the limit is reported once, when
// its line feed arrives, and its bytes are never held beyond the limit.
class LineFramer {
 public:
  enum class Kind { Line, Blank, Oversized };
  explicit LineFramer(size_t max_line = kMaxCaptureLineBytes) : max_line_(max_line) {}

  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line);

  // Bytes of an unfinished line (lost when the stream ends).
  size_t pending() const { return line_.size(); }
  bool overflowing() const { return overflow_; }
  // Memory held for the unfinished line.
  size_t capacity() const { return line_.capacity(); }

 private:
  void release() { LineBuffer().swap(line_); }

  size_t max_line_;
  LineBuffer line_;
  bool overflow_ = false;
};

// Empty, or only tab, line feed, form feed, carriage return and space.
bool is_blank_line(std::string_view line);

// A line that could not become an event object, with what the listener's
// last error and the Warn log record say about it.
struct LineRejection {
  std::string last_error;
  std::string log_text;
};

// The first steps of every line: decode (invalid UTF-8 replaced), cut from
// the first "{" to the last "}", parse (nesting is bounded, so a hostile line
// is refused, not followed down), normalise.
std::expected<Json, LineRejection> read_capture_line(std::string_view bytes, const Clock& clock,
                                                    AbsentFacts absent = AbsentFacts::SetNull);

// Counts a refused line as malformed, records its last error, logs its warning.
void reject_capture_line(ListenerMetrics& metrics, const LineRejection& rejection);

// A heartbeat's bookkeeping: its time on both clocks (wall for display,
// monotonic for the connected flag), its title (or "Heartbeat Received"), and
// the bridge version its payload carries, if any.
void record_heartbeat(Shared<ConnectionState>& state, const Json& event, const Clock& clock);

using AcceptFn = std::function<int(int listen_fd, sockaddr* addr, socklen_t* len)>;
using StartThreadFn = std::function<std::expected<void, std::string>(std::function<void()> body)>;
using PauseFn = std::function<void(std::chrono::milliseconds)>;

struct CaptureListenerConfig {
  std::string address = std::string(kCaptureAddress);
  ConsoleFn console = console_line;
  // Whose monotonic time tells how recently a connection sent a line.
  std::shared_ptr<const Clock> clock = system_clock();
  // The system calls behind the failure paths; tests replace them.
  AcceptFn accept;             // default: accept4 with close-on-exec
  StartThreadFn start_thread;  // default: a detached std::thread
  PauseFn pause;               // default: sleep
  size_t max_connections = kMaxCaptureConnections;
};

// One listener. `start` binds and starts the accept thread; the thread then
// serves until `stop` (or the end of the process).
class CaptureListener {
 public:
  CaptureListener(CaptureListenerConfig config, ListenerMetrics& metrics, LineHandler handler);
  CaptureListener(CaptureListenerConfig config, ListenerMetrics& metrics, LinePreparer prepare,
                  PreparedLineHandler handler);
  ~CaptureListener();
  CaptureListener(const CaptureListener&) = delete;
  CaptureListener& operator=(const CaptureListener&) = delete;

  // Binds the address. On failure: the Error log record, the port-conflict
  // flag when the address is in use, the last error; answers the error text.
  std::expected<void, std::string> start();

  // Stops accepting, ends every open connection and waits for its thread.
  // With a `drain` budget the connections are first given that long to have
  // what already arrived on them read, so a quitting program still handles
  // the lines Live had sent.
  void stop(std::chrono::milliseconds drain = std::chrono::milliseconds(0));

  // The address actually bound ("127.0.0.1:54321" when port 0 was asked).
  std::string bound_address() const;
  uint16_t bound_port() const;
  PeerGuard& peer_guard();
  size_t open_connections() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

template <class OnLine>
void LineFramer::feed(std::string_view bytes, OnLine&& on_line) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      if (overflow_ || line_.size() + bytes.size() > max_line_) {
        overflow_ = true;
        release();
      } else {
        line_.append(bytes);
      }
      return;
    }
    const std::string_view head = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    if (overflow_ || line_.size() + head.size() > max_line_) {
      overflow_ = false;
      release();
      on_line(Kind::Oversized, std::string_view());
      continue;
    }
    line_.append(head);
    on_line(is_blank_line(line_) ? Kind::Blank : Kind::Line, std::string_view(line_));
    if (line_.capacity() > kKeptLineCapacity) {
      release();
    } else {
      line_.clear();
    }
  }
}

}  // namespace tarrow
