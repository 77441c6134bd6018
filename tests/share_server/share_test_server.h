// A share service on this machine for tests: it speaks the service's HTTP
// interface (tokens, shares, upload plans and uploads, commits, phones) with
// a small in-memory state, records every request it receives, and answers
// scripted failures in place of its own answers when told to. The C++ tests
// run it inside their process; `tarrow-share-server` runs it alone, for the
// page's tests, with the same scripts sent over its control routes.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tarrow::test {

// One answer given in place of the service's own, to the next `times`
// requests that match. `path` is the request's path as sent (percent
// escapes kept); a trailing "*" matches any path with that beginning.
struct ScriptedAnswer {
  std::string method;  // empty: any method
  std::string path;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int times = 1;
  // Holds the answer back (no head is sent) until release_held() or stop.
  bool hold = false;
  // Declares the body's length, sends half of it and closes the connection.
  bool drop_mid_body = false;
  // Passes the request on to the service after the hold instead of answering.
  bool then_serve = false;
};

// The JSON form the control route takes: {"method","path","status","body",
// "contentType","times","hold","dropMidBody","thenServe"}; a body that is not
// a string is sent as its JSON text.
ScriptedAnswer scripted_answer_from_json(const nlohmann::json& value);

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // as sent, percent escapes kept
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

class ShareTestServer {
 public:
  // Binds 127.0.0.1 at `port` (0: any free port) and starts serving.
  explicit ShareTestServer(int port = 0);
  ~ShareTestServer();
  ShareTestServer(const ShareTestServer&) = delete;
  ShareTestServer& operator=(const ShareTestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;

  void script(ScriptedAnswer answer);
  // Requests to the service, in arrival order (control routes excluded).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path_prefix) const;
  void clear_requests();
  // Waits until at least `count` requests have arrived.
  void wait_for_requests(size_t count);
  // Lets every held answer go.
  void release_held();
  // Forgets tokens, shares, files, phones, scripts and the request log.
  void reset();

  // The service's side, for tests that look behind the interface.
  void revoke_token(const std::string& token);
  void mark_phone_seen(const std::string& phone_id);
  // The service loses a file it held, as an expired upload would.
  void forget_blob(const std::string& sha256);
  std::optional<std::string> stored_blob(const std::string& sha256) const;
  nlohmann::json state_json() const;

 private:
  struct Share {
    std::string owner;
    std::string url;
    std::optional<int64_t> version;
    bool revoked = false;
    std::string html;
    nlohmann::json manifest;
  };
  struct Blob {
    std::string bytes;
    std::string content_type;
  };
  struct PendingUpload {
    std::string sha256;
    uint64_t size = 0;
    std::string content_type;
  };
  struct PhoneEntry {
    std::string owner;
    std::optional<std::string> label;
    int64_t created_at = 0;
    std::optional<int64_t> last_seen_at;
    std::string code;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  bool handle_control(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts);
  void serve(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts);
  std::optional<std::string> authorise(const httplib::Request& req, httplib::Response& res);
  std::string media_url(const std::string& sha256, const std::string& content_type) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  uint64_t release_generation_ = 0;
  std::vector<ScriptedAnswer> scripts_;
  std::vector<RecordedRequest> log_;
  uint64_t counter_ = 0;
  std::vector<std::string> tokens_;
  std::vector<std::string> revoked_tokens_;
  std::map<std::string, Share> shares_;
  std::map<std::string, Blob> blobs_;
  std::map<std::string, PendingUpload> pending_;  // signature -> upload
  std::map<std::string, PhoneEntry> phones_;
};

}  // namespace tarrow::test
