// An HTTPS server on 127.0.0.1 with a certificate made for the test run:
// the report inbox and the release feed of the support tests. It records
// what arrives and answers as the test sets it.
#pragma once

#include "support/test_support.h"
#include "support/test_tls.h"

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarrow::test {

struct ReceivedPart {
  std::string name, file_name, content_type, content;
};

struct ReceivedPost {
  std::string path;
  httplib::Headers headers;
  std::vector<ReceivedPart> parts;
};

// The listening thread and its workers run the handlers while the test calls the methods, so the
// recorded requests and the settings are touched only under mutex_. Setup follows member order:
// the folder, the certificate files in it, then the server that loads them.
class HttpsTestServer {
 public:
  HttpsTestServer() : cert_(make_test_certificate(dir_.path())), server_(cert_.cert_file.c_str(), cert_.key_file.c_str()) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      ReceivedPost post{req.path, req.headers, {}};
      read(
          [&](const httplib::MultipartFormData& file) {
            // A part's header comes before its bytes, so it starts with empty content.
            post.parts.push_back({file.name, file.filename, file.content_type, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            // One part may arrive in several pieces; each belongs to the part begun last.
            post.parts.back().content.append(data, n);
            return true;
          });
      std::unique_lock lock(mutex_);
      // Recorded before the wait, so a test can see a post that is still held.
      posts_.push_back(std::move(post));
      // Waiting gives up the mutex, so posts() and release() still work; the status is read
      // afterwards, so one set during the hold counts.
      held_.wait(lock, [this] { return !hold_; });
      res.status = status_;
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(const httplib::Request&, httplib::Response&)> handler;
      {
        std::lock_guard lock(mutex_);
        gets_.push_back(req.path);
        // Copied out and run without the lock, so a handler may call gets() or on_get() itself
        // without a deadlock.
        handler = get_;
      }
      if (handler) handler(req, res);
      else res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait until the loop accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HttpsTestServer() {
    // A post still held would keep its worker, and so the join below, from ending.
    release();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return cert_.cert_file.string(); }

  void answer_posts_with(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Posts wait for release() before they are answered.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    held_.notify_all();
  }
  void on_get(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mutex_);
    get_ = std::move(handler);
  }
  std::vector<ReceivedPost> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  std::vector<std::string> gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
  }

 private:
  // Declared first, so it is destroyed last: the files outlive the server.
  TempDir dir_;
  TestCertificate cert_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable held_;
  bool hold_ = false;
  int status_ = 204;
  std::vector<ReceivedPost> posts_;
  std::vector<std::string> gets_;
  std::function<void(const httplib::Request&, httplib::Response&)> get_;
};

}  // namespace tarrow::test
