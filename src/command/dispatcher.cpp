/*
 * Routes a named call to its registered body and turns whatever happens there into one Answer.
 * dispatch_invoke looks the command up and calls run_body, either directly or as a task on the
 * pool. run_body checks the arguments, wraps them in a CommandCall and translates exceptions. The
 * readers of CommandCall throw ArgumentError, so a body needs no error paths for its arguments.
 * commands_ has no lock and queued tasks refer to its entries, so registration has to be finished
 * before calls are dispatched.
 */
#include "command/dispatcher.h"

#include "command/argument_guard.h"

#include "base/json_write.h"
#include "command/locks.h"

namespace tarrow {

Answer answer_from(std::expected<std::string, std::string> result) {
  if (result) return Answer::result(std::move(*result));
  return Answer::error(result.error());
}

// --- arguments ---------------------------------------------------------------

void CommandCall::fail(std::string_view key, std::string_view message) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(message)};
}

void CommandCall::missing_injected(std::string_view what) const {
  throw ArgumentError{"command " + name_ + " needs " + std::string(what) + ", which is not available"};
}

// A key whose value is null counts as given here and goes to the reader, which decides about it;
// present treats the same null as absent. Arguments that aren't an object are reported as a
// missing key.
const Json& CommandCall::required(std::string_view key) const {
  if (args_.is_object()) {
    const auto it = args_.find(key);
    if (it != args_.end()) return *it;
  }
  fail(key, "command " + name_ + " missing required key " + std::string(key));
}

const Json* CommandCall::present(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string CommandCall::text(std::string_view key) const {
  auto r = json_as_string(required(key));
  if (!r) fail(key, r.error());
  return std::move(*r);
}

// Optional covers only an absent or null value. A value of the wrong type still rejects the call
// instead of passing for absent.
std::optional<std::string> CommandCall::opt_text(std::string_view key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  auto r = json_as_string(*v);
  if (!r) fail(key, r.error());
  return std::move(*r);
}

bool CommandCall::boolean(std::string_view key) const {
  auto r = json_as_bool(required(key));
  if (!r) fail(key, r.error());
  return *r;
}

std::optional<bool> CommandCall::opt_boolean(std::string_view key) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  auto r = json_as_bool(*v);
  if (!r) fail(key, r.error());
  return *r;
}

int64_t CommandCall::integer(std::string_view key) const {
  auto r = json_as_i64(required(key));
  if (!r) fail(key, r.error());
  return *r;
}

// The first item that isn't a text rejects the whole list, so a body never works on part of it.
std::vector<std::string> CommandCall::text_list(std::string_view key) const {
  return record_list<std::string>(key, [](const Json& v) { return json_as_string(v); });
}

AppState& CommandCall::state() const {
  if (!injected_.state) missing_injected("the application state");
  return *injected_.state;
}
AppHandle& CommandCall::app() const {
  if (!injected_.app) missing_injected("the application handle");
  return *injected_.app;
}
CloseToTray& CommandCall::close_to_tray() const {
  if (!injected_.close_to_tray) missing_injected("the keep-in-tray state");
  return *injected_.close_to_tray;
}
UpdaterState& CommandCall::updater() const {
  if (!injected_.updater) missing_injected("the updater state");
  return *injected_.updater;
}
ShareState& CommandCall::share_state() const {
  if (!injected_.share) missing_injected("the share state");
  return *injected_.share;
}

// --- task pool ---------------------------------------------------------------

TaskPool::TaskPool(size_t threads) : limit_(threads) {}

// Tasks already queued are still run, because a worker leaves only when the queue is empty. The
// flag is set under the mutex so that a worker about to sleep cannot miss it.
TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the lock, since each worker needs the mutex to take its
    // remaining tasks and to leave.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // idle_ is compared with the queue length, new task included, because a worker that was
    // notified but hasn't woken still counts as idle. With one idle worker and two quick tasks,
    // the first gives 1 < 1 and starts nothing; the second gives 1 < 2 and starts a thread.
    if (!stopping_ && idle_ < tasks_.size() && threads_.size() < limit_) {
      threads_.emplace_back([this] { run(); });
      // No notification is needed: the new worker checks the queue before it would sleep.
      return;
    }
  }
  ready_.notify_one();
}

void TaskPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      // The mutex is released by now, so a long task blocks neither spawn nor the other workers.
      task();
    } catch (...) {
      // A task never takes its worker down; the dispatcher answers for it.
    }
  }
}

// --- dispatcher --------------------------------------------------------------

Dispatcher::Dispatcher(Injected injected, size_t async_threads)
    : injected_(injected), async_(async_threads) {}

void Dispatcher::add(std::string_view name, Mode mode, CommandBody body) {
  commands_[std::string(name)] = Entry{mode, std::move(body)};
}

bool Dispatcher::has(std::string_view name) const { return commands_.contains(std::string(name)); }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : commands_) out.push_back(name);
  // The map has no fixed order, so sorting makes the list the same on each call.
  std::sort(out.begin(), out.end());
  return out;
}

// invoke isn't const because guard_arguments may rewrite paths in its arguments. It has to run
// before the body, which reads those rewritten values through the CommandCall. ArgumentError is
// not a std::exception and needs its own handler. It and LockPoisoned answer with their bare text,
// while other exceptions get the "failed unexpectedly" wording.
Answer Dispatcher::run_body(const Entry& entry, Invoke& invoke) {
  try {
    if (auto refused = guard_arguments(invoke.name, invoke.args, injected_.off_limits)) return Answer::error(*refused);
    CommandCall call(invoke.name, invoke.args, injected_, invoke.window);
    return entry.body(call);
  } catch (const ArgumentError& e) {
    return Answer::error(e.text);
  } catch (const LockPoisoned& e) {
    return Answer::error(e.what());
  } catch (const std::exception& e) {
    return Answer::error(std::string("Command ") + invoke.name + " failed unexpectedly: " + e.what());
  } catch (...) {
    return Answer::error("Command " + invoke.name + " failed unexpectedly");
  }
}

bool Dispatcher::dispatch_invoke(Invoke invoke) {
  const size_t length = invoke.name.size();
  // Both bounds are inclusive, so a command is reachable only if its name has 10 to 31 bytes. A
  // shorter or longer one is turned away before the lookup, even if it was added.
  if (length < kMinCommandNameBytes || length > kMaxCommandNameBytes) return false;
  const auto it = commands_.find(invoke.name);
  if (it == commands_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == Mode::Sync) {
    Answer answer = run_body(entry, invoke);
    // An empty responder would throw when called, so the answer is then dropped. The call stands
    // outside run_body's try block, so a responder that throws does not cause a second answer.
    if (invoke.respond) invoke.respond(std::move(answer));
    return true;
  }
  // The task owns the invoke but only refers to the dispatcher and the entry. That holds because
  // async_ is the last member: it is destroyed first and joins its workers while commands_ and
  // injected_ still exist.
  async_.spawn([this, &entry, call = std::move(invoke)]() mutable {
    Answer answer = run_body(entry, call);
    if (call.respond) call.respond(std::move(answer));
  });
  // True means only that the call was accepted; the answer may come later, from a pool thread.
  return true;
}

}  // namespace tarrow
