// The page host's front door: a cpp-httplib server whose connections wait for
// their request heads on one poller thread, under a deadline, and reach a
// server thread only with a whole head in hand. A client that trickles its
// head, or sends none, holds no server thread and is cut off when its time is
// up, so it can never stall the page's own requests.
#pragma once

#include "base/clock.h"

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tarrow {

// From the first byte of a request head to its blank line.
inline constexpr int64_t kRequestHeadDeadlineMs = 5'000;
inline constexpr size_t kMaxRequestHeadBytes = 64 * 1024;
// Connections waiting for a head at once; past it the one waiting longest
// makes room, so the page can always get in.
inline constexpr size_t kMaxWaitingConnections = 128;
inline constexpr size_t kRequestThreads = 16;

// The longest field line of a head the request parser takes, its line end
// included.
inline constexpr size_t kMaxRequestHeaderLineBytes = CPPHTTPLIB_HEADER_MAX_LENGTH;

// Whether `bytes` holds a whole request head (its blank line).
bool holds_request_head(std::string_view bytes);

// The answer to a request refused by its head alone (`bytes` starts with the
// whole head): 431 for a field line longer than the parser takes, 400 for a
// Content-Length that is no plain number or is given twice with two values,
// 413 for one past `max_body_bytes`.
std::optional<std::string_view> head_refusal(std::string_view bytes, size_t max_body_bytes);

// Called from a request handler: the connection closes once this answer is
// written, for a request whose body was left unread (nothing after it can be
// parsed).
void close_after_answer();

struct WaitingConnection;

class GatedServer final : public httplib::Server {
 public:
  // Deadlines run on `clock`'s monotonic time.
  explicit GatedServer(std::shared_ptr<const Clock> clock);
  ~GatedServer() override;
  GatedServer(const GatedServer&) = delete;
  GatedServer& operator=(const GatedServer&) = delete;

  // Ends the connections still waiting and waits for the requests being
  // served. Call once the server has stopped listening; later calls do nothing.
  void close_gate();

  struct Gate;

 private:
  // Called by the accept loop for every new connection: hands it to the gate.
  bool process_and_close_socket(socket_t sock) override;
  // Serves the requests whose heads have arrived, then hands the connection
  // back to the gate to wait for its next one.
  void serve(WaitingConnection connection);

  std::shared_ptr<Gate> gate_;
};

}  // namespace tarrow
