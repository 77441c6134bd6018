// How much memory the reads of mixes may hold at once. A read holds the
// whole file from the moment it opens it until its answer has gone to the
// page, and the page reads several mixes together (read-ahead, measuring,
// playing): without a bound, four reads of a large bounce held 7 GB.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarrow {

class ReadBudget {
 public:
  explicit ReadBudget(uint64_t capacity) : capacity_(capacity) {}

  // What one read holds, given back when the last copy of it goes.
  class Share;

  // Waits until `bytes` fit beside what other reads hold, then holds them.
  // A read larger than the whole budget waits until it is the only one.
  // Reads end (their answers are written or their connections time out), so
  // the wait does too.
  std::shared_ptr<Share> take(uint64_t bytes);

  // Raises what `share` holds to `bytes` when that fits now, without waiting:
  // a file that grows while it is read must not wait on reads that may be
  // waiting on it.
  bool grow(Share& share, uint64_t bytes);

  uint64_t held() const;

 private:
  void give_back(uint64_t bytes);

  const uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t held_ = 0;
};

class ReadBudget::Share {
 public:
  Share(ReadBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share() { budget_.give_back(bytes_); }

 private:
  friend class ReadBudget;
  ReadBudget& budget_;
  uint64_t bytes_;
};

}  // namespace tarrow
