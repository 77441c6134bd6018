// The page's home on this machine: an HTTP server on 127.0.0.1 that serves
// the embedded page, takes command calls (POST /__shell/invoke) and streams
// events (GET /__shell/events). Every request must carry the launch's secret
// cookie and name our own loopback host (and origin, where the browser sends
// one); anything else gets 403 and no body, so no other program or web site
// can call a command or read an event.
#pragma once

#include "base/clock.h"
#include "base/json_read.h"
#include "command/dispatcher.h"
#include "shell/page_assets.h"
#include "shell/page_events.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarrow {

class GatedServer;

inline constexpr uint16_t kDefaultPagePort = 47631;
inline constexpr std::string_view kSecretCookie = "tarrow_key";
inline constexpr size_t kMaxInvokeBodyBytes = 64u << 20;
inline constexpr size_t kMaxEventStreams = 6;

struct PageFile {
  // The bytes that go out; they stay valid as long as the source that gave them.
  std::string_view content;
  std::string content_type;
  // `content` is the file brotli-compressed, as the program carries it.
  bool brotli = false;
};

// Where the page's files come from.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The file for a request path ("/", "/index.html", "/assets/…"), or
  // nothing. A source that keeps its files compressed answers the compressed
  // bytes as they are when the client takes brotli.
  virtual std::optional<PageFile> file(std::string_view path, bool brotli_accepted) = 0;
};

// The embedded table: its compressed bytes for a client that takes brotli,
// else the file unpacked on its first request and kept.
std::shared_ptr<PageSource> embedded_page_source(const PageAssetTable& table);

// Called on the HTTP thread; `respond` may be called later from any thread,
// exactly once.
using InvokeHandler = std::function<void(std::string cmd, Json args, Responder respond)>;

struct PageHostOptions {
  std::string secret;  // 64 hex digits
  // The policy header for the page served from `origin`.
  std::function<std::string(std::string_view origin)> policy;
  InvokeHandler invoke;
  // Test-only controls (POST /__shell/test), guarded like every other call.
  std::function<void(Json request, Responder respond)> test_control;
  // The request-head deadlines run on its monotonic time.
  std::shared_ptr<const Clock> clock = system_clock();
  // Called once, as the first page file is answered.
  std::function<void()> first_page_file;
};

// A fresh secret: 32 random bytes as 64 lower-case hex digits.
std::expected<std::string, std::string> make_launch_secret();

// The checks every request passes, exposed for tests. A request naming its
// host or origin twice must pass with each of them.
bool host_allowed(std::string_view host, uint16_t port);
bool origin_allowed(std::string_view origin, uint16_t port);
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);
// Whether an Accept-Encoding header takes brotli ("br", or "*" without a
// "br" of its own, at a weight above 0).
bool accepts_brotli(std::string_view accept_encoding);
bool secrets_equal(std::string_view a, std::string_view b);

// `html` with the bridge script placed before its first module script.
std::string insert_bridge_script(std::string_view html);

class PageHost {
 public:
  PageHost(PageHostOptions options, std::shared_ptr<PageSource> source, std::shared_ptr<PageEventStream> events);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and serves on a thread of its
  // own. Answers the bound port.
  std::expected<uint16_t, std::string> start(uint16_t port);
  void stop();

  uint16_t port() const { return port_; }
  std::string origin() const;
  // The address that hands the secret to a browser: /?key=<secret>.
  std::string launch_url() const;

 private:
  // The calls the page is waiting on. Their answers come from tasks the main
  // loop runs; once it has ended those never run, so stop() answers every
  // call still open and refuses new ones, and no server thread is left
  // waiting (stopping the server joins them all).
  class OpenCalls {
   public:
    // Registers a call; nothing when the host is closing.
    std::optional<uint64_t> add(Responder respond);
    void remove(uint64_t id);
    void close(std::string_view text);

   private:
    std::mutex mutex_;
    bool closing_ = false;
    uint64_t next_ = 0;
    std::map<uint64_t, Responder> calls_;
  };

  void routes();
  // Starts a call through `start` and waits for its one answer.
  Answer await_answer(const std::function<void(Responder)>& start);

  PageHostOptions options_;
  std::shared_ptr<OpenCalls> open_calls_ = std::make_shared<OpenCalls>();
  std::shared_ptr<PageSource> source_;
  std::shared_ptr<PageEventStream> events_;
  std::unique_ptr<GatedServer> server_;
  std::thread thread_;
  std::atomic<bool> page_file_served_{false};
  uint16_t port_ = 0;
};

}  // namespace tarrow
