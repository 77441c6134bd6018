#include "shell/request_gate.h"

#include "base/log.h"
#include "base/text.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarrow {

struct WaitingConnection {
  int fd = -1;
  // What has arrived of the next request, and perhaps of later ones.
  std::string bytes;
  // Requests already answered on this connection.
  size_t served = 0;
  // Monotonic: the end of the idle wait, or of the head once it has begun.
  int64_t deadline_ms = 0;
  bool head_started = false;
  // Answered and shut for writing: what the client still sends is read and
  // dropped until it stops or the time is up. Closing with bytes unread would
  // reset the connection, and the client could lose the answer.
  bool draining = false;
};

namespace {

// How often the poller reads the clock while connections wait.
constexpr int kPollStepMs = 50;
constexpr int64_t kDrainMs = 2'000;
constexpr size_t kDrainTurnBytes = 1024 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr std::string_view kHeadTimedOut =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBodyTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}


// Waits up to the timeout for the socket to become readable (an end of stream
// counts: the read then sees it) or writable (a broken connection does not).
bool wait_for(int fd, short events, time_t sec, time_t usec) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(sec * 1000 + usec / 1000);
  int r = 0;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  if (events == POLLOUT) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (p.revents & POLLOUT);
  return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  }
  ip = text;
}

// A connection's bytes for the request parser: first what the gate has
// already read, then the socket, each read waiting at most the read timeout.
class GateStream final : public httplib::Stream {
 public:
  GateStream(int fd, std::string bytes, time_t read_sec, time_t read_usec, time_t write_sec, time_t write_usec)
      : fd_(fd), buf_(std::move(bytes)), read_sec_(read_sec), read_usec_(read_usec), write_sec_(write_sec),
        write_usec_(write_usec) {}

  bool is_readable() const override {
    return off_ < buf_.size() || wait_for(fd_, POLLIN, read_sec_, read_usec_);
  }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, write_sec_, write_usec_); }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ >= buf_.size()) {
      if (!wait_for(fd_, POLLIN, read_sec_, read_usec_)) return -1;
      buf_.resize(kReadChunk);
      off_ = 0;
      ssize_t n = 0;
      do {
        n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      } while (n < 0 && errno == EINTR);
      buf_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, buf_.size() - off_);
    std::memcpy(ptr, buf_.data() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n = 0;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // What has been read but not yet parsed: the start of the next request.
  std::string_view unread() const { return std::string_view(buf_).substr(off_); }

 private:
  int fd_;
  std::string buf_;
  size_t off_ = 0;
  time_t read_sec_, read_usec_, write_sec_, write_usec_;
};

// The accept loop's queue: handing a connection to the gate never blocks, so
// it runs on the accept thread itself.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Set while a request is served on this thread.
thread_local bool* t_close_after = nullptr;

}  // namespace

void close_after_answer() {
  if (t_close_after) *t_close_after = true;
}

std::optional<std::string_view> head_refusal(std::string_view bytes, size_t max_body_bytes) {
  const size_t end = bytes.find("\n\r\n");
  std::string_view head = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
  // The request line is the parser's own to judge (a long one is 414).
  const size_t first = head.find('\n');
  head.remove_prefix(first == std::string_view::npos ? head.size() : first + 1);
  std::optional<std::string_view> length;
  while (!head.empty()) {
    const size_t eol = head.find('\n');
    const std::string_view line = head.substr(0, eol == std::string_view::npos ? head.size() : eol + 1);
    head.remove_prefix(line.size());
    // Past this the parser refuses a field line with a bare 400.
    if (line.size() > kMaxRequestHeaderLineBytes) return kHeadTooLarge;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || ascii_lower(line.substr(0, colon)) != "content-length") continue;
    const std::string_view value = trim_text(line.substr(colon + 1));
    if (length && *length != value) return kBadRequest;
    length = value;
  }
  if (!length) return std::nullopt;
  if (length->empty() || length->find_first_not_of("0123456789") != std::string_view::npos) return kBadRequest;
  // Compared digit by digit: a length of any size is past the limit or not.
  const std::string_view digits = length->substr(std::min(length->find_first_not_of('0'), length->size()));
  const std::string limit = std::to_string(max_body_bytes);
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return kBodyTooLarge;
  return std::nullopt;
}

bool holds_request_head(std::string_view bytes) {
  // The parser ends a head at a line that is only CR LF; every line before it
  // ends in LF.
  return bytes.find("\n\r\n") != std::string_view::npos;
}

// The threads that serve requests, started as requests need them rather
// than all at once: a program whose page is not open holds none, and one
// whose page is open holds about as many as it has served at once, never
// more than `limit`. A started thread stays for the next request.
class RequestThreads {
 public:
  explicit RequestThreads(size_t limit) : limit_(limit) {}
  ~RequestThreads() { shutdown(); }

  void enqueue(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (!closing_ && idle_ < jobs_.size() && threads_.size() < limit_) {
        threads_.emplace_back([this] { work(); });
        return;
      }
    }
    wake_.notify_one();
  }

  // Runs every job already handed over, then ends the threads.
  void shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      wake_.wait(lock, [&] { return !jobs_.empty() || closing_; });
      --idle_;
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closing_ = false;
};

struct GatedServer::Gate {
  explicit Gate(std::shared_ptr<const Clock> c) : clock(std::move(c)) {}

  std::shared_ptr<const Clock> clock;
  std::function<void(WaitingConnection)> serve;
  int wake_fd = -1;
  std::mutex mutex;
  std::vector<WaitingConnection> incoming;
  bool closing = false;
  std::thread poller;
  std::unique_ptr<RequestThreads> pool;

  void start() {
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pool = std::make_unique<RequestThreads>(kRequestThreads);
    poller = std::thread([this] { run(); });
  }

  bool is_closing() {
    std::lock_guard lock(mutex);
    return closing;
  }

  void adopt(WaitingConnection c) {
    const int fd = c.fd;
    bool taken = false;
    {
      std::lock_guard lock(mutex);
      if (!closing) {
        incoming.push_back(std::move(c));
        taken = true;
      }
    }
    if (!taken) {
      close_connection(fd);
      return;
    }
    wake();
  }

  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void dispatch(WaitingConnection c) {
    auto job = std::make_shared<WaitingConnection>(std::move(c));
    pool->enqueue([this, job] { serve(std::move(*job)); });
  }

  enum class Read { Waiting, Ready, Gone };

  // Sends a last answer and leaves the connection to drain.
  static void answer_and_drain(WaitingConnection& w, std::string_view answer, int64_t now) {
    (void)::send(w.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    start_draining(w, now);
  }

  static void start_draining(WaitingConnection& w, int64_t now) {
    ::shutdown(w.fd, SHUT_WR);
    w.draining = true;
    w.bytes.clear();
    w.bytes.shrink_to_fit();
    w.deadline_ms = now + kDrainMs;
  }

  // Takes what the socket holds now, without waiting.
  Read read_more(WaitingConnection& w, int64_t now) {
    char chunk[kReadChunk];
    bool ended = false;
    // A fast sender being drained gets a turn, not the poller.
    size_t dropped = 0;
    while (w.draining ? dropped < kDrainTurnBytes : w.bytes.size() <= kMaxRequestHeadBytes) {
      const ssize_t n = ::recv(w.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0 && w.draining) {
        dropped += static_cast<size_t>(n);
        continue;
      }
      if (n > 0) {
        if (!w.head_started) {
          w.head_started = true;
          w.deadline_ms = now + kRequestHeadDeadlineMs;
        }
        w.bytes.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;
      break;
    }
    if (w.draining && !ended) return Read::Waiting;
    if (!w.draining && holds_request_head(w.bytes)) return Read::Ready;
    if (!ended && w.bytes.size() > kMaxRequestHeadBytes) {
      answer_and_drain(w, kHeadTooLarge, now);
      return Read::Waiting;
    }
    if (ended) {
      close_connection(w.fd);
      return Read::Gone;
    }
    return Read::Waiting;
  }

  void run() {
    std::list<WaitingConnection> waiting;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(1, pollfd{wake_fd, POLLIN, 0});
      for (const auto& w : waiting) fds.push_back(pollfd{w.fd, POLLIN, 0});
      const int r = ::poll(fds.data(), fds.size(), waiting.empty() ? -1 : kPollStepMs);
      if (r < 0 && errno != EINTR)
        log_error(kLibTarget, "page host: waiting for requests failed: " + std::string(std::strerror(errno)));
      std::vector<WaitingConnection> fresh;
      {
        std::lock_guard lock(mutex);
        if (closing) break;
        fresh.swap(incoming);
      }
      uint64_t drained = 0;
      (void)!::read(wake_fd, &drained, sizeof drained);
      const int64_t now = clock->monotonic_ms();

      size_t i = 1;
      for (auto it = waiting.begin(); it != waiting.end(); ++i) {
        if (r <= 0 || i >= fds.size() || fds[i].revents == 0) {
          ++it;
          continue;
        }
        switch (read_more(*it, now)) {
          case Read::Waiting:
            ++it;
            break;
          case Read::Ready:
            dispatch(std::move(*it));
            it = waiting.erase(it);
            break;
          case Read::Gone:
            it = waiting.erase(it);
            break;
        }
      }

      for (auto& c : fresh) {
        if (!c.draining && holds_request_head(c.bytes)) {
          dispatch(std::move(c));
          continue;
        }
        if (waiting.size() >= kMaxWaitingConnections) {
          log_warn(kLibTarget, "page host: " + std::to_string(kMaxWaitingConnections) +
                                   " connections waiting for a request \u2014 closed the one waiting longest");
          close_connection(waiting.front().fd);
          waiting.pop_front();
        }
        waiting.push_back(std::move(c));
      }

      for (auto it = waiting.begin(); it != waiting.end();) {
        if (now < it->deadline_ms) {
          ++it;
          continue;
        }
        if (it->head_started && !it->draining) {
          answer_and_drain(*it, kHeadTimedOut, now);
          ++it;
          continue;
        }
        close_connection(it->fd);
        it = waiting.erase(it);
      }
    }
    for (auto& w : waiting) close_connection(w.fd);
    std::lock_guard lock(mutex);
    for (auto& w : incoming) close_connection(w.fd);
    incoming.clear();
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      if (closing) return;
      closing = true;
    }
    wake();
    if (poller.joinable()) poller.join();
    // Runs what the poller had handed over; those jobs see the gate closing.
    pool->shutdown();
    ::close(wake_fd);
  }
};

GatedServer::GatedServer(std::shared_ptr<const Clock> clock) : gate_(std::make_shared<Gate>(std::move(clock))) {
  new_task_queue = [] { return new InlineQueue; };
  gate_->serve = [this](WaitingConnection c) { serve(std::move(c)); };
  gate_->start();
}

GatedServer::~GatedServer() { close_gate(); }

void GatedServer::close_gate() { gate_->close(); }

bool GatedServer::process_and_close_socket(socket_t sock) {
  WaitingConnection c;
  c.fd = sock;
  c.deadline_ms = gate_->clock->monotonic_ms() + static_cast<int64_t>(keep_alive_timeout_sec_) * 1000;
  gate_->adopt(std::move(c));
  return true;
}

void GatedServer::serve(WaitingConnection c) {
  const int fd = c.fd;
  try {
    GateStream stream(fd, std::move(c.bytes), read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                      write_timeout_usec_);
    size_t served = c.served;
    while (svr_sock_ != INVALID_SOCKET && !gate_->is_closing()) {
      // Answered from the head alone, before the parser would wait for a
      // body that is never coming or read one past the limit.
      if (const auto refusal = head_refusal(stream.unread(), payload_max_length_)) {
        (void)stream.write(refusal->data(), refusal->size());
        WaitingConnection rest;
        rest.fd = fd;
        Gate::start_draining(rest, gate_->clock->monotonic_ms());
        gate_->adopt(std::move(rest));
        return;
      }
      const bool last = served + 1 >= keep_alive_max_count_;
      bool closed = false;
      bool body_unread = false;
      t_close_after = &body_unread;
      const bool answered = process_request(stream, last, closed, nullptr);
      t_close_after = nullptr;
      ++served;
      if (answered && body_unread) {
        WaitingConnection rest;
        rest.fd = fd;
        Gate::start_draining(rest, gate_->clock->monotonic_ms());
        gate_->adopt(std::move(rest));
        return;
      }
      if (!answered || closed || last) break;
      // A pipelined request already whole is served at once.
      if (holds_request_head(stream.unread())) continue;
      WaitingConnection next;
      next.fd = fd;
      next.bytes = std::string(stream.unread());
      next.served = served;
      next.head_started = !next.bytes.empty();
      const int64_t idle_ms = static_cast<int64_t>(keep_alive_timeout_sec_) * 1000;
      next.deadline_ms = gate_->clock->monotonic_ms() + (next.head_started ? kRequestHeadDeadlineMs : idle_ms);
      gate_->adopt(std::move(next));
      return;
    }
  } catch (const std::exception& e) {
    log_error(kLibTarget, std::string("page host: a request failed: ") + e.what());
  } catch (...) {
    log_error(kLibTarget, "page host: a request failed");
  }
  close_connection(fd);
}

}  // namespace tarrow
