// The single entry point of the page's named commands. A command is chosen by
// its exact name, its arguments are read from the camelCase keys of one JSON
// object, and it is answered exactly once: with its JSON result, with its
// error text (a JSON string), or with the argument error. Sync commands run
// on the calling thread; async ones on the command pool. Whatever a body
// throws, a poisoned lock included, becomes a rejection with its text.
// Each subsystem registers its own commands; a name nobody registered is not
// handled and is answered by the shell.
#pragma once

#include "base/answer.h"
#include "base/json_read.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarrow {

struct AppState;
struct AppHandle;
struct CloseToTray;
struct UpdaterState;
struct ShareState;

// The window a call came from, as far as commands need it.
struct CallingWindow {
  std::string label = "main";
};

// Turns a body's result into an answer: the JSON text or the error text.
Answer answer_from(std::expected<std::string, std::string> result);

using Responder = std::function<void(Answer)>;

struct Invoke {
  std::string name;
  Json args = Json::object();
  CallingWindow window;
  Responder respond;
};

// Values the shell injects into commands. Any may be absent in tests; a body
// that needs an absent one is rejected with a clear text.
struct Injected {
  AppState* state = nullptr;
  AppHandle* app = nullptr;
  CloseToTray* close_to_tray = nullptr;
  UpdaterState* updater = nullptr;
  ShareState* share = nullptr;
  // The program's own folders: no command writes at a path the page names
  // inside them.
  std::vector<std::filesystem::path> off_limits = {};
};

// Thrown by the argument readers; the dispatcher rejects with its text.
struct ArgumentError {
  std::string text;
};

// What a body sees of its call: injected values and typed arguments. Read
// injected values and arguments first, in parameter order; the first one that
// cannot be built rejects the call before any work is done.
class CommandCall {
 public:
  CommandCall(std::string_view name, const Json& args, const Injected& injected, const CallingWindow& window)
      : name_(name), args_(args), injected_(injected), window_(window) {}

  AppState& state() const;
  AppHandle& app() const;
  CloseToTray& close_to_tray() const;
  UpdaterState& updater() const;
  ShareState& share_state() const;
  const CallingWindow& window() const { return window_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // A record argument, handed to the owner's reader; the reader's error text
  // becomes the argument error.
  template <class T, class Reader>
  T record(std::string_view key, Reader read) const {
    const Json& v = required(key);
    auto r = read(v);
    if (!r) fail(key, r.error());
    return std::move(*r);
  }
  template <class T, class Reader>
  std::optional<T> opt_record(std::string_view key, Reader read) const {
    const Json* v = present(key);
    if (!v) return std::nullopt;
    auto r = read(*v);
    if (!r) fail(key, r.error());
    return std::optional<T>(std::move(*r));
  }
  template <class T, class Reader>
  std::vector<T> record_list(std::string_view key, Reader read) const {
    const Json& v = required(key);
    if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = read(item);
      if (!r) fail(key, r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }

  const std::string& name() const { return name_; }

 private:
  const Json& required(std::string_view key) const;
  const Json* present(std::string_view key) const;  // null when absent or null
  [[noreturn]] void fail(std::string_view key, std::string_view message) const;
  [[noreturn]] void missing_injected(std::string_view what) const;

  std::string name_;
  const Json& args_;
  const Injected& injected_;
  const CallingWindow& window_;
};

enum class Mode { Sync, Async };
using CommandBody = std::function<Answer(CommandCall&)>;

// The runtime of async commands: up to `threads` workers, each started when
// a task finds no idle one (a program that has run no async command holds
// none), kept for later tasks.
class TaskPool {
 public:
  explicit TaskPool(size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  void spawn(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t limit_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class Dispatcher {
 public:
  explicit Dispatcher(Injected injected, size_t async_threads = 8);

  // Adds one command; a second registration of a name replaces the first.
  void add(std::string_view name, Mode mode, CommandBody body);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Handles one call. False when the name is not a command here (the invoke
  // is dropped unanswered and the shell answers it).
  bool dispatch_invoke(Invoke invoke);

 private:
  struct Entry {
    Mode mode;
    CommandBody body;
  };
  Answer run_body(const Entry& entry, Invoke& invoke);

  Injected injected_;
  std::unordered_map<std::string, Entry> commands_;
  TaskPool async_;
};

inline constexpr size_t kMinCommandNameBytes = 10;
inline constexpr size_t kMaxCommandNameBytes = 31;

}  // namespace tarrow
