/*
 * Sends one HTTP request at a time over a reusable libcurl handle and sorts the outcome into an
 * answer or a kind of failure. HttpClient::send first checks the cancel callback, the address and
 * the headers, then sets up the handle and runs the transfer. During it libcurl calls on_body,
 * on_upload and on_progress, which share one Transfer record. The flags they leave there let send
 * tell a cancel, an idle stop and an oversized reply apart from a real connection fault.
 */
#include "share/share_http.h"

#include "base/text.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tarrow {
namespace {

// libcurl's global set-up belongs before the first handle, and call_once keeps clients created on
// several threads from running it twice.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  const std::string text(url);
  std::optional<UrlParts> parts;
  // The flag lets unknown schemes parse, so that the caller refuses them by name. Text with no
  // scheme at all fails here.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      // Copies both strings before libcurl's own buffers are freed below; the pointers start as
      // null so that freeing also works when a lookup failed.
      parts = UrlParts{scheme, host};
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return parts;
}

// Lives on the stack of send while libcurl holds a pointer to it, so it must outlast
// curl_easy_perform.
struct Transfer {
  const HttpSettings* settings = nullptr;
  const KeepGoing* keep_going = nullptr;
  IdleWatch idle{0, 0};
  bool idle_expired = false;
  bool stopped = false;
  // Upload source.
  const std::string* upload = nullptr;
  size_t upload_at = 0;
  // Answer.
  std::string body;
  bool cut_off = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // A chunk that would pass the limit is dropped whole: with a limit of 1000 and 900 bytes held,
  // 100 more fit but 101 end the transfer.
  if (t->body.size() + n > t->settings->max_answer_bytes) {
    t->cut_off = true;
    return 0;  // stops the transfer; the answer's head is already known
  }
  t->body.append(data, n);
  return n;
}

// Hands out the body piece by piece: 10 bytes with room for 4 go as 4, 4 and 2. A return of 0 then
// tells libcurl that the body is finished.
size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t room = size * count;
  const size_t left = t->upload->size() - t->upload_at;
  const size_t n = std::min(room, left);
  std::memcpy(buffer, t->upload->data() + t->upload_at, n);
  t->upload_at += n;
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // An empty callback means the run cannot be cancelled, and calling it would throw. Cancelling is
  // checked before idleness, so it wins when both apply.
  if (t->keep_going && *t->keep_going && !(*t->keep_going)()) {
    t->stopped = true;
    return 1;
  }
  // Bytes in both directions are added, so a long upload counts as activity although nothing is
  // coming back yet.
  const uint64_t moved = static_cast<uint64_t>(dlnow) + static_cast<uint64_t>(ulnow);
  if (t->idle.expired(moved, t->settings->clock->monotonic_ms())) {
    t->idle_expired = true;
    return 1;
  }
  return 0;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Plain http is accepted only for this computer itself; the comparison is on the parsed host, so a
// name that merely starts with "localhost" does not pass.
bool is_allowed_share_address(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return !parts->host.empty();
  if (parts->scheme == "http") return parts->host == "127.0.0.1" || parts->host == "localhost";
  return false;
}

bool is_sendable_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  // A line break in a value would begin another header. A tab is allowed, and bytes from 0x80 up
  // pass too.
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Any change in the byte count restarts the wait. With a limit of 30000 and the last change at
// 5000, the time 35000 is still in bounds and 35001 is expired.
bool IdleWatch::expired(uint64_t moved_bytes, int64_t now_ms) {
  if (moved_bytes != moved_) {
    moved_ = moved_bytes;
    last_change_ms_ = now_ms;
    return false;
  }
  return now_ms - last_change_ms_ > limit_ms_;
}

// The flags come first because a transfer ended by on_progress reports a callback abort, which the
// switch would call Dropped. The system's ETIMEDOUT is also checked ahead of the switch, so a
// connect attempt that timed out is TimedOut and not Connecting.
TransportFailure::Kind classify_transfer_failure(int curl_code, int os_errno, bool idle_expired, bool stopped) {
  using Kind = TransportFailure::Kind;
  if (stopped) return Kind::Cancelled;
  if (idle_expired || curl_code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return Kind::TimedOut;
  switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return Kind::Connecting;
    default:
      return Kind::Dropped;
  }
}

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(HttpSettings settings) {
  global_init_once();
  CURL* handle = curl_easy_init();
  if (!handle) return std::unexpected(std::string("the HTTPS library could not be initialised"));
  // The new client owns the handle from here on, and its destructor releases it.
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), handle));
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

std::expected<HttpAnswer, TransportFailure> HttpClient::send(const HttpRequest& request, const KeepGoing& keep_going) {
  using Kind = TransportFailure::Kind;
  // Checked before anything is sent, so a cancelled run stops at its next request too.
  if (keep_going && !keep_going()) return std::unexpected(TransportFailure{Kind::Cancelled, "cancelled"});
  if (!is_allowed_share_address(request.url))
    return std::unexpected(TransportFailure{Kind::Dropped, "the address is not an https address"});
  // Every header is checked before the list is built, so a refusal leaves nothing to free.
  for (const auto& [name, value] : request.headers) {
    if (!is_sendable_header(name, value))
      return std::unexpected(TransportFailure{Kind::HeaderRefused, "a header cannot be sent"});
  }

  CURL* h = static_cast<CURL*>(handle_);
  // A reset keeps the connection cache, so requests of one run may share a
  // connection, but forgets every option of the previous request.
  curl_easy_reset(h);
  Transfer t;
  t.settings = &settings_;
  t.keep_going = &keep_going;
  // The idle wait starts now, so time spent connecting without any bytes counts towards it.
  t.idle = IdleWatch(settings_.idle_timeout_ms, settings_.clock->monotonic_ms());

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // libcurl sends a header with an empty value only when it is written "Name;", as "Name:" would
    // remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // The library's own defaults are not ours to send.
  headers = curl_slist_append(headers, "Accept:");
  // Otherwise libcurl may announce a larger body first and wait for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  const bool has_content_type = std::any_of(request.headers.begin(), request.headers.end(),
                                            [](const auto& h) { return ascii_iequal(h.first, "Content-Type"); });
  // Without this a POST would be labelled as form data by default.
  if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect comes back as an ordinary answer with its 3xx status, so the bearer header is not
  // carried to another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from folding "." and ".." segments out of the path.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Requests to this computer go direct even when the environment names a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  // Keeps libcurl from using signals for its time-outs, which matters in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Limits the connecting phase alone. No limit is set on the whole transfer, so a slow upload may
  // go on as long as bytes keep moving.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout_ms));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line neither cancelling nor the idle limit
  // would work during a transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (request.method == "PUT") {
    static const std::string kEmpty;
    // A PUT without a body points at a static empty string, so on_upload never meets a null
    // pointer.
    t.upload = request.body ? &*request.body : &kEmpty;
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string* body = request.body ? &*request.body : nullptr;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    // libcurl does not copy these bytes, so the request must stay alive until the transfer ends.
    // The size set above lets the body hold zero bytes, and "" stands in for no body because a
    // null pointer would make libcurl ask a read callback.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A reply stopped by on_body still counts as an answer, since its status is known: a failed
  // status can be reported as such, and cut_off marks the body as incomplete.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.cut_off && status > 0)) {
    HttpAnswer answer;
    answer.status = static_cast<uint16_t>(std::clamp<long>(status, 0, 65535));
    answer.body = std::move(t.body);
    answer.cut_off = t.cut_off;
    return answer;
  }
  long os_errno = 0;
  // Gives the classification the system's own error number, which can show a time-out that
  // libcurl's code does not.
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  return std::unexpected(TransportFailure{
      classify_transfer_failure(code, static_cast<int>(os_errno), t.idle_expired, t.stopped), curl_easy_strerror(code)});
}

}  // namespace tarrow
