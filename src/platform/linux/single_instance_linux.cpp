/*
 * Keeps one running instance per identifier and hands the arguments of later starts to it.
 * claim_single_instance tries a file lock: the holder listens on a Unix socket beside the lock
 * file, and any other start connects there, sends its arguments as JSON and waits for a short
 * acknowledgement. In the holder, a SingleInstance owns both descriptors and a thread that accepts
 * the messages and passes them to the callback. The lock alone decides who is first; the socket
 * file is only the way to reach that instance.
 */
#include "platform/single_instance.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarrow {
namespace {

constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr std::string_view kAck = "ok";

// Sole owner of a descriptor, closed at the end of its scope on every early return. release()
// gives it up and leaves -1, which the destructor skips.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path holds 108 bytes on Linux and the terminating zero needs one, so 107 is the longest
  // path that fits.
  if (text.size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop drops what went out and goes on.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer shuts its side, at most `limit` bytes.
std::optional<std::string> read_all(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    // Too long a message is refused whole, never cut short.
    if (out.size() > limit) return std::nullopt;
  }
}

std::expected<void, std::string> forward(const std::filesystem::path& socket_path, const SecondStart& mine) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  // The first instance may hold the lock a moment before it listens.
  std::string last_error;
  // With 100 ms between them, 50 attempts that are refused at once last about five seconds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return std::unexpected("could not open a socket: " + os_error_text(errno));
    set_timeout(fd.fd, 5);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      // The receiver reads until the end of the stream, so the sending side is shut after the
      // message; without that both ends would wait until a timeout. The receiving side stays open
      // for the acknowledgement.
      if (!write_all(fd.fd, encode_second_start(mine))) return std::unexpected("could not hand over the arguments");
      ::shutdown(fd.fd, SHUT_WR);
      auto ack = read_all(fd.fd, 16);
      if (!ack || *ack != kAck) return std::unexpected("the running Tarrow did not confirm the hand-over");
      return {};
    }
    last_error = os_error_text(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected("could not reach the running Tarrow: " + last_error);
}

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  JsonWriter w;
  w.begin_object().field("args", start.args).field("cwd", start.cwd).end_object();
  return w.take();
}

// Takes what encode_second_start writes. "args" must be there and hold only strings; a missing
// "cwd" leaves the field at its default, and other fields are ignored.
std::expected<SecondStart, std::string> decode_second_start(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "a map"));
  SecondStart out;
  const auto args = parsed->find("args");
  if (args == parsed->end()) return std::unexpected(missing_field("args"));
  if (!args->is_array()) return std::unexpected(invalid_type(*args, "a sequence"));
  for (const auto& a : *args) {
    auto s = json_as_string(a);
    if (!s) return std::unexpected(s.error());
    out.args.push_back(std::move(*s));
  }
  if (const auto cwd = parsed->find("cwd"); cwd != parsed->end()) {
    auto s = json_as_string(*cwd);
    if (!s) return std::unexpected(s.error());
    out.cwd = std::move(*s);
  }
  return out;
}

// Takes ownership of both descriptors. The thread may run serve() before the constructor returns,
// and members are initialised in the order of their declaration, so thread_ has to be declared
// after the members serve() uses.
SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                               std::function<void(SecondStart)> on_second_start)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      on_second_start_(std::move(on_second_start)),
      thread_([this] { serve(); }) {}

SingleInstance::~SingleInstance() {
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept below
  // Waits for a callback still running, so the callback itself must not destroy this object.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  std::error_code ec;
  // The socket file goes while the lock is still held. Were the lock released first, a new
  // instance could already have bound its own socket at this path and would lose it here.
  std::filesystem::remove(socket_path_, ec);
  ::close(lock_fd_);
}

// Serves one client at a time until accept fails for good, which is how the destructor ends it. A
// bad or unreadable message gets no answer and the sender reports the hand-over as unconfirmed.
void SingleInstance::serve() {
  while (true) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    Fd fd(client);
    ucred peer{};
    socklen_t len = sizeof peer;
    // The kernel supplies the peer's user id, so the client cannot choose it; connections from
    // another user are dropped unread.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) continue;
    // Clients queue behind the current one, so a silent one may hold up a read for two seconds at
    // most.
    set_timeout(client, 2);
    auto text = read_all(client, kMaxMessageBytes);
    if (!text) continue;
    auto start = decode_second_start(*text);
    if (!start) continue;
    write_all(client, kAck);
    // Runs on this thread after the acknowledgement, so the sender does not wait for the callback,
    // but the next client does.
    if (on_second_start_) on_second_start_(std::move(*start));
  }
}

// The answer holds either a SingleInstance, for the first start, or no instance and true once the
// arguments were handed over. The first start must keep its object alive to keep the claim.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& runtime_dir,
                                                                std::string_view identifier, const SecondStart& mine,
                                                                std::function<void(SecondStart)> on_second_start) {
  std::error_code ec;
  std::filesystem::create_directories(runtime_dir, ec);
  if (ec) return std::unexpected("could not create " + runtime_dir.string() + ": " + ec.message());
  // Another user's folder could hand our lock and socket to them.
  struct stat info {};
  // lstat does not follow links, so a link to a folder is refused too. 0022 is write permission
  // for group and others: mode 0755 passes, 0775 does not.
  if (::lstat(runtime_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 0022) != 0)
    return std::unexpected(runtime_dir.string() + " is not a private folder of this user");
  const auto lock_path = runtime_dir / (std::string(identifier) + ".lock");
  const auto socket_path = runtime_dir / (std::string(identifier) + ".sock");

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return std::unexpected("could not open " + lock_path.string() + ": " + os_error_text(errno));
  // The kernel drops a flock when its descriptor is closed, also when the process dies, so a lock
  // file left on disk blocks nobody. LOCK_NB makes a held lock answer EWOULDBLOCK instead of
  // waiting.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected("could not lock " + lock_path.string() + ": " + os_error_text(errno));
    auto sent = forward(socket_path, mine);
    if (!sent) return std::unexpected(sent.error());
    return InstanceClaim{nullptr, true};
  }

  // Holding the lock: any socket file left is from an ended instance.
  std::filesystem::remove(socket_path, ec);
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return std::unexpected("could not open a socket: " + os_error_text(errno));
  // bind creates the socket file with the mode the umask leaves, here none for group or others.
  // The umask belongs to the whole process, so it is put back straight after.
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener.fd, 8) != 0)
    return std::unexpected("could not listen on " + socket_path.string() + ": " + os_error_text(errno));
  // release() empties both guards, leaving the new object as the only one to close the
  // descriptors.
  auto hold = std::make_unique<SingleInstance>(lock.release(), listener.release(), socket_path,
                                               std::move(on_second_start));
  return InstanceClaim{std::move(hold), false};
}

}  // namespace tarrow
