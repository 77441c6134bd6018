#include "capture/capture_listener.h"

#include "base/log.h"
#include "base/text.h"
#include "capture/normaliser.h"
#include "command/lock_helpers.h"
#include "platform/os_error.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace tarrow {
namespace {

constexpr std::string_view kControlSurfaceSource = "control_surface";
constexpr std::string_view kBridgeStarted = "bridge_started";
constexpr std::string_view kHeartbeatTitle = "Heartbeat Received";
constexpr std::string_view kPanicText = "panicked while processing a TCP event \u2014 skipped it and kept capturing";

std::string oversized_text() {
  return "Dropped a TCP line over " + std::to_string(kMaxCaptureLineBytes) +
         " bytes with no newline in range \u2014 capture kept running";
}

int default_accept(int listen_fd, sockaddr* addr, socklen_t* len) {
  return ::accept4(listen_fd, addr, len, SOCK_CLOEXEC);
}

std::expected<void, std::string> default_start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(os_error_text(e.code().value()));
  }
}

void default_pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace

std::optional<uint16_t> parse_port_number(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// ---------------------------------------------------------------- addresses

PeerAddress PeerAddress::unknown() {
  PeerAddress a;
  a.family = AF_INET;
  a.ip[0] = 127;
  a.ip[3] = 1;
  return a;
}

std::optional<PeerAddress> PeerAddress::from_sockaddr(const sockaddr* addr, socklen_t len) {
  if (!addr) return std::nullopt;
  PeerAddress a;
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in{};
    std::memcpy(&in, addr, sizeof in);
    a.family = AF_INET;
    std::memcpy(a.ip.data(), &in.sin_addr, 4);
    a.port = ntohs(in.sin_port);
    return a;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, addr, sizeof in6);
    a.family = AF_INET6;
    std::memcpy(a.ip.data(), &in6.sin6_addr, 16);
    a.port = ntohs(in6.sin6_port);
    a.flowinfo = ntohl(in6.sin6_flowinfo);
    a.scope_id = in6.sin6_scope_id;
    return a;
  }
  return std::nullopt;
}

std::expected<PeerAddress, std::string> PeerAddress::parse(std::string_view text) {
  const std::string bad = "invalid socket address syntax";
  PeerAddress a;
  std::string host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::unexpected(bad);
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    a.family = AF_INET6;
    if (inet_pton(AF_INET6, host.c_str(), a.ip.data()) != 1) return std::unexpected(bad);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(bad);
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    a.family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), a.ip.data()) != 1) return std::unexpected(bad);
  }
  auto port = parse_port_number(port_text);
  if (!port) return std::unexpected(bad);
  a.port = *port;
  return a;
}

std::string PeerAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET6) {
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    std::string host = buf;
    if (scope_id != 0) host += "%" + std::to_string(scope_id);
    return "[" + host + "]:" + std::to_string(port);
  }
  inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(port);
}

socklen_t PeerAddress::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (family == AF_INET6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_addr, ip.data(), 16);
    in6.sin6_port = htons(port);
    in6.sin6_flowinfo = htonl(flowinfo);
    in6.sin6_scope_id = scope_id;
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr, ip.data(), 4);
  in.sin_port = htons(port);
  std::memcpy(&out, &in, sizeof in);
  return sizeof in;
}

// ---------------------------------------------------------------- peer guard

bool admit_peer_event(PeerGuard& guard, const PeerAddress& peer, std::string_view source, std::string_view event_type,
                      uint64_t now_ms) {
  if (source != kControlSurfaceSource) return true;
  std::optional<PeerAddress> taken_from;
  {
    auto held = guard.lock_if_healthy();
    if (!held) return true;
    PeerGuardState& state = **held;
    const bool first = std::find(state.spoken.begin(), state.spoken.end(), peer) == state.spoken.end();
    if (first) state.spoken.push_back(peer);
    auto& record = state.holder;
    if (record && record->peer != peer) {
      const uint64_t elapsed = now_ms > record->last_accepted_ms ? now_ms - record->last_accepted_ms : 0;
      if (elapsed < kPeerHoldMs) {
        if (!first || event_type != kBridgeStarted) return false;
        taken_from = record->peer;
      }
    }
    record = PeerRecord{peer, now_ms};
  }
  if (taken_from) {
    log_info(kCaptureTarget, "Tarrow Studio: the control surface at " + peer.to_string() +
                                 " has just started; it takes over from " + taken_from->to_string());
  }
  return true;
}

void forget_peer(PeerGuard& guard, const PeerAddress& peer) {
  if (auto held = guard.lock_if_healthy()) {
    PeerGuardState& state = **held;
    if (state.holder && state.holder->peer == peer) state.holder.reset();
    std::erase(state.spoken, peer);
  }
}

// ---------------------------------------------------------------- line steps

void* allocate_line_bytes(size_t bytes) {
  if (bytes <= kKeptLineCapacity) {
    if (void* p = std::malloc(bytes)) return p;
    throw std::bad_alloc();
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void release_line_bytes(void* p, size_t bytes) {
  if (bytes <= kKeptLineCapacity) {
    std::free(p);
  } else {
    ::munmap(p, bytes);
  }
}

bool is_blank_line(std::string_view line) {
  for (const char c : line) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

std::expected<Json, LineRejection> read_capture_line(std::string_view bytes, const Clock& clock,
                                                    AbsentFacts absent) {
  std::string repaired;
  std::string_view text = bytes;
  if (!is_valid_utf8(bytes)) {
    repaired = to_valid_utf8(bytes);
    text = repaired;
  }
  auto cut_failure = [](std::string message) {
    return std::unexpected(LineRejection{message, "FAILED TO EXTRACT JSON FROM EVENT -> " + message});
  };
  // What a rejection says quotes the line (or the parser's view of it) cut
  // short: a line may hold up to 4 MiB.
  const size_t open = text.find('{');
  if (open == std::string::npos) return cut_failure("No JSON object start found in event: " + cut_for_quote(text));
  const size_t close = text.rfind('}');
  if (close == std::string::npos) return cut_failure("No JSON object end found in event: " + cut_for_quote(text));
  if (close < open) return cut_failure("Invalid JSON object bounds in event: " + cut_for_quote(text));

  auto parsed = parse_json(text.substr(open, close - open + 1));
  if (!parsed) {
    const std::string error = cut_for_quote(parsed.error());
    return std::unexpected(LineRejection{"json parse: " + error, "FAILED TO PARSE EVENT AS JSON -> " + error});
  }
  auto normalized = normalize_capture_event(std::move(*parsed), clock, absent);
  if (!normalized) {
    const std::string error = cut_for_quote(normalized.error());
    return std::unexpected(LineRejection{error, "FAILED TO NORMALIZE EVENT JSON -> " + error});
  }
  return std::move(*normalized);
}

void reject_capture_line(ListenerMetrics& metrics, const LineRejection& rejection) {
  metrics.malformed_packets.fetch_add(1);
  set_last_error(metrics, rejection.last_error);
  log_warn(kCaptureTarget, rejection.log_text);
}

void record_heartbeat(Shared<ConnectionState>& state, const Json& event, const Clock& clock) {
  std::string title(kHeartbeatTitle);
  if (auto it = event.find("title"); it != event.end() && it->is_string()) title = it->get<std::string>();
  std::optional<std::string> version;
  if (auto it = event.find("payload"); it != event.end() && it->is_string()) {
    if (auto payload = parse_json(it->get_ref<const std::string&>()); payload && payload->is_object()) {
      if (auto v = payload->find("bridge_version"); v != payload->end() && v->is_string())
        version = v->get<std::string>();
    }
  }
  const uint64_t wall = capture_now_ms(clock);
  const int64_t mono = clock.monotonic_ms();
  auto guard = expect_connection_lock(state);
  guard->last_heartbeat_ms = wall;
  guard->last_heartbeat_mono_ms = mono;
  guard->last_message = std::move(title);
  if (version) guard->bridge_version = std::move(version);
}

// ---------------------------------------------------------------- listener

namespace {

// One framed line read ahead, with its preparer's answer; or the mark of a
// line over the limit, kept in its place among the lines.
struct PreparedItem {
  bool oversized = false;
  std::string line;
  std::any prepared;
  bool failed = false;  // the preparer threw
};

// The lines of one connection on their way from its reading thread to its
// handling thread. Bounded, so a handler that falls behind stops the reading
// (and TCP then holds the sender back), as it does when one thread does both.
class LineHandoff {
 public:
  static constexpr size_t kCapacity = 1'024;

  // Appends the items (leaving `items` empty), waiting while the handoff is
  // full. False once the handling side has given up.
  bool push(std::vector<PreparedItem>& items) {
    if (items.empty()) return true;
    std::vector<std::vector<PreparedItem>> spent;
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return gone_ || items_.size() < kCapacity; });
    if (gone_) return false;
    if (items_.empty()) {
      items_.swap(items);
    } else {
      items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
      items.clear();
    }
    spent.swap(spent_);
    lock.unlock();
    ready_.notify_one();
    // Handled lines are freed here, on the thread that made them: freeing a
    // parsed line costs about as much as reading it, and far more on a
    // thread whose cache and allocator never saw its memory. The room they
    // took is kept for the next lines read, rather than made anew.
    for (auto& handled : spent) handled.clear();
    if (items.capacity() == 0 && !spent.empty()) items.swap(spent.back());
    return true;
  }

  void finish(std::optional<int> read_error) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      read_error_ = read_error;
    }
    ready_.notify_one();
  }

  // Waits for items and takes all of them; false when the reading side has
  // finished and nothing is left (its read error, if any, in `read_error`).
  // The items `out` holds (handled) go back to the reading side to be freed.
  bool pop(std::vector<PreparedItem>& out, std::optional<int>& read_error) {
    std::unique_lock lock(mutex_);
    if (!out.empty()) spent_.push_back(std::move(out));
    out = {};
    ready_.wait(lock, [&] { return finished_ || !items_.empty(); });
    if (items_.empty()) {
      read_error = read_error_;
      return false;
    }
    out.swap(items_);
    lock.unlock();
    space_.notify_one();
    return true;
  }

  void abandon() {
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
    }
    space_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::vector<PreparedItem> items_;
  std::vector<std::vector<PreparedItem>> spent_;
  bool finished_ = false;
  bool gone_ = false;
  std::optional<int> read_error_;
};

}  // namespace

struct CaptureListener::Core {
  Core(CaptureListenerConfig c, ListenerMetrics& m, LineHandler h)
      : Core(std::move(c), m, LinePreparer(),
             [h = std::move(h)](std::string_view line, std::any&, const PeerAddress& peer, PeerGuard& guard) {
               h(line, peer, guard);
             }) {}
  Core(CaptureListenerConfig c, ListenerMetrics& m, LinePreparer p, PreparedLineHandler h)
      : config(std::move(c)), metrics(m), prepare(std::move(p)), handler(std::move(h)) {
    if (!config.console) config.console = [](std::string_view) {};
    if (!config.accept) config.accept = default_accept;
    if (!config.start_thread) config.start_thread = default_start_thread;
    if (!config.pause) config.pause = default_pause;
    if (!config.clock) config.clock = system_clock();
  }

  CaptureListenerConfig config;
  ListenerMetrics& metrics;
  LinePreparer prepare;
  PreparedLineHandler handler;
  PeerGuard guard;

  int listen_fd = -1;
  PeerAddress bound;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  // Open connections, so that a stop can end them and wait for their threads,
  // and a new one past the bound can close the one silent longest.
  struct Client {
    int fd = -1;
    PeerAddress peer;
    // The activity tick of its last read; the smallest is the one silent longest.
    uint64_t heard = 0;
    // When (monotonic) its last line ended, if it ever sent one.
    std::optional<int64_t> last_line_mono_ms;
    // Shut down to make room; its thread is still ending.
    bool closing = false;
    // Its peer held the guard after one of its lines: what still arrives on
    // it after its script closed it is that script's own past.
    bool held_guard = false;
  };
  mutable std::mutex clients_mutex;
  std::condition_variable clients_done;
  std::map<uint64_t, Client> clients;
  uint64_t next_client = 0;
  uint64_t activity = 0;
  size_t running = 0;

  void run_accept_loop(const std::shared_ptr<Core>& self);
  // Registers a new connection, first closing the one silent longest when the
  // bound is reached. Answers false when even that leaves no room.
  bool admit_client(uint64_t& id, int fd, const PeerAddress& peer);
  void serve_client(uint64_t id, int fd, const PeerAddress& peer);
  void read_capture_client(uint64_t id, int fd, const PeerAddress& peer);
  // The same with a reading thread ahead that frames and prepares the lines.
  // Answers false (having read nothing) when that thread cannot be started.
  bool read_prepared_client(uint64_t id, int fd, const PeerAddress& peer);
  // Bytes arrived on the connection; `line` when they ended a line.
  void note_heard(uint64_t id, bool line);
  void handle_line(uint64_t id, std::string_view line, std::any& prepared, bool failed, const PeerAddress& peer);
  // Empties the guard when the connection of the peer it names has closed
  // (or is no more), so the same script reconnecting is heard at once even
  // while the old connection's thread is still busy.
  void release_departed_peer(const PeerAddress& peer);
  // Whether this connection's peer has closed its side and held the guard.
  bool closed_guard_holder(uint64_t id);
  void note_guard_holder(uint64_t id, const PeerAddress& peer);
  void close_client(uint64_t id);
  void client_finished();
};

void CaptureListener::Core::run_accept_loop(const std::shared_ptr<Core>& self) {
  for (;;) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = config.accept(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int err = errno;
    if (stopping.load()) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (err == EINTR) continue;
      set_last_error(metrics, "TCP accept failed: " + os_error_text(err));
      config.pause(kAcceptRetryPause);
      continue;
    }
    const PeerAddress peer =
        PeerAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&addr), len).value_or(PeerAddress::unknown());
    config.console("Tarrow Studio: capture client connected from " + peer.to_string());

    uint64_t id = 0;
    if (!admit_client(id, fd, peer)) {
      ::close(fd);
      continue;
    }
    auto started = config.start_thread([self, id, fd, peer] { self->serve_client(id, fd, peer); });
    if (!started) {
      // This one connection is lost; the listener goes on accepting.
      close_client(id);
      client_finished();
      const std::string text = "TCP client thread failed to start: " + started.error();
      log_error(kCaptureTarget, text + " (" + peer.to_string() + ")");
      set_last_error(metrics, text);
    }
  }
}

bool CaptureListener::Core::admit_client(uint64_t& id, int fd, const PeerAddress& peer) {
  const size_t bound = std::max<size_t>(1, config.max_connections);
  std::optional<PeerAddress> guarded;
  if (auto g = guard.lock_if_healthy(); g && (*g)->holder) guarded = (*g)->holder->peer;
  const int64_t now = config.clock->monotonic_ms();
  std::optional<PeerAddress> closed;
  bool all_in_use = false;
  {
    std::lock_guard lock(clients_mutex);
    // Threads of connections already shut down still count, so a handler
    // stuck on every one of them cannot let the threads pile up.
    if (running >= 2 * bound) {
      log_warn(kCaptureTarget, "Tarrow Studio: refused capture client " + peer.to_string() +
                                   ": the connections closed to make room have not ended yet");
      return false;
    }
    size_t open = 0;
    Client* quietest = nullptr;
    for (auto& [key, client] : clients) {
      if (client.closing) continue;
      ++open;
      // The script's own connection, and any in use, are never the one closed.
      if (guarded && client.peer == *guarded) continue;
      if (client.last_line_mono_ms && now - *client.last_line_mono_ms < kConnectionInUseMs) continue;
      if (!quietest || client.heard < quietest->heard) quietest = &client;
    }
    if (open >= bound) {
      if (!quietest) {
        all_in_use = true;
      } else {
        // Shut down, not closed: its thread still reads the descriptor and
        // closes it, so the number cannot be reused under it.
        ::shutdown(quietest->fd, SHUT_RDWR);
        quietest->closing = true;
        closed = quietest->peer;
      }
    }
    if (!all_in_use) {
      id = next_client++;
      clients.emplace(id, Client{fd, peer, ++activity, std::nullopt, false, false});
      ++running;
    }
  }
  if (all_in_use) {
    log_warn(kCaptureTarget, "Tarrow Studio: refused capture client " + peer.to_string() + ": " +
                                 std::to_string(bound) + " capture clients are connected and every one is in use");
    return false;
  }
  if (closed) {
    log_warn(kCaptureTarget, "Tarrow Studio: " + std::to_string(bound) +
                                 " capture clients connected \u2014 closed the one silent longest (" +
                                 closed->to_string() + ") to make room for " + peer.to_string());
  }
  return true;
}

void CaptureListener::Core::note_heard(uint64_t id, bool line) {
  const int64_t now = config.clock->monotonic_ms();
  std::lock_guard lock(clients_mutex);
  if (auto it = clients.find(id); it != clients.end()) {
    it->second.heard = ++activity;
    if (line) it->second.last_line_mono_ms = now;
  }
}

void CaptureListener::Core::serve_client(uint64_t id, int fd, const PeerAddress& peer) {
  try {
    read_capture_client(id, fd, peer);
  } catch (...) {
    // Only the framing itself can get here (out of memory); the connection ends.
  }
  close_client(id);
  // A control-surface script that reconnects is heard at once, instead of
  // waiting out the guard's hold on its old connection.
  forget_peer(guard, peer);
  client_finished();
}

void CaptureListener::Core::read_capture_client(uint64_t id, int fd, const PeerAddress& peer) {
  if (prepare && read_prepared_client(id, fd, peer)) return;
  std::vector<char> buffer(kCaptureReadBufferBytes);
  LineFramer framer;
  std::optional<int> read_error;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (n == 0) break;
    note_heard(id, std::memchr(buffer.data(), '\n', static_cast<size_t>(n)) != nullptr);
    framer.feed(std::string_view(buffer.data(), static_cast<size_t>(n)),
                [&](LineFramer::Kind kind, std::string_view line) {
                  switch (kind) {
                    case LineFramer::Kind::Blank: return;
                    case LineFramer::Kind::Oversized:
                      metrics.oversized_packets.fetch_add(1);
                      set_last_error(metrics, oversized_text());
                      return;
                    case LineFramer::Kind::Line: {
                      metrics.packets_received.fetch_add(1);
                      std::any none;
                      handle_line(id, line, none, false, peer);
                      return;
                    }
                  }
                });
  }
  if (read_error) config.console("Tarrow Studio: capture client read ended (" + os_error_text(*read_error) + ")");
  config.console("Tarrow Studio: capture client disconnected (" + peer.to_string() + ")");
}

bool CaptureListener::Core::read_prepared_client(uint64_t id, int fd, const PeerAddress& peer) {
  LineHandoff handoff;
  std::thread reader;
  try {
    reader = std::thread([&] {
      std::optional<int> read_error;
      try {
        std::vector<char> buffer(kCaptureReadBufferBytes);
        LineFramer framer;
        std::vector<PreparedItem> items;
        for (;;) {
          const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
          if (n < 0) {
            if (errno == EINTR) continue;
            read_error = errno;
            break;
          }
          if (n == 0) break;
          note_heard(id, std::memchr(buffer.data(), '\n', static_cast<size_t>(n)) != nullptr);
          framer.feed(std::string_view(buffer.data(), static_cast<size_t>(n)),
                      [&](LineFramer::Kind kind, std::string_view line) {
                        if (kind == LineFramer::Kind::Blank) return;
                        PreparedItem item;
                        item.oversized = kind == LineFramer::Kind::Oversized;
                        if (!item.oversized) {
                          item.line.assign(line);
                          try {
                            item.prepared = prepare(line);
                          } catch (...) {
                            item.failed = true;
                          }
                        }
                        items.push_back(std::move(item));
                      });
          if (!handoff.push(items)) break;
        }
      } catch (...) {
        // Only the framing itself can get here (out of memory); the connection ends.
      }
      handoff.finish(read_error);
    });
  } catch (const std::system_error&) {
    return false;
  }
  // However this thread leaves, the reading thread is stopped and waited for
  // before the connection's descriptor can be closed under it.
  struct Join {
    LineHandoff& handoff;
    std::thread& reader;
    int fd;
    bool done = false;
    ~Join() {
      if (!done) {
        handoff.abandon();
        ::shutdown(fd, SHUT_RDWR);
      }
      reader.join();
    }
  } join{handoff, reader, fd};

  std::vector<PreparedItem> items;
  std::optional<int> read_error;
  while (handoff.pop(items, read_error)) {
    for (auto& item : items) {
      if (item.oversized) {
        metrics.oversized_packets.fetch_add(1);
        set_last_error(metrics, oversized_text());
        continue;
      }
      metrics.packets_received.fetch_add(1);
      handle_line(id, item.line, item.prepared, item.failed, peer);
    }
  }
  join.done = true;
  if (read_error) config.console("Tarrow Studio: capture client read ended (" + os_error_text(*read_error) + ")");
  config.console("Tarrow Studio: capture client disconnected (" + peer.to_string() + ")");
  return true;
}

namespace {

// The peer has closed its side (or the connection failed); unread bytes may
// still be waiting before the end of the stream.
bool peer_hung_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

void CaptureListener::Core::release_departed_peer(const PeerAddress& peer) {
  std::optional<PeerAddress> held;
  if (auto g = guard.lock_if_healthy()) {
    if (const auto& holder = (*g)->holder; holder && holder->peer != peer) held = holder->peer;
  }
  if (!held) return;
  bool gone = true;
  {
    std::lock_guard lock(clients_mutex);
    for (const auto& [key, client] : clients) {
      if (client.peer != *held || client.closing) continue;
      if (!peer_hung_up(client.fd)) gone = false;
    }
  }
  if (!gone) return;
  if (auto g = guard.lock_if_healthy()) {
    if (auto& holder = (*g)->holder; holder && holder->peer == *held) holder.reset();
  }
}

bool CaptureListener::Core::closed_guard_holder(uint64_t id) {
  std::lock_guard lock(clients_mutex);
  auto it = clients.find(id);
  if (it == clients.end() || !it->second.held_guard) return false;
  // With no other connection there is no newer script for a tail to be told
  // apart from, and the check would cost a system call for every line of a
  // flood. A connection that takes the guard is registered before any of
  // its lines is read, so it is seen here by then.
  if (clients.size() == 1) return false;
  return peer_hung_up(it->second.fd);
}

void CaptureListener::Core::note_guard_holder(uint64_t id, const PeerAddress& peer) {
  bool holds = false;
  if (auto g = guard.lock_if_healthy()) holds = (*g)->holder && (*g)->holder->peer == peer;
  if (!holds) return;
  std::lock_guard lock(clients_mutex);
  if (auto it = clients.find(id); it != clients.end()) it->second.held_guard = true;
}

void CaptureListener::Core::handle_line(uint64_t id, std::string_view line, std::any& prepared, bool failed,
                                        const PeerAddress& peer) {
  release_departed_peer(peer);
  // The last lines of a connection its script closed (to reconnect) are not a
  // second peer: they pass beside the guard, which stays with the new one.
  PeerGuard past;
  const bool tail = closed_guard_holder(id);
  try {
    if (failed) throw std::runtime_error("line preparation failed");
    handler(line, prepared, peer, tail ? past : guard);
  } catch (...) {
    metrics.panics_recovered.fetch_add(1);
    set_last_error(metrics, std::string(kPanicText));
  }
  if (!tail) note_guard_holder(id, peer);
}

void CaptureListener::Core::close_client(uint64_t id) {
  std::lock_guard lock(clients_mutex);
  auto it = clients.find(id);
  if (it == clients.end()) return;
  ::close(it->second.fd);
  clients.erase(it);
}

void CaptureListener::Core::client_finished() {
  {
    std::lock_guard lock(clients_mutex);
    --running;
  }
  clients_done.notify_all();
}

CaptureListener::CaptureListener(CaptureListenerConfig config, ListenerMetrics& metrics, LineHandler handler)
    : core_(std::make_shared<Core>(std::move(config), metrics, std::move(handler))) {}

CaptureListener::CaptureListener(CaptureListenerConfig config, ListenerMetrics& metrics, LinePreparer prepare,
                                 PreparedLineHandler handler)
    : core_(std::make_shared<Core>(std::move(config), metrics, std::move(prepare), std::move(handler))) {}

CaptureListener::~CaptureListener() { stop(); }

std::expected<void, std::string> CaptureListener::start() {
  Core& c = *core_;
  if (c.listen_fd >= 0) return {};
  auto fail = [&](const std::string& text, bool in_use) -> std::expected<void, std::string> {
    log_error(kCaptureTarget, "Tarrow Studio TCP listener FAILED TO START on " + c.config.address + " -> " + text);
    if (in_use) c.metrics.capture_port_conflict.store(true);
    const std::string last = "TCP listener failed to bind: " + text;
    set_last_error(c.metrics, last);
    return std::unexpected(last);
  };

  auto address = PeerAddress::parse(c.config.address);
  if (!address) return fail(address.error(), false);
  const int fd = ::socket(address->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno), false);
  // Linux keeps refusing a second listener on the port with this option set;
  // what it stops refusing is a bind over connections of an earlier run
  // still in TIME_WAIT, which would otherwise look like another instance.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage addr{};
  const socklen_t len = address->to_sockaddr(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 || ::listen(fd, kListenBacklog) < 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error_text(err), err == EADDRINUSE);
  }
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  c.bound = *address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
    if (auto b = PeerAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&local), local_len)) c.bound = *b;
  }
  c.listen_fd = fd;
  c.stopping = false;
  c.config.console("Tarrow Studio TCP listener running on " + c.bound.to_string());
  c.accept_thread = std::thread([core = core_] { core->run_accept_loop(core); });
  return {};
}

void CaptureListener::stop(std::chrono::milliseconds drain) {
  Core& c = *core_;
  if (c.listen_fd < 0) return;
  c.stopping = true;
  ::shutdown(c.listen_fd, SHUT_RDWR);
  if (c.accept_thread.joinable()) c.accept_thread.join();
  ::close(c.listen_fd);
  c.listen_fd = -1;

  const auto deadline = std::chrono::steady_clock::now() + drain;
  while (std::chrono::steady_clock::now() < deadline) {
    bool unread = false;
    {
      std::lock_guard lock(c.clients_mutex);
      for (const auto& [id, client] : c.clients) {
        int pending = 0;
        if (::ioctl(client.fd, FIONREAD, &pending) == 0 && pending > 0) unread = true;
      }
    }
    if (!unread) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::unique_lock lock(c.clients_mutex);
  for (const auto& [id, client] : c.clients) ::shutdown(client.fd, SHUT_RDWR);
  c.clients_done.wait(lock, [&] { return c.running == 0; });
}

std::string CaptureListener::bound_address() const { return core_->bound.to_string(); }
uint16_t CaptureListener::bound_port() const { return core_->bound.port; }
PeerGuard& CaptureListener::peer_guard() { return core_->guard; }

size_t CaptureListener::open_connections() const {
  std::lock_guard lock(core_->clients_mutex);
  return core_->running;
}

}  // namespace tarrow
