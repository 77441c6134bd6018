// The HTTPS requests of support: the update feed and download, and the
// problem-report post. Only https addresses are reached, TLS is verified
// (against the system's store, or a given certificate file for a test
// server on this machine), redirects are never followed, and no error text
// ever carries the address, which may hold a credential.
#pragma once

#include "base/clock.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct SupportHttpSettings {
  // The certificates to trust instead of the system's (tests only).
  std::optional<std::string> ca_file;
  // The whole request, from connecting until the answer has arrived; 0: none.
  std::chrono::milliseconds total_limit{0};
  // Opening the connection, the TLS handshake included; 0: the library's own.
  std::chrono::milliseconds connect_limit{0};
  // Given up when fewer than `low_speed_bytes` a second arrive for as long
  // as `low_speed_window`, waiting for the answer included; 0 in either: never.
  uint64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_window{0};
  // When not 0, the total limit grows by the time the answer's announced
  // length (Content-Length) takes at this many bytes a second, so a large
  // download gets the time it needs and no more.
  uint64_t total_floor_rate = 0;
  // Measures the total limit.
  std::shared_ptr<const Clock> clock = system_clock();
};

// The total limit of a request whose answer announced `content_length`
// bytes (none: not announced, or not yet); 0: none.
std::chrono::milliseconds request_time_limit(const SupportHttpSettings& settings,
                                             std::optional<uint64_t> content_length);

struct SupportTransportFailure {
  enum class Kind { TimedOut, NoConnection, Other };
  Kind kind = Kind::Other;
  std::string text;  // the library's words for it, never the address
};

struct SupportHttpAnswer {
  long status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
};

struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// Whether `url` is an https address (scheme compared exactly, lower case).
bool is_https_address(std::string_view url);

// A multipart/form-data POST; the answer's body is not read.
std::expected<SupportHttpAnswer, SupportTransportFailure> post_form(const std::string& url,
                                                                   const std::vector<FormPart>& parts,
                                                                   const SupportHttpSettings& settings);

// Per received chunk: its length and the answer's Content-Length (none when
// absent). Answers false to stop the transfer.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<uint64_t> content_length)>;

// A GET whose body goes to `sink` chunk by chunk once the status is 2xx; the
// body of any other status is dropped.
std::expected<SupportHttpAnswer, SupportTransportFailure> get_streamed(const std::string& url, const ChunkSink& sink,
                                                                      const SupportHttpSettings& settings);

}  // namespace tarrow
