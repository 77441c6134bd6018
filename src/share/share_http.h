// The HTTPS client under the share service's requests, over libcurl. TLS is
// always verified against the system's certificate store, redirects are never
// followed, and only https addresses are reached (plain http only on the
// loopback host, for a service running on this machine). Opening a
// connection may take at most the connect time-out; after that a request
// fails only when the connection stays silent for the idle time-out, so a
// long upload over a slow link is never cut short while it moves.
#pragma once

#include "base/clock.h"
#include "share/share_errors.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

struct HttpSettings {
  int64_t connect_timeout_ms = 15'000;
  int64_t idle_timeout_ms = 90'000;
  // Measures the idle time-out; a test moves it by hand.
  std::shared_ptr<const Clock> clock = system_clock();
  // Larger answers are cut off there and never held whole.
  size_t max_answer_bytes = 16u << 20;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: a request without a body
};

struct HttpAnswer {
  uint16_t status = 0;
  std::string body;
  bool cut_off = false;  // the body was longer than max_answer_bytes
};

// Answers true while the request should go on; false stops it as cancelled.
using KeepGoing = std::function<bool()>;

// Whether `url` may be sent to: "https://" with any host, or "http://" to
// 127.0.0.1 or localhost (any port). Parsed as libcurl parses it.
bool is_allowed_share_address(std::string_view url);

// Header names are tokens and values hold no control character but the tab
// (no CR, LF or NUL among them), so no header can smuggle another one in.
bool is_sendable_header(std::string_view name, std::string_view value);

// Silence on a connection: expires once the bytes moved stay unchanged for
// longer than the limit, however long the transfer has run in total.
class IdleWatch {
 public:
  IdleWatch(int64_t limit_ms, int64_t start_ms) : limit_ms_(limit_ms), last_change_ms_(start_ms) {}
  // Reports the bytes moved so far (both ways) at `now_ms`; answers whether
  // the connection has now been silent for longer than the limit.
  bool expired(uint64_t moved_bytes, int64_t now_ms);

 private:
  int64_t limit_ms_;
  int64_t last_change_ms_;
  uint64_t moved_ = 0;
};

// The kind of a failed libcurl transfer, by its result code, the system
// error it met and what our own progress watch decided.
TransportFailure::Kind classify_transfer_failure(int curl_code, int os_errno, bool idle_expired, bool stopped);

// One libcurl handle, reused for the requests of one command run (so they
// may share a connection). Not shared between threads.
class HttpClient {
 public:
  // The client, or the library's description of why it cannot be set up.
  static std::expected<std::unique_ptr<HttpClient>, std::string> create(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer into memory. A refused
  // address fails as a dropped connection and a refused header as itself,
  // both without anything sent.
  std::expected<HttpAnswer, TransportFailure> send(const HttpRequest& request, const KeepGoing& keep_going = {});

 private:
  explicit HttpClient(HttpSettings settings, void* handle) : settings_(std::move(settings)), handle_(handle) {}
  HttpSettings settings_;
  void* handle_;
};

}  // namespace tarrow
