#include "platform/linux/opener_linux.h"

#include "platform/linux/live_program_linux.h"

#include "base/text.h"
#include "platform/live_paths.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace tarrow {
namespace {

using namespace std::chrono_literals;

// What a helper printed is kept to its last few kilobytes: its last line
// says why it failed.
constexpr size_t kKeptHelperOutput = 4096;
// Once the helper ended, its output is complete when every writer closed the
// pipe; a program it started may keep the pipe open, so only a moment.
constexpr auto kOutputGrace = 250ms;

struct HelperRun {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  int status = 0;
  bool drained = false;
  std::string output;
};

struct HelperStart {
  pid_t pid = 0;
  int output = -1;  // the read end of the helper's stdout and stderr
};

std::expected<HelperStart, int> start_helper(std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (rc != 0) {
    ::close(pipe_ends[0]);
    return std::unexpected(rc);
  }
  return HelperStart{pid, pipe_ends[0]};
}

// The last non-empty line the helper printed, else how it ended.
std::string helper_failure(const std::string& name, int status, std::string_view output) {
  std::string_view last;
  for (auto line : split_any(output, "\r\n")) {
    if (!trim_text(line).empty()) last = trim_text(line);
  }
  if (!last.empty()) return to_valid_utf8(last);
  if (WIFSIGNALED(status)) return name + " was stopped by signal " + std::to_string(WTERMSIG(status));
  return name + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

// Starts `argv[0]` found on PATH with exactly these arguments and waits up
// to `bound` for its exit status. A helper still running then has handed the
// request on (some stay until the program they started ends) and is reaped
// by a thread of its own; one that ended with a failure answers its message.
std::expected<void, std::string> run_helper(std::vector<std::string> argv, std::chrono::milliseconds bound) {
  auto started = start_helper(argv);
  if (!started) return std::unexpected("could not start " + argv[0] + ": " + os_error_text(started.error()));
  auto run = std::make_shared<HelperRun>();
  std::thread([run, fd = started->output] {
    char buffer[1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(run->mutex);
      run->output.append(buffer, static_cast<size_t>(n));
      if (run->output.size() > kKeptHelperOutput) run->output.erase(0, run->output.size() - kKeptHelperOutput);
    }
    ::close(fd);
    std::lock_guard lock(run->mutex);
    run->drained = true;
    run->changed.notify_all();
  }).detach();
  std::thread([run, pid = started->pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(run->mutex);
    run->ended = true;
    run->status = status;
    run->changed.notify_all();
  }).detach();

  std::unique_lock lock(run->mutex);
  if (!run->changed.wait_for(lock, bound, [&] { return run->ended; })) return {};
  run->changed.wait_for(lock, kOutputGrace, [&] { return run->drained; });
  if (WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) return {};
  return std::unexpected(helper_failure(argv[0], run->status, run->output));
}

bool could_not_start(const std::expected<void, std::string>& outcome, std::string_view program) {
  return !outcome && outcome.error().starts_with("could not start " + std::string(program) + ":");
}

class LinuxOpener final : public Opener {
 public:
  explicit LinuxOpener(std::chrono::milliseconds bound) : bound_(bound) {}

  std::expected<void, std::string> open_url(const std::string& url) override {
    if (auto allowed = check_open_url(url); !allowed) return std::unexpected(allowed.error());
    return run_helper({"xdg-open", url}, bound_);
  }

  // The file manager's ShowItems call selects the items; where no file
  // manager answers it, the first item's folder is opened instead.
  std::expected<void, std::string> reveal_items(const std::vector<std::string>& paths) override {
    if (paths.empty()) return std::unexpected(std::string("no item to show"));
    std::string list = "[";
    std::vector<std::string> folders;
    for (const auto& p : paths) {
      std::error_code ec;
      const auto absolute = std::filesystem::absolute(machine_path_text(p), ec);
      if (ec) return std::unexpected("could not resolve " + p + ": " + ec.message());
      if (list.size() > 1) list += ",";
      // GVariant text form of a string: single quotes, backslash escapes.
      std::string quoted;
      for (char c : file_url(absolute.string())) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
      }
      list += "'" + quoted + "'";
      folders.push_back(absolute.parent_path().string());
    }
    list += "]";
    auto shown = run_helper({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                             list, ""},
                            bound_);
    if (shown) return shown;
    return run_helper({"xdg-open", folders.front()}, bound_);
  }

  // The path is always one argument of an absolute path, so neither a shell
  // nor the started program can read it as anything but a file name. Live
  // found in the layer's prefix is started there with the set; otherwise, or
  // when the layer's starter is not installed, the desktop opens the file.
  std::expected<void, std::string> open_file(const std::string& path) override {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(machine_path_text(path), ec);
    if (ec) return std::unexpected("could not resolve " + path + ": " + ec.message());
    const auto drives = system_live_paths();
    if (auto live = find_live_program(*drives)) {
      auto started = run_helper({"wine", live->string(), layer_path_of(*drives, absolute)}, bound_);
      if (!could_not_start(started, "wine")) return started;
    }
    return run_helper({"xdg-open", absolute.string()}, bound_);
  }

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace

std::string file_url(const std::string& absolute_path) { return "file://" + percent_encode(absolute_path, "/"); }

std::shared_ptr<Opener> linux_opener(std::chrono::milliseconds bound) { return std::make_shared<LinuxOpener>(bound); }

}  // namespace tarrow
