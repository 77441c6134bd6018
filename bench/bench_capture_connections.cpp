// Memory the capture port holds for unfinished lines, and gives back. Many
// connections each send an almost-4-MiB line without its line feed, then
// close. Prints the resident memory the process kept once every connection
// has closed, as a share of what it grew by while they were open (the floor
// is the resident memory measured before, in the same run).
#include "base/log.h"
#include "capture/capture_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarrow;

// Resident and peak resident memory of this process, in KiB.
std::pair<long, long> resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long rss = 0;
  long peak = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
  }
  return {rss, peak};
}

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main() {
  constexpr int kConnections = 300;
  log_quiet(true);
  ListenerMetrics metrics;
  std::atomic<int> disconnected{0};
  CaptureListenerConfig config;
  config.address = "127.0.0.1:0";
  config.console = [&](std::string_view line) {
    if (line.starts_with("Tarrow Studio: capture client disconnected")) disconnected.fetch_add(1);
  };
  CaptureListener listener(config, metrics, [](std::string_view, const PeerAddress&, PeerGuard&) {});
  if (!listener.start()) return 1;

  const auto [floor_kib, floor_peak] = resident_kib();
  const std::string unfinished(kMaxCaptureLineBytes - 16, 'x');
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connect_to(listener.bound_port());
    if (fd < 0) return 1;
    size_t sent = 0;
    while (sent < unfinished.size()) {
      const ssize_t n = ::send(fd, unfinished.data() + sent, unfinished.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // closed to make room
      sent += static_cast<size_t>(n);
    }
    fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((disconnected.load() < kConnections || listener.open_connections() > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto [after_kib, peak_kib] = resident_kib();
  const double grown = static_cast<double>(peak_kib - floor_kib);
  const double kept = static_cast<double>(after_kib - floor_kib);
  std::printf("capture connections: %d lines of 4 MiB unfinished; resident before %ld KiB, peak %ld KiB, after %ld KiB\n",
              kConnections, floor_kib, peak_kib, after_kib);
  std::printf("kept after close / grown while open: %.3f\n", grown > 0 ? kept / grown : 0.0);
  listener.stop();
  return 0;
}
