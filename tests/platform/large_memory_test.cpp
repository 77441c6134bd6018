#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tarrow {
namespace {

// The thread that puts memory under a block only ever has the system supply
// pages: what the writer put there, before or after, is what the block holds,
// whether the writer goes to the end or gives the block up halfway.
TEST(MemoryAhead, NeverChangesWhatTheWriterWrote) {
  constexpr size_t kChunk = size_t{1} << 20;
  constexpr size_t kChunks = 64;
  for (const size_t stop_after : {kChunks, kChunks / 2}) {
    std::unique_ptr<char[]> block(new char[kChunk * kChunks]);
    {
      MemoryAhead ahead(block.get(), kChunk * kChunks);
      for (size_t i = 0; i < stop_after; ++i) {
        std::memset(block.get() + i * kChunk, static_cast<int>('a' + i % 26), kChunk);
        ahead.written((i + 1) * kChunk);
      }
      ahead.stop();
    }
    for (size_t i = 0; i < stop_after; ++i) {
      const char want = static_cast<char>('a' + i % 26);
      const char* chunk = block.get() + i * kChunk;
      ASSERT_EQ(chunk[0], want) << i;
      ASSERT_EQ(chunk[kChunk / 2], want) << i;
      ASSERT_EQ(chunk[kChunk - 1], want) << i;
    }
  }
}

}  // namespace
}  // namespace tarrow
