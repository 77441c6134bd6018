#include "storage/library_guard.h"

namespace tarrow {

bool is_damage_code(int extended_code) {
  const int primary = extended_code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || extended_code == SQLITE_IOERR_READ ||
         extended_code == SQLITE_IOERR_SHORT_READ;
}

void skip_checkpoint_on_close(Connection& connection) {
  if (connection) sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

LibraryGuard::LibraryGuard(std::function<void(const std::string& cause)> on_damage)
    : on_damage_(std::move(on_damage)) {}

std::optional<std::string> LibraryGuard::damage() const {
  std::lock_guard lock(mutex_);
  return cause_;
}

void LibraryGuard::mark_damaged(std::string cause) {
  std::shared_ptr<Connection> anchor;
  {
    std::lock_guard lock(mutex_);
    if (cause_) return;
    cause_ = cause;
    refused_.store(true);
    anchor = anchor_.lock();
  }
  // The anchor runs no statement after its first read, so nothing uses it
  // while it is told this.
  if (anchor) skip_checkpoint_on_close(*anchor);
  if (on_damage_) on_damage_(cause);
}

void LibraryGuard::keep_anchor(std::weak_ptr<Connection> anchor) {
  std::shared_ptr<Connection> held;
  {
    std::lock_guard lock(mutex_);
    anchor_ = std::move(anchor);
    if (cause_) held = anchor_.lock();
  }
  if (held) skip_checkpoint_on_close(*held);
}

void LibraryGuard::expect_check() {
  std::lock_guard lock(mutex_);
  check_pending_ = true;
}

void LibraryGuard::checked() {
  {
    std::lock_guard lock(mutex_);
    check_pending_ = false;
  }
  check_done_.notify_all();
}

void LibraryGuard::wait_checked() const {
  std::unique_lock lock(mutex_);
  ++waiting_;
  check_done_.wait(lock, [&] { return !check_pending_; });
  --waiting_;
}

size_t LibraryGuard::waiting_for_check() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::string LibraryGuard::failed(int extended_code, std::string message) {
  if (is_damage_code(extended_code)) mark_damaged(message);
  // A write into a file opened read-only for its damage says why in words
  // of the library, not of the file's mode.
  if ((extended_code & 0xff) == SQLITE_READONLY && refused()) return std::string(kLibraryWritesRefused);
  return message;
}

}  // namespace tarrow
