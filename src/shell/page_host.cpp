#include "shell/page_host.h"

#include "base/log.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "shell/page_assets.h"
#include "shell/request_gate.h"

#include <httplib.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <ranges>

namespace tarrow {
namespace {

constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// The answer to a call still open when the program quits.
constexpr std::string_view kClosingText = "Tarrow is closing.";

class EmbeddedPageSource final : public PageSource {
 public:
  explicit EmbeddedPageSource(const PageAssetTable& table) : table_(table) {}
  std::optional<PageFile> file(std::string_view path, bool brotli_accepted) override {
    const EmbeddedFile* entry = find_embedded_file(table_, path);
    if (!entry) return std::nullopt;
    std::string type(content_type_for(entry->key));
    if (brotli_accepted) return PageFile{entry->brotli, std::move(type), true};
    const std::string* plain = unpacked(*entry);
    if (!plain) return std::nullopt;
    return PageFile{*plain, std::move(type), false};
  }

 private:
  // A client that takes no brotli asks for the same few files on every open
  // of the page: each is unpacked once and kept for the life of the program.
  const std::string* unpacked(const EmbeddedFile& entry) {
    std::lock_guard lock(mutex_);
    if (const auto it = plain_.find(entry.key); it != plain_.end()) return it->second.get();
    auto content = brotli_decompress(entry.brotli);
    if (!content) {
      log_error(kLibTarget, "Failed to unpack the page file " + std::string(entry.key) + ": " + content.error());
      return nullptr;
    }
    return plain_.emplace(entry.key, std::make_unique<const std::string>(std::move(*content))).first->second.get();
  }

  PageAssetTable table_;
  std::mutex mutex_;
  std::map<std::string_view, std::unique_ptr<const std::string>> plain_;
};

// Answers `body` as it is. A content provider of known length is never
// compressed by the server, whatever the client accepts: a page file goes
// out as stored, and no answer pays for compressing it on every request.
// `keep` holds what `body` points into until the answer is written.
void send_as_is(httplib::Response& res, std::string_view body, const std::string& type,
                std::shared_ptr<const void> keep) {
  if (body.empty()) return res.set_content(std::string(), type);
  res.set_content_provider(body.size(), type,
                           [body, keep = std::move(keep)](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
}

// The HTTP library hands a handler its own request as const, and applies the
// request's byte ranges to the answer just as it parsed them: a start past
// the end gave a wrapped length, an end past it bytes from beyond the body.
// So the ranges are fitted here, in that request, before the answer goes.
httplib::Ranges& ranges_of(const httplib::Request& req) { return const_cast<httplib::Request&>(req).ranges; }

// Each range of a body of `size` bytes as the first and last byte it covers,
// those that cover none dropped; false when none is left.
bool fit_ranges(httplib::Ranges& ranges, size_t size) {
  const auto end = static_cast<ssize_t>(size);
  httplib::Ranges fitted;
  for (auto [first, last] : ranges) {
    if (first < 0 && last < 0) {
      first = 0;
      last = end - 1;
    } else if (first < 0) {
      first = std::max<ssize_t>(0, end - last);
      last = last > 0 ? end - 1 : -1;
    } else if (last < 0 || last >= end) {
      last = end - 1;
    }
    if (first < end && first <= last) fitted.emplace_back(first, last);
  }
  ranges = std::move(fitted);
  return !ranges.empty();
}

// Answers a page file of `size` bytes, or its ranges; false when the request
// asks only for ranges past its end, answered with 416 and its length.
bool ranges_fit(const httplib::Request& req, httplib::Response& res, size_t size) {
  auto& ranges = ranges_of(req);
  if (ranges.empty() || fit_ranges(ranges, size)) return true;
  res.status = 416;
  res.set_header("Content-Range", "bytes */" + std::to_string(size));
  return false;
}

void refuse(httplib::Response& res, int status = 403) {
  res.status = status;
  res.body.clear();
  res.headers.clear();
}

// Every value a request gives for `name` passes `allowed`; `required`: at
// least one is given.
template <class Allowed>
bool every_value_allowed(const httplib::Request& req, const char* name, bool required, Allowed allowed) {
  const auto [first, last] = req.headers.equal_range(name);
  if (first == last) return !required;
  for (auto it = first; it != last; ++it) {
    if (!allowed(it->second)) return false;
  }
  return true;
}

// Reads a request body through `read`, refusing it once it passes the limit
// whatever the framing (a chunked body names no length up front).
enum class BodyRead { Read, TooLarge, Failed };
BodyRead read_bounded_body(const httplib::Response& res, const httplib::ContentReader& read, std::string& body) {
  bool over = false;
  const bool ok = read([&](const char* data, size_t n) {
    if (body.size() + n > kMaxInvokeBodyBytes) {
      over = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (over || res.status == 413) return BodyRead::TooLarge;
  return ok ? BodyRead::Read : BodyRead::Failed;
}

// A refusal that leaves the request's body unread: nothing after it on the
// connection can be parsed, so the connection ends with the answer.
void refuse_unread(httplib::Response& res, int status) {
  refuse(res, status);
  res.set_header("Connection", "close");
  close_after_answer();
}

void refuse_body(httplib::Response& res, BodyRead why) { refuse_unread(res, why == BodyRead::TooLarge ? 413 : 400); }

void common_headers(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
}

// Paths that name no file (no extension, outside /assets/ and /__shell/)
// are page routes and get the page itself.
bool is_page_route(std::string_view path) {
  if (path.starts_with("/assets/") || path.starts_with("/__shell/")) return false;
  const size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash).find('.') == std::string_view::npos;
}

}  // namespace

std::shared_ptr<PageSource> embedded_page_source(const PageAssetTable& table) {
  return std::make_shared<EmbeddedPageSource>(table);
}

std::expected<std::string, std::string> make_launch_secret() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("could not draw the launch secret: " + os_error_text(errno));
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) {
    secret += kHex[b >> 4];
    secret += kHex[b & 15];
  }
  return secret;
}

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool origin_allowed(std::string_view origin, uint16_t port) {
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  for (auto part : std::views::split(header, ';')) {
    std::string_view item(part.begin(), part.end());
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return std::nullopt;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool accepts_brotli(std::string_view header) {
  std::optional<bool> brotli, any;
  for (auto part : std::views::split(header, ',')) {
    std::string_view item = trim_text(std::string_view(part.begin(), part.end()));
    const size_t semi = item.find(';');
    const std::string coding = ascii_lower(trim_text(item.substr(0, semi)));
    bool weighted = true;
    if (semi != std::string_view::npos) {
      for (auto param : std::views::split(item.substr(semi + 1), ';')) {
        std::string_view p = trim_text(std::string_view(param.begin(), param.end()));
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        p = trim_text(p.substr(2));
        // A weight of 0 ("0", "0.", "0.000") refuses the coding.
        weighted = !(p.starts_with('0') && p.find_first_not_of("0.") == std::string_view::npos);
      }
    }
    if (coding == "br") brotli = weighted;
    if (coding == "*") any = weighted;
  }
  return brotli.value_or(any.value_or(false));
}

std::string insert_bridge_script(std::string_view html) {
  const std::string tag = "<script src=\"" + std::string(kBridgeScriptPath) + "\"></script>";
  size_t at = 0;
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const size_t end = html.find('>', at);
    const std::string_view open = html.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (open.find("type=\"module\"") != std::string_view::npos || open.find("type='module'") != std::string_view::npos ||
        open.find("type=module") != std::string_view::npos)
      break;
    at += 7;
  }
  if (at == std::string_view::npos) {
    at = html.find("</head>");
    if (at == std::string_view::npos) at = 0;
  }
  std::string out(html.substr(0, at));
  out += tag;
  out += html.substr(at);
  return out;
}

PageHost::PageHost(PageHostOptions options, std::shared_ptr<PageSource> source, std::shared_ptr<PageEventStream> events)
    : options_(std::move(options)), source_(std::move(source)), events_(std::move(events)) {}

PageHost::~PageHost() { stop(); }

std::string PageHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string PageHost::launch_url() const { return origin() + "/?key=" + options_.secret; }

std::expected<uint16_t, std::string> PageHost::start(uint16_t port) {
  server_ = std::make_unique<GatedServer>(options_.clock ? options_.clock : system_clock());
  open_calls_ = std::make_shared<OpenCalls>();
  // Never SO_REUSEPORT: a second program must not share our port.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_payload_max_length(kMaxInvokeBodyBytes);
  routes();
  if (port == 0) {
    const int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected("could not listen on 127.0.0.1: " + os_error_text(errno));
    port_ = static_cast<uint16_t>(bound);
  } else {
    if (!server_->bind_to_port("127.0.0.1", port))
      return std::unexpected("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + os_error_text(errno));
    port_ = port;
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    *ended = true;
  });
  // stop() is a no-op until the accept loop runs, and a stop that came too
  // early would leave the loop running and the join waiting for ever: start()
  // answers once the loop is up (or has already ended).
  while (!server_->is_running() && !*ended) std::this_thread::yield();
  return port_;
}

std::optional<uint64_t> PageHost::OpenCalls::add(Responder respond) {
  std::lock_guard lock(mutex_);
  if (closing_) return std::nullopt;
  const uint64_t id = next_++;
  calls_.emplace(id, std::move(respond));
  return id;
}

void PageHost::OpenCalls::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  calls_.erase(id);
}

void PageHost::OpenCalls::close(std::string_view text) {
  std::map<uint64_t, Responder> open;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    open.swap(calls_);
  }
  for (auto& [id, respond] : open) respond(Answer::error(text));
}

Answer PageHost::await_answer(const std::function<void(Responder)>& start) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto once = std::make_shared<std::atomic<bool>>(false);
  Responder respond = [promise, once](Answer answer) {
    if (!once->exchange(true)) promise->set_value(std::move(answer));
  };
  const auto id = open_calls_->add(respond);
  if (!id) return Answer::error(kClosingText);
  start(respond);
  Answer answer = future.get();
  open_calls_->remove(*id);
  return answer;
}

void PageHost::stop() {
  if (!server_) return;
  open_calls_->close(kClosingText);
  events_->close_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_->close_gate();
  server_.reset();
}

void PageHost::routes() {
  auto& s = *server_;

  // Runs once the head is read and before any body is: a refused request's
  // body is never read, so its connection ends with the refusal.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!every_value_allowed(req, "Host", true, [&](std::string_view v) { return host_allowed(v, port_); }) ||
        !every_value_allowed(req, "Origin", false, [&](std::string_view v) { return origin_allowed(v, port_); })) {
      refuse_unread(res, 403);
      return R::Handled;
    }
    if (req.path == "/" && req.has_param("key")) {
      if (req.method != "GET" || !secrets_equal(req.get_param_value("key"), options_.secret)) {
        refuse_unread(res, 403);
        return R::Handled;
      }
      std::string query;
      for (const auto& [name, value] : req.params) {
        if (name == "key") continue;
        query += query.empty() ? "?" : "&";
        query += percent_encode(name) + "=" + percent_encode(value);
      }
      res.status = 303;
      res.set_header("Location", "/" + query);
      res.set_header("Set-Cookie", std::string(kSecretCookie) + "=" + options_.secret +
                                       "; HttpOnly; SameSite=Strict; Path=/");
      res.set_header("Cache-Control", "no-store");
      common_headers(res);
      return R::Handled;
    }
    const auto cookie = cookie_value(req.get_header_value("Cookie"), kSecretCookie);
    if (!cookie || !secrets_equal(*cookie, options_.secret)) {
      refuse_unread(res, 403);
      return R::Handled;
    }
    // Nothing here takes these; refused before a body of theirs is read.
    if (req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE" || req.method == "PRI") {
      refuse_unread(res, 405);
      return R::Handled;
    }
    common_headers(res);
    return R::Unhandled;
  });

  s.Post("/__shell/invoke", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& read) {
    res.set_header("Cache-Control", "no-store");
    // A command's answer has no ranges: it goes whole.
    ranges_of(req).clear();
    if (!req.get_header_value("Content-Type").starts_with("application/json")) return refuse_unread(res, 415);
    std::string text;
    if (const BodyRead r = read_bounded_body(res, read, text); r != BodyRead::Read) return refuse_body(res, r);
    // A record argument with a key given twice is refused by its reader.
    auto body = parse_json_marking_repeats(text);
    if (!body || !body->is_object()) return refuse(res, 400);
    const auto cmd = body->find("cmd");
    if (cmd == body->end() || !cmd->is_string()) return refuse(res, 400);
    Json args = Json::object();
    if (const auto a = body->find("args"); a != body->end() && !a->is_null()) args = *a;

    Answer answer = await_answer([&](Responder respond) {
      options_.invoke(cmd->get<std::string>(), std::move(args), std::move(respond));
    });
    // The answer's text becomes the body as it is: a long take's answer runs
    // to tens of megabytes, and set_content would copy it once more. Nor is
    // it compressed: the HTTP library compresses a body typed exactly
    // "application/json" for a client that accepts it, and doing that per
    // request for a page on the same machine took far longer than sending
    // it. Named with its character set, the answer is left as it is (a body
    // rather than a content provider, so a call answered while the host
    // stops still reaches its caller).
    const auto send = [&res](int status, std::string body, const char* type) {
      res.status = status;
      res.body = std::move(body);
      res.set_header("Content-Type", type);
    };
    constexpr const char* kJson = "application/json; charset=utf-8";
    switch (answer.kind) {
      case Answer::Kind::Resolve:
        send(200, std::move(answer.json), kJson);
        break;
      case Answer::Kind::Reject:
        send(422, std::move(answer.json), kJson);
        break;
      case Answer::Kind::Bytes: {
        // Sent from where the command put them, never copied: an audio file
        // read for the page runs to a gigabyte. They, and the share of the
        // read budget that made them, go once the answer is written.
        // The bytes are dropped before their share, so the budget never
        // counts as free what is still held.
        struct Sent {
          std::shared_ptr<const void> hold;
          std::vector<uint8_t> bytes;
        };
        res.status = 200;
        auto sent = std::make_shared<const Sent>(Sent{std::move(answer.hold), std::move(answer.bytes)});
        const std::string_view bytes(reinterpret_cast<const char*>(sent->bytes.data()), sent->bytes.size());
        send_as_is(res, bytes, "application/octet-stream", std::move(sent));
        break;
      }
    }
  });

  s.Post("/__shell/test", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& read) {
    if (!options_.test_control) return refuse_unread(res, 404);
    ranges_of(req).clear();
    std::string text;
    if (const BodyRead r = read_bounded_body(res, read, text); r != BodyRead::Read) return refuse_body(res, r);
    auto body = parse_json(text);
    if (!body || !body->is_object()) return refuse(res, 400);
    const Answer answer = await_answer([&](Responder respond) { options_.test_control(std::move(*body), std::move(respond)); });
    res.status = answer.kind == Answer::Kind::Reject ? 422 : 200;
    res.set_content(answer.json, "application/json");
  });

  s.Get("/__shell/events", [this](const httplib::Request& req, httplib::Response& res) {
    ranges_of(req).clear();
    if (events_->subscribers() >= kMaxEventStreams) return refuse(res, 429);
    auto subscriber = events_->subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](size_t, httplib::DataSink& sink) {
          std::string message;
          switch (subscriber->next(message, std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveEvery))) {
            case PageEventStream::Subscriber::Next::Message:
              return sink.write(message.data(), message.size());
            case PageEventStream::Subscriber::Next::Idle: {
              // A comment line: keeps proxies and the browser from timing out.
              static constexpr std::string_view kPing = ": keep-alive\n\n";
              return sink.write(kPing.data(), kPing.size());
            }
            case PageEventStream::Subscriber::Next::Closed:
              sink.done();
              return true;
          }
          return false;
        },
        [events = events_, subscriber](bool) { events->unsubscribe(subscriber); });
  });

  // Any other POST is refused without its body being read.
  s.Post(".*", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
    refuse_unread(res, 404);
  });

  s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path;
    const bool brotli = accepts_brotli(req.get_header_value("Accept-Encoding"));
    auto file = source_->file(path, brotli);
    if (!file && is_page_route(path)) {
      path = "/index.html";
      file = source_->file(path, brotli);
    }
    if (!file) return refuse(res, 404);
    if (options_.first_page_file && !page_file_served_.exchange(true)) options_.first_page_file();
    if (file->content_type.starts_with("text/html")) {
      // The bridge goes into the document's text, so it is read unpacked.
      if (file->brotli) file = source_->file(path, false);
      if (!file) return refuse(res, 404);
      res.set_header("Content-Security-Policy", options_.policy ? options_.policy(origin()) : std::string());
      res.set_header("Cache-Control", "no-store");
      auto html = std::make_shared<const std::string>(insert_bridge_script(file->content));
      if (!ranges_fit(req, res, html->size())) return;
      send_as_is(res, *html, file->content_type, html);
      return;
    }
    res.set_header("Cache-Control", path.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    if (file->brotli) res.set_header("Content-Encoding", "br");
    if (!ranges_fit(req, res, file->content.size())) return;
    send_as_is(res, file->content, file->content_type, source_);
  });
}

}  // namespace tarrow
