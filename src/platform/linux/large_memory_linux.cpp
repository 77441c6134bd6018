#include "platform/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace tarrow {

void advise_large_pages(void* data, size_t bytes) {
  // Below a few large pages the hint saves nothing worth a system call.
  constexpr size_t kWorthIt = size_t{8} << 20;
  if (data == nullptr || bytes < kWorthIt) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end <= begin) return;
  // A kernel without transparent large pages refuses; the memory is as good.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

constexpr size_t kStep = size_t{2} << 20;    // one large page at a time
constexpr size_t kLead = size_t{16} << 20;   // how far ahead of the writer
constexpr size_t kWorthAThread = size_t{32} << 20;

}  // namespace

MemoryAhead::MemoryAhead(void* data, size_t bytes) : data_(static_cast<char*>(data)), bytes_(bytes) {
  if (data_ == nullptr || bytes_ < kWorthAThread) return;
  // Without a thread to spare the writer's first touches clear the memory,
  // as they always did.
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

void MemoryAhead::written(size_t bytes) {
  written_.store(bytes, std::memory_order_relaxed);
  written_.notify_one();
}

void MemoryAhead::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  written_.store(bytes_);
  written_.notify_one();
  thread_.join();
}

void MemoryAhead::run() {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(data_);
  uintptr_t at = (base + page - 1) & ~(page - 1);
  const uintptr_t end = (base + bytes_) & ~(page - 1);
  while (at < end && !stopping_.load()) {
    size_t seen = written_.load(std::memory_order_relaxed);
    if (at >= base + seen + kLead) {
      written_.wait(seen);
      continue;
    }
    const uintptr_t upto = std::min(end, at + kStep);
    // A kernel that cannot do this refuses; the writer's first touch then
    // clears each page as it always did.
    if (madvise(reinterpret_cast<void*>(at), upto - at, MADV_POPULATE_WRITE) != 0) return;
    at = upto;
  }
}

}  // namespace tarrow
