// Starting the program: the time from starting `tarrow-studio --headless` to
// the first byte of its page, on a fresh library and on one of about 1 GB
// (millions of events, built once and kept in the temporary folder), beside
// the floor of a bare process that opens an SQLite library and answers HTTP
// on loopback, started and read the same way in the same run. Then what the
// program holds 6 s after its start, idle: resident memory and threads,
// beside the same bare process.
#include "storage/schema.h"
#include "storage/storage.h"

#include <httplib.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tarrow;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPagePrefix = "Tarrow Studio page: ";
constexpr int kRuns = 5;
// Compared with the database file plus its write-ahead log between takes, so the finished library
// runs past this by up to one take.
constexpr uintmax_t kLargeLibraryBytes = 1'000'000'000;

// The floor's own process: an SQLite library opened and written once, an
// HTTP server listening on a free loopback port, its address printed as the
// program prints its page's.
[[noreturn]] void floor_child(const fs::path& dir) {
  sqlite3* db = nullptr;
  // The handle is never closed: it stays open while the process idles, so the resident size read
  // from the floor includes an open SQLite library.
  if (sqlite3_open_v2((dir / "floor.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS t (x);", nullptr, nullptr, nullptr) !=
          SQLITE_OK)
    std::_Exit(3);
  httplib::Server server;
  // The pattern matches any path, so both the launch address and the plain "/" that start_once
  // asks for get a 200.
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("<!doctype html>", "text/html"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) std::_Exit(4);
  // The detached thread uses `server` by reference. That holds because this function never
  // returns, so its frame outlives the thread. The address is printed only once the server runs,
  // since the parent connects as soon as it reads it and aborts if refused.
  std::thread([&] { server.listen_after_bind(); }).detach();
  while (!server.is_running()) std::this_thread::yield();
  // The prefix ends in a space. It is printed without it and the format puts it back, so the line
  // still matches the whole prefix that read_page_line looks for.
  std::printf("%.*s http://127.0.0.1:%d/?key=floor\n", int(kPagePrefix.size() - 1), kPagePrefix.data(), port);
  // Standard output is a pipe here and so fully buffered. Without the flush the line would stay in
  // this process and the parent would wait in read for ever.
  std::fflush(stdout);
  // pause returns after a handled signal, hence the loop. SIGTERM keeps its default action and
  // ends the process.
  for (;;) pause();
}

// `out` is the read end of the pipe on the child's standard output. Whoever calls spawn must close
// it and reap `pid`, as start_once does.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// execve does not search PATH, so args[0] must be a path to the executable. `env` is the child's
// whole environment; nothing is inherited from the benchmark's own.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int pipe_fds[2];
  // Both ends close on exec. The copy that dup2 makes on descriptor 1 does not carry the flag, so
  // only standard output reaches the new program.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. The pipe then closes with nothing written, and start_once
    // reports that no page address was printed.
    std::_Exit(127);
  }
  // The parent must drop its write end, or read would never see the end of the output when the
  // child dies early.
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Reads the child's output up to its page line; the port and key it names.
std::optional<std::pair<int, std::string>> read_page_line(int fd) {
  // Text is gathered across reads because the prefix or the end of the line may arrive in a later
  // piece. End of output or a read error before a full line gives no result.
  std::string seen;
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    seen.append(buf, static_cast<size_t>(n));
    const auto at = seen.find(kPagePrefix);
    if (at == std::string::npos) continue;
    const auto end = seen.find('\n', at);
    if (end == std::string::npos) continue;
    const std::string url = seen.substr(at + kPagePrefix.size(), end - at - kPagePrefix.size());
    const auto colon = url.rfind(':');
    const auto slash = url.find('/', colon);
    const auto key = url.find("key=");
    if (colon == std::string::npos || slash == std::string::npos || key == std::string::npos) return std::nullopt;
    return std::make_pair(std::stoi(url.substr(colon + 1, slash - colon - 1)), url.substr(key + 4));
  }
}

// One GET on a fresh connection; the answer's head and the moment its first
// byte arrived.
std::pair<std::string, SteadyClock::time_point> get(int port, const std::string& target, const std::string& cookie) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept-Encoding: br, gzip\r\nConnection: close\r\n";
  if (!cookie.empty()) request += "Cookie: tarrow_key=" + cookie + "\r\n";
  request += "\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) std::abort();
  std::string head;
  std::optional<SteadyClock::time_point> first;
  char buf[65536];
  while (true) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // Taken straight after the first recv returns, before any copying or searching, so the
    // handling of the answer is not timed.
    if (!first) first = SteadyClock::now();
    // Bounds what is kept: a piece adds at most 4096 bytes, and only while fewer than 4096 are
    // held, so the head never passes 8191 bytes.
    if (head.size() < 4096) head.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 4096)));
    // The head is all that is read: a server may keep the connection open a
    // while after its answer whatever the request said.
    if (head.find("\r\n\r\n") != std::string::npos) break;
  }
  close(fd);
  // A connection that closes without a byte has no time to report, so the run stops rather than
  // yield a false figure.
  if (!first) std::abort();
  return {head, *first};
}

// The figures of one start. Memory and threads stay 0 unless start_once was asked to wait for the
// idle reading.
struct Start {
  double first_page_ms = 0;
  double rss_mb = 0;
  int threads = 0;
};

// The kernel gives VmRSS in kB, so 40960 becomes 40.0 MB. The offsets 6 and 8 are the lengths of
// the labels, and the number parsers skip the blanks after them. A field that is not found stays
// 0.
std::pair<double, int> resident_and_threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double rss = 0;
  int threads = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024.0;
    if (line.starts_with("Threads:")) threads = std::atoi(line.c_str() + 8);
  }
  return {rss, threads};
}

// Starts the program (or the floor), opens its page as a browser does (the
// launch address, then the page with the cookie it set) and, with `idle`,
// waits till 6 s after the start to read what it holds.
Start start_once(const std::vector<std::string>& args, const std::vector<std::string>& env, bool idle) {
  // The clock starts before the fork, so process creation, loading and the launch request below
  // all count towards the first page byte.
  const auto t0 = SteadyClock::now();
  Child child = spawn(args, env);
  auto page = read_page_line(child.out);
  if (!page) {
    std::fprintf(stderr, "%s printed no page address\n", args[0].c_str());
    std::exit(1);
  }
  const auto [port, key] = *page;
  auto [launch_head, launched] = get(port, "/?key=" + key, "");
  (void)launched;
  auto [head, first_byte] = get(port, "/", key);
  if (!head.starts_with("HTTP/1.1 200")) {
    std::fprintf(stderr, "the page answered: %s\n", head.substr(0, head.find('\r')).c_str());
    std::exit(1);
  }
  Start s;
  s.first_page_ms = std::chrono::duration<double, std::milli>(first_byte - t0).count();
  if (idle) {
    // Measured from t0, not from the page's arrival: if the page took 0.2 s, this sleeps about 5.8
    // s.
    std::this_thread::sleep_until(t0 + std::chrono::seconds(6));
    std::tie(s.rss_mb, s.threads) = resident_and_threads(child.pid);
  }
  kill(child.pid, SIGTERM);
  int status = 0;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  // waitpid gives 0 while the child still runs. The loop leaves it 10 s to end on SIGTERM, then
  // kills it, and reaps it either way so that the next start does not run beside it.
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() > deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Closed only after the child has ended, so a late write to its standard output does not meet a
  // broken pipe.
  close(child.out);
  return s;
}

// `data` is separate from `root` so that the kept large library can be used while logs, home and
// runtime folder lie elsewhere. The runtime folder is limited to its owner, as the XDG
// specification requires.
std::vector<std::string> program_env(const fs::path& root, const fs::path& data) {
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  std::vector<std::string> env = {
      "TARROW_DATA_DIR=" + data.string(), "TARROW_LOG_DIR=" + (root / "logs").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(), "HOME=" + (root / "home").string(), "TARROW_CAPTURE_PORT=0",
      "TARROW_TEST_HOOKS=1", "PATH=/usr/bin:/bin"};
  return env;
}

// Takes a copy, so the caller's order is kept. The list must not be empty; 210, 180, 250, 190, 200
// gives 200, and an even count gives the upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A library of about 1 GB: 400 takes of a few thousand events each, as a
// producer's years of work, written once and kept between runs.
fs::path large_library(const fs::path& root, int64_t& events) {
  const fs::path dir = root / "large";
  const fs::path db = dir / std::string(kDatabaseFileName);
  const fs::path done = dir / "complete";
  // The marker is written last and holds the event count. A folder without it is a build that was
  // cut short, and is removed and built again.
  if (fs::exists(done)) {
    std::ifstream in(done);
    in >> events;
    return dir;
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (!init_schema(db)) std::abort();
  Storage storage;
  set_database_path(storage, db);
  auto conn = open_connection(storage).value();
  auto session = conn.prepare(
                        "INSERT INTO sessions (id, started_at_ms, ended_at_ms, created_at_ms, capture_status) "
                        "VALUES (?1, ?2, ?3, ?2, 'finished')")
                     .value();
  auto insert = conn.prepare(
                       "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description,"
                       " payload, track_name, device_name, parameter_name, parameter_value, previous_parameter_value,"
                       " parameter_display_value, previous_parameter_display_value, created_at_ms, value_unreadable,"
                       " action_id, action_cause) VALUES (?1, 'tarrow.protocol.v1', 'control_surface',"
                       " 'parameter_changed', ?2, 'Parameter Changed', 'A change in Live', ?3, ?4, 'Operator',"
                       " 'Filter Freq', ?5, ?6, ?7, ?8, ?2, 0, ?9, 'unknown')")
                    .value();
  int64_t t = 1'600'000'000'000;
  events = 0;
  // Committed rows may still lie in the write-ahead log, so its size is added. It is checked for
  // first because file_size throws on a missing file.
  for (int take = 0; fs::file_size(db) + (fs::exists(db.string() + "-wal") ? fs::file_size(db.string() + "-wal") : 0) <
                     kLargeLibraryBytes;
       ++take) {
    const std::string sid = "bench-take-" + std::to_string(take);
    // One transaction per take, so SQLite commits once for 6,000 events instead of once for each.
    if (!conn.exec("BEGIN")) std::abort();
    const int64_t started = t;
    session.reset();
    // The end is 6,000 steps of 250 ms, or 25 minutes, after the start, which is exactly the time
    // of the take's last event.
    session.bind(1, sid).bind(2, started).bind(3, started + 6'000 * 250);
    if (!session.run()) std::abort();
    for (int i = 0; i < 6'000; ++i) {
      t += 250;
      const double v = (i % 100) / 100.0;
      insert.reset();
      // For i = 137 the track is "Bass 1", the value 0.37 after 0.36, shown as "237 Hz" after "236
      // Hz". The action id is the same for 20 events in a row: the first 20 get 1, the next 20 get
      // 21. As 6,000 divides by 20, no action spans two takes.
      insert.bind(1, sid).bind(2, t)
          .bind(3, R"({"track_name":"Bass )" + std::to_string(i % 8) +
                       R"(","device_name":"Operator","parameter_name":"Filter Freq","value":)" + std::to_string(v) + "}")
          .bind(4, "Bass " + std::to_string(i % 8)).bind(5, v).bind(6, v - 0.01)
          .bind(7, std::to_string(200 + i % 100) + " Hz").bind(8, std::to_string(199 + i % 100) + " Hz")
          .bind(9, events + 1 - i % 20);
      if (!insert.run()) std::abort();
      ++events;
    }
    if (!conn.exec("COMMIT")) std::abort();
    // Leaves a day between one take's end and the next one's start.
    t += 86'400'000;
  }
  // Moves the log into the database file and empties it, so the size main reads from that file
  // alone covers all the rows.
  if (!conn.exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
  std::ofstream(done) << events;
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  // The floor is this same executable started again with its own argument. This must come first,
  // or the child would set up and run the whole benchmark itself.
  if (argc == 3 && std::string_view(argv[1]) == "--floor-child") floor_child(argv[2]);

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // The program is found relative to this executable: /b/bench/x leads to /b/app/tarrow-studio.
  const fs::path program = self.parent_path().parent_path() / "app" / "tarrow-studio";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "no program at %s\n", program.c_str());
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / "tarrow-bench" / "startup";
  fs::create_directories(root);
  int64_t large_events = 0;
  const fs::path large = large_library(root, large_events);
  const uintmax_t large_bytes = fs::file_size(large / std::string(kDatabaseFileName));

  std::vector<double> floor_ms, fresh_ms, large_ms;
  Start floor_idle, fresh_idle;
  for (int run = 0; run < kRuns; ++run) {
    // Only the first round waits out the 6 s, so the idle figures are single readings while the
    // times are medians of all rounds.
    const bool idle = run == 0;
    const fs::path floor_dir = root / "floor";
    // Emptied every round, so the floor creates its database anew just as the program does on its
    // fresh library.
    fs::remove_all(floor_dir);
    fs::create_directories(floor_dir);
    const Start f = start_once({self.string(), "--floor-child", floor_dir.string()}, {"PATH=/usr/bin:/bin"}, idle);
    floor_ms.push_back(f.first_page_ms);

    const fs::path fresh = root / "fresh";
    fs::remove_all(fresh);
    fs::create_directories(fresh);
    const Start s = start_once({program.string(), "--headless", "--port", "0"}, program_env(fresh, fresh / "data"), idle);
    fresh_ms.push_back(s.first_page_ms);

    // Unlike the other two, this library is not removed between rounds, so whatever a start writes
    // there is met by the next one.
    const Start l = start_once({program.string(), "--headless", "--port", "0"}, program_env(root / "large-run", large),
                               false);
    large_ms.push_back(l.first_page_ms);
    if (idle) {
      floor_idle = f;
      fresh_idle = s;
    }
  }
  const double floor = median(floor_ms), fresh = median(fresh_ms), big = median(large_ms);
  std::printf("start-up to the first page byte, median of %d starts:\n", kRuns);
  std::printf("  floor (process start, SQLite open, HTTP listen): %.1f ms\n", floor);
  // The goals are only printed. Missing one does not change the exit status.
  std::printf("  fresh library: %.1f ms, %.2f of the floor (goal under 200 ms)\n", fresh, fresh / floor);
  std::printf("  library of %.2f GB, %lld events: %.1f ms, %.2f of the floor (goal under 250 ms)\n",
              double(large_bytes) / 1e9, static_cast<long long>(large_events), big, big / floor);
  std::printf("idle 6 s after start, headless: %.1f MB resident, %d threads; floor %.1f MB, %d threads "
              "(goal under 40 MB)\n",
              fresh_idle.rss_mb, fresh_idle.threads, floor_idle.rss_mb, floor_idle.threads);
  return 0;
}
