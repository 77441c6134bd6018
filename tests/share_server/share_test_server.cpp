/*
 * Runs an HTTP server on its own thread and sends each routed request to handle(), which first
 * splits off the "_control" routes. Other requests are logged, matched against the queued scripts,
 * perhaps held, and then answered from the script or passed to serve(), which plays the service on
 * in-memory maps. One non-recursive mutex guards the logs, scripts and maps, and one condition
 * variable wakes both tests waiting for requests and held handlers. A share goes through a fixed
 * order of calls: get a token, create the share, ask for an upload plan, PUT the files, commit,
 * then read the page.
 */
#include "share_test_server.h"

#include "base/sha256.h"

#include <httplib.h>

#include <chrono>

namespace tarrow::test {
namespace {

using nlohmann::json;

// Returns -1 for a character that is not a hex digit, which percent_decode takes as a sign to keep
// the text as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%2F" to "/" (2 * 16 + 15 = 47). A "%" without two hex digits after it is copied
// unchanged, and "+" stays a plus, in query values too.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The path's segments after the leading "/", each percent-decoded on its
// own, so an id holding an escaped "/" stays one segment.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  size_t start = 0;
  // The test is <= so that an empty last piece still counts: "/shares/" gives "shares" and "", and
  // "/" gives one empty segment. The routes compare exact segment counts, so a trailing slash
  // makes a different route.
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out.push_back(percent_decode(piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Gives the first value under that key, decoded. A missing key and an empty value both come back
// as an empty string.
std::string query_value(std::string_view target, std::string_view key) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The "=" is part of the comparison, so looking for "sig" does not stop at "signature=1".
    if (pair.starts_with(std::string(key) + "=")) return percent_decode(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Recorded bodies can hold raw file bytes, and dump() throws on invalid UTF-8 by default. The
// replace handler puts a replacement character there instead, so the request listing still gets
// through.
void answer_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void answer_error(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  answer_json(res, status, json{{"error", code}, {"message", message}});
}

// Compares with the undecoded path, so a script for "/shares/a/b" does not match a request for
// "/shares/a%2Fb". A path of "*" alone leaves an empty beginning and matches every path.
bool matches(const ScriptedAnswer& s, const std::string& method, const std::string& path) {
  if (!s.method.empty() && s.method != method) return false;
  if (s.path.ends_with('*')) return path.starts_with(std::string_view(s.path).substr(0, s.path.size() - 1));
  return s.path == path;
}

// bodySize is counted from the original bytes, since the body text may change when invalid UTF-8
// is replaced on output.
json request_json(const RecordedRequest& r) {
  json headers = json::array();
  for (const auto& [name, value] : r.headers) headers.push_back(json::array({name, value}));
  return json{{"method", r.method}, {"target", r.target}, {"path", r.path}, {"headers", headers},
              {"body", r.body}, {"bodySize", r.body.size()}};
}

}  // namespace

// The value must be a JSON object, because value() throws on other kinds. Absent keys take the
// defaults given here.
ScriptedAnswer scripted_answer_from_json(const json& v) {
  ScriptedAnswer s;
  s.method = v.value("method", "");
  s.path = v.value("path", "");
  s.status = v.value("status", 200);
  // A string body is used without its JSON quotes, while an object such as {"a":1} is stored as
  // that text and a null becomes the text "null".
  if (const auto body = v.find("body"); body != v.end()) s.body = body->is_string() ? body->get<std::string>() : body->dump();
  s.content_type = v.value("contentType", "application/json");
  s.times = v.value("times", 1);
  s.hold = v.value("hold", false);
  s.drop_mid_body = v.value("dropMidBody", false);
  s.then_serve = v.value("thenServe", false);
  return s;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() != name.size()) continue;
    bool same = true;
    // The casts matter because std::tolower is undefined for negative char values.
    for (size_t i = 0; i < n.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(n[i])) ==
                                                          std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

ShareTestServer::ShareTestServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // Routed handlers, not a pre-routing one: only these see the request's body.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // Binding happens here, before the thread starts, so port_ and base_url() are settled when the
  // constructor returns. A failed bind leaves -1, which callers detect through port().
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  // Shared with the thread because the thread outlives this local. It ends the wait below when
  // listen_after_bind() returns at once, as after a failed bind, where is_running() would not
  // become true.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    *ended = true;
  });
  // A stop before the accept loop runs is lost: wait until it is up.
  while (!server_->is_running() && !*ended) std::this_thread::yield();
}

ShareTestServer::~ShareTestServer() {
  {
    // The flag is set under the lock so that a waiter cannot test it, miss the notification and
    // then sleep for good. Held handlers must be woken before the join, since the listening thread
    // finishes only after its running handlers do.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ShareTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ShareTestServer::script(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(answer));
}

// Returns a copy, so the caller can go through it while new requests keep arriving.
std::vector<RecordedRequest> ShareTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<RecordedRequest> ShareTestServer::requests_to(std::string_view method, std::string_view path_prefix) const {
  std::vector<RecordedRequest> out;
  // requests() takes the lock itself. Locking here as well would deadlock, as the mutex is not
  // recursive.
  for (auto& r : requests())
    if (r.method == method && r.path.starts_with(path_prefix)) out.push_back(r);
  return out;
}

void ShareTestServer::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// Counts what is in the log now, so clear_requests() and reset() start the count again. There is
// no timeout: it returns when the count is reached or the server is stopping.
void ShareTestServer::wait_for_requests(size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || log_.size() >= count; });
}

void ShareTestServer::release_held() {
  {
    std::lock_guard lock(mutex_);
    // A counter, not a flag, so a release frees only the answers held at that moment. One held at
    // generation 0 goes when this becomes 1, and one held afterwards notes 1 and waits for 2.
    ++release_generation_;
  }
  changed_.notify_all();
}

// counter_ keeps running, so ids and tokens from before a reset are not handed out again. Requests
// on hold stay held, because the release generation is left alone.
void ShareTestServer::reset() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  log_.clear();
  tokens_.clear();
  revoked_tokens_.clear();
  shares_.clear();
  blobs_.clear();
  pending_.clear();
  phones_.clear();
}

// The token stays in tokens_ too; authorise() looks at the revoked list first.
void ShareTestServer::revoke_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  revoked_tokens_.push_back(token);
}

// An unknown id changes nothing.
void ShareTestServer::mark_phone_seen(const std::string& phone_id) {
  std::lock_guard lock(mutex_);
  if (auto it = phones_.find(phone_id); it != phones_.end()) it->second.last_seen_at = now_ms();
}

// After this, an upload plan asks for the file again and a commit naming it is refused with
// blobs_missing.
void ShareTestServer::forget_blob(const std::string& sha256) {
  std::lock_guard lock(mutex_);
  blobs_.erase(sha256);
}

std::optional<std::string> ShareTestServer::stored_blob(const std::string& sha256) const {
  std::lock_guard lock(mutex_);
  if (auto it = blobs_.find(sha256); it != blobs_.end()) return it->second.bytes;
  return std::nullopt;
}

// Missing optional values appear as null. Files are shown by size and type, without their bytes,
// and uploads still pending are left out.
json ShareTestServer::state_json() const {
  std::lock_guard lock(mutex_);
  json shares = json::object();
  for (const auto& [id, s] : shares_) {
    shares[id] = json{{"owner", s.owner}, {"url", s.url}, {"version", s.version ? json(*s.version) : json()},
                      {"revoked", s.revoked}, {"html", s.html}, {"manifest", s.manifest}};
  }
  json blobs = json::object();
  for (const auto& [sha, b] : blobs_) blobs[sha] = json{{"size", b.bytes.size()}, {"contentType", b.content_type}};
  json phones = json::object();
  for (const auto& [id, p] : phones_) {
    phones[id] = json{{"owner", p.owner}, {"label", p.label ? json(*p.label) : json()}, {"code", p.code},
                      {"lastSeenAt", p.last_seen_at ? json(*p.last_seen_at) : json()}};
  }
  return json{{"tokens", tokens_}, {"revokedTokens", revoked_tokens_}, {"shares", shares}, {"blobs", blobs},
              {"phones", phones}};
}

// Takes no lock, so serve() can call it while holding the mutex. A content type not listed here
// gives a URL without an extension, which still works because the stream route looks up only the
// part before the dot.
std::string ShareTestServer::media_url(const std::string& sha256, const std::string& content_type) const {
  std::string ext;
  if (content_type == "audio/mpeg") ext = ".mp3";
  else if (content_type == "image/png") ext = ".png";
  else if (content_type == "image/jpeg") ext = ".jpg";
  else if (content_type == "image/webp") ext = ".webp";
  return base_url() + "/m/stream/" + sha256 + ext;
}

void ShareTestServer::handle(const httplib::Request& req, httplib::Response& res) {
  // Taken from the raw target because httplib decodes req.path, and scripts and the log need the
  // escapes kept.
  const std::string path = req.target.substr(0, req.target.find('?'));
  const std::vector<std::string> parts = segments(path);
  // Control requests leave before the log and the scripts, so a script for "*" cannot block them
  // and they do not disturb request counts.
  if (!parts.empty() && parts[0] == "_control") {
    if (!handle_control(req, res, parts)) answer_error(res, 404, "not_found", "No such control route.");
    return;
  }

  std::optional<ScriptedAnswer> scripted;
  {
    // Logging, choosing a script and noting the release generation happen under one lock. A test
    // that sees the request through wait_for_requests() and then calls release_held() therefore
    // cannot release too early.
    std::unique_lock lock(mutex_);
    RecordedRequest r{req.method, req.target, path, {}, req.body};
    for (const auto& [name, value] : req.headers) r.headers.emplace_back(name, value);
    log_.push_back(std::move(r));
    // The oldest matching script wins. With one script of times 2 and then another for the same
    // path, the first two requests get the first script and the third gets the second.
    for (auto& s : scripts_) {
      if (s.times <= 0 || !matches(s, req.method, path)) continue;
      --s.times;
      // A copy, because the erase below may remove or move the entry.
      scripted = s;
      break;
    }
    // Used-up scripts go before the hold begins, so a held answer is already spent and the next
    // matching request moves on to the next script.
    std::erase_if(scripts_, [](const ScriptedAnswer& s) { return s.times <= 0; });
    changed_.notify_all();
    if (scripted && scripted->hold) {
      const uint64_t generation = release_generation_;
      // Waiting gives up the mutex, so other requests and control calls go on meanwhile.
      changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
    }
  }
  // The lock is released by now, which serve() needs because it takes the same mutex.
  if (scripted && !scripted->then_serve) {
    res.status = scripted->status;
    if (scripted->drop_mid_body) {
      // An empty body becomes 64 spaces so that there is something to cut: 64 bytes are declared
      // and 32 sent.
      const std::string body = scripted->body.empty() ? std::string(64, ' ') : scripted->body;
      res.set_content_provider(body.size(), scripted->content_type, [body](size_t, size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size() / 2);
        // Returning false makes httplib give up the response, so the client sees the connection
        // end before the declared length.
        return false;
      });
    } else {
      res.set_content(scripted->body, scripted->content_type);
    }
    return;
  }
  serve(req, res, parts);
}

// Returns true once it has answered, and false lets handle() send the 404. The mutex must not be
// held here, since the methods it calls lock it. Segment counts include "_control", so
// "/_control/tokens/tok-1/revoke" has four.
bool ShareTestServer::handle_control(const httplib::Request& req, httplib::Response& res,
                                     const std::vector<std::string>& parts) {
  const size_t n = parts.size();
  if (req.method == "POST" && n == 2 && parts[1] == "script") {
    const json v = json::parse(req.body, nullptr, false);
    if (v.is_discarded()) return answer_error(res, 400, "bad_script", "The script is not JSON."), true;
    // A single object is accepted as a list of one.
    for (const auto& item : v.is_array() ? v : json::array({v})) script(scripted_answer_from_json(item));
    answer_json(res, 200, json::object());
    return true;
  }
  if (req.method == "GET" && n == 2 && parts[1] == "requests") {
    json list = json::array();
    for (const auto& r : requests()) list.push_back(request_json(r));
    answer_json(res, 200, list);
    return true;
  }
  if (req.method == "GET" && n == 2 && parts[1] == "state") return answer_json(res, 200, state_json()), true;
  if (req.method == "POST" && n == 2 && parts[1] == "reset") return reset(), answer_json(res, 200, json::object()), true;
  if (req.method == "POST" && n == 2 && parts[1] == "release") return release_held(), answer_json(res, 200, json::object()), true;
  if (req.method == "POST" && n == 4 && parts[1] == "tokens" && parts[3] == "revoke")
    return revoke_token(parts[2]), answer_json(res, 200, json::object()), true;
  if (req.method == "POST" && n == 4 && parts[1] == "phones" && parts[3] == "seen")
    return mark_phone_seen(parts[2]), answer_json(res, 200, json::object()), true;
  return false;
}

// The caller must hold the mutex, as this reads the token lists without locking. On failure it has
// already written the 401, so the caller just returns.
std::optional<std::string> ShareTestServer::authorise(const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) {
    answer_error(res, 401, "token_missing", "This request needs a share token.");
    return std::nullopt;
  }
  const std::string token = auth.substr(7);
  // Checked before the known tokens because a revoked one is in both lists; the other order would
  // let it through.
  if (std::find(revoked_tokens_.begin(), revoked_tokens_.end(), token) != revoked_tokens_.end()) {
    answer_error(res, 401, "token_revoked", "This share token was withdrawn.");
    return std::nullopt;
  }
  if (std::find(tokens_.begin(), tokens_.end(), token) == tokens_.end()) {
    answer_error(res, 401, "token_invalid", "This share token is not known here.");
    return std::nullopt;
  }
  return token;
}

// Holds the mutex for the whole request, so each one sees and changes the state as a single step.
// Public methods that lock, such as stored_blob(), must not be called from here. Routes above
// authorise() need no token; those below do.
void ShareTestServer::serve(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& p) {
  std::lock_guard lock(mutex_);
  const std::string& m = req.method;
  const size_t n = p.size();

  if (m == "POST" && n == 1 && p[0] == "tokens") {
    // All ids draw on the same counter, so a first token "tok-1" may be followed by a share
    // "shr-2".
    const std::string token = "tok-" + std::to_string(++counter_);
    tokens_.push_back(token);
    return answer_json(res, 200, json{{"token", token}});
  }
  if (m == "GET" && n == 2 && p[0] == "s") {
    const auto it = shares_.find(p[1]);
    // A share that was created but not yet committed has no page, so its link answers 404 like a
    // revoked one.
    if (it == shares_.end() || it->second.revoked || it->second.html.empty())
      return answer_error(res, 404, "share_not_found", "No such share.");
    res.set_content(it->second.html, "text/html; charset=utf-8");
    return;
  }
  if (m == "GET" && n == 3 && p[0] == "m" && p[1] == "stream") {
    // Drops the extension: "abc.mp3" looks up "abc", and a name without a dot is used whole. The
    // type sent is the one stored with the upload.
    const auto it = blobs_.find(p[2].substr(0, p[2].find('.')));
    if (it == blobs_.end()) return answer_error(res, 404, "not_found", "No such file.");
    res.set_content(it->second.bytes, it->second.content_type.c_str());
    return;
  }
  if (m == "GET" && n == 2 && p[0] == "pair") {
    // Opening the pairing page marks the phone as seen. The code is not used up, so opening it
    // again only updates the time.
    for (auto& [id, phone] : phones_) {
      if (phone.code != p[1]) continue;
      phone.last_seen_at = now_ms();
      res.set_content("<!doctype html><title>Tarrow</title><p>Connected.</p>", "text/html; charset=utf-8");
      return;
    }
    return answer_error(res, 404, "pairing_not_found", "That code has expired.");
  }
  if (m == "PUT" && n == 2 && p[0] == "upload") {
    const std::string signature = query_value(req.target, "sig");
    const auto it = pending_.find(signature);
    // The signature in the query, the one in the header and the digest in the path must all belong
    // to the same pending upload. A request without a signature fails too, since no entry has an
    // empty key.
    if (it == pending_.end() || req.get_header_value("x-upload-signature") != signature ||
        it->second.sha256 != p[1]) {
      res.status = 403;
      res.set_content("<Error>SignatureDoesNotMatch</Error>", "application/xml");
      return;
    }
    // A mismatch leaves the pending entry in place, so the client can retry with the same
    // signature.
    if (req.body.size() != it->second.size || sha256_hex(req.body) != it->second.sha256)
      return answer_error(res, 400, "blob_mismatch", "The upload does not match its digest.");
    blobs_[it->second.sha256] = Blob{req.body, it->second.content_type};
    // Comes last because it invalidates the iterator used above. The signature then works no more,
    // and a second PUT with it gets 403.
    pending_.erase(it);
    res.status = 200;
    return;
  }

  const auto token = authorise(req, res);
  if (!token) return;

  if (n >= 1 && p[0] == "shares") {
    if (m == "POST" && n == 1) {
      const std::string id = "shr-" + std::to_string(++counter_);
      shares_[id] = Share{*token, base_url() + "/s/" + id, std::nullopt, false, {}, nullptr};
      return answer_json(res, 200, json{{"id", id}, {"url", base_url() + "/s/" + id}});
    }
    // The length check keeps p[1] in range for a bare "/shares". Another owner's share gets the
    // same answer as a missing one, so its existence does not show.
    const auto it = n >= 2 ? shares_.find(p[1]) : shares_.end();
    if (it == shares_.end() || it->second.owner != *token)
      return answer_error(res, 404, "share_not_found", "That share link doesn't exist.");
    Share& share = it->second;
    if (m == "GET" && n == 2) {
      return answer_json(res, 200,
                         json{{"id", p[1]}, {"url", share.url},
                              {"currentVersion", share.version ? json(*share.version) : json()},
                              {"revoked", share.revoked}});
    }
    if (m == "DELETE" && n == 2) {
      // The entry and its page are kept, so the owner can still query it and a later commit brings
      // the same link back.
      share.revoked = true;
      return answer_json(res, 200, json::object());
    }
    // Parsed without exceptions: bad JSON gives a discarded value, which fails the is_object()
    // checks below and becomes a 400.
    const json body = json::parse(req.body, nullptr, false);
    if (m == "POST" && n == 3 && p[2] == "uploads") {
      // contains() has to come before the lookup, because operator[] on a const json requires the
      // key to exist.
      if (!body.is_object() || !body.contains("blobs") || !body["blobs"].is_array())
        return answer_error(res, 400, "bad_request", "The upload plan request is malformed.");
      json have = json::array(), upload = json::array();
      for (const auto& b : body["blobs"]) {
        const std::string sha = b.value("sha256", "");
        const std::string type = b.value("contentType", "");
        // Files are stored by digest and shared by all owners, so one already uploaded for another
        // share need not be sent again.
        if (blobs_.contains(sha)) {
          have.push_back(json{{"sha256", sha}, {"mediaUrl", media_url(sha, type)}});
          continue;
        }
        const std::string signature = "sig-" + std::to_string(++counter_);
        // The upload is tied to the digest and size announced here. A missing size counts as 0,
        // which only an empty body meets.
        pending_[signature] = PendingUpload{sha, b.value("size", uint64_t{0}), type};
        upload.push_back(json{{"sha256", sha},
                              {"mediaUrl", media_url(sha, type)},
                              {"method", "PUT"},
                              {"url", base_url() + "/upload/" + sha + "?sig=" + signature},
                              {"headers", json{{"Content-Type", type}, {"x-upload-signature", signature}}}});
      }
      return answer_json(res, 200, json{{"have", have}, {"upload", upload}});
    }
    if (m == "POST" && n == 3 && p[2] == "commit") {
      if (!body.is_object() || !body.contains("blobs") || !body["blobs"].is_array() || !body.contains("baseVersion"))
        return answer_error(res, 400, "bad_request", "The commit request is malformed.");
      json missing = json::array();
      for (const auto& b : body["blobs"]) {
        const std::string sha = b.value("sha256", "");
        if (!blobs_.contains(sha)) missing.push_back(sha);
      }
      // Missing files are reported before the version is compared, so a request with both problems
      // gets blobs_missing first. Nothing in the share has changed at this point.
      if (!missing.empty()) {
        return answer_json(res, 409, json{{"error", "blobs_missing"}, {"message", "Some files of this release are missing."},
                                          {"missing", missing}});
      }
      const json& base = body["baseVersion"];
      // The first commit must send null as baseVersion and makes version 1; the next must send 1
      // and makes 2. Of two clients that both start from 1, the second finds version 2 and gets
      // stale_version, so it cannot overwrite the first.
      const bool same = share.version ? (base.is_number_integer() && base.get<int64_t>() == *share.version) : base.is_null();
      if (!same) {
        return answer_json(res, 409, json{{"error", "stale_version"}, {"message", "A newer version exists."},
                                          {"currentVersion", share.version ? json(*share.version) : json()}});
      }
      share.version = share.version.value_or(0) + 1;
      // Committing to a revoked share makes its link work again.
      share.revoked = false;
      share.html = body.value("html", "");
      share.manifest = body.value("manifest", json());
      return answer_json(res, 200, json{{"url", share.url}, {"version", *share.version}, {"updatedAt", now_ms()}});
    }
    return answer_error(res, 404, "not_found", "No such route.");
  }

  if (n >= 1 && p[0] == "phones") {
    if (m == "GET" && n == 1) {
      json list = json::array();
      // The map orders ids as text, so "ph-10" is listed before "ph-2".
      for (const auto& [id, phone] : phones_) {
        if (phone.owner != *token) continue;
        list.push_back(json{{"id", id}, {"label", phone.label ? json(*phone.label) : json()}, {"createdAt", phone.created_at},
                            {"lastSeenAt", phone.last_seen_at ? json(*phone.last_seen_at) : json()}});
      }
      return answer_json(res, 200, json{{"phones", list}});
    }
    if (m == "POST" && n == 1) {
      const json body = json::parse(req.body, nullptr, false);
      // The label key must be present, but null is allowed and means a phone without a label.
      if (!body.is_object() || !body.contains("label") || !(body["label"].is_null() || body["label"].is_string()))
        return answer_error(res, 400, "bad_request", "The pairing request is malformed.");
      const std::string id = "ph-" + std::to_string(++counter_);
      // Built from the counter value just used for the id: 3 gives "ph-3" and "P100003", so codes
      // do not repeat.
      const std::string code = "P" + std::to_string(100000 + counter_);
      phones_[id] = PhoneEntry{*token, body["label"].is_string() ? std::optional(body["label"].get<std::string>()) : std::nullopt,
                               now_ms(), std::nullopt, code};
      return answer_json(res, 200, json{{"id", id}, {"code", code}, {"pairUrl", base_url() + "/pair/" + code}});
    }
    if (m == "DELETE" && n == 2) {
      const auto it = phones_.find(p[1]);
      if (it == phones_.end() || it->second.owner != *token)
        return answer_error(res, 404, "phone_not_found", "That phone isn't connected.");
      phones_.erase(it);
      return answer_json(res, 200, json::object());
    }
  }
  // Reached only with a valid token; an unknown route without one has already been answered with a
  // 401.
  answer_error(res, 404, "not_found", "No such route.");
}

}  // namespace tarrow::test
