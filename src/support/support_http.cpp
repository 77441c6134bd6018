/*
 * Runs blocking libcurl requests, with a new handle per call, for a form post and a streamed
 * download. Both entry points check the scheme, let new_handle set the common options, then add
 * their own callbacks and perform. A Transfer record is the state the callbacks share: on_header
 * fills in the reason and the announced length, on_progress uses that length to judge the time
 * limit, and failure_of turns the curl code and the record into an error. An HTTP error status is
 * not a failure here; it comes back in the answer.
 */
#include "support/support_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace tarrow {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Must outlive the handle, since curl holds raw pointers to it; both entry points therefore
// declare it before the handle. It points in turn to the caller's settings and sink, which must
// last for the whole request.
struct Transfer {
  SupportHttpAnswer answer;
  std::optional<uint64_t> content_length;
  const ChunkSink* sink = nullptr;
  const SupportHttpSettings* settings = nullptr;
  int64_t started_ms = 0;
  bool past_total_limit = false;
};

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Folds ASCII letters only, by setting bit 0x20 ('C' 0x43 becomes 'c' 0x63), so the result doesn't
// depend on the locale.
bool iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
    if (a != b) return false;
  }
  return true;
}

// Gets one header line per call, not null-terminated, so the view is bounded by size times count.
// Returning any other number would make curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": the reason is everything after the code.
    const size_t first = line.find(' ');
    // In that example the spaces are at 8 and 12, so the reason starts at 13. Without a second
    // space the reason is empty.
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    t->answer.reason = second == std::string_view::npos ? std::string() : std::string(trim_line(line.substr(second + 1)));
    // One request can receive several header blocks, such as an interim 1xx answer before the
    // final one; a new status line drops the length of the block before it.
    t->content_length.reset();
  } else if (iequal_prefix(line, "content-length:")) {
    const std::string_view value = trim_line(line.substr(15));
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must parse as one number: "12x", an empty value or one beyond 64 bits is
    // ignored.
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) t->content_length = n;
  }
  return size * count;
}

// The answer's body is never read: the inbox's words are not shown.
size_t on_body(char*, size_t size, size_t count, void*) { return size * count; }

// The total limit is kept here rather than by the library, whose limit is
// fixed before the answer's length is known.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Worked out again on each call because the length arrives during the request and can extend the
  // limit. An idle transfer gets these calls about once a second, so an overrun may be noticed
  // that much late.
  const auto limit = request_time_limit(*t->settings, t->content_length);
  if (limit.count() > 0 && t->settings->clock->monotonic_ms() - t->started_ms > limit.count()) {
    t->past_total_limit = true;
    return 1;
  }
  return 0;
}

SupportTransportFailure failure_of(CURL* h, CURLcode code, const Transfer& t) {
  using Kind = SupportTransportFailure::Kind;
  SupportTransportFailure f;
  // Tested first: curl reports a stop made by on_progress as an aborted callback, which would
  // otherwise end up as Other.
  if (t.past_total_limit) return {Kind::TimedOut, "the request timed out: it took longer than its time limit"};
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // Connected means the TLS handshake is done as well.
    curl_off_t connected_after = 0;
    curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &connected_after);
    if (connected_after == 0) return {Kind::TimedOut, "the connection timed out"};
    // new_handle sets no overall curl timeout, so once connected it is the low-speed rule that
    // raises this code.
    return {Kind::TimedOut, "the transfer timed out: the server sent too little for too long"};
  }
  f.kind = (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
               ? Kind::NoConnection
               : Kind::Other;
  // The library's own words for the code, never its detail buffer, which
  // can name the host and so a part of the address.
  f.text = curl_easy_strerror(code);
  return f;
}

std::unique_ptr<CURL, EasyDeleter> new_handle(const std::string& url, const SupportHttpSettings& settings,
                                              Transfer& transfer) {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which don't suit a program with several
  // threads.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) curl_easy_setopt(h.get(), CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.connect_limit.count() > 0)
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count()));
  if (settings.low_speed_bytes > 0 && settings.low_speed_window.count() > 0) {
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.low_speed_bytes));
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_window.count()));
  }
  transfer.settings = &settings;
  transfer.started_ms = settings.clock->monotonic_ms();
  // Progress calls are off by default; without this on_progress would never run and the total
  // limit would not be kept.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &transfer);
  return h;
}

}  // namespace

bool is_https_address(std::string_view url) { return url.size() >= 8 && url.starts_with("https://"); }

// With a limit of 20,000 ms and a floor rate of 1,000 bytes a second, an announced 5,500 bytes
// adds 5 + 1 seconds, giving 26,000 ms.
std::chrono::milliseconds request_time_limit(const SupportHttpSettings& settings,
                                             std::optional<uint64_t> content_length) {
  if (settings.total_limit.count() <= 0) return std::chrono::milliseconds(0);
  if (settings.total_floor_rate == 0 || !content_length) return settings.total_limit;
  // Whole seconds, rounded up and capped, so no announced length can
  // overflow the sum.
  const uint64_t seconds = std::min<uint64_t>(*content_length / settings.total_floor_rate + 1, 1'000'000'000);
  return settings.total_limit + std::chrono::seconds(seconds);
}

std::expected<SupportHttpAnswer, SupportTransportFailure> post_form(const std::string& url,
                                                                   const std::vector<FormPart>& parts,
                                                                   const SupportHttpSettings& settings) {
  if (!is_https_address(url))
    return std::unexpected(SupportTransportFailure{SupportTransportFailure::Kind::Other, "only https addresses are reached"});
  Transfer t;
  auto h = new_handle(url, settings, t);
  if (!h) return std::unexpected(SupportTransportFailure{SupportTransportFailure::Kind::Other, "could not start the HTTP client"});
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h.get()));
  for (const auto& part : parts) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    curl_mime_name(p, part.name.c_str());
    // The explicit length lets the data hold null bytes, as a picture does; curl makes its own
    // copy.
    curl_mime_data(p, part.data.data(), part.data.size());
    if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
    if (part.content_type) curl_mime_type(p, part.content_type->c_str());
  }
  curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, mime.get());
  // No "Expect: 100-continue": the inbox gets exactly the one request.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  // curl keeps a pointer to this list instead of copying it, so its owner must live until the
  // transfer has ended.
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) return std::unexpected(failure_of(h.get(), rc, t));
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &t.answer.status);
  return t.answer;
}

namespace {

// Body chunks arrive while curl_easy_perform is still running, before `answer.status` is filled
// in, so the body callback needs the handle to ask for the status.
struct StreamTransfer {
  Transfer base;
  CURL* handle = nullptr;
  bool stopped = false;
};

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<StreamTransfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
  // Counts the chunk as handled without calling the sink, so the transfer ends normally and the
  // caller still gets the status.
  if (status < 200 || status > 299) return n;
  if (!(*s->base.sink)(std::string_view(data, n), s->base.content_length)) {
    s->stopped = true;
    // Accepting fewer bytes than offered makes curl end the transfer with a write error; `stopped`
    // marks that as the sink's choice.
    return 0;
  }
  return n;
}

}  // namespace

std::expected<SupportHttpAnswer, SupportTransportFailure> get_streamed(const std::string& url, const ChunkSink& sink,
                                                                      const SupportHttpSettings& settings) {
  if (!is_https_address(url))
    return std::unexpected(SupportTransportFailure{SupportTransportFailure::Kind::Other, "only https addresses are reached"});
  StreamTransfer s;
  auto h = new_handle(url, settings, s.base);
  if (!h) return std::unexpected(SupportTransportFailure{SupportTransportFailure::Kind::Other, "could not start the HTTP client"});
  s.base.sink = &sink;
  s.handle = h.get();
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &s.base);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_stream_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &s);
  const CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) {
    auto f = failure_of(h.get(), rc, s.base);
    if (s.stopped) f.text = "the transfer was stopped";
    return std::unexpected(f);
  }
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &s.base.answer.status);
  return s.base.answer;
}

}  // namespace tarrow
