#include "platform/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace tarrow
