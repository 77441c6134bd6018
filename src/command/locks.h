// Shared parts of the application state, each a value behind its own mutex.
// A holder that leaves by an exception marks its part poisoned for good; every
// later lock of that part stops with the part's fixed text instead of handing
// out a value that may be half changed. Lock order, where one operation needs
// several parts: connection, recent events, session, storage (declaration
// order of AppState); the metrics' own small lock is always innermost.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarrow {

inline constexpr std::string_view kConnectionLockFailed = "Connection state lock failed";
inline constexpr std::string_view kRecentEventsLockFailed = "Recent events lock failed";
inline constexpr std::string_view kSessionLockFailed = "Session state lock failed";
inline constexpr std::string_view kStorageLockFailed = "Storage state lock failed";
inline constexpr std::string_view kOrganizePlanLockFailed = "Organize plan lock failed";
inline constexpr std::string_view kShareLockFailed = "Share state lock failed";

// The fault raised when a poisoned part is locked. Worker loops and the
// command dispatcher catch it; nothing turns it into a command error.
class LockPoisoned : public std::runtime_error {
 public:
  explicit LockPoisoned(std::string_view text) : std::runtime_error(std::string(text)) {}
};

template <class T>
class Shared {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // Gives the lock up before the guard's end (never poisons).
    void unlock() {
      if (lock_.owns_lock()) lock_.unlock();
    }

   private:
    friend class Shared;
    explicit Guard(Shared& owner) : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Shared* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}

  // Waits for the part; a poisoned part stops the caller with `fixed_text`.
  Guard lock(std::string_view fixed_text) {
    Guard guard(*this);
    if (poisoned_) {
      guard.unlock();
      throw LockPoisoned(fixed_text);
    }
    return guard;
  }

  // Waits for the part; answers nothing when it is poisoned.
  std::optional<Guard> lock_if_healthy() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace tarrow
