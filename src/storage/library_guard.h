// What the program knows of its library file's soundness, shared by every
// handle on that file. Once SQLite says the file is damaged (its answers of
// corruption or "not a database", a read that failed), nothing more is
// written into it for the rest of the run: connections open read-only, so
// every write fails with kLibraryWritesRefused while the file stays byte for
// byte as it was, and no connection checkpoints its log into it on close.
#pragma once

#include "storage/sqlite.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kLibraryWritesRefused =
    "Tarrow stopped writing to its library, which is damaged, and left the file as it was";

// Whether an answer of SQLite (an extended result code) says the file itself
// is damaged or unreadable, rather than busy, full or refused.
bool is_damage_code(int extended_code);

class LibraryGuard final : public FailureWatch {
 public:
  // `on_damage` is told once, with the cause, when the file is found damaged.
  explicit LibraryGuard(std::function<void(const std::string& cause)> on_damage = {});

  bool refused() const { return refused_.load(); }
  // SQLite's own words for what it found, once it found something.
  std::optional<std::string> damage() const;
  // The file is damaged: from now on nothing is written into it. The first
  // cause is kept.
  void mark_damaged(std::string cause);

  // The idle connection that would checkpoint the log into the file when it
  // closes; it is told not to once the file is found damaged.
  void keep_anchor(std::weak_ptr<Connection> anchor);

  // A check of the whole file is on its way; wait_checked() waits for it.
  void expect_check();
  void checked();
  void wait_checked() const;
  // How many wait for the check now.
  size_t waiting_for_check() const;

  std::string failed(int extended_code, std::string message) override;

 private:
  std::function<void(const std::string&)> on_damage_;
  std::atomic<bool> refused_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable check_done_;
  bool check_pending_ = false;
  mutable size_t waiting_ = 0;
  std::optional<std::string> cause_;
  std::weak_ptr<Connection> anchor_;
};

// Tells a connection not to checkpoint its log into the file when it closes.
void skip_checkpoint_on_close(Connection& connection);

}  // namespace tarrow
