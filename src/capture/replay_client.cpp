/*
 * Replays a text script of lines and directives against a network address. parse_replay_script
 * turns the text into steps and refuses the whole script at the first bad directive; run_replay
 * plays the steps once, or in parallel copies on a thread each. Within a copy the steps run in
 * order, with connections known by number and opened at their first send. A connect or send error
 * ends that copy and makes the whole run an error.
 */
#include "capture/replay_client.h"

#include "base/json_read.h"
#include "platform/os_error.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

namespace tarrow {
namespace {

constexpr std::string_view kBundleKind = "tarrow.capture_bundle";

// from_chars skips no blanks and takes no plus sign, so " 5", "+5" and "5x" are refused, as is a
// number too large for 64 bits.
std::optional<int64_t> parse_count(std::string_view text) {
  int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

bool is_bundle_header(std::string_view line) {
  // The plain search spares lines without the text a JSON parse; the parse then makes sure it is
  // the top-level kind, so an event that merely quotes it is still sent.
  if (line.find(kBundleKind) == std::string_view::npos) return false;
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return false;
  auto kind = parsed->find("kind");
  return kind != parsed->end() && kind->is_string() && kind->get_ref<const std::string&>() == kBundleKind;
}

std::optional<uint64_t> line_timestamp(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto t = parsed->find("timestamp_ms");
  if (t == parsed->end() || !t->is_number_integer()) return std::nullopt;
  if (t->is_number_unsigned()) return t->get<uint64_t>();
  const int64_t v = t->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

// An open client socket, closed on every path.
class ClientSocket {
 public:
  explicit ClientSocket(int fd) : fd_(fd) {}
  // The source is left with -1, so its destructor can't close the descriptor that now lives here;
  // the socket is moved on its way into the map of open connections.
  ClientSocket(ClientSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ClientSocket& operator=(ClientSocket&&) = delete;
  ~ClientSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::expected<ClientSocket, std::string> connect_to(const PeerAddress& address) {
  const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("Could not connect to " + address.to_string() + ": " + os_error_text(errno));
  // Owned before connecting, so a failed connect closes it on return.
  ClientSocket socket(fd);
  sockaddr_storage addr{};
  const socklen_t len = address.to_sockaddr(addr);
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected("Could not connect to " + address.to_string() + ": " + os_error_text(errno));
  return socket;
}

std::expected<void, std::string> send_all(const ClientSocket& socket, std::string_view bytes,
                                          const PeerAddress& address) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a peer that has closed show up as an error here instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Could not send to " + address.to_string() + ": " + os_error_text(errno));
    }
    // send may take only part: of 1,000 bytes with 600 taken, the next turn offers the last 400.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// One copy of the script on its own connections.
std::expected<ReplayReport, std::string> play_once(const ReplayScript& script, const PeerAddress& address,
                                                   const ReplayOptions& options) {
  ReplayReport report;
  std::map<int, ClientSocket> open;
  int current = 1;
  std::optional<uint64_t> last_timestamp;
  auto pause = [&](int64_t ms) {
    // A pause hook is also told of waits of zero; without a hook they are skipped.
    if (ms <= 0 && !options.pause) return;
    ReplayProgress progress{report.lines_sent, open.size()};
    if (options.pause) options.pause(ms, progress);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };

  for (const auto& step : script.steps) {
    switch (step.kind) {
      case ReplayStep::Kind::Sleep:
        pause(step.ms);
        break;
      case ReplayStep::Kind::Connection:
        current = step.connection;
        break;
      case ReplayStep::Kind::Close:
        // Erasing closes the socket through its destructor. The current number stays, so a later
        // send on it connects afresh; a number that isn't open is ignored.
        open.erase(step.connection == 0 ? current : step.connection);
        break;
      case ReplayStep::Kind::Send: {
        if (options.keep_timing) {
          if (auto t = line_timestamp(step.bytes)) {
            // With a cap of 2,000, stamps 1,000 and 4,000 wait 2,000 ms. A stamp that goes back
            // waits nothing but becomes the new base: 5,000, 3,000, 3,500 waits 0, then 500. The
            // base is shared by the copy's connections.
            if (last_timestamp && *t > *last_timestamp)
              pause(static_cast<int64_t>(std::min<uint64_t>(*t - *last_timestamp, options.max_gap_ms)));
            last_timestamp = *t;
          }
        }
        auto it = open.find(current);
        if (it == open.end()) {
          auto socket = connect_to(address);
          if (!socket) return std::unexpected(socket.error());
          it = open.emplace(current, std::move(*socket)).first;
          ++report.connections_opened;
        }
        if (auto sent = send_all(it->second, step.bytes, address); !sent) return std::unexpected(sent.error());
        ++report.lines_sent;
        report.bytes_sent += step.bytes.size();
        if (options.pace_ms > 0) pause(options.pace_ms);
        break;
      }
    }
  }
  return report;
}

}  // namespace

std::expected<ReplayScript, std::string> parse_replay_script(std::string_view text) {
  ReplayScript script;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    if (!line.starts_with('#')) {
      if (!is_bundle_header(line)) script.steps.push_back(ReplayStep::line(line));
      continue;
    }
    // Directives: the word after '#', then its argument.
    std::string_view body = line.substr(1);
    // Lets directives in a text with CRLF endings be read; #line and #raw cut their text from the
    // line itself and keep the CR.
    if (body.ends_with('\r')) body.remove_suffix(1);
    // A lone #, a ## or a # before a blank is a remark; a # straight before a word must be a known
    // directive, so a misspelt one is an error.
    if (body.empty() || body.starts_with(' ') || body.starts_with('\t') || body.starts_with('#')) continue;
    const size_t space = body.find(' ');
    const std::string_view word = body.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view() : body.substr(space + 1);
    const std::string where = "line " + std::to_string(number) + ": ";
    // The + 2 covers the # and the blank, so a second blank belongs to the text. The min gives a
    // bare #raw empty text, since substr past the end would throw.
    if (word == "line" || word == "raw") {
      // The text keeps its bytes: only the directive word and one blank go.
      std::string_view raw_arg = line.substr(std::min(line.size(), word.size() + 2));
      if (word == "line") script.steps.push_back(ReplayStep::line(raw_arg));
      else script.steps.push_back(ReplayStep::raw(raw_arg));
    } else if (word == "sleep") {
      auto ms = parse_count(arg);
      if (!ms) return std::unexpected(where + "#sleep needs a whole number of milliseconds");
      script.steps.push_back(ReplayStep::sleep(*ms));
    } else if (word == "connection" || word == "conn") {
      auto n = parse_count(arg);
      if (!n || *n < 1) return std::unexpected(where + "#" + std::string(word) + " needs a connection number from 1");
      script.steps.push_back(ReplayStep::use(static_cast<int>(*n)));
    } else if (word == "close") {
      if (arg.empty()) {
        script.steps.push_back(ReplayStep::close());
      } else {
        auto n = parse_count(arg);
        if (!n || *n < 1) return std::unexpected(where + "#close needs a connection number from 1");
        script.steps.push_back(ReplayStep::close(static_cast<int>(*n)));
      }
    } else {
      return std::unexpected(where + "unknown directive #" + std::string(word));
    }
  }
  return script;
}

std::expected<ReplayReport, std::string> run_replay(const ReplayScript& script, const ReplayOptions& options) {
  auto address = PeerAddress::parse(options.address);
  if (!address) return std::unexpected("Could not connect to " + options.address + ": " + address.error());
  if (options.copies <= 1) return play_once(script, *address, options);

  std::mutex mutex;
  ReplayReport total;
  std::optional<std::string> first_error;
  std::vector<std::thread> threads;
  threads.reserve(options.copies);
  for (size_t i = 0; i < options.copies; ++i) {
    // The threads hold references to locals, so they must be joined before this function returns.
    // A pause hook may be called from several of them at once and must allow for that.
    threads.emplace_back([&] {
      auto r = play_once(script, *address, options);
      std::lock_guard lock(mutex);
      if (!r) {
        // One copy's failure doesn't stop the others: they play on, the first error to arrive is
        // kept, and the totals are then dropped in its favour.
        if (!first_error) first_error = r.error();
        return;
      }
      total.lines_sent += r->lines_sent;
      total.bytes_sent += r->bytes_sent;
      total.connections_opened += r->connections_opened;
    });
  }
  for (auto& t : threads) t.join();
  if (first_error) return std::unexpected(*first_error);
  return total;
}

}  // namespace tarrow
