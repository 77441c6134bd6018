#include "platform/linux/opener_linux.h"

#include "platform/linux/live_program_linux.h"

#include "base/text.h"
#include "platform/live_paths.h"
#include "platform/os_error.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tarrow {
namespace {

// Starts `argv[0]` found on PATH with exactly these arguments. The child is
// reaped by a short-lived thread, which also runs `on_failure` when it ended
// with a non-zero status.
std::expected<void, std::string> spawn_program(std::vector<std::string> argv, std::function<void()> on_failure = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return std::unexpected("could not start " + argv[0] + ": " + os_error_text(rc));
  std::thread([pid, on_failure = std::move(on_failure)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && on_failure) on_failure();
  }).detach();
  return {};
}

class LinuxOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    if (auto allowed = check_open_url(url); !allowed) return std::unexpected(allowed.error());
    return spawn_program({"xdg-open", url});
  }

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
    auto fallback = [folder = folders.front()] { (void)spawn_program({"xdg-open", folder}); };
    return spawn_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                          list, ""},
                         fallback);
  }

  // The path is always one argument of an absolute path, so neither a shell
  // nor the started program can read it as anything but a file name.
  std::expected<void, std::string> open_file(const std::string& path) override {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(machine_path_text(path), ec);
    if (ec) return std::unexpected("could not resolve " + path + ": " + ec.message());
    const auto drives = system_live_paths();
    if (auto live = find_live_program(*drives))
      return spawn_program({"wine", live->string(), layer_path_of(*drives, absolute)});
    return spawn_program({"xdg-open", absolute.string()});
  }
};

}  // namespace

std::string file_url(const std::string& absolute_path) { return "file://" + percent_encode(absolute_path, "/"); }

std::shared_ptr<Opener> linux_opener() { return std::make_shared<LinuxOpener>(); }

}  // namespace tarrow
